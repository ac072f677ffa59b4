// pirax-host.exe draws its PNGs on Windows: "plot CSV PNG" for a file of either CSV form,
// "record --plot" and the default run's PNG beside its CSV, each read back and compared with
// the recording through the plot's own layout.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "exchange/SMem.h"
#include "host/Host.h"
#include "support/Child.h"
#include "support/Names.h"
#include "support/PlotCheck.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::TestNames;

class ToolsPlotWin32 : public ::testing::Test {
  protected:
    TestNames names;
    fs::path dir;

    ToolsPlotWin32() {
        dir = fs::path(::testing::TempDir()) /
              ("tools_plot_" + std::to_string(GetCurrentProcessId()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~ToolsPlotWin32() override {
        std::error_code ec;
        if (!HasFailure()) fs::remove_all(dir, ec);
    }
    std::unique_ptr<testsupport::Child> Host(std::vector<std::string> args) {
        args.insert(args.begin(), testsupport::ProgramPath("pirax-host"));
        return std::make_unique<testsupport::Child>(args, std::map<std::string, std::string>{},
                                                    dir.string(), (dir / "host.txt").string());
    }
    host::Recording Read(const fs::path& csv) {
        host::Recording rec;
        std::string error;
        EXPECT_TRUE(host::ReadCsv(csv.string(), rec, error)) << error;
        return rec;
    }
};

// A ramp with a sine on it, a stretch where the value stays (held after a second) and a
// second copy of one value: the plot of both CSV forms.
TEST_F(ToolsPlotWin32, PlotDrawsACsvOfEitherForm) {
    std::ofstream now(dir / "now.csv"), old(dir / "old.csv");
    now << "# pirax-host 3.12 block Qdxmem instance 0 signature \"t\" started "
           "2026-12-22T09:30:00.000+01:00\nsample,time_s,value_mV,flag\n";
    old << "sample,time_s,value_mV\n";
    double last = NAN, runStart = 0;
    for (int i = 0; i < 400; ++i) {
        const double t = 0.01 * i;
        double v = i * 0.05 + 5 * std::sin(i / 15.0);
        if (t >= 2.0 && t < 3.5) v = 42.0;  // held
        if (i == 57) v = last;              // a slot rule's second copy
        const char* flag = "";
        if (v == last) {
            flag = t - runStart > 1.0 ? "held" : "repeat";
        } else {
            runStart = t;
        }
        last = v;
        char row[96];
        std::snprintf(row, sizeof row, "%d,%.6f,%.6f", i, t, v);
        now << row << "," << flag << "\n";
        old << row << "\n";
    }
    now.close();
    old.close();
    for (const char* name : {"now", "old"}) {
        SCOPED_TRACE(name);
        const fs::path csv = dir / (std::string(name) + ".csv");
        const fs::path png = dir / (std::string(name) + ".png");
        auto host = Host({"plot", csv.string(), png.string()});
        ASSERT_TRUE(host->WaitExit(30s));
        ASSERT_EQ(host->ExitCode(), 0) << host->Output();
        EXPECT_NE(host->Output().find("(400 values)"), std::string::npos) << host->Output();
        const testsupport::PngChunks chunks = testsupport::ReadPngChunks(png.string());
        EXPECT_TRUE(chunks.Signature && chunks.CrcsMatch && chunks.Ends);
        const host::Recording rec = Read(csv);
        ASSERT_EQ(rec.Time.size(), 400u);
        testsupport::ExpectPlotOf(png.string(), rec);
    }
}

TEST_F(ToolsPlotWin32, PlotOfAFileThatIsNotThereFails) {
    auto host = Host({"plot", (dir / "none.csv").string(), (dir / "none.png").string()});
    ASSERT_TRUE(host->WaitExit(30s));
    EXPECT_EQ(host->ExitCode(), host::kExitFile) << host->Output();
    EXPECT_FALSE(fs::exists(dir / "none.png"));
}

// record --plot and the default run (as the driver starts it: no command) draw what they took.
TEST_F(ToolsPlotWin32, RecordingsDrawWhatTheyTook) {
    for (bool byDefault : {false, true}) {
        SCOPED_TRACE(byDefault ? "the default run" : "record --plot");
        auto driver = std::make_unique<TSharedMem>(names.Names());
        std::vector<std::string> args{"--names", names.Map(), names.Mutex()};
        if (!byDefault)
            args.insert(args.end(),
                        {"record", "--seconds", "60", "--csv", "rec.csv", "--plot", "rec.png"});
        auto host = Host(args);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return driver->GetMode(0) == 2; }, 20s))
            << host->Output();
        for (int i = 0; i < 150; ++i) {
            driver->PutSample(0, 20 * std::sin(i / 10.0) - i * 0.1);
            std::this_thread::sleep_for(5ms);
        }
        // Every value taken: the host has them all when the driver goes.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return driver->GetCount(0) == 0; }, 10s));
        driver.reset();  // the driver goes: the recording ends, the plot is drawn
        ASSERT_TRUE(host->WaitExit(30s));
        // Before its 60 s were up the record was cut short; the default run ends so.
        ASSERT_EQ(host->ExitCode(), byDefault ? 0 : host::kExitDriverGone) << host->Output();
        fs::path csv = dir / "rec.csv", png = dir / "rec.png";
        if (byDefault) {
            for (auto& e : fs::directory_iterator(dir))
                if (e.path().extension() == ".csv" && e.path().filename() != "rec.csv")
                    csv = e.path();
            png = fs::path(csv).replace_extension(".png");
        }
        ASSERT_TRUE(fs::exists(png)) << host->Output();
        const host::Recording rec = Read(csv);
        ASSERT_EQ(rec.Time.size(), 150u);
        testsupport::ExpectPlotOf(png.string(), rec);
    }
}

}  // namespace
