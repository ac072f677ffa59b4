// The profile-file reader on texts: names, blanks, comments, quotes, first-wins, cuts, line ends,
// and the integer, Boolean and text reads on top of it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ProfileFile.h"

namespace {

struct FindCase {
    const char* name;
    std::string text;
    const char* section;
    const char* key;
    std::optional<std::string> expected;
};

void PrintTo(const FindCase& c, std::ostream* os) {
    *os << c.name;
}

class ProfileFind : public testing::TestWithParam<FindCase> {};

TEST_P(ProfileFind, ReadsAsTheWindowsReaderWould) {
    const FindCase& c = GetParam();
    TProfileFile ini;
    ini.Parse(c.text);
    EXPECT_EQ(ini.Find(c.section, c.key), c.expected);
}

const std::string kLong(3000, 'a');

INSTANTIATE_TEST_SUITE_P(
    Rules, ProfileFind,
    testing::Values(
        FindCase{"Plain", "[S]\nk=v\n", "S", "k", "v"},
        FindCase{"SectionAndKeyIgnoreCase", "[pIRAx]\nDelay TIME=3\n", "Pirax", "delay time", "3"},
        FindCase{"InnerBlanksOfKeyCount", "[S]\nDelay  Time=3\n", "S", "Delay Time", std::nullopt},
        FindCase{"BlanksAroundNamesAndValue", "  [ \tS  ]  \n \t k \t=  v  w \t \n", "S", "k",
                 "v  w"},
        FindCase{"NoLastLineEnd", "[S]\nk=v", "S", "k", "v"},
        FindCase{"CommentLine", "[S]\n;k=1\nk=2\n", "S", "k", "2"},
        FindCase{"CommentIsNoKey", "[S]\n;k=1\n; m = 2\n", "S", ";k", std::nullopt},
        FindCase{"IndentedComment", "[S]\n   ; k=1\n", "S", "k", std::nullopt},
        FindCase{"CommentedSectionHeader", "[S]\nk=1\n;[T]\nm=2\n", "S", "m", "2"},
        FindCase{"HashIsNoComment", "[S]\n#k=1\n", "S", "#k", "1"},
        FindCase{"NoInlineComment", "[S]\nk=5 ; five\n", "S", "k", "5 ; five"},
        FindCase{"DoubleQuotesRemovedInnerBlanksKept", "[S]\nk= \"  a b  \" \n", "S", "k",
                 "  a b  "},
        FindCase{"SingleQuotesRemoved", "[S]\nk='x'\n", "S", "k", "x"},
        FindCase{"EmptyQuotes", "[S]\nk=\"\"\n", "S", "k", ""},
        FindCase{"MismatchedQuotesKept", "[S]\nk=\"x'\n", "S", "k", "\"x'"},
        FindCase{"OnlyLeadingQuoteKept", "[S]\nk=\"abc\n", "S", "k", "\"abc"},
        FindCase{"LoneQuoteKept", "[S]\nk=\"\n", "S", "k", "\""},
        FindCase{"InnerQuotesKept", "[S]\nk=a\"b\"\n", "S", "k", "a\"b\""},
        FindCase{"OnlyOnePairRemoved", "[S]\nk=\"\"x\"\"\n", "S", "k", "\"x\""},
        FindCase{"EmptyValue", "[S]\nk=\n", "S", "k", ""},
        FindCase{"BlankValue", "[S]\nk=   \t\n", "S", "k", ""},
        FindCase{"LineWithoutEqualsIsNoKey", "[S]\nk\n", "S", "k", std::nullopt},
        FindCase{"ValueKeepsLaterEquals", "[S]\nk = a=b\n", "S", "k", "a=b"},
        FindCase{"MissingSection", "[S]\nk=1\n", "T", "k", std::nullopt},
        FindCase{"MissingKey", "[S]\nk=1\n", "S", "m", std::nullopt},
        FindCase{"KeyOfOtherSection", "[S]\nk=1\n[T]\nm=2\n", "S", "m", std::nullopt},
        FindCase{"KeyBeforeAnySection", "k=1\n[S]\n", "S", "k", std::nullopt},
        FindCase{"FirstKeyWins", "[S]\nk=1\nK=2\n", "S", "k", "1"},
        FindCase{"FirstSectionWins", "[S]\nk=1\n[T]\n[s]\nk=3\n", "S", "k", "1"},
        FindCase{"LaterSameSectionNotRead", "[S]\nk=1\n[s]\nm=4\n", "S", "m", std::nullopt},
        FindCase{"TextAfterHeaderIgnored", "[S] junk\nk=1\n", "S", "k", "1"},
        FindCase{"HeaderWithoutCloseIsNoSection", "[S\nk=1\n", "S", "k", std::nullopt},
        FindCase{"CrLf", "[S]\r\nk=v\r\nm=w\r\n", "S", "k", "v"},
        FindCase{"CrLfBeforeQuoteEnd", "[S]\r\nk=\"v \"\r\n", "S", "k", "v "},
        FindCase{"BomSkipped", "\xEF\xBB\xBF[S]\nk=1\n", "S", "k", "1"},
        FindCase{"BomOnlyAtStart", "[S]\n\xEF\xBB\xBFk=1\n", "S", "k", std::nullopt},
        FindCase{"ValueCut", "[S]\nk=" + kLong + "\n", "S", "k", kLong.substr(0, 2047)},
        FindCase{"ValueAtLimitKept", "[S]\nk=" + kLong.substr(0, 2047), "S", "k",
                 kLong.substr(0, 2047)},
        FindCase{"QuotedValueCutAfterQuotes", "[S]\nk=\"" + kLong + "\"\n", "S", "k",
                 kLong.substr(0, 2047)},
        FindCase{"NulBytesAreText", std::string("[S]\nk=a\0b\n", 10), "S", "k",
                 std::string("a\0b", 3)}),
    [](const testing::TestParamInfo<FindCase>& info) { return std::string(info.param.name); });

struct IntCase {
    const char* text;
    std::optional<int32_t> expected;
};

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

TEST(ProfileRead, TextDefaultsOnlyWhenMissing) {
    TProfileFile ini;
    ini.Parse("[S]\nempty=\nset='a'\n");
    EXPECT_EQ(ini.ReadString("S", "empty", "def"), "");
    EXPECT_EQ(ini.ReadString("S", "set", "def"), "a");
    EXPECT_EQ(ini.ReadString("S", "missing", "def"), "def");
    EXPECT_EQ(ini.ReadString("T", "set", "def"), "def");
}

TEST(ProfileRead, IntegerAndBoolFallBackToDefault) {
    TProfileFile ini;
    ini.Parse("[S]\nnum=\"42\"\nhex=0x10\nempty=\nword=yes\nzero=0\ntwo=2\nhuge=4294967296\n");
    struct Case {
        const char* key;
        int32_t asInt;  // with default -5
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

TEST(ProfileRead, ParseReplacesEarlierContents) {
    TProfileFile ini;
    ini.Parse("[S]\nk=1\n");
    ini.Parse("[T]\nm=2\n");
    EXPECT_EQ(ini.Find("S", "k"), std::nullopt);
    EXPECT_EQ(ini.Find("T", "m"), "2");
}

}  // namespace
