// pirax-host.exe against blocks this Windows test creates and fills in the Windows kernel's
// namespace (under Wine), and without any block: the checks of the Linux host tests where the
// behaviour is the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SMem.h"
#include "support/WinChild.h"
#include "unit/exchange_names.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::WaitUntil;

// One data line of a recording: the three numbers in column order, then whatever follows the third
// comma, which may be nothing.
struct Row {
    long long sample;
    double time, value;
    std::string flag;
};

// Reads a CSV; the first line must be the header.
std::vector<Row> ReadRows(const fs::path& path) {
    // The checks here are EXPECT, not ASSERT: gtest's ASSERT macros return without a value, so
    // they cannot be used in a function that returns rows.
    std::ifstream in(path);
    std::string line;
    EXPECT_TRUE(std::getline(in, line)) << path;
    // rfind with position 0 can match only at the start of the line, so this is a prefix test and
    // the rest of the title line is free to vary.
    EXPECT_EQ(line.rfind("# pirax-host ", 0), 0u) << line;
    EXPECT_TRUE(std::getline(in, line)) << path;
    EXPECT_EQ(line, "sample,time_s,value_mV,flag");
    std::vector<Row> rows;
    while (std::getline(in, line)) {
        Row r{};
        char c1, c2, c3;
        std::istringstream s(line);
        s >> r.sample >> c1 >> r.time >> c2 >> r.value >> c3;
        // A failed extraction makes s false, and && then stops before comparing separators that
        // may never have been read.
        EXPECT_TRUE(s && c1 == ',' && c2 == ',' && c3 == ',') << line;
        // This comes after the check because an empty flag leaves nothing to read, which sets the
        // stream's fail bit on a line that is well formed.
        std::getline(s, r.flag);
        rows.push_back(r);
    }
    return rows;
}

class ExchangeHostWin32 : public ::testing::Test {
  protected:
    TestNames names;
    fs::path dir;

