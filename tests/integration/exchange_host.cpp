// pirax-host against blocks this test creates and fills, and without any block; the same suite
// for both backends (on Windows pirax-host.exe under Wine, with the block in the Windows kernel's
// namespace). What differs between the backends and the builds is chosen in one place below.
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

#include "exchange/SMem.h"
#include "platform/NamedObjects.h"
#include "support/Backend.h"
#include "support/Child.h"
#include "support/HostFixture.h"
#include "support/Names.h"
#include "support/PlotImage.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::HostDrawsPlots;
using testsupport::ReadPlot;
using testsupport::TestNames;
using testsupport::WaitUntil;

// ---- What differs, by backend and build ----

// A driver that has ended: POSIX keeps its objects' names, which a host refuses as left over;
// Windows drops the objects with their last handle, so the block does not exist.
bool EndedDriverLeavesItsNames() {
    return !BackendIsWindows();
}
const char* EndedDriverRefusal() {
    return BackendIsWindows() ? "does not exist" : "left over from a driver that has ended";
}
// Usage that only a host without plots refuses.
std::vector<std::vector<std::string>> PlotUsage() {
    if (HostDrawsPlots()) return {};
    return {{"record", "--plot", "x.png"}, {"plot", "in.csv", "in.png"}};
}

// ---- Files the host writes ----

struct Row {
    long long sample;
    double time, value;
    std::string flag;
};

// Reads a CSV; the first line must be the header.
std::vector<Row> ReadRows(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    EXPECT_TRUE(std::getline(in, line)) << path;
    EXPECT_EQ(line.rfind("# pirax-host ", 0), 0u) << line;
    EXPECT_TRUE(std::getline(in, line)) << path;
    EXPECT_EQ(line, "sample,time_s,value_mV,flag");
    std::vector<Row> rows;
    while (std::getline(in, line)) {
        Row r{};
        char c1, c2, c3;
        std::istringstream s(line);
        s >> r.sample >> c1 >> r.time >> c2 >> r.value >> c3;
        EXPECT_TRUE(s && c1 == ',' && c2 == ',' && c3 == ',') << line;
        std::getline(s, r.flag);
        rows.push_back(r);
    }
    return rows;
}

class ExchangeHost : public testsupport::HostFixture {
  protected:
    // Runs pirax-host to its end; its exit code and output.
    std::pair<int, std::string> Run(std::vector<std::string> args) {
        auto host = Host(std::move(args));
        EXPECT_TRUE(host->WaitExit(20s));
        return {host->ExitCode(), Text(host->Output())};
    }
    // The output without the CR that a Windows program's text mode writes.
    static std::string Text(std::string s) {
        s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
        return s;
    }
    static size_t Lines(const std::string& s) { return std::count(s.begin(), s.end(), '\n'); }
    std::vector<fs::path> FilesEndingIn(const std::string& extension) const {
        std::vector<fs::path> found;
        for (auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == extension) found.push_back(e.path());
        return found;
    }
};

TEST_F(ExchangeHost, WithoutABlockEveryCommandFailsWithOneLine) {
    for (auto args : std::vector<std::vector<std::string>>{
             {"info"}, {"mode", "acquire"}, {"record", "--seconds", "1"}, {}}) {
        auto [code, out] = Run(args);
        SCOPED_TRACE(out);
        EXPECT_EQ(code, 2);
        EXPECT_EQ(Lines(out), 1u);
        EXPECT_NE(out.find("shared block \"" + names.Map() + "\" does not exist"),
                  std::string::npos);
    }
    // The host never created anything, and wrote no CSV.
    EXPECT_FALSE(testsupport::NamedObjectExists(names.Map()));
    EXPECT_FALSE(testsupport::NamedObjectExists(names.Mutex()));
    for (auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().filename(), "host.txt");
}

TEST_F(ExchangeHost, ABlockLeftByAnEndedDriverIsRefused) {
    { TSharedMem driver(names.Names()); }
    EXPECT_EQ(testsupport::NamedObjectExists(names.Map()), EndedDriverLeavesItsNames())
        << "named still, held by nobody";
    auto [code, out] = Run({"info"});
    EXPECT_EQ(code, 2) << out;
    EXPECT_NE(out.find(EndedDriverRefusal()), std::string::npos) << out;
}

