// The Linux package's icons: pirax-make-icon --png draws the same picture as the Windows icon,
// pixel for pixel at a size both have, as a PNG a desktop can read (Qt's reader here), clear
// around the tile and opaque within it.
#include <gtest/gtest.h>

#include <QImage>
#include <QImageReader>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/Child.h"
#include "support/Names.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class Folder {
  public:
    Folder() : path_(fs::temp_directory_path() / testsupport::UniqueName("pirax_icon")) {
        fs::create_directories(path_);
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    fs::path operator/(const std::string& name) const { return path_ / name; }

  private:
    fs::path path_;
};

int MakeIcon(const std::vector<std::string>& args, const Folder& dir) {
    std::vector<std::string> argv{testsupport::BinDir() + "/pirax-make-icon"};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::Child run(argv, {}, "", (dir / "out.txt").string());
    if (!run.WaitExit(30s)) return -1;
    return run.ExitCode();
}

TEST(ToolsIcon, PngsAreTheWindowsIconsPicture) {
    Folder dir;
    const std::string ico = (dir / "pirax.ico").string();
    ASSERT_EQ(MakeIcon({ico}, dir), 0);
    // The .ico's images by size.
    std::map<int, QImage> fromIco;
    QImageReader reader(QString::fromStdString(ico));
    for (int i = 0; i < reader.imageCount(); ++i) {
        ASSERT_TRUE(reader.jumpToImage(i));
        QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
        fromIco[image.width()] = image.convertToFormat(QImage::Format_ARGB32);
    }
    ASSERT_TRUE(fromIco.count(48)) << "the .ico has no 48 px image";

    for (int size : {16, 22, 32, 48, 128, 256}) {
        SCOPED_TRACE(size);
        const std::string png = (dir / ("pirax-" + std::to_string(size) + ".png")).string();
        ASSERT_EQ(MakeIcon({"--png", std::to_string(size), png}, dir), 0);
        QImage image(QString::fromStdString(png));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), size);
        EXPECT_EQ(image.height(), size);
        EXPECT_TRUE(image.hasAlphaChannel());
        image = image.convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "a corner outside the tile";
        EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 8 + 1)), 255) << "inside the tile";
        if (fromIco.count(size)) {
            // The same alpha everywhere and the same colour where opaque; at the tile's edge
            // Qt's .ico reader goes through premultiplied values, so there the colours
            // premultiplied agree within one step.
            int differ = 0;
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x) {
                    const QRgb a = image.pixel(x, y), b = fromIco[size].pixel(x, y);
                    if (qAlpha(a) != qAlpha(b) || (qAlpha(a) == 255 && a != b) ||
                        std::abs(qRed(qPremultiply(a)) - qRed(qPremultiply(b))) > 1 ||
                        std::abs(qGreen(qPremultiply(a)) - qGreen(qPremultiply(b))) > 1 ||
                        std::abs(qBlue(qPremultiply(a)) - qBlue(qPremultiply(b))) > 1)
                        ++differ;
                }
            }
            EXPECT_EQ(differ, 0) << "pixels unlike the .ico's";
        }
    }
}

TEST(ToolsIcon, BadSizesAreRefused) {
    Folder dir;
    for (const char* size : {"0", "7", "1025", "x"}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(MakeIcon({"--png", size, (dir / "bad.png").string()}, dir), 2);
        EXPECT_FALSE(fs::exists(dir / "bad.png"));
    }
}

}  // namespace