    ExchangeHostWin32() {
        // The process id and the test name keep programs running at once, and the tests within
        // one, out of each other's files. Ids are reused, so whatever an earlier run left under
        // the same name is removed first.
        dir = fs::path(::testing::TempDir()) /
              ("exchange_host_" + std::to_string(GetCurrentProcessId()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~ExchangeHostWin32() override {
        // With an error_code, remove_all reports a failure instead of throwing; an exception
        // leaving a destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    std::unique_ptr<testsupport::WinChild> Host(std::vector<std::string> args) {
        // The names come before the caller's arguments, so each command, even an empty one, works
        // on this test's own objects.
        std::vector<std::string> argv{testsupport::ExeDir() + "\\pirax-host.exe", "--names",
                                      names.Map(), names.Mutex()};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<testsupport::WinChild>(argv, dir.string(),
                                                       (dir / "host.txt").string());
    }
    // Runs pirax-host.exe to its end; its exit code and output.
    std::pair<int, std::string> Run(std::vector<std::string> args) {
        // Only for commands that end by themselves. A recording that the test has to feed or stop
        // is started with Host instead.
        auto host = Host(std::move(args));
        EXPECT_TRUE(host->WaitExit(20s));
        return {host->ExitCode(), Text(host->Output())};
    }
    // The output without the CR of the C runtime's text mode.
    static std::string Text(std::string s) {
        // Without this, searches for a text followed by "\n", as in the info test, would miss
        // lines ending in "\r\n".
        s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
        return s;
    }
    // Counts line ends, so a last line without one is not counted: a result of 1 needs one
    // finished line.
    static size_t Lines(const std::string& s) { return std::count(s.begin(), s.end(), '\n'); }
    std::vector<fs::path> Csvs() const {
        std::vector<fs::path> csvs;
        for (auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".csv") csvs.push_back(e.path());
        return csvs;
    }
};

TEST_F(ExchangeHostWin32, WithoutABlockEveryCommandFailsWithOneLine) {
    // The last, empty entry runs the program without arguments, which records, so it needs a block
    // just as the named commands do.
    for (auto args : std::vector<std::vector<std::string>>{
             {"info"}, {"mode", "acquire"}, {"record", "--seconds", "1"}, {}}) {
        auto [code, out] = Run(args);
        SCOPED_TRACE(out);
        // 2 stands for a block that cannot be used; wrong usage gives 1 in the test further down.
        EXPECT_EQ(code, 2);
        EXPECT_EQ(Lines(out), 1u);
        EXPECT_NE(out.find("shared block \"" + names.Map() + "\" does not exist"),
                  std::string::npos);
    }
    // The record commands must fail before they create their file.
    EXPECT_TRUE(Csvs().empty());
}

TEST_F(ExchangeHostWin32, ABlockWithoutItsMutexIsRefusedAndTheMutexIsNotCreated) {
    // INVALID_HANDLE_VALUE makes a mapping backed by the page file. Its name lasts only while
    // something holds it open, so the handle is closed after the host has ended.
    HANDLE map = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                    sizeof(TSharedBlock), names.Map().c_str());
    ASSERT_NE(map, nullptr);
    auto host = Host({"record"});
    // While the host runs, no mutex of that name may appear.
    for (int i = 0; i < 25 && host->Running(); ++i) {
        // OpenMutexA only opens and never creates, so the probe cannot itself make the mutex it
        // looks for.
        HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, names.Mutex().c_str());
        EXPECT_EQ(m, nullptr) << "the host created the driver's mutex";
        // An open handle would keep the mutex alive and make the later probes fail too.
        if (m) CloseHandle(m);
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(host->WaitExit(20s));
    EXPECT_EQ(host->ExitCode(), 2) << host->Output();
    EXPECT_NE(host->Output().find("mutex \"" + names.Mutex() + "\" does not exist"),
              std::string::npos)
        << host->Output();
    CloseHandle(map);
}

TEST_F(ExchangeHostWin32, WrongUsageIsRefusedWithOneLine) {
    // The block exists here, so exit code 1 can come only from the arguments and not from a
    // missing block.
    TSharedMem driver(names.Names());
    for (auto args : std::vector<std::vector<std::string>>{{"mode", "q"},
                                                           {"mode"},
                                                           {"frobnicate"},
                                                           {"record", "--seconds", "-1"},
                                                           {"record", "--seconds"},
                                                           {"record", "--speed", "2"},
                                                           {"info", "extra"},
                                                           {"--colour"},
                                                           {"record", "--plot"},
                                                           {"plot", "in.csv"}}) {
        auto [code, out] = Run(args);
        SCOPED_TRACE(args.empty() ? "" : args[0] + " " + out);
        EXPECT_EQ(code, 1);
        EXPECT_EQ(Lines(out), 1u);
    }
    EXPECT_EQ(driver.GetMode(0), 1);  // nothing was written
}

TEST_F(ExchangeHostWin32, InfoPrintsTheHeaderAndDoesNotCountAsAJoin) {
    TSharedMem driver(names.Names());
    driver.SetMode(1, 7);
    driver.SetInputs(255);
    driver.PutSample(0, 1.0);
    driver.PutSample(0, 2.0);
    driver.PutSample(1, 3.0);
    auto [code, out] = Run({"info"});
    ASSERT_EQ(code, 0) << out;
    // The two numbers stand for index 0 and 1: mode 1 7 is the untouched start value beside the 7
    // set above, and count 2 1 is two puts and one. The line end added in the search keeps
    // "attached   1" from matching "attached   12".
    for (std::string line : {"signature  " + names.Signature(), std::string("version    99"),
                             std::string("attached   1"), std::string("mode       1 7"),
                             std::string("count      2 1"), std::string("inputs     255")})
        EXPECT_NE(out.find(line + "\n"), std::string::npos) << line << "\n" << out;
    // Still the driver's own join alone.
    EXPECT_EQ(driver.GetInfo(1), 1);
}

TEST_F(ExchangeHostWin32, ModeWritesTheCodeOfEachWord) {
    TSharedMem driver(names.Names());
    const std::string letters = "XxYyWwZzSsTtUuVv";
    std::vector<std::pair<std::string, int>> cases{{"acquire", 2}, {"stop", 1}};
    // The codes follow the position in letters: X is 3, x is 4, W at position 4 is 7, and v at
    // position 15 is 18.
    for (size_t i = 0; i < letters.size(); ++i) cases.push_back({letters.substr(i, 1), int(3 + i)});
    for (auto& [word, code] : cases) {
        // 0 is none of the expected codes, so a code left by the previous word cannot pass for
        // this one's.
        driver.SetMode(0, 0);
        auto [rc, out] = Run({"mode", word});
        EXPECT_EQ(rc, 0) << word << ": " << out;
        EXPECT_EQ(driver.GetMode(0), code) << word;
        EXPECT_EQ(driver.GetMode(1), 1) << word;
    }
}

TEST_F(ExchangeHostWin32, RecordTakesEveryValueInOrderIntoCsv) {
    TSharedMem driver(names.Names());
    auto host = Host({"record", "--seconds", "3", "--csv", "rec.csv"});
    // The host asks for acquisition first.
    ASSERT_TRUE(WaitUntil([&] { return driver.GetMode(0) == 2; }, 10s)) << host->Output();
    const int n = 600;
    // The ramp keeps the sine from repeating: values one period apart, about 188 samples, differ
    // by about 47, so lost or swapped stretches show up.
    auto value = [](int i) { return std::sin(i / 30.0) * 100.0 + i * 0.25; };
    for (int i = 0; i < n; ++i) {
        // Never more than the ring holds, whatever the host's pace.
        while (driver.PutSample(0, value(i)) >= kRingSize) std::this_thread::sleep_for(1ms);
        // 30 pauses of 20 ms spread the values over at least 0.6 s of the 3 s recording.
        if (i % 20 == 19) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(host->WaitExit(20s));
    ASSERT_EQ(host->ExitCode(), 0) << host->Output();
    EXPECT_EQ(driver.GetMode(0), 1);  // stop on the way out
    EXPECT_EQ(driver.GetCount(0), 0);

    std::vector<Row> rows = ReadRows(dir / "rec.csv");
    ASSERT_EQ(rows.size(), size_t(n));
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(rows[i].sample, i + 1);
        EXPECT_NEAR(rows[i].value, value(i), 1e-6) << i;
        // Equal times are allowed; the first row is only compared with 0.
        EXPECT_GE(rows[i].time, i ? rows[i - 1].time : 0.0);
        // The 3 s asked for, plus a second of slack.
        EXPECT_LE(rows[i].time, 4.0);
    }
    EXPECT_NE(host->Output().find("600 values in"), std::string::npos) << host->Output();
    EXPECT_NE(host->Output().find("CSV:  " + (dir / "rec.csv").string()), std::string::npos)
        << host->Output();
    EXPECT_EQ(host->Output().find("plot:"), std::string::npos) << host->Output();
}

TEST_F(ExchangeHostWin32, WithoutArgumentsRecordsUntilTheDriverGoes) {
    // Held by pointer so that the driver can be destroyed in the middle of the test.
    auto driver = std::make_unique<TSharedMem>(names.Names());
    auto host = Host({});
    ASSERT_TRUE(WaitUntil([&] { return driver->GetMode(0) == 2; }, 10s)) << host->Output();
    for (int i = 0; i < 50; ++i) ASSERT_GE(driver->PutSample(0, i * 1.5), 0);
    // The host's own handles keep the objects alive; it must still see the driver as there.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(host->Running()) << host->Output();
    driver.reset();  // the driver's handles close, as when it ends
    ASSERT_TRUE(host->WaitExit(10s)) << "the host did not notice the driver was gone";
    EXPECT_EQ(host->ExitCode(), 0) << host->Output();
    EXPECT_NE(host->Output().find("went away"), std::string::npos) << host->Output();

    std::vector<fs::path> csvs = Csvs();
    // Stops the test here if there is no file, as csvs[0] is used below.
    ASSERT_EQ(csvs.size(), 1u);
    EXPECT_EQ(csvs[0].filename().string().rfind("pirax-", 0), 0u) << csvs[0];
    std::vector<Row> rows = ReadRows(csvs[0]);
    ASSERT_EQ(rows.size(), 50u);
    // Multiples of 1.5 up to 73.5 are exact in binary and short in decimal, so they can be
    // compared without a tolerance.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(rows[i].value, i * 1.5);
    // Its plot beside it.
    EXPECT_TRUE(fs::exists(fs::path(csvs[0]).replace_extension(".png")));
}

TEST_F(ExchangeHostWin32, ACtrlBreakEndsARecordingWithStop) {
    // Console events reach only processes that share the sender's console, so this comes before
    // the host is started.
    testsupport::EnsureConsole();
    TSharedMem driver(names.Names());
    auto host = Host({"record", "--csv", "sig.csv"});
    ASSERT_TRUE(WaitUntil([&] { return driver.GetMode(0) == 2; }, 10s)) << host->Output();
    ASSERT_EQ(driver.PutSample(0, 7.25), 0);
    // Waits until the host has taken the value; a break sent earlier could end the recording
    // without its one row.
    ASSERT_TRUE(WaitUntil([&] { return driver.GetCount(0) == 0; }, 10s));
    // Wine 8 delivers no console event here: GenerateConsoleCtrlEvent fails (error 12 without a
    // console of our own, 6 when attached to the host's), and closing a console window ends its
    // processes without CTRL_CLOSE_EVENT. Windows delivers both.
    if (!host->CtrlBreak())
        GTEST_SKIP() << "no console event can be sent (Wine): error " << GetLastError();
    ASSERT_TRUE(host->WaitExit(10s));
    EXPECT_EQ(host->ExitCode(), 0) << host->Output();
    EXPECT_EQ(driver.GetMode(0), 1);
    EXPECT_NE(host->Output().find("terminated (Ctrl-Break)"), std::string::npos) << host->Output();
    std::vector<Row> rows = ReadRows(dir / "sig.csv");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].value, 7.25);
}

}  // namespace
