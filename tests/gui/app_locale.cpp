// Numbers in the window and in the /D statistics use a point under a locale whose decimal
// separator is a comma (the toolkit takes LC_NUMERIC from the user's environment).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fakes/FakeSerialPort.h"
#include "fakes/LinkFixture.h"
#include "support/QtForm.h"

namespace {

// LC_NUMERIC switched to pl_PL.UTF-8 (the tests' own copy when the build made one) for the
// life of the object.
class CommaNumerics {
  public:
    CommaNumerics() {
#ifdef PIRAX_TEST_LOCALE_DIR
        setenv("LOCPATH", PIRAX_TEST_LOCALE_DIR, 1);
#endif
        const char* old = std::setlocale(LC_NUMERIC, nullptr);
        old_ = old ? old : "C";
        ok_ = std::setlocale(LC_NUMERIC, "pl_PL.UTF-8") != nullptr &&
              std::string(std::localeconv()->decimal_point) == ",";
    }
    ~CommaNumerics() {
        std::setlocale(LC_NUMERIC, old_.c_str());
    }
    bool Ok() const {
        return ok_;
    }

  private:
    std::string old_;
    bool ok_ = false;
};

TEST(CommaLocale, DisplayTextsKeepThePoint) {
    CommaNumerics numerics;
    ASSERT_TRUE(numerics.Ok()) << "no pl_PL.UTF-8 locale";
    char c[32];
    std::snprintf(c, sizeof c, "%.2f", 1234.5678);
    ASSERT_STREQ(c, "1234,57") << "the C library writes a comma here";

    EXPECT_EQ(MilliVoltText(1234.5678), "1234.57 mV");
    EXPECT_EQ(MilliVoltText(-0.004), "0.00 mV");
    EXPECT_EQ(Button1TraceText(1.26, 3), "Data:  1.3 Cnt:3");
    EXPECT_EQ(Button1TraceText(-12.34, -1), "Data:-12.3 Cnt:-1");

    apptest::IniBeside ini;
    TQtMainFrm f(false);
    TMainFrmTestPeer::ShowData(f.Form(), 5, 0, 1234.5678, -0.5);
    EXPECT_EQ(apptest::TextOf(f, TCtl::Ch0_mV), "1234.57 mV");
    EXPECT_EQ(apptest::TextOf(f, TCtl::Ch1_mV), "-0.50 mV");
}

class CommaLocaleStatistics : public fakes::LinkFixture {};

TEST_F(CommaLocaleStatistics, TheRateHasAPoint) {
    CommaNumerics numerics;
    ASSERT_TRUE(numerics.Ok()) << "no pl_PL.UTF-8 locale";
    fakes::FakeSerialPort fake;
    fake.Incoming("V\r\n");
    TPirax link(9, fake.MakePort(), &fake);
    GlobalVar->TakePushed();
    GlobalVar->TakeExtra();
    sink.Clear();
    fakes::SetFirstArgument("D");
    // Ten reads a second: 1000 reads take 100000 ms, of which 34464 (modulo 65536) count.
    for (int i = 0; i < 1001; ++i) {
        fake.Incoming("T800000\r\n");
        fake.Gap(100);
    }
    for (int i = 0; i < 1001; ++i) link.ReadConversion();
    const std::vector<std::string> lines = sink.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "(  0.0/0/0)..........");
    EXPECT_EQ(lines[1], "( 29.0/0/0).");
}

}  // namespace
