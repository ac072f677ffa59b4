// The display texts as pure functions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "PiraxMain.h"
#include "QtMainFrm.h"

namespace {

struct CaptionCase {
    const char* exe;
    const char* firstArg;
    const char* caption;
};

TEST(MainCaption, FileNameVersionAndDiagnosticSwitch) {
    const CaptionCase cases[] = {
        {"Pirax", "", "Pirax v3.12s"},
        {"Pirax_1", "", "Pirax_1 v3.12s"},
        {"Pirax", "D", "Pirax v3.12s /D"},
        {"Pirax_1", "D", "Pirax_1 v3.12s /D"},
        {"Test.exe", "", "Test v3.12s"},
        {"Pirax.exe", "D", "Pirax v3.12s /D"},
        {"Pirax.bin", "", "Pirax v3.12s"},            // any dot and three characters
        {"Pirax.tar.gz", "", "Pirax.tar.gz v3.12s"},  // ".gz" is not three characters
        {"Pir.ax", "", "Pir.ax v3.12s"},
        {"Pirax", "d", "Pirax v3.12s"},
        {"Pirax", "/D", "Pirax v3.12s"},
        {"Pirax", "DD", "Pirax v3.12s"},
        {"Pirax", " D", "Pirax v3.12s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MainCaption(c.exe, c.firstArg), c.caption) << c.exe << " [" << c.firstArg << "]";
}

struct StatusCase {
    uint8_t byte1;
    uint8_t byte5;
    const char* gain;
    const char* vref;
    const char* polarity;
    uint8_t gainCode, extRef, unipolar;
};

TEST(StatusTexts, DecodesRangeReferenceAndPolarity) {
    const StatusCase cases[] = {
        {0x87, 0x46, "2560mV  (Zakres 7)", "1  (EXT)", "0  (bipolar)", 7, 1, 0},
        {0x08, 0x00, "20mV  (Zakres 0)", "0  (INT)", "1  (unipolar)", 0, 0, 1},
        {0x01, 0x46, "40mV  (Zakres 1)", "1  (EXT)", "0  (bipolar)", 1, 1, 0},
        {0xF3, 0x47, "160mV  (Zakres 3)", "0  (INT)", "0  (bipolar)", 3, 0, 0},
        {0x0C, 0xC6, "320mV  (Zakres 4)", "0  (INT)", "1  (unipolar)", 4, 0, 1},
    };
    for (const auto& c : cases) {
        // Bytes 0, 2, 3 and 4 carry other settings; they must not matter.
        TRegImage image{0xA5000055u | (uint32_t(c.byte1) << 8), uint16_t(0x5A | (c.byte5 << 8))};
        const TStatusTexts t = StatusTexts(image);
        SCOPED_TRACE(testing::Message() << std::hex << int(c.byte1) << "/" << int(c.byte5));
        EXPECT_EQ(t.Mode, "normal mode");
        EXPECT_EQ(t.Gain, c.gain);
        EXPECT_EQ(t.Channel, "0");
        EXPECT_EQ(t.PowerDown, "normal");
        EXPECT_EQ(t.WordLength, "24-bit");
        EXPECT_EQ(t.VRef, c.vref);
        EXPECT_EQ(t.Polarity, c.polarity);
        EXPECT_EQ(t.GainCode, c.gainCode);
        EXPECT_EQ(t.ExtRef, c.extRef);
        EXPECT_EQ(t.Unipolar, c.unipolar);
    }
}

TEST(StatusTexts, EveryRangeCodeHasItsFullScale) {
    const char* gains[] = {"20", "40", "80", "160", "320", "640", "1280", "2560"};
    for (uint32_t code = 0; code < 8; ++code)
        EXPECT_EQ(StatusTexts(TRegImage{code << 8, 0}).Gain,
                  std::string(gains[code]) + "mV  (Zakres " + std::to_string(code) + ")");
}

TEST(BinaryDigits24, MostSignificantFirstLeadingZerosKept) {
    const struct {
        uint32_t code;
        const char* digits;
    } cases[] = {
        {(1u << 23) | 1u, "100000000000000000000001"},
        {5, "000000000000000000000101"},
        {0, "000000000000000000000000"},
        {0xFFFFFF, "111111111111111111111111"},
        {0xFF800000u, "100000000000000000000000"},  // bits above 23 ignored
        {0x123456, "000100100011010001010110"},
    };
    for (const auto& c : cases) EXPECT_EQ(BinaryDigits24(c.code), c.digits) << c.code;
}

TEST(MilliVoltText, TwoDecimalsPointAndUnit) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1234.5678, "1234.57 mV"},   {0.0, "0.00 mV"},         {-0.0, "0.00 mV"},
        {-12.345, "-12.35 mV"},      {-0.004, "0.00 mV"},      {-0.005001, "-0.01 mV"},
        {2560.0, "2560.00 mV"},      {-2560.0, "-2560.00 mV"}, {0.126, "0.13 mV"},
        {99999.999, "100000.00 mV"},
    };
    for (const auto& c : cases) EXPECT_EQ(MilliVoltText(c.value), c.text) << c.value;
}

TEST(InputText, OffWhenTheInputsBitIsSet) {
    const struct {
        int32_t word;
        const char* a;
        const char* b;
    } cases[] = {
        {0, "on", "on"},     {4, "off", "on"}, {8, "on", "off"},   {12, "off", "off"},
        {255, "off", "off"}, {3, "on", "on"},  {-1, "off", "off"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InputText(c.word, kInputAMask), c.a) << c.word;
        EXPECT_EQ(InputText(c.word, kInputBMask), c.b) << c.word;
    }
}

TEST(Button1TraceText, ValueInFiveCharactersAndResult) {
    EXPECT_EQ(Button1TraceText(1.26, 3), "Data:  1.3 Cnt:3");
    EXPECT_EQ(Button1TraceText(-12.34, 0), "Data:-12.3 Cnt:0");
    EXPECT_EQ(Button1TraceText(1234.56, 1023), "Data:1234.6 Cnt:1023");  // wider than 5
    EXPECT_EQ(Button1TraceText(0.0, -1), "Data:  0.0 Cnt:-1");
    EXPECT_EQ(Button1TraceText(0.0, -2), "Data:  0.0 Cnt:-2");
}

TEST(LogDisplayText, ControlCharactersStayVisibleOnOneLine) {
    const struct {
        std::string raw;
        QString shown;
    } cases[] = {
        {"OutOrder: w d2 86\r", QStringLiteral("OutOrder: w d2 86\u21B5")},
        {"OutOrder: ma", QStringLiteral("OutOrder: ma")},
        {"\r", QStringLiteral("\u21B5")},
        {"a\nb", QStringLiteral("a\u240Ab")},
        {std::string("x\0y", 3), QStringLiteral("x\u2400y")},
        {"tab\there", QStringLiteral("tab\there")},
        {"Wersja:\x8a\xb9", QStringLiteral("Wersja:\u0160\u0105")},  // Central European bytes
        {"", QString()},
    };
    for (const auto& c : cases) EXPECT_EQ(LogDisplayText(c.raw), c.shown) << c.raw;
}

}  // namespace
