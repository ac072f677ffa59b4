// pirax-host.exe started as the driver starts it (through the shell, no arguments, from a
// program without a console) and from a console: no console of its own, its view beside the
// driver's window, its end with the driver; at a console prompt its messages and exit codes.
// This test plays the driver: it makes the block of instance 0 and a window of the driver's
// class.
#include <gtest/gtest.h>
#include <windows.h>
// After <windows.h>.
#include <tlhelp32.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "exchange/SMem.h"
#include "host/Host.h"
#include "platform/Process.h"
#include "support/Child.h"
#include "support/DriverWindow.h"
#include "support/Names.h"
#include "support/PlotCheck.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::TestNames;
using testsupport::WaitUntil;

// The subsystem field of a program's PE header: 2 Windows, 3 console.
int Subsystem(const fs::path& exe) {
    std::ifstream in(exe, std::ios::binary);
    std::vector<char> d{std::istreambuf_iterator<char>(in), {}};
    if (d.size() < 0x40) return -1;
    const uint32_t pe = *reinterpret_cast<const uint32_t*>(&d[0x3c]);
    // Signature (4), file header (20), then the optional header's Subsystem at 68.
    if (d.size() < pe + 24 + 70) return -1;
    return *reinterpret_cast<const uint16_t*>(&d[pe + 24 + 68]);
}

// This process's children named `name` (other tests run hosts of their own).
std::vector<DWORD> ChildrenNamed(const std::string& name) {
    std::vector<DWORD> found;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 e{};
    e.dwSize = sizeof e;
    for (BOOL ok = Process32First(snap, &e); ok; ok = Process32Next(snap, &e))
        if (e.th32ParentProcessID == GetCurrentProcessId() &&
            lstrcmpiA(e.szExeFile, name.c_str()) == 0)
            found.push_back(e.th32ProcessID);
    CloseHandle(snap);
    return found;
}

struct Shown {
    HWND view = nullptr;  // the host's visible top-level window
    int consoles = 0;     // console windows that name the host
};

Shown WindowsOf(DWORD pid) {
    Shown s;
    struct Walk {
        DWORD pid;
        Shown* s;
    } walk{pid, &s};
    EnumWindows(
        [](HWND w, LPARAM lp) -> BOOL {
            auto& k = *reinterpret_cast<Walk*>(lp);
            if (!IsWindowVisible(w)) return TRUE;
            char cls[64] = {}, title[260] = {};
            GetClassNameA(w, cls, sizeof cls);
            GetWindowTextA(w, title, sizeof title);
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            const std::string c = cls;
            if ((c == "ConsoleWindowClass" || c == "WineConsoleClass") &&
                std::string(title).find("pirax-host") != std::string::npos)
                ++k.s->consoles;
            else if (owner == k.pid)
                k.s->view = w;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&walk));
    return s;
}

// Whether process `pid` has a console: this process (which has none under CTest) can attach to
// it only then.
bool HasConsole(DWORD pid) {
    FreeConsole();
    if (!AttachConsole(pid)) return false;
    FreeConsole();
    return true;
}

