// The whole Windows driver under Wine: Pirax.exe (and Pirax_1.exe) from a folder of its own
// with its settings file beside it, its COM9 on pirax-boardsim (tests/platform/with_boardsim.sh
// starts the simulator and names its trace in PIRAX_BOARD_TRACE), pirax-host.exe as the host.
// One test per simulator set-up; they use the fixed block names of the prefix.
#include <gtest/gtest.h>
#include <windows.h>
// After <windows.h>, which it needs.
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PiraxIO.h"
#include "SMem.h"
#include "platform/Process.h"
#include "support/BoardTrace.h"
#include "support/ValueRuns.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::BoardLine;
using testsupport::FileText;
using testsupport::GoodbyeThenClose;

namespace {

// The settings of every run, as the Linux runs have them: port 9, range 1 with the external
// reference, a loop period of 20 ms, median 5 then mean 3.
std::string Ini(const std::string& extra) {
    return "[Pirax]\r\nCOM=9\r\nZakres=1\r\nVRef=EXT\r\nFilterM=5\r\nFilterS=3\r\n" + extra +
           "[Ustawienia]\r\nEnabled=1\r\n[Time]\r\nData=20\r\n";
}
constexpr size_t kMedian = 5, kMean = 3;
constexpr uint8_t kImage[6] = {96, 128 + 1, 137, 0, 0, 70};
// Passes that may publish nothing on a busy machine (a mode read that timed out).
constexpr int kMissedModeReads = 2;

template <class F>
bool WaitUntil(F cond, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        Sleep(50);
    }
    return true;
}

std::string Tail(const std::string& s, size_t n = 1500) {
    return s.size() > n ? "..." + s.substr(s.size() - n) : s;
}

std::string Trace() {
    const char* path = std::getenv("PIRAX_BOARD_TRACE");
    return path ? FileText(path) : std::string();
}

fs::path BinDir() {
    return fs::path(platform::ExecutablePath()).parent_path();
}