TEST_F(ExchangeHost, ABlockWithoutItsMutexIsRefusedAndTheMutexIsNotCreated) {
    platform::NamedMapping map;
    ASSERT_TRUE(map.CreateOrOpen(names.Map(), sizeof(TSharedBlock)));
    auto host = Host({"record"});
    // While the host runs, no mutex of that name may appear.
    for (int i = 0; i < 25 && host->Running(); ++i) {
        EXPECT_FALSE(testsupport::NamedObjectExists(names.Mutex()))
            << "the host created the driver's mutex";
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(host->WaitExit(20s));
    EXPECT_EQ(host->ExitCode(), 2) << host->Output();
    EXPECT_NE(host->Output().find("mutex \"" + names.Mutex() + "\" does not exist"),
              std::string::npos)
        << host->Output();
    EXPECT_FALSE(testsupport::NamedObjectExists(names.Mutex()));
}

TEST_F(ExchangeHost, WrongUsageIsRefusedWithOneLine) {
    TSharedMem driver(names.Names());
    std::vector<std::vector<std::string>> wrong{
        {"mode", "q"},           {"mode"},
        {"frobnicate"},          {"record", "--seconds", "-1"},
        {"record", "--seconds"}, {"record", "--speed", "2"},
        {"plot", "only.csv"},    {"record", "--plot"},
        {"info", "extra"},       {"--colour"}};
    for (auto& args : PlotUsage()) wrong.push_back(args);
    for (auto args : wrong) {
        auto [code, out] = Run(args);
        SCOPED_TRACE(args.empty() ? "" : args[0] + " " + out);
        EXPECT_EQ(code, 1);
        EXPECT_EQ(Lines(out), 1u);
    }
    EXPECT_EQ(driver.GetMode(0), 1);  // nothing was written
    if (!HostDrawsPlots()) {
        EXPECT_NE(Run({"plot", "a.csv", "a.png"}).second.find("pirax-host plot CSV PNG\" on Linux"),
                  std::string::npos);
    }
}

TEST_F(ExchangeHost, InfoPrintsTheHeaderAndDoesNotCountAsAJoin) {
    TSharedMem driver(names.Names());
    driver.SetMode(1, 7);
    driver.SetInputs(255);
    driver.PutSample(0, 1.0);
    driver.PutSample(0, 2.0);
    driver.PutSample(1, 3.0);
    auto [code, out] = Run({"info"});
    ASSERT_EQ(code, 0) << out;
    for (std::string line : {"signature  " + names.Signature(), std::string("version    99"),
                             std::string("attached   1"), std::string("mode       1 7"),
                             std::string("count      2 1"), std::string("inputs     255")})
        EXPECT_NE(out.find(line + "\n"), std::string::npos) << line << "\n" << out;
    EXPECT_EQ(driver.GetInfo(1), 1);
}

TEST_F(ExchangeHost, ModeWritesTheCodeOfEachWord) {
    TSharedMem driver(names.Names());
    const std::string letters = "XxYyWwZzSsTtUuVv";
    std::vector<std::pair<std::string, int>> cases{{"acquire", 2}, {"stop", 1}};
    for (size_t i = 0; i < letters.size(); ++i) cases.push_back({letters.substr(i, 1), int(3 + i)});
    for (auto& [word, code] : cases) {
        driver.SetMode(0, 0);
        auto [rc, out] = Run({"mode", word});
        EXPECT_EQ(rc, 0) << word << ": " << out;
        EXPECT_EQ(driver.GetMode(0), code) << word;
        EXPECT_EQ(driver.GetMode(1), 1) << word;
    }
}

// With a plot where the build draws them.
TEST_F(ExchangeHost, RecordTakesEveryValueInOrderIntoCsvAndPlot) {
    TSharedMem driver(names.Names());
    std::vector<std::string> args{"record", "--seconds", "3", "--csv", "rec.csv"};
    if (HostDrawsPlots()) args.insert(args.end(), {"--plot", "rec.png"});
    auto host = Host(args);
    // The host asks for acquisition first.
    ASSERT_TRUE(WaitUntil([&] { return driver.GetMode(0) == 2; }, 10s)) << host->Output();
    const int n = 600;
    auto value = [](int i) { return std::sin(i / 30.0) * 100.0 + i * 0.25; };
    for (int i = 0; i < n; ++i) {
        // Never more than the ring holds, whatever the host's pace.
        while (driver.PutSample(0, value(i)) >= kRingSize) std::this_thread::sleep_for(1ms);
        // In batches of 20, each taken before the next comes.
        if (i % 20 == 19) {
            ASSERT_TRUE(WaitUntil([&] { return driver.GetCount(0) == 0; }, 10s))
                << "value " << i << " not taken\n"
                << host->Output();
        }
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
        EXPECT_GE(rows[i].time, i ? rows[i - 1].time : 0.0);
        EXPECT_LE(rows[i].time, 4.0);
    }
    const std::string out = Text(host->Output());
    EXPECT_NE(out.find("600 values in"), std::string::npos) << out;
    EXPECT_NE(out.find("CSV:  " + (dir / "rec.csv").string()), std::string::npos) << out;
    if (!HostDrawsPlots()) {
        EXPECT_EQ(out.find("plot:"), std::string::npos) << out;
        return;
    }
    EXPECT_NE(out.find("plot: " + (dir / "rec.png").string()), std::string::npos) << out;
    const testsupport::PlotImage png = ReadPlot((dir / "rec.png").string());
    ASSERT_TRUE(png.loaded);
    EXPECT_EQ(png.width, 1200);
    EXPECT_EQ(png.height, 700);
    EXPECT_GT(png.signalPixels, 500);
}

TEST_F(ExchangeHost, WithoutArgumentsRecordsUntilTheDriverGoes) {
    auto driver = std::make_unique<TSharedMem>(names.Names());
    auto host = Host({});
    ASSERT_TRUE(WaitUntil([&] { return driver->GetMode(0) == 2; }, 10s)) << host->Output();
    for (int i = 0; i < 50; ++i) ASSERT_GE(driver->PutSample(0, i * 1.5), 0);
    ASSERT_TRUE(WaitUntil([&] { return driver->GetCount(0) == 0; }, 10s)) << host->Output();
    // The host's own hold keeps the objects alive; it must still see the driver as there. A
    // duration from its take on: several of its checks for the driver (one each 100 ms) pass.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(host->Running()) << host->Output();
    driver.reset();  // the driver ends
    ASSERT_TRUE(host->WaitExit(10s)) << "the host did not notice the driver was gone";
    EXPECT_EQ(host->ExitCode(), 0) << host->Output();
    EXPECT_NE(host->Output().find("went away"), std::string::npos) << host->Output();

    std::vector<fs::path> csvs = FilesEndingIn(".csv");
    ASSERT_EQ(csvs.size(), 1u);
    EXPECT_EQ(csvs[0].filename().string().rfind("pirax-", 0), 0u) << csvs[0];
    std::vector<Row> rows = ReadRows(csvs[0]);
    ASSERT_EQ(rows.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(rows[i].value, i * 1.5);
    if (HostDrawsPlots()) {
        fs::path png = csvs[0];
        png.replace_extension(".png");
        EXPECT_TRUE(ReadPlot(png.string()).loaded) << png;
    } else {
        EXPECT_TRUE(FilesEndingIn(".png").empty());
    }
}

// Each request to end that this system's console sends (SIGINT and SIGTERM; Ctrl-Break).
TEST_F(ExchangeHost, AStopFromTheConsoleEndsARecordingWithStop) {
    testsupport::EnsureConsole();
    for (const testsupport::ConsoleStop& stop : testsupport::ConsoleStops()) {
        SCOPED_TRACE(stop.name);
        TSharedMem driver(names.Names());
        driver.SetMode(0, 1);
        auto host = Host({"record", "--csv", "sig.csv"});
        ASSERT_TRUE(WaitUntil([&] { return driver.GetMode(0) == 2; }, 10s)) << host->Output();
        ASSERT_EQ(driver.PutSample(0, 7.25), 0);
        ASSERT_TRUE(WaitUntil([&] { return driver.GetCount(0) == 0; }, 10s));
        // Wine 8 delivers no console event: GenerateConsoleCtrlEvent fails (error 12 without a
        // console of our own, 6 when attached to the host's), and closing a console window ends
        // its processes without CTRL_CLOSE_EVENT. Windows delivers both.
        if (!host->Signal(stop.signal)) GTEST_SKIP() << "no console event can be sent (Wine)";
        ASSERT_TRUE(host->WaitExit(10s));
        EXPECT_EQ(host->ExitCode(), 0) << host->Output();
        EXPECT_EQ(driver.GetMode(0), 1);
        EXPECT_NE(host->Output().find(std::string("(") + stop.name + ")"), std::string::npos)
            << host->Output();
        std::vector<Row> rows = ReadRows(dir / "sig.csv");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].value, 7.25);
    }
}

