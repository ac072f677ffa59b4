// What both programs carry beside their code: an icon of their own at the sizes Windows asks for
// at 96 to 192 DPI and Explorer's 256 px, and the application manifest (common controls 6, DPI
// awareness per monitor and system-wide before, the Windows versions they know, no elevation).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "support/Win32Form.h"

namespace {

// A program beside the test, loaded as data only.
class Resources {
  public:
    explicit Resources(const char* program) {
        const std::wstring path = (wintest::ExeDir() / program).wstring();
        module_ = LoadLibraryExW(path.c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    }
    ~Resources() {
        if (module_) FreeLibrary(module_);
    }
    Resources(const Resources&) = delete;
    Resources& operator=(const Resources&) = delete;

    bool Loaded() const { return module_ != nullptr; }
    // The bytes of resource id of the type; empty when there is none.
    std::string Bytes(const wchar_t* type, int id) const {
        HRSRC r = FindResourceW(module_, MAKEINTRESOURCEW(id), type);
        if (!r) return {};
        HGLOBAL g = LoadResource(module_, r);
        const auto* p = static_cast<const char*>(LockResource(g));
        return p ? std::string(p, SizeofResource(module_, r)) : std::string();
    }

  private:
    HMODULE module_ = nullptr;
};

#pragma pack(push, 2)
struct GroupIconEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bits;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

TEST(Win32Resources, BothProgramsHaveAnIconOfTheirOwnAtEverySize) {
    for (const char* program : {"Pirax.exe", "Pirax_1.exe"}) {
        SCOPED_TRACE(program);
        Resources res(program);
        ASSERT_TRUE(res.Loaded());
        const std::string group = res.Bytes(MAKEINTRESOURCEW(14), kAppIconId);  // RT_GROUP_ICON
        ASSERT_GE(group.size(), 6u);
        const WORD count = *reinterpret_cast<const WORD*>(group.data() + 4);
        ASSERT_EQ(group.size(), 6u + count * sizeof(GroupIconEntry));
        std::vector<int> sizes;
        for (WORD i = 0; i < count; ++i) {
            const auto* e = reinterpret_cast<const GroupIconEntry*>(group.data() + 6 +
                                                                    i * sizeof(GroupIconEntry));
            EXPECT_EQ(e->width, e->height);
            EXPECT_EQ(e->bits, 32) << "with its alpha";
            const int size = e->width ? e->width : 256;  // 0 stands for 256
            sizes.push_back(size);
            // Each image is there and is what its entry says.
            const std::string image = res.Bytes(MAKEINTRESOURCEW(3), e->id);  // RT_ICON
            ASSERT_EQ(image.size(), e->bytes);
            const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(image.data());
            EXPECT_EQ(header->biWidth, size);
            EXPECT_EQ(header->biHeight, 2 * size);
        }
        EXPECT_EQ(sizes, (std::vector<int>{16, 20, 24, 32, 40, 48, 64, 128, 256}));
    }
}

TEST(Win32Resources, BothProgramsCarryTheManifest) {
    for (const char* program : {"Pirax.exe", "Pirax_1.exe"}) {
        SCOPED_TRACE(program);
        Resources res(program);
        ASSERT_TRUE(res.Loaded());
        const std::string manifest = res.Bytes(MAKEINTRESOURCEW(24), 1);  // RT_MANIFEST
        ASSERT_FALSE(manifest.empty());
        for (const char* part : {
                 "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
                 "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
                 "PerMonitorV2, PerMonitor</dpiAwareness>",
                 "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">"
                 "true/pm</dpiAware>",
                 "level=\"asInvoker\"",
                 "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  // Vista
                 "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // 7
                 "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // 8
                 "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // 8.1
                 "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // 10 and 11
             })
            EXPECT_NE(manifest.find(part), std::string::npos) << part;
    }
}

}  // namespace