// A program this test started; ended by its handle if it is still running at the end.
class Process {
  public:
    Process(const fs::path& exe, const std::vector<std::string>& args, const fs::path& cwd,
            const fs::path& output) {
        std::string cmd = "\"" + exe.string() + "\"";
        for (const auto& a : args) cmd += " \"" + a + "\"";
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        HANDLE out = CreateFileA(output.string().c_str(), FILE_APPEND_DATA,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        STARTUPINFOA si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = out;
        si.hStdError = out;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessA(exe.string().c_str(), cmd.data(), nullptr, nullptr, TRUE,
                            CREATE_NO_WINDOW, nullptr, cwd.string().c_str(), &si, &pi))
            throw std::runtime_error("cannot start " + exe.string());
        CloseHandle(out);
        CloseHandle(pi.hThread);
        process_ = pi.hProcess;
        pid_ = pi.dwProcessId;
        output_ = output;
    }
    ~Process() {
        if (Running()) {
            TerminateProcess(process_, 99);
            WaitForSingleObject(process_, 10000);
        }
        CloseHandle(process_);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool Running() const { return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
    bool WaitExit(std::chrono::milliseconds limit) const {
        return WaitForSingleObject(process_, DWORD(limit.count())) == WAIT_OBJECT_0;
    }
    DWORD ExitCode() const {
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return code;
    }
    DWORD Pid() const { return pid_; }
    std::string Output() const { return FileText(output_.string()); }

  private:
    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
    fs::path output_;
};

// The main window of a process once it shows (after FormCreate): the form's window class,
// owned by that process.
HWND MainWindowOf(DWORD pid) {
    struct Find {
        DWORD pid;
        HWND found;
    } find{pid, nullptr};
    EnumWindows(
        [](HWND w, LPARAM lp) -> BOOL {
            auto* f = reinterpret_cast<Find*>(lp);
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            char cls[64] = {};
            GetClassNameA(w, cls, sizeof cls);
            if (owner == f->pid && std::string(cls) == "TMainFrm" && IsWindowVisible(w)) {
                f->found = w;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&find));
    return find.found;
}

std::string WindowText(HWND w) {
    char buf[256] = {};
    GetWindowTextA(w, buf, sizeof buf);
    return buf;
}

// Processes started by `parent` with the file name `name`.
std::vector<DWORD> ChildrenNamed(DWORD parent, const std::string& name) {
    std::vector<DWORD> found;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return found;
    PROCESSENTRY32 e{};
    e.dwSize = sizeof e;
    for (BOOL ok = Process32First(snap, &e); ok; ok = Process32Next(snap, &e))
        if (e.th32ParentProcessID == parent && lstrcmpiA(e.szExeFile, name.c_str()) == 0)
            found.push_back(e.th32ProcessID);
    CloseHandle(snap);
    return found;
}

struct BlockInfo {
    int mode = -1;
    int inputs = -1;
    std::string signature;
};

class WinSystem : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("PIRAX_BOARD_TRACE"), nullptr) << "run through with_boardsim.sh";
        dir_ = fs::temp_directory_path() /
               ("pirax_winsystem_" + std::to_string(GetCurrentProcessId()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::error_code ec;
        fs::remove_all(dir_, ec);
        fs::create_directories(Work());
        for (const char* exe : {"Pirax.exe", "Pirax_1.exe", "pirax-host.exe"})
            fs::copy_file(BinDir() / exe, dir_ / exe);
        // The run needs instance 0 to itself.
        ASSERT_NE(Host({"info"}).first, 0)
            << "another Pirax.exe is using the block Qdxmem; these tests need it to themselves";
    }
    void TearDown() override {
        recorder_.reset();
        pirax1_.reset();
        pirax_.reset();
        std::error_code ec;
        if (HasFailure())
            std::cerr << "files of the run kept in " << dir_ << "\n";
        else
            fs::remove_all(dir_, ec);
    }

    fs::path Work() const { return dir_ / "work"; }

    void WriteIni(const std::string& file, const std::string& extra) {
        std::ofstream(dir_ / file, std::ios::binary) << Ini(extra);
    }

    // Pirax.exe (or Pirax_1.exe) started in the work folder; its window and its block appear.
    std::unique_ptr<Process> StartDriver(const char* exe, int instance) {
        auto p = std::make_unique<Process>(dir_ / exe, std::vector<std::string>{}, Work(),
                                           dir_ / (std::string(exe) + ".out"));
        EXPECT_TRUE(WaitUntil([&] { return MainWindowOf(p->Pid()) != nullptr; }, 60s))
            << exe << " shows no window";
        const std::string inst = std::to_string(instance);
        EXPECT_TRUE(WaitUntil(
            [&] {
                return Host({"--instance", inst, "info"}).first == 0;
            },
            30s))
            << exe << " made no block";
        return p;
    }

    // WM_CLOSE to the driver's window: FormDestroy runs, the program ends with 0.
    void CloseDriver(Process& p) {
        HWND w = MainWindowOf(p.Pid());
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(PostMessageA(w, WM_CLOSE, 0, 0));
        ASSERT_TRUE(p.WaitExit(30s)) << "the driver did not end within 30 s of WM_CLOSE";
        EXPECT_EQ(p.ExitCode(), 0u) << Tail(p.Output());
    }

    // Runs pirax-host.exe to its end: exit code and output.
    std::pair<int, std::string> Host(std::vector<std::string> args) {
        const fs::path out = dir_ / ("host" + std::to_string(hostRuns_++) + ".out");
        Process host(dir_ / "pirax-host.exe", args, dir_, out);
        if (!host.WaitExit(30s)) return {-1, "pirax-host.exe did not end"};
        return {int(host.ExitCode()), host.Output()};
    }

    std::optional<BlockInfo> Info(int instance = 0) {
        auto [rc, out] = Host({"--instance", std::to_string(instance), "info"});
        if (rc != 0) return std::nullopt;
        BlockInfo info;
        std::istringstream in(out);
        std::string key, line;
        while (std::getline(in, line)) {
            std::istringstream f(line);
            f >> key;
            if (key == "mode") f >> info.mode;
            if (key == "inputs") f >> info.inputs;
            if (key == "signature") {
                std::getline(f >> std::ws, info.signature);
                if (!info.signature.empty() && info.signature.back() == '\r')
                    info.signature.pop_back();
            }
        }
        return info;
    }

    void StartRecorder(const fs::path& csv, int seconds, int instance = 0) {
        recorder_ = std::make_unique<Process>(
            dir_ / "pirax-host.exe",
            std::vector<std::string>{"--instance", std::to_string(instance), "record", "--seconds",
                                     std::to_string(seconds), "--csv", csv.string()},
            Work(), dir_ / "recorder.out");
    }

    // A board command through `pirax-host.exe mode`: the driver forwards it on its next pass
    // and puts its run state back; the input word then follows the board's status character.
    void Command(const std::string& letter, int code, int ack, int inputs,
                 std::chrono::seconds limit) {
        SCOPED_TRACE("command " + letter);
        auto [rc, out] = Host({"mode", letter});
        ASSERT_EQ(rc, 0) << out;
        std::optional<BlockInfo> info;
        ASSERT_TRUE(WaitUntil(
            [&] {
                info = Info();
                return info && info->mode != code;
            },
            limit))
            << "the mode byte kept the command code";
        EXPECT_EQ(info->mode, ack);
        EXPECT_TRUE(WaitUntil(
            [&] {
                info = Info();
                return info && info->inputs == inputs;
            },
            10s))
            << "inputs " << (info ? info->inputs : -1);
    }

    fs::path dir_;
    int hostRuns_ = 0;
    std::unique_ptr<Process> pirax_, pirax1_, recorder_;
};

// Board: --rate 50 --signal noise:30 --seed 11
TEST_F(WinSystem, HostGetsTheBoardsCodesSmoothedAndCommandsReachTheBoard) {
    WriteIni("Pirax.Ini", "StartExe=0\r\n");
    pirax_ = StartDriver("Pirax.exe", 0);
    ASSERT_FALSE(HasFailure()) << Tail(pirax_->Output());
    EXPECT_EQ(WindowText(MainWindowOf(pirax_->Pid())), "Pirax v3.12s");
    // Before any acquire: the letter goes out once the loop runs, and the byte returns to 1.
    ASSERT_NO_FATAL_FAILURE(Command("X", 3, 1, 255, 60s));

    const fs::path csv = Work() / "values.csv";
    StartRecorder(csv, 14);
    ASSERT_TRUE(WaitUntil([&] { return testsupport::CsvCount(csv.string()) >= 100; }, 30s))
        << recorder_->Output();
    // While recording, a command is answered with 2 and the recording goes on.
    ASSERT_NO_FATAL_FAILURE(Command("x", 4, 2, 0, 10s));
    const size_t before = testsupport::CsvCount(csv.string());
    ASSERT_TRUE(WaitUntil([&] { return testsupport::CsvCount(csv.string()) >= before + 50; }, 30s));
    ASSERT_NO_FATAL_FAILURE(Command("X", 3, 2, 255, 10s));
    ASSERT_TRUE(recorder_->WaitExit(60s));
    EXPECT_EQ(recorder_->ExitCode(), 0u) << recorder_->Output();
    const auto info = Info();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->mode, 1);  // the recorder's stop
    EXPECT_EQ(info->signature, "VantriX 2002 v. 0.99");

    ASSERT_NO_FATAL_FAILURE(CloseDriver(*pirax_));

    const std::string trace = Trace();
    // The image the values are scaled with is the one these register writes leave.
    EXPECT_NE(trace.find("REG d2 81"), std::string::npos);
    EXPECT_NE(trace.find("REG e6 46"), std::string::npos);
    EXPECT_EQ(testsupport::LettersWhileStreaming(trace), (std::vector<std::string>{"X", "x", "X"}));
    EXPECT_TRUE(WaitUntil([&] { return GoodbyeThenClose(Trace()); }, 10s)) << Tail(Trace());

    const std::vector<double> values = testsupport::CsvValues(csv.string());
    ASSERT_GE(values.size(), 300u);
    const std::vector<BoardLine> lines = testsupport::SentLines(trace);
    ASSERT_GT(lines.size(), values.size());
    // One value per pass; each of the two commands sent while recording costs a pass.
    EXPECT_TRUE(testsupport::ValuesOfTheLines(values, lines, 2 + kMissedModeReads, false, kImage,
                                              kMedian, kMean))
        << values.size() << " values, " << lines.size() << " lines";
    // The checker tells a wrong value.
    std::vector<double> altered = values;
    altered[altered.size() / 2] += 0.01;
    EXPECT_FALSE(testsupport::ValuesOfTheLines(altered, lines, 2 + kMissedModeReads, false, kImage,
                                               kMedian, kMean));
}

// Board: --rate 50 --signal dc:12.5
TEST_F(WinSystem, TheDriverStartsItsHostThroughTheShell) {
    WriteIni("Pirax.Ini", "StartExe=1\r\nExeName=pirax-host.exe\r\n");
    // Found by the shell in the driver's working folder.
    fs::copy_file(dir_ / "pirax-host.exe", Work() / "pirax-host.exe");
    pirax_ = StartDriver("Pirax.exe", 0);
    ASSERT_FALSE(HasFailure()) << Tail(pirax_->Output());
    std::vector<DWORD> hosts;
    ASSERT_TRUE(WaitUntil(
        [&] {
            hosts = ChildrenNamed(pirax_->Pid(), "pirax-host.exe");
            return !hosts.empty();
        },
        60s));
    ASSERT_EQ(hosts.size(), 1u);
    HANDLE host = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, hosts[0]);
    ASSERT_NE(host, nullptr);
    // It records into the driver's working folder under a name of the time.
    fs::path csv;
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const auto& e : fs::directory_iterator(Work()))
                if (e.path().extension() == ".csv") csv = e.path();
            return !csv.empty() && testsupport::CsvCount(csv.string()) >= 50;
        },
        30s));
    EXPECT_EQ(csv.filename().string().rfind("pirax-", 0), 0u) << csv;

    ASSERT_NO_FATAL_FAILURE(CloseDriver(*pirax_));
    // The host ends once the driver's block went away.
    EXPECT_EQ(WaitForSingleObject(host, 30000), WAIT_OBJECT_0)
        << "the host did not end after the driver";
    DWORD code = 99;
    GetExitCodeProcess(host, &code);
    CloseHandle(host);
    EXPECT_EQ(code, 0u);

    const std::string trace = Trace();
    std::set<uint32_t> codes;
    for (const BoardLine& l : testsupport::SentLines(trace)) codes.insert(l.code);
    ASSERT_EQ(codes.size(), 1u);
    const double dc = CodeToMilliVolts(*codes.begin(), kImage);
    EXPECT_NEAR(dc, 12.5, 1e-4);
    const std::vector<double> values = testsupport::CsvValues(csv.string());
    ASSERT_GE(values.size(), 50u);
    for (size_t i = 0; i < values.size(); ++i)
        ASSERT_NEAR(values[i], dc, testsupport::kCsvTolerance) << i;
    EXPECT_TRUE(WaitUntil([&] { return GoodbyeThenClose(Trace()); }, 10s)) << Tail(Trace());
}