TEST_F(ExchangeHost, PlotDrawsACsvAndRefusesABrokenOne) {
    if (!HostDrawsPlots())
        GTEST_SKIP() << "this build's host draws no plots (WrongUsageIsRefusedWithOneLine)";
    {
        std::ofstream csv(dir / "in.csv");
        csv << "sample,time_s,value_mV\n";
        for (int i = 0; i < 200; ++i)
            csv << i + 1 << "," << i * 0.05 << "," << (i % 40) - 20.0 << "\n";
        std::ofstream empty(dir / "empty.csv");
        empty << "sample,time_s,value_mV\n";
        std::ofstream bad(dir / "bad.csv");
        bad << "sample,time_s,value_mV\n1,0.0,1.0\n2;0.1;2.0\n";
    }
    auto [code, out] = Run({"plot", "in.csv", "in.png"});
    ASSERT_EQ(code, 0) << out;
    const testsupport::PlotImage image = ReadPlot((dir / "in.png").string());
    ASSERT_TRUE(image.loaded);
    EXPECT_GT(image.signalPixels, 500);

    std::tie(code, out) = Run({"plot", "empty.csv", "empty.png"});
    ASSERT_EQ(code, 0) << out;
    const testsupport::PlotImage empty = ReadPlot((dir / "empty.png").string());
    ASSERT_TRUE(empty.loaded);
    EXPECT_EQ(empty.signalPixels, 0);

    for (auto args :
         std::vector<std::vector<std::string>>{{"plot", "bad.csv", "bad.png"},
                                               {"plot", "missing.csv", "m.png"},
                                               {"plot", "in.csv", "no/such/dir/x.png"}}) {
        std::tie(code, out) = Run(args);
        EXPECT_EQ(code, 3) << args[1] << ": " << out;
        EXPECT_EQ(Lines(out), 1u) << out;
    }
    EXPECT_NE(Run({"plot", "bad.csv", "bad.png"}).second.find("bad.csv:3"), std::string::npos);
}

}  // namespace
