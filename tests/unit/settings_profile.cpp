// The integer, Boolean and text reads of the settings on top of the platform's profile reader
// (whose own rules tests/platform/profile_contract.cpp checks).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "settings/ProfileFile.h"

namespace {

namespace fs = std::filesystem;

// An INI file of the test's own, removed when it ends.
class IniFile {
  public:
    explicit IniFile(const std::string& text) {
        std::random_device rd;
        // Two random numbers in the name keep test processes that run at the same time from
        // writing to one another's file.
        path_ = fs::temp_directory_path() /
                ("pirax-profile-read-" + std::to_string(rd()) + std::to_string(rd()) + ".ini");
        // Binary mode writes each "\n" as it stands, also on Windows. The unnamed stream closes at
        // the end of this statement, so the whole text is on disk before a test opens the path.
        std::ofstream(path_, std::ios::binary).write(text.data(), std::streamsize(text.size()));
    }
    ~IniFile() {
        // With an error code remove() reports a failure there instead of throwing, which in a
        // destructor would end the program.
        std::error_code ec;
        fs::remove(path_, ec);
    }
    std::string Path() const { return path_.string(); }

  private:
    fs::path path_;
};

struct IntCase {
    const char* text;
    // Empty when the text must be refused as a whole.
    std::optional<int32_t> expected;
};

// Decimal text must fit a signed 32-bit integer, but hex text gives the 32 bits themselves:
// 4294967295 is refused while 0xFFFFFFFF is -1. Leading zeros don't count towards the width, so
// $0000000010 is 16. A sign goes with decimal digits only.
TEST(ProfileInt, ParsesDecimalAndHexWithin32Bits) {
    const IntCase cases[] = {
        {"0", 0},
        {"123", 123},
        {"007", 7},
        {"+7", 7},
        {"-1", -1},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"4294967295", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"$10", 16},
        {"$ff", 255},
        {"0x1f", 31},
        {"0XAb", 171},
        {"$7FFFFFFF", INT32_MAX},
        {"$80000000", INT32_MIN},
        {"0xFFFFFFFF", -1},
        {"$0000000010", 16},
        {"0x100000000", std::nullopt},
        {"$", std::nullopt},
        {"0x", std::nullopt},
        {"0X", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"abc", std::nullopt},
        {"12a", std::nullopt},
        {"1.5", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"--1", std::nullopt},
        {"+-1", std::nullopt},
        {"-$1", std::nullopt},
        {"$-1", std::nullopt},
        {"0x+1", std::nullopt},
        {"$g", std::nullopt},
        {"0b101", std::nullopt},
    };
    for (const IntCase& c : cases)
        EXPECT_EQ(ParseProfileInt(c.text), c.expected) << '"' << c.text << '"';
}

// A key that is present but empty gives "", not the default.
TEST(ProfileRead, TextDefaultsOnlyWhenMissing) {
    const IniFile file("[S]\nempty=\nset='a'\n");
    const TProfileFile ini(file.Path());
    EXPECT_EQ(ini.ReadString("S", "empty", "def"), "");
    EXPECT_EQ(ini.ReadString("S", "set", "def"), "a");
    EXPECT_EQ(ini.ReadString("S", "missing", "def"), "def");
    EXPECT_EQ(ini.ReadString("T", "set", "def"), "def");
}

TEST(ProfileRead, IntegerAndBoolFallBackToDefault) {
    // The value of huge is 2^32, which would read as 0 if the upper bits were dropped; the
    // expected -5 shows that it is refused.
    const IniFile file(
        "[S]\nnum=\"42\"\nhex=0x10\nempty=\nword=yes\nzero=0\ntwo=2\nhuge=4294967296\n");
    const TProfileFile ini(file.Path());
    struct Case {
        const char* key;
        // No line of the file holds -5, so that result can only be the default.
        int32_t asInt;  // with default -5
        // Read with both defaults: equal results come from the value (any non-zero number is
        // true), different ones from the default.
        bool asBoolDefFalse;
        bool asBoolDefTrue;
    };
    const Case cases[] = {
        {"num", 42, true, true},   {"hex", 16, true, true},      {"empty", -5, false, true},
        {"word", -5, false, true}, {"zero", 0, false, false},    {"two", 2, true, true},
        {"huge", -5, false, true}, {"missing", -5, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(ini.ReadInteger("S", c.key, -5), c.asInt);
        EXPECT_EQ(ini.ReadBool("S", c.key, false), c.asBoolDefFalse);
        EXPECT_EQ(ini.ReadBool("S", c.key, true), c.asBoolDefTrue);
    }
}

TEST(ProfileRead, LoadReplacesTheEarlierFile) {
    const IniFile first("[S]\nk=1\n");
    const IniFile second("[T]\nm=2\n");
    TProfileFile ini(first.Path());
    // Shows that k was there, so its absence after Load() means the old entries were dropped, not
    // merged.
    EXPECT_EQ(ini.ReadString("S", "k", "none"), "1");
    ini.Load(second.Path());
    EXPECT_EQ(ini.ReadString("S", "k", "none"), "none");
    EXPECT_EQ(ini.ReadString("T", "m", "none"), "2");
}

TEST(ProfileRead, NotLoadedReadsAsEmpty) {
    const TProfileFile ini;
    EXPECT_EQ(ini.ReadString("S", "k", "none"), "none");
    EXPECT_EQ(ini.ReadInteger("S", "k", 7), 7);
}

}  // namespace