// A stop during the initialisation skips the rest of it: no pass runs, the board is never
// started, and it still gets its goodbye.
// Board: --rate 50
TEST_F(WinSystem, AStopDuringTheInitialisationEndsCleanly) {
    WriteIni("Pirax.Ini", "StartExe=0\r\n");
    pirax_ = StartDriver("Pirax.exe", 0);
    ASSERT_FALSE(HasFailure()) << Tail(pirax_->Output());
    // A host on the block asks for values and marks the input word; a pass would change both.
    TSharedMem host(SharedNames[0], TSharedMem::OpenExisting{});
    ASSERT_NE(host.Block, nullptr);
    host.SetMode(0, 2);
    host.SetInputs(77);
    ASSERT_EQ(Trace().find("STREAM on"), std::string::npos) << "the initialisation was over";
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(CloseDriver(*pirax_));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s) << "loosely: a step and the goodbye";

    const std::string trace = Trace();
    EXPECT_EQ(trace.find("STREAM on"), std::string::npos) << "the rest was skipped\n" << trace;
    EXPECT_TRUE(WaitUntil([&] { return GoodbyeThenClose(Trace()); }, 10s)) << Tail(Trace());
    EXPECT_EQ(host.GetCount(0), 0);
    EXPECT_EQ(host.GetInputs(), 77);
    EXPECT_EQ(host.GetMode(0), 2);
}

