// What pirax-host.exe and pirax-host.com carry beside their code: the driver's manifest (per
// monitor DPI awareness, common controls 6) and icon, and a version record of their own.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/Process.h"

namespace {

namespace fs = std::filesystem;

// Reads resources out of the programs in the test's own folder and holds them against the driver's
// bytes and fixed version values. Beside gives the path; Image maps a program as data, owns the
// handle and hands out copies of single resources. The first test takes manifest and icon
// directory from the driver, then compares both hosts with them and follows the directory to its
// images. The second bypasses Image and reads each version record from the file into a buffer,
// which VersionText searches.
fs::path Beside(const char* program) {
    return fs::path(platform::ExecutablePath()).parent_path() / program;
}

// A program beside the test, loaded as data only.
class Image {
  public:
    explicit Image(const char* program) {
        module_ = LoadLibraryExW(Beside(program).wstring().c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    }
    ~Image() {
        if (module_) FreeLibrary(module_);
    }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    bool Loaded() const { return module_ != nullptr; }
    // An empty string means the resource is missing or has no bytes. Check Loaded() first: with a
    // null module FindResourceW searches the running test program itself, so the bytes could come
    // from the wrong file.
    std::string Bytes(const wchar_t* type, int id) const {
        HRSRC r = FindResourceW(module_, MAKEINTRESOURCEW(id), type);
        if (!r) return {};
        // The pointer leads into the mapped module and is not freed on its own. The explicit size
        // matters, since binary resources contain zero bytes.
        const auto* p = static_cast<const char*>(LockResource(LoadResource(module_, r)));
        return p ? std::string(p, SizeofResource(module_, r)) : std::string();
    }

  private:
    HMODULE module_ = nullptr;
};

// One text of the version record's string table.
std::string VersionText(const std::string& record, const char* block, const char* name) {
    void* value = nullptr;
    UINT size = 0;
    const std::string path = std::string("\\StringFileInfo\\") + block + "\\" + name;
    // On success value points into record, so the text is copied out before the caller's buffer
    // can go.
    if (!VerQueryValueA(record.data(), path.c_str(), &value, &size) || !value || size == 0)
        return {};
    return std::string(static_cast<const char*>(value));
}

const char* const kHosts[] = {"pirax-host.exe", "pirax-host.com"};

TEST(HostResources, BothHostsCarryTheDriversManifestAndIcon) {
    Image driver("Pirax.exe");
    ASSERT_TRUE(driver.Loaded());
    const std::string manifest = driver.Bytes(MAKEINTRESOURCEW(24), 1);  // RT_MANIFEST
    const std::string icons = driver.Bytes(MAKEINTRESOURCEW(14), 1);     // RT_GROUP_ICON
    ASSERT_FALSE(manifest.empty());
    ASSERT_GE(icons.size(), 6u);
    for (const char* program : kHosts) {
        SCOPED_TRACE(program);
        Image host(program);
        ASSERT_TRUE(host.Loaded());
        const std::string own = host.Bytes(MAKEINTRESOURCEW(24), 1);
        EXPECT_EQ(own, manifest);
        EXPECT_NE(own.find("PerMonitorV2"), std::string::npos);
        EXPECT_NE(own.find("Microsoft.Windows.Common-Controls"), std::string::npos);
        // The same icon directory; each of its images is there, 256 px the largest.
        const std::string group = host.Bytes(MAKEINTRESOURCEW(14), 1);
        ASSERT_EQ(group.size(), icons.size());
        // The count sits at offset 4 of a 6 byte header, which the size checks above have shown to
        // be there. Each entry takes 14 bytes, so three images would make 6 + 3 * 14 = 48.
        const WORD count = *reinterpret_cast<const WORD*>(group.data() + 4);
        ASSERT_EQ(group.size(), 6u + count * 14u);
        bool has256 = false;
        for (WORD i = 0; i < count; ++i) {
            const char* e = group.data() + 6 + i * 14;
            // Width and height are one byte each, so 256 does not fit and is stored as 0.
            has256 = has256 || (e[0] == 0 && e[1] == 0);
            const WORD id = *reinterpret_cast<const WORD*>(e + 12);
            const DWORD bytes = *reinterpret_cast<const DWORD*>(e + 8);
            EXPECT_EQ(host.Bytes(MAKEINTRESOURCEW(3), id).size(), bytes);  // RT_ICON
        }
        EXPECT_TRUE(has256);
    }
}

TEST(HostResources, BothHostsHaveAVersionRecordOfTheirOwn) {
    for (const char* program : kHosts) {
        SCOPED_TRACE(program);
        const std::string path = Beside(program).string();
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
        ASSERT_GT(size, 0u) << "no version record";
        std::string record(size, '\0');
        ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, record.data()));
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT fixedSize = 0;
        ASSERT_TRUE(
            VerQueryValueA(record.data(), "\\", reinterpret_cast<void**>(&fixed), &fixedSize));
        ASSERT_NE(fixed, nullptr);
        EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
        // The major number is in the high word, the minor in the low one: 3 * 65536 + 12 = 196620.
        EXPECT_EQ(fixed->dwFileVersionMS, DWORD(3u << 16 | 12u));  // 3.12
        EXPECT_EQ(fixed->dwFileType, DWORD(VFT_APP));
        // This text differs between the two hosts, while the internal name below is the same for
        // both.
        EXPECT_EQ(VersionText(record, "040904B0", "OriginalFilename"), program);
        EXPECT_EQ(VersionText(record, "040904B0", "InternalName"), "pirax-host");
        EXPECT_EQ(VersionText(record, "040904B0", "ProductName"), "Pirax");
        EXPECT_EQ(VersionText(record, "040904B0", "FileVersion"), "3.12");
        EXPECT_NE(VersionText(record, "040904B0", "FileDescription").find("pirax-host"),
                  std::string::npos);
    }
}

}  // namespace
