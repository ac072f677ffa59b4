// pirax-host against blocks this test creates and fills, and without any block.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SMem.h"
#include "support/Child.h"
#include "unit/exchange_names.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Row {
    long long sample;
    double time, value;
    std::string flag;
};

// Reads a CSV; the first line must be the header.
std::vector<Row> ReadRows(const std::string& path) {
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

// Pixels in the colour the signal is drawn with.
int SignalPixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            QColor c = image.pixelColor(x, y);
            if (c.blue() > 120 && c.red() < 90 && c.green() < 120) ++n;
        }
    return n;
}

class ExchangeHost : public ::testing::Test {
  protected:
    TestNames names;
    fs::path dir;

    ExchangeHost() {
        dir = fs::path(::testing::TempDir()) /
              ("exchange_host_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~ExchangeHost() override { fs::remove_all(dir); }

    std::unique_ptr<testsupport::Child> Host(std::vector<std::string> args,
                                             const std::string& out = "host.txt") {
        std::vector<std::string> argv{ProgramDir() + "/pirax-host", "--names", names.Map(),
                                      names.Mutex()};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<testsupport::Child>(argv, std::map<std::string, std::string>{},
                                                    dir.string(), (dir / out).string());
    }
    // Runs pirax-host to its end; its exit code and output.
    std::pair<int, std::string> Run(std::vector<std::string> args) {
        auto host = Host(std::move(args));
        EXPECT_TRUE(host->WaitExit(20s));
        return {host->ExitCode(), host->Output()};
    }
    static size_t Lines(const std::string& s) { return std::count(s.begin(), s.end(), '\n'); }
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
    EXPECT_FALSE(fs::exists("/dev/shm/" + names.Map()));
    for (auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().filename(), "host.txt");
}

TEST_F(ExchangeHost, ABlockLeftByAnEndedDriverIsRefused) {
    { TSharedMem driver(names.Names()); }
    ASSERT_TRUE(fs::exists("/dev/shm/" + names.Map()));  // named still, held by nobody
    auto [code, out] = Run({"info"});
    EXPECT_EQ(code, 2) << out;
    EXPECT_NE(out.find("left over from a driver that has ended"), std::string::npos) << out;
}

TEST_F(ExchangeHost, WrongUsageIsRefusedWithOneLine) {
    TSharedMem driver(names.Names());
    for (auto args : std::vector<std::vector<std::string>>{{"mode", "q"},
                                                           {"mode"},
                                                           {"frobnicate"},
                                                           {"record", "--seconds", "-1"},
                                                           {"record", "--seconds"},
                                                           {"record", "--speed", "2"},
                                                           {"plot", "only.csv"},
                                                           {"info", "extra"},
                                                           {"--colour"}}) {
        auto [code, out] = Run(args);
        SCOPED_TRACE(args.empty() ? "" : args[0] + " " + out);
        EXPECT_EQ(code, 1);
        EXPECT_EQ(Lines(out), 1u);
    }
    EXPECT_EQ(driver.GetMode(0), 1);  // nothing was written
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

TEST_F(ExchangeHost, RecordTakesEveryValueInOrderIntoCsvAndPlot) {
    TSharedMem driver(names.Names());
    auto host = Host({"record", "--seconds", "3", "--csv", "rec.csv", "--plot", "rec.png"});
    // The host asks for acquisition first.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return driver.GetMode(0) == 2; }, 10s))
        << host->Output();
    const int n = 600;
    auto value = [](int i) { return std::sin(i / 30.0) * 100.0 + i * 0.25; };
    for (int i = 0; i < n; ++i) {
        // Never more than the ring holds, whatever the host's pace.
        while (driver.PutSample(0, value(i)) >= kRingSize) std::this_thread::sleep_for(1ms);
        if (i % 20 == 19) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(host->WaitExit(20s));
    ASSERT_EQ(host->ExitCode(), 0) << host->Output();
    EXPECT_EQ(driver.GetMode(0), 1);  // stop on the way out
    EXPECT_EQ(driver.GetCount(0), 0);

    std::vector<Row> rows = ReadRows((dir / "rec.csv").string());
    ASSERT_EQ(rows.size(), size_t(n));
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(rows[i].sample, i + 1);
        EXPECT_NEAR(rows[i].value, value(i), 1e-6) << i;
        EXPECT_GE(rows[i].time, i ? rows[i - 1].time : 0.0);
        EXPECT_LE(rows[i].time, 4.0);
    }
    EXPECT_NE(host->Output().find("600 values in"), std::string::npos) << host->Output();
    EXPECT_NE(host->Output().find("CSV:  " + (dir / "rec.csv").string()), std::string::npos);
    EXPECT_NE(host->Output().find("plot: " + (dir / "rec.png").string()), std::string::npos);

    QImage png((dir / "rec.png").c_str());
    ASSERT_FALSE(png.isNull());
    EXPECT_EQ(png.width(), 1200);
    EXPECT_EQ(png.height(), 700);
    EXPECT_GT(SignalPixels(png), 500);
}

TEST_F(ExchangeHost, WithoutArgumentsRecordsUntilTheDriverGoes) {
    auto driver = std::make_unique<TSharedMem>(names.Names());
    auto host = Host({});
    ASSERT_TRUE(testsupport::WaitUntil([&] { return driver->GetMode(0) == 2; }, 10s))
        << host->Output();
    for (int i = 0; i < 50; ++i) ASSERT_GE(driver->PutSample(0, i * 1.5), 0);
    EXPECT_TRUE(host->Running());
    driver.reset();  // the driver ends
    ASSERT_TRUE(host->WaitExit(10s)) << "the host did not notice the driver was gone";
    EXPECT_EQ(host->ExitCode(), 0) << host->Output();
    EXPECT_NE(host->Output().find("went away"), std::string::npos) << host->Output();

    std::vector<fs::path> csvs;
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".csv") csvs.push_back(e.path());
    ASSERT_EQ(csvs.size(), 1u);
    EXPECT_EQ(csvs[0].filename().string().rfind("pirax-", 0), 0u) << csvs[0];
    std::vector<Row> rows = ReadRows(csvs[0].string());
    ASSERT_EQ(rows.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(rows[i].value, i * 1.5);
    fs::path png = csvs[0];
    png.replace_extension(".png");
    EXPECT_FALSE(QImage(png.c_str()).isNull()) << png;
}

TEST_F(ExchangeHost, SigintOrSigtermEndsARecordingWithStop) {
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        TSharedMem driver(names.Names());
        driver.SetMode(0, 1);
        auto host = Host({"record", "--csv", "sig.csv"});
        ASSERT_TRUE(testsupport::WaitUntil([&] { return driver.GetMode(0) == 2; }, 10s));
        ASSERT_EQ(driver.PutSample(0, 7.25), 0);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return driver.GetCount(0) == 0; }, 10s));
        host->Signal(sig);
        ASSERT_TRUE(host->WaitExit(10s));
        EXPECT_EQ(host->ExitCode(), 0) << host->Output();
        EXPECT_EQ(driver.GetMode(0), 1);
        EXPECT_NE(host->Output().find(sig == SIGINT ? "SIGINT" : "SIGTERM"), std::string::npos);
        std::vector<Row> rows = ReadRows((dir / "sig.csv").string());
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].value, 7.25);
    }
}

TEST_F(ExchangeHost, PlotDrawsACsvAndRefusesABrokenOne) {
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
    QImage image((dir / "in.png").c_str());
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(SignalPixels(image), 500);

    std::tie(code, out) = Run({"plot", "empty.csv", "empty.png"});
    ASSERT_EQ(code, 0) << out;
    QImage empty((dir / "empty.png").c_str());
    ASSERT_FALSE(empty.isNull());
    EXPECT_EQ(SignalPixels(empty), 0);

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
