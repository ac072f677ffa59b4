// The Windows host's PNG files: pixels drawn with GDI into a DIB, encoded by the Windows Imaging
// Component, read back with its decoder and checked chunk by chunk.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "host/win32/Gdi.h"
#include "host/win32/WicPng.h"
#include "support/PngRead.h"

namespace {

namespace fs = std::filesystem;

// Draws a test picture into a DIB, writes it as a PNG and compares the decoded file with the DIB's
// memory pixel by pixel. Draw supplies the picture for each size, and TempFile puts the process id
// into the name so that runs side by side do not share files. The chunk reader checks the file's
// structure apart from the decoder that returns the pixels. A second test covers the failing
// write.
fs::path TempFile(const std::string& name) {
    return fs::path(::testing::TempDir()) /
           ("tools_png_" + std::to_string(GetCurrentProcessId()) + "_" + name);
}

// A picture with every primitive the plot uses, in colours that tell where each went.
void Draw(winhost::Dib& dib) {
    // The positions derive from the size, so a 1 x 1 picture gives the frame below the value 1 - 5
    // = -4 and much of the drawing falls outside the bitmap.
    winhost::GdiCanvas c(dib.Dc(), L"Tahoma", 12);
    const double w = dib.Width(), h = dib.Height();
    c.Fill({0, 0, w, h}, 0xFFFFFF);
    c.Fill({1, 1, w / 2, h / 3}, 0xFFF1D6);
    c.Line({0, h - 1}, {w - 1, 0}, 0x1446AA, 1);
    c.Frame({2, 2, w - 5, h - 5}, 0x000000, 1);
    c.Dot({w / 2, h / 2}, 2.5, 0xC00000);
    c.Text({3, h - 4}, "0.5 mV", {}, 0x202020);
}

TEST(ToolsPngWin32, TheFileHoldsThePixelsDrawn) {
    for (auto [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {37, 23}, {1200, 700}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        winhost::Dib dib;
        ASSERT_TRUE(dib.Resize(w, h));
        Draw(dib);
        // GDI may batch its calls; they must be finished before the pixel memory is read directly.
        GdiFlush();
        const fs::path png = TempFile(std::to_string(w) + "x" + std::to_string(h) + ".png");
        std::string error;
        ASSERT_TRUE(winhost::WritePng(png.string(), w, h, dib.Pixels(), error)) << error;

        const testsupport::PngChunks chunks = testsupport::ReadPngChunks(png.string());
        EXPECT_TRUE(chunks.Signature);
        EXPECT_TRUE(chunks.CrcsMatch);
        EXPECT_TRUE(chunks.Ends) << "IEND is the last chunk";
        EXPECT_EQ(chunks.Width, uint32_t(w));
        EXPECT_EQ(chunks.Height, uint32_t(h));
        EXPECT_EQ(chunks.BitDepth, 8);
        EXPECT_EQ(chunks.ColourType, 2) << "RGB, no alpha";

        const testsupport::Picture back = testsupport::ReadPng(png.string());
        ASSERT_EQ(back.Width, w);
        ASSERT_EQ(back.Height, h);
        size_t differ = 0;
        // The DIB's top byte is no part of the colour and the file has no alpha, so only the low
        // 24 bits are compared.
        for (size_t i = 0; i < back.Pixels.size(); ++i)
            if (back.Pixels[i] != (dib.Pixels()[i] & 0xFFFFFF)) ++differ;
        EXPECT_EQ(differ, 0u);
        // These points need room. At 37 x 23 they are (5, 5) in the tinted area, (35, 21) outside
        // the frame and (2, 11) on its left edge.
        if (w > 30) {
            EXPECT_EQ(back.At(5, 5), 0xFFF1D6u);
            EXPECT_EQ(back.At(w - 2, h - 2), 0xFFFFFFu);
            EXPECT_EQ(back.At(2, h / 2), 0x000000u);
        }
        fs::remove(png);
    }
}

TEST(ToolsPngWin32, AFileThatCannotBeWrittenFailsWithItsName) {
    winhost::Dib dib;
    ASSERT_TRUE(dib.Resize(8, 8));
    // The parent folder is never created, so the file cannot be opened for writing.
    const fs::path png = TempFile("no-such-folder") / "plot.png";
    std::string error;
    EXPECT_FALSE(winhost::WritePng(png.string(), 8, 8, dib.Pixels(), error));
    EXPECT_NE(error.find(png.string()), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(png));
}

}  // namespace
