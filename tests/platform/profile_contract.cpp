// One table of INI files through the platform's profile reader: GetPrivateProfileStringA on
// Windows (run under Wine), our reader on POSIX. Each case gives what the Windows reader returns
// (measured with Wine 8.0); the few where our reader still differs say so and why.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "platform/ProfileString.h"
#include "support/Backend.h"

namespace {

namespace fs = std::filesystem;

using Value = std::optional<std::string>;  // nothing: section or key missing (the default)

// One row of the table: the bytes of a file, the section and key to ask for, and the expected
// answer. In both expected values nullopt means that the default came back, while an empty string
// means that the key was found with nothing after it. An ordinary row stops after the Windows
// value, and the defaults below then require the same answer on POSIX.
struct ProfileCase {
    const char* name;
    // A std::string and not a C string, so that a row can hold NUL bytes when it gives the length
    // itself.
    std::string bytes;
    const char* section;
    const char* key;
    Value windows;
    // A flag of its own is needed because nullopt in posix is a real expectation too, as in
    // CommentIsNoKey.
    bool posixDiffers = false;
    Value posix = std::nullopt;
    const char* why = "";
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name for a parameter
// instead of dumping the raw bytes of the struct.
void PrintTo(const ProfileCase& c, std::ostream* os) {
    *os << c.name;
}

// A folder of this test program's own; every case gets a file of its own (the Windows reader
// caches the file it read last).
class TempDir {
  public:
    TempDir() {
        std::random_device rd;
        // Two random numbers in the name keep test programs running at the same time out of each
        // other's folders.
        path_ = fs::temp_directory_path() /
                ("pirax-profile-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload reports a failed removal without throwing; an exception leaving
        // a destructor would end the program.
        fs::remove_all(path_, ec);
    }
    fs::path Write(const std::string& bytes) {
        // Shared by all calls, so the files become case0.ini, case1.ini and so on, and no path is
        // used twice in a run.
        static std::atomic<int> serial{0};
        const fs::path file = path_ / ("case" + std::to_string(serial++) + ".ini");
        // Binary mode matters: text mode on Windows would turn each LF into CR LF and spoil the
        // line-end rows. The temporary stream closes at the end of this statement, so the bytes
        // are in the file before a reader gets its path.
        std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return file;
    }

  private:
    fs::path path_;
};

TempDir& Dir() {
    // Made on first use and destroyed at normal program exit, so the cases share one folder and it
    // is removed once.
    static TempDir dir;
    return dir;
}

// Passed as the default, so getting it back means that nothing was found. A new row must not use
// this text as a value, or Read would report it as missing.
constexpr const char* kMissing = "<missing>";

// Writes the bytes to a new file, opens a reader on it and asks for one key. For "[S]\nk=\n" and
// key k the result is an empty string, for key m it is nullopt.
Value Read(const std::string& bytes, const char* section, const char* key) {
    const platform::ProfileReader reader(Dir().Write(bytes).string());
    std::string v = reader.ReadString(section, key, kMissing);
    if (v == kMissing) return std::nullopt;
    return v;
}

// UTF-16 little-endian bytes of an ASCII text or of code points given as \u escapes.
std::string Utf16Le(std::u16string_view text, bool bom = true) {
    std::string out = bom ? "\xFF\xFE" : "";
    // Works on UTF-16 units, not characters: U+1F600 arrives as D83D DE00 and leaves as the bytes
    // 3D D8 00 DE. That is why the surrogate pair row expects two question marks.
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

std::string Utf16Be(std::u16string_view text) {
    std::string out = "\xFE\xFF";
    for (char16_t c : text) {
        // High byte first: the letter S, U+0053, becomes 00 53, where the little-endian helper
        // gives 53 00.
        out.push_back(static_cast<char>(c >> 8));
        out.push_back(static_cast<char>(c & 0xFF));
    }
    return out;
}

class ProfileContract : public testing::TestWithParam<ProfileCase> {};

TEST_P(ProfileContract, ReadsAsTheWindowsReader) {
    const ProfileCase& c = GetParam();
    const Value got = Read(c.bytes, c.section, c.key);
    // Only a row marked as different, run on the POSIX backend, is held to its posix value. On
    // Windows the mark has no effect, so the windows column is checked there for every row.
    if (!BackendIsWindows() && c.posixDiffers) {
        EXPECT_EQ(got, c.posix) << "our reader differs from Windows here: " << c.why;
    } else {
        EXPECT_EQ(got, c.windows);
    }
}

// Longer than the 2047 characters at which the rows expect a value to be cut; substr(0, 2047)
// gives the longest value that is kept whole.
const std::string kLong(3000, 'a');

// The lambda at the end turns each row's name into the test's name, so names must be unique and
// use only letters, digits and underscores. The NUL rows pass the length 14, since a plain literal
// would end at the NUL after 7 bytes. The euro row splits its literal after \x80 because the
// following b would otherwise be read as another hex digit. For 2047 characters inside quotes the
// table expects 2046 on Windows and all 2047 on POSIX.
INSTANTIATE_TEST_SUITE_P(
    Table, ProfileContract,
    testing::Values(
        ProfileCase{"Plain", "[S]\nk=v\n", "S", "k", "v"},
        ProfileCase{"SectionAndKeyIgnoreCase", "[pIRAx]\nDelay TIME=3\n", "Pirax", "delay time",
                    "3"},
        ProfileCase{"InnerBlanksOfKeyCount", "[S]\nDelay  Time=3\n", "S", "Delay Time",
                    std::nullopt},
        ProfileCase{"SectionNameWithSpace", "[Init 10Hz]\n2=w d1 60\n", "Init 10Hz", "2",
                    "w d1 60"},
        ProfileCase{"BlanksAroundNamesAndValue", "  [ \tS  ]  \n \t k \t=  v  w \t \n", "S", "k",
                    "v  w"},
        ProfileCase{"NoLastLineEnd", "[S]\nk=v", "S", "k", "v"},
        ProfileCase{"CommentLine", "[S]\n;k=1\nk=2\n", "S", "k", "2"},
        ProfileCase{"CommentIsNoKey", "[S]\n;k=1\n; m = 2\n", "S", ";k", "1", true, std::nullopt,
                    "Wine keeps a comment line as a key of that name; nobody asks for such keys"},
        ProfileCase{"IndentedComment", "[S]\n   ; k=1\n", "S", "k", std::nullopt},
        ProfileCase{"CommentedSectionHeader", "[S]\nk=1\n;[T]\nm=2\n", "S", "m", "2"},
        ProfileCase{"HashIsNoComment", "[S]\n#k=1\n", "S", "#k", "1"},
        ProfileCase{"NoInlineComment", "[S]\nk=5 ; five\n", "S", "k", "5 ; five"},
        ProfileCase{"DoubleQuotesRemovedInnerBlanksKept", "[S]\nk= \"  a b  \" \n", "S", "k",
                    "  a b  "},
        ProfileCase{"SingleQuotesRemoved", "[S]\nk='x'\n", "S", "k", "x"},
        ProfileCase{"EmptyQuotes", "[S]\nk=\"\"\n", "S", "k", ""},
        ProfileCase{"MismatchedQuotesKept", "[S]\nk=\"x'\n", "S", "k", "\"x'"},
        ProfileCase{"OnlyLeadingQuoteKept", "[S]\nk=\"abc\n", "S", "k", "\"abc"},
        ProfileCase{"LoneQuoteKept", "[S]\nk=\"\n", "S", "k", "\""},
        ProfileCase{"InnerQuotesKept", "[S]\nk=a\"b\"\n", "S", "k", "a\"b\""},
        ProfileCase{"QuoteNotAtTheEndKept", "[S]\nk=\"a\" b\n", "S", "k", "\"a\" b"},
        ProfileCase{"OnlyOnePairRemoved", "[S]\nk=\"\"x\"\"\n", "S", "k", "\"x\""},
        ProfileCase{"EmptyValue", "[S]\nk=\n", "S", "k", ""},
        ProfileCase{"BlankValue", "[S]\nk=   \t\n", "S", "k", ""},
        ProfileCase{"LineWithoutEqualsIsNoKey", "[S]\nk\n", "S", "k", std::nullopt},
        ProfileCase{"BareKeyLineShadowsALaterKey", "[S]\nk\nk=1\n", "S", "k", std::nullopt, true,
                    "1", "Wine takes a bare line as a key without value; unknown on Windows"},
        ProfileCase{"ValueKeepsLaterEquals", "[S]\nk = a=b\n", "S", "k", "a=b"},
        ProfileCase{"MissingSection", "[S]\nk=1\n", "T", "k", std::nullopt},
        ProfileCase{"MissingKey", "[S]\nk=1\n", "S", "m", std::nullopt},
        ProfileCase{"KeyOfOtherSection", "[S]\nk=1\n[T]\nm=2\n", "S", "m", std::nullopt},
        ProfileCase{"KeyBeforeAnySection", "k=1\n[S]\n", "S", "k", std::nullopt},
        ProfileCase{"EmptySectionName", "[]\nk=1\n", "", "k", std::nullopt, true, "1",
                    "the settings never name a section \"\""},
        ProfileCase{"FirstKeyWins", "[S]\nk=1\nK=2\n", "S", "k", "1"},
        ProfileCase{"FirstSectionWins", "[S]\nk=1\n[T]\n[s]\nk=3\n", "S", "k", "1"},
        ProfileCase{"LaterSameSectionNotRead", "[S]\nk=1\n[s]\nm=4\n", "S", "m", std::nullopt},
        ProfileCase{"TextAfterHeaderIgnored", "[S] junk\nk=1\n", "S", "k", "1"},
        ProfileCase{"HeaderWithoutCloseIsNoSection", "[S\nk=1\n", "S", "k", std::nullopt},
        ProfileCase{"SemicolonInSectionName", "[S;x]\nk=1\n", "S;x", "k", "1"},
        ProfileCase{"CrLf", "[S]\r\nk=v\r\nm=w\r\n", "S", "k", "v"},
        ProfileCase{"CrLfBeforeQuoteEnd", "[S]\r\nk=\"v \"\r\n", "S", "k", "v "},
        ProfileCase{"CrOnlyFirstKey", "[S]\rk=v\rm=w\r", "S", "k", "v"},
        ProfileCase{"CrOnlyLastKey", "[S]\rk=v\rm=w\r", "S", "m", "w"},
        ProfileCase{"CrOnlySecondSection", "[S]\rk=v\r[T]\rm=w", "T", "m", "w"},
        ProfileCase{"LoneCrInLfFileEndsTheLine", "[S]\nk=a\rb=c\n", "S", "k", "a"},
        ProfileCase{"LoneCrInLfFileStartsAKey", "[S]\nk=a\rb=c\n", "S", "b", "c"},
        ProfileCase{"LoneCrInCrLfFile", "[S]\r\nk=a\rm=2\r\n", "S", "m", "2"},
        ProfileCase{"CrCrLf", "[S]\r\r\nk=v\r\r\n", "S", "k", "v"},
        ProfileCase{"BomSkipped", "\xEF\xBB\xBF[S]\nk=1\n", "S", "k", "1"},
        ProfileCase{"BomAndCrLf", "\xEF\xBB\xBF[S]\r\nk=1\r\n", "S", "k", "1"},
        ProfileCase{"BomOnlyAtStart", "[S]\n\xEF\xBB\xBFk=1\n", "S", "k", std::nullopt},
        ProfileCase{"Utf16LeWithBom", Utf16Le(u"[S]\r\nk=v\r\nm=w\r\n"), "S", "m", "w"},
        ProfileCase{"Utf16LeWithBomLf", Utf16Le(u"[Pirax]\nCOM=3\n"), "pirax", "com", "3"},
        ProfileCase{"Utf16LeLatin1", Utf16Le(u"[S]\r\nk=caf\u00e9\r\n"), "S", "k", "caf\xE9"},
        ProfileCase{"Utf16LeOutsideTheCodePage", Utf16Le(u"[S]\r\nk=a\u4e2d\u20acb\r\n"), "S", "k",
                    "a?\x80"
                    "b",
                    true, "a??b",
                    "the 8-bit code page is 1252 under Wine here (the euro sign is 0x80); ours "
                    "is Latin-1"},
        ProfileCase{"Utf16LeBestFit", Utf16Le(u"[S]\r\nk=a\u0142b\r\n"), "S", "k", "alb", true,
                    "a?b",
                    "Windows maps some characters to a look-alike (best fit); ours does not"},
        ProfileCase{"Utf16LeSurrogatePair", Utf16Le(u"[S]\r\nk=a\U0001F600b\r\n"), "S", "k",
                    "a??b"},
        ProfileCase{"Utf16LeWithoutBomIsNotText", Utf16Le(u"[S]\r\nk=v\r\n", false), "S", "k",
                    std::nullopt},
        ProfileCase{"Utf16BeWithBom", Utf16Be(u"[S]\r\nk=v\r\n"), "S", "k", "v"},
        ProfileCase{"EmptyFile", "", "S", "k", std::nullopt},
        ProfileCase{"BomOnly", "\xEF\xBB\xBF", "S", "k", std::nullopt},
        ProfileCase{"ValueCut", "[S]\nk=" + kLong + "\n", "S", "k", kLong.substr(0, 2047)},
        ProfileCase{"ValueAtLimitKept", "[S]\nk=" + kLong.substr(0, 2047), "S", "k",
                    kLong.substr(0, 2047)},
        ProfileCase{"QuotedValueCutAfterQuotes", "[S]\nk=\"" + kLong + "\"\n", "S", "k",
                    kLong.substr(0, 2047)},
        ProfileCase{
            "QuotedValueFillingTheBuffer", "[S]\nk=\"" + kLong.substr(0, 2047) + "\"\n", "S", "k",
            kLong.substr(0, 2046), true, kLong.substr(0, 2047),
            "Windows cuts before it drops the quotes; a 2047-character value is no setting"},
        ProfileCase{"NulBytesInAValue", std::string("[S]\nk=a\0b\nm=2\n", 14), "S", "k", "a", true,
                    std::string("a\0b", 3), "a NUL byte is no text a settings file has"},
        ProfileCase{"KeyAfterANulByte", std::string("[S]\nk=a\0b\nm=2\n", 14), "S", "m", "2"},
        ProfileCase{"CtrlZInAValue", "[S]\nk=1\x1a\nm=2\n", "S", "k", "1", true, "1\x1a",
                    "Wine drops a Ctrl-Z; unknown on Windows"},
        ProfileCase{"KeyAfterCtrlZ", "[S]\nk=1\x1a\nm=2\n", "S", "m", "2"}),
    [](const testing::TestParamInfo<ProfileCase>& info) { return std::string(info.param.name); });

TEST(ProfileContractFiles, MissingFileAndEmptyPathGiveTheDefault) {
    // Writing an empty file first yields a folder that surely exists, so the file name is the only
    // part of the path that is missing.
    const platform::ProfileReader missing((Dir().Write("").parent_path() / "no-such.ini").string());
    EXPECT_EQ(missing.ReadString("S", "k", "def"), "def");
    const platform::ProfileReader none("");
    EXPECT_EQ(none.ReadString("S", "k", "def"), "def");
}

// Puts the ways a lookup can end side by side on one reader: a key with an empty value gives "", a
// quoted value loses its quotes, and both a missing key in a known section and a known key under a
// missing section give the default. A reader that treated an empty result as not found would fail
// the first check.
TEST(ProfileContractFiles, PresentEmptyValueIsNotTheDefault) {
    const platform::ProfileReader reader(Dir().Write("[S]\nempty=\nset='a'\n").string());
    EXPECT_EQ(reader.ReadString("S", "empty", "def"), "");
    EXPECT_EQ(reader.ReadString("S", "set", "def"), "a");
    EXPECT_EQ(reader.ReadString("S", "missing", "def"), "def");
    EXPECT_EQ(reader.ReadString("T", "set", "def"), "def");
}

}  // namespace
