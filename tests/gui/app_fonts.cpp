// The memo's font is fixed-pitch even where fontconfig calls fonts proportional (a font without
// the spacing property, a cache rebuilt while fonts are being added). This program runs Qt on a
// fontconfig set-up of its own that says so of every font it finds and has no aliases.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <filesystem>
#include <fstream>

#include "app/qt/QtMainFrm.h"
#include "diagnostics/Global.h"
#include "platform/Process.h"
#include "support/QtForm.h"

namespace fs = std::filesystem;

namespace {

TEST(FontsCalledProportional, FontconfigSaysSoOfAMonospacedFont) {
    ASSERT_TRUE(QFontDatabase::families().contains(QStringLiteral("DejaVu Sans Mono")));
    EXPECT_FALSE(QFontDatabase::isFixedPitch(QStringLiteral("DejaVu Sans Mono")));
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setPixelSize(11);
    EXPECT_FALSE(QFontInfo(mono).fixedPitch()) << "what QFontInfo repeats";
    EXPECT_TRUE(MeasuresFixedPitch(mono)) << "what its glyphs show";
    QFont sans(QStringLiteral("DejaVu Sans"));
    sans.setPixelSize(11);
    EXPECT_FALSE(MeasuresFixedPitch(sans));
}

TEST(FontsCalledProportional, TheMemoStillGetsAFixedPitchFont) {
    apptest::IniBeside ini;
    TQtMainFrm f(false);
    EXPECT_TRUE(MeasuresFixedPitch(f.Widget(TCtl::Memo1)->font()))
        << QFontInfo(f.Widget(TCtl::Memo1)->font()).family().toStdString();
    EXPECT_EQ(f.Widget(TCtl::Memo1)->font().pixelSize(), 11);
    EXPECT_FALSE(MeasuresFixedPitch(f.Widget(TCtl::Label5)->font()));
}

// The system's font folders without the aliases (nothing names a monospaced family for
// "monospace" or "Courier New"), a cache of its own, and every font scanned marked proportional.
fs::path WriteFontconfig() {
    const fs::path dir = fs::temp_directory_path() / ("pirax_fonts_" + std::to_string(getpid()));
    fs::create_directories(dir / "cache");
    std::ofstream(dir / "fonts.conf")
        << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
           "<fontconfig>\n"
           "  <dir>/usr/share/fonts</dir>\n  <dir>/usr/local/share/fonts</dir>\n"
           "  <cachedir>"
        << (dir / "cache").string()
        << "</cachedir>\n"

           "  <match target=\"scan\"><edit name=\"spacing\" mode=\"assign\">"
           "<const>proportional</const></edit></match>\n"
           "</fontconfig>\n";
    return dir;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const fs::path dir = WriteFontconfig();
    setenv("FONTCONFIG_FILE", (dir / "fonts.conf").c_str(), 1);
    char prog[] = "app_font_tests";
    char* none[] = {prog, nullptr};
    platform::SetCommandLine(1, none);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    CreateGlobalVar();
    int rc = 0;
    {
        QApplication app(argc, argv);
        rc = RUN_ALL_TESTS();
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return rc;
}
