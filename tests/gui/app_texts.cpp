// The memo's text on Qt: the Central European code page decoded, control characters as their
// pictures. (The form's display texts are pure functions: tests/unit/app_form.cpp.)
#include <gtest/gtest.h>

#include "app/qt/QtMainFrm.h"

namespace {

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
