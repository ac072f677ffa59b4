// A settings file larger than the reader's bound: the POSIX reader reads it as missing, never as
// its first part (a key cut at the bound would read "COM=1" where the file says "COM=12");
// Windows' own reader reads it whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/ProfileString.h"
#include "settings/ProfileFile.h"
#include "support/Backend.h"
#include "support/Names.h"

namespace {

namespace fs = std::filesystem;

// "[Pirax]", comment lines, then "COM=12" with its last digit at byte twoAt, then the rest.
std::string FileWithKeyAt(size_t twoAt, const std::string& rest) {
    std::string text = "[Pirax]\n";
    const std::string key = "COM=1";
    size_t filler = twoAt - text.size() - key.size();
    while (filler > 1024) {
        text += ";" + std::string(1022, '-') + "\n";
        filler -= 1024;
    }
    text += ";" + std::string(filler - 2, '-') + "\n";
    return text + key + "2\n" + rest;
}

TEST(SettingsBound, AFileLargerThanTheBoundReadsAsMissingOnPosixAndWholeOnWindows) {
    constexpr size_t kBound = platform::kProfileFileMax;
    struct Case {
        const char* what;
        size_t twoAt;
        std::string rest;
        int posix, windows;
    };
    const Case cases[] = {
        {"the key's line ends at the bound", kBound - 2, "", 12, 12},
        {"the key's last digit is the first byte past the bound", kBound, "", 9, 12},
        {"only its line end is past the bound", kBound - 1, "", 9, 12},
        {"the key early, the file 2 MiB long", 100, std::string(2 * kBound - 100, '\n'), 9, 12},
    };
    const fs::path ini = fs::path(::testing::TempDir()) / testsupport::UniqueName("bound_");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = FileWithKeyAt(c.twoAt, c.rest);
        ASSERT_EQ(text[c.twoAt], '2');
        std::ofstream(ini, std::ios::binary) << text;
        ASSERT_EQ(fs::file_size(ini), text.size());
        const TProfileFile file(ini.string());
        EXPECT_EQ(file.ReadInteger("Pirax", "COM", 9), BackendIsWindows() ? c.windows : c.posix)
            << text.size() << " bytes";
    }
    fs::remove(ini);
}

}  // namespace