// While a stop waits on a board that stays silent, the window goes on answering: a message sent
// to it comes back within the 5 s after which Windows calls a window hung (and offers to kill the
// program without its goodbye), and Wine never calls it hung. The longest answers come during
// the goodbye (1.3 s of time-outs on the GUI thread) and, under Wine on Xvfb, during
// DestroyWindow, which waits about 2 s for the window to be withdrawn.
// Board: --silent
TEST_F(WinSystem, TheWindowAnswersWhileAStopWaitsOnASilentBoard) {
    WriteIni("Pirax.Ini", "StartExe=0\r\n");
    pirax_ = StartDriver("Pirax.exe", 0);
    ASSERT_FALSE(HasFailure()) << Tail(pirax_->Output());
    // The initialisation is under way: the first wake-up went out.
    ASSERT_TRUE(WaitUntil([&] { return Trace().find("RX \" \"") != std::string::npos; }, 60s))
        << Tail(Trace());
    HWND w = MainWindowOf(pirax_->Pid());
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(PostMessageA(w, WM_CLOSE, 0, 0));
    const auto t0 = std::chrono::steady_clock::now();
    int answered = 0, unanswered = 0, hung = 0;
    double longest = 0;
    std::ostringstream sends;  // when each message went, how long its answer took
    auto since = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    while (pirax_->Running() && std::chrono::steady_clock::now() - t0 < 60s) {
        DWORD_PTR result = 0;
        SetLastError(0);
        const double sent = since();
        const bool ok = SendMessageTimeoutA(w, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &result);
        const DWORD err = GetLastError();
        sends << sent << "+" << since() - sent << (ok ? " " : " fail " + std::to_string(err) + " ");
        if (ok) {
            ++answered;
            longest = std::max(longest, since() - sent);
        } else if (err == ERROR_TIMEOUT && pirax_->Running() && IsWindow(w)) {
            ++unanswered;
        }
        if (IsWindow(w) && IsHungAppWindow(w)) ++hung;
        Sleep(50);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_TRUE(pirax_->WaitExit(10s));
    EXPECT_EQ(pirax_->ExitCode(), 0u) << Tail(pirax_->Output());
    EXPECT_EQ(unanswered, 0) << "the window did not answer within 5 s\n"
                             << sends.str() << "\n"
                             << Tail(Trace());
    EXPECT_EQ(hung, 0) << "Wine called the window hung";
    EXPECT_GE(answered, 1);
    EXPECT_LT(seconds, 10.0) << "loosely: a read time-out and the goodbye";
    std::cerr << "stop on a silent board: " << seconds << " s, " << answered
              << " messages answered, the longest in " << longest << " s\n";
    EXPECT_TRUE(WaitUntil([&] { return GoodbyeThenClose(Trace()); }, 10s)) << Tail(Trace());
    EXPECT_EQ(Trace().find("RX \"w d2"), std::string::npos) << "no register command after it";
}

// Pirax.exe on the board, Pirax_1.exe on a port that does not open, each with its own block.
// Board: --rate 50 --signal dc:-7.5
TEST_F(WinSystem, PiraxAndPirax1SideBySideWithTheirOwnBlocks) {
    HANDLE probe =
        CreateFileA("COM8", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        CloseHandle(probe);
        GTEST_SKIP() << "COM8 opens on this machine";
    }
    WriteIni("Pirax.Ini", "StartExe=0\r\n");
    std::ofstream(dir_ / "Pirax1.Ini", std::ios::binary)
        << "[Pirax]\r\nCOM=8\r\nStartExe=0\r\n[Ustawienia]\r\nEnabled=1\r\n";
    pirax_ = StartDriver("Pirax.exe", 0);
    pirax1_ = StartDriver("Pirax_1.exe", 1);
    ASSERT_FALSE(HasFailure()) << Tail(pirax_->Output()) << Tail(pirax1_->Output());
    EXPECT_EQ(WindowText(MainWindowOf(pirax_->Pid())), "Pirax v3.12s");
    EXPECT_EQ(WindowText(MainWindowOf(pirax1_->Pid())), "Pirax_1 v3.12s");
    const auto info0 = Info(0);
    const auto info1 = Info(1);
    ASSERT_TRUE(info0 && info1);
    EXPECT_EQ(info0->signature, "VantriX 2002 v. 0.99");
    EXPECT_EQ(info1->signature, "VantriX1 2002 v. 0.99");

    // Values come from Pirax.exe's block only, once its initialisation is over.
    ASSERT_TRUE(WaitUntil([&] { return Trace().find("STREAM on") != std::string::npos; }, 60s));
    const fs::path csv0 = Work() / "values0.csv";
    StartRecorder(csv0, 4, 0);
    ASSERT_TRUE(recorder_->WaitExit(60s));
    EXPECT_EQ(recorder_->ExitCode(), 0u) << recorder_->Output();
    // Pirax_1.exe's loop never runs: its recording gets no value, which is an error that says so.
    const fs::path csv1 = Work() / "values1.csv";
    StartRecorder(csv1, 2, 1);
    ASSERT_TRUE(recorder_->WaitExit(60s));
    EXPECT_EQ(recorder_->ExitCode(), 4u) << recorder_->Output();
    EXPECT_NE(recorder_->Output().find("the driver does not act on the mode byte"),
              std::string::npos)
        << recorder_->Output();
    const std::vector<double> values = testsupport::CsvValues(csv0.string());
    ASSERT_GE(values.size(), 50u);
    const double dc = CodeToMilliVolts(testsupport::SentLines(Trace()).back().code, kImage);
    EXPECT_NEAR(dc, -7.5, 1e-4);
    for (size_t i = 0; i < values.size(); ++i)
        ASSERT_NEAR(values[i], dc, testsupport::kCsvTolerance) << i;
    EXPECT_EQ(testsupport::CsvCount(csv1.string()), 0u);
    // Each ends by its own close; Pirax_1.exe's block stays when Pirax.exe's goes.
    ASSERT_NO_FATAL_FAILURE(CloseDriver(*pirax_));
    EXPECT_TRUE(WaitUntil([&] { return Host({"info"}).first != 0; }, 10s));
    EXPECT_EQ(Host({"--instance", "1", "info"}).first, 0);
    ASSERT_NO_FATAL_FAILURE(CloseDriver(*pirax1_));
    EXPECT_TRUE(WaitUntil([&] { return GoodbyeThenClose(Trace()); }, 10s)) << Tail(Trace());
}

}  // namespace