class ToolsHostStartWin32 : public ::testing::Test {
  protected:
    fs::path dir;
    ToolsHostStartWin32() {
        dir = fs::path(::testing::TempDir()) /
              ("tools_host_start_" + std::to_string(GetCurrentProcessId()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~ToolsHostStartWin32() override {
        std::error_code ec;
        if (!HasFailure()) fs::remove_all(dir, ec);
    }
    // Runs a command line at the prompt of a console of its own; the exit code's line, then
    // what the console shows.
    std::string AtAPrompt(const std::string& line) {
        const fs::path out = dir / "console.txt";
        std::string cmd = testsupport::CommandLine(
            {testsupport::ProgramPath("pirax-console-probe"), out.string(), line});
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE,
                            nullptr, dir.string().c_str(), &si, &pi))
            return "cannot start the probe";
        WaitForSingleObject(pi.hProcess, 90000);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        return testsupport::ReadFile(out.string());
    }
};

TEST_F(ToolsHostStartWin32, TheExeIsAWindowsProgramAndTheComItsConsoleTwin) {
    EXPECT_EQ(Subsystem(testsupport::BinDir() + "\\pirax-host.exe"), IMAGE_SUBSYSTEM_WINDOWS_GUI);
    EXPECT_EQ(Subsystem(testsupport::BinDir() + "\\pirax-host.com"), IMAGE_SUBSYSTEM_WINDOWS_CUI);
}

// At a console prompt both write their messages there and end with their exit codes.
TEST_F(ToolsHostStartWin32, AtAConsolePromptItsMessagesAndExitCodesShow) {
    TestNames names;
    TSharedMem driver(names.Names());
    for (const char* exe : {"pirax-host.exe", "pirax-host.com"}) {
        SCOPED_TRACE(exe);
        const std::string host = testsupport::CommandLine(
            {testsupport::BinDir() + "\\" + exe, "--names", names.Map(), names.Mutex()});
        std::string shown = AtAPrompt(host + " info");
        EXPECT_EQ(shown.rfind("exit 0\n", 0), 0u) << shown;
        EXPECT_NE(shown.find("block      " + names.Map()), std::string::npos) << shown;
        EXPECT_NE(shown.find("signature  " + names.Signature()), std::string::npos) << shown;

        shown = AtAPrompt(host + " mode q");
        EXPECT_EQ(shown.rfind("exit 1\n", 0), 0u) << shown;
        EXPECT_NE(shown.find("pirax-host: mode takes"), std::string::npos) << shown;

        shown = AtAPrompt(testsupport::CommandLine({testsupport::BinDir() + "\\" + exe, "--names",
                                                    "PiraxNoSuchMap", "PiraxNoSuchMutex", "info"}));
        EXPECT_EQ(shown.rfind("exit 2\n", 0), 0u) << shown;
        EXPECT_NE(shown.find("does not exist"), std::string::npos) << shown;
    }
}

// As the driver starts it: through the shell, with no arguments, from a program without a
// console. It shows its view beside the driver's window and no console, records into the
// working folder and ends with the driver, leaving the CSV and its PNG.
TEST_F(ToolsHostStartWin32, StartedByTheDriverItShowsItsViewBesideItAndNoConsole) {
    ASSERT_EQ(GetConsoleWindow(), nullptr) << "run this test without a console (as CTest does)";
    const fs::path exe = dir / "pirax-host.exe";
    fs::copy_file(testsupport::BinDir() + "\\pirax-host.exe", exe);
    ASSERT_TRUE(SetCurrentDirectoryA(dir.string().c_str()));
    auto driver = std::make_unique<TSharedMem>(InstanceNames(0));
    ASSERT_NE(driver->Block, nullptr) << "the block of instance 0 is in use";
    testsupport::DriverWindow pirax;
    ASSERT_TRUE(platform::StartProgram(exe.string()));

    DWORD pid = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            auto found = ChildrenNamed("pirax-host.exe");
            if (!found.empty()) pid = found[0];
            return pid != 0;
        },
        30s));
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    ASSERT_NE(process, nullptr);
    // It runs: a console would be there by now.
    ASSERT_TRUE(WaitUntil([&] { return driver->GetMode(0) == 2; }, 30s));
    EXPECT_FALSE(HasConsole(pid)) << "the host has a console";
    EXPECT_EQ(WindowsOf(pid).consoles, 0) << "a console window shows";
    Shown shown;
    ASSERT_TRUE(WaitUntil(
        [&] {
            shown = WindowsOf(pid);
            return shown.view != nullptr;
        },
        30s))
        << "no view window";
    EXPECT_EQ(shown.consoles, 0) << "a console window shows";
    char cls[64] = {};
    GetClassNameA(shown.view, cls, sizeof cls);
    EXPECT_STREQ(cls, "PiraxHostView");
    RECT view{}, overlap{};
    GetWindowRect(shown.view, &view);
    const RECT drv = pirax.Rect();
    EXPECT_FALSE(IntersectRect(&overlap, &view, &drv)) << "the view covers the driver's window";
    EXPECT_GE(view.left, drv.right);

    for (int i = 0; i < 100; ++i) {
        driver->PutSample(0, std::sin(i / 8.0) * 3 + 1);
        Sleep(5);
    }
    ASSERT_TRUE(WaitUntil([&] { return driver->GetCount(0) == 0; }, 10s));
    Sleep(200);
    driver.reset();  // the driver goes
    ASSERT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0)
        << "the host did not end after the driver";
    DWORD code = 99;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(WindowsOf(pid).view, nullptr);

    fs::path csv;
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".csv") csv = e.path();
    ASSERT_FALSE(csv.empty());
    EXPECT_EQ(csv.filename().string().rfind("pirax-", 0), 0u) << csv;
    host::Recording rec;
    std::string error;
    ASSERT_TRUE(host::ReadCsv(csv.string(), rec, error)) << error;
    EXPECT_EQ(rec.Time.size(), 100u);
    testsupport::ExpectPlotOf(fs::path(csv).replace_extension(".png").string(), rec);
    SetCurrentDirectoryA(testsupport::BinDir().c_str());
}

}  // namespace
