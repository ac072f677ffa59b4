// pirax-host against the real driver: Pirax (offscreen, from a folder of its own) on
// pirax-boardsim. What a recording keeps, marks and says, and how the host hands the mode byte
// to the driver. Instance 0's block has names of the program's own (support/own_names.cpp).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "exchange/SMem.h"
#include "support/Child.h"
#include "support/SystemRun.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using systemrun::CsvCount;
using systemrun::Occurrences;
using testsupport::ReadFile;
using testsupport::Tail;
using testsupport::WaitUntil;

namespace {

struct Row {
    long long sample = 0;
    double time = 0, value = 0;
    std::string flag;
};

struct Csv {
    std::string comment, header;
    std::vector<Row> rows;
};

// A CSV as the host writes it: the comment line, the header, then sample,time_s,value_mV,flag.
Csv ReadCsv(const std::string& text) {
    Csv csv;
    std::istringstream in(text);
    std::getline(in, csv.comment);
    std::getline(in, csv.header);
    std::string line;
    while (std::getline(in, line)) {
        Row r;
        char c1 = 0, c2 = 0, c3 = 0;
        std::istringstream f(line);
        f >> r.sample >> c1 >> r.time >> c2 >> r.value >> c3;
        if (!(f && c1 == ',' && c2 == ',' && c3 == ',')) r.flag = "?";  // not of this form
        if (f) std::getline(f, r.flag);
        csv.rows.push_back(r);
    }
    return csv;
}

// The number after `before` in `text`, or -1.
double NumberAfter(const std::string& text, const std::string& before) {
    const size_t at = text.find(before);
    if (at == std::string::npos) return -1;
    return std::strtod(text.c_str() + at + before.size(), nullptr);
}

// The values a recording took, from its closing line.
double Taken(const std::string& out) {
    std::smatch m;
    return std::regex_search(out, m, std::regex(R"(pirax-host: (\d+) values in )"))
               ? std::stod(m[1])
               : -1;
}

// A recording longer than any case needs; the cases end theirs once it has what they need.
constexpr std::chrono::seconds kRecordLimit = 60s;

// The whole-program fixture (support/SystemRun.h): Pirax from the run's folder in the work
// folder, offscreen, on the simulated board.
class ToolsRecord : public systemrun::SystemRun {
  protected:
    // The board on port 9, range 1 with the external reference (+-40 mV), no host launch, the
    // loop period `data` ms.
    void StartBoardAt(std::vector<std::string> args, int data = 20) {
        WriteIni("StartExe=0\n", "", data);
        StartBoard(std::move(args));
    }

    // Until the driver's loop runs: it takes a board command ("x", the input off, which the
    // board starts with) from the mode byte and puts its run state back.
    void WaitForTheLoop() {
        TSharedMem block(InstanceNames(0), TSharedMem::OpenExisting{});
        ASSERT_NE(block.Block, nullptr);
        block.SetMode(0, 4);
        ASSERT_TRUE(WaitUntil([&] { return block.GetMode(0) != 4; }, 60s))
            << "the driver's loop did not start\n"
            << Tail(pirax_->Log());
        ASSERT_EQ(block.GetMode(0), 1);
    }

    // Rows of a CSV in the work folder, the last one when whole.
    size_t Rows(const std::string& csv) const { return CsvCount(Work() / csv); }

    // Records into `csv` of the work folder (with `more` options) until it holds `rows`
    // values, then ends the recording by SIGTERM: exit code and output.
    std::pair<int, std::string> RecordRows(const std::string& csv, size_t rows,
                                           std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"record", "--csv", csv};
        args.insert(args.end(), more.begin(), more.end());
        auto recorder = StartHost(args, Work(), csv + ".out");
        if (!WaitUntil([&] { return Rows(csv) >= rows || !recorder->Running(); }, kRecordLimit))
            ADD_FAILURE() << "fewer than " << rows << " values in " << csv;
        const int rc = recorder->Running() ? EndRecording(*recorder) : recorder->ExitCode();
        return {rc, recorder->Output()};
    }
};

// ---- 1: record without --csv ----

TEST_F(ToolsRecord, RecordWithoutCsvWritesATimeNamedFileAndADashWritesToStandardOutput) {
    ASSERT_NO_FATAL_FAILURE(StartBoardAt({"--rate", "50", "--signal", "ramp"}));
    ASSERT_NO_FATAL_FAILURE(StartPirax());
    ASSERT_NO_FATAL_FAILURE(WaitForTheLoop());

    // Until the file it made holds 80 values.
    auto recorder = StartHost({"record"}, Work(), "record.out");
    std::vector<fs::path> files;
    EXPECT_TRUE(WaitUntil(
        [&] {
            files.clear();
            for (const auto& e : fs::directory_iterator(Work())) files.push_back(e.path());
            return files.size() == 1 && CsvCount(files[0]) >= 80;
        },
        kRecordLimit))
        << recorder->Output();
    ASSERT_EQ(EndRecording(*recorder), 0) << recorder->Output();
    const std::string out = recorder->Output();
    files.clear();
    for (const auto& e : fs::directory_iterator(Work())) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(
        std::regex_match(files[0].filename().string(), std::regex(R"(pirax-\d{8}-\d{6}\.csv)")))
        << files[0];
    EXPECT_NE(out.find("CSV:  " + files[0].string()), std::string::npos) << out;
    EXPECT_GE(ReadCsv(ReadFile(files[0].string())).rows.size(), 80u);
    fs::remove(files[0]);

    // Standard output gets the file and nothing else; the messages go to standard error.
    const std::string csvOut = (dir_ / "stdout.csv").string(), err = (dir_ / "stderr.txt").string();
    testsupport::Child dash({"/bin/sh", "-c", "exec \"$0\" record --csv - >\"$1\" 2>\"$2\"",
                             testsupport::ProgramPath("pirax-host"), csvOut, err},
                            {}, Work().string());
    EXPECT_TRUE(WaitUntil([&] { return CsvCount(csvOut) >= 80; }, kRecordLimit)) << ReadFile(err);
    EXPECT_EQ(EndRecording(dash), 0) << ReadFile(err);
    const Csv csv = ReadCsv(ReadFile(csvOut));
    EXPECT_EQ(csv.comment.rfind("# pirax-host ", 0), 0u) << csv.comment;
    EXPECT_EQ(csv.header, "sample,time_s,value_mV,flag");
    EXPECT_GE(csv.rows.size(), 80u);
    EXPECT_NE(ReadFile(err).find(" values in "), std::string::npos) << ReadFile(err);
    EXPECT_TRUE(fs::is_empty(Work()));
}

// ---- 2: values an earlier host left in the ring ----

TEST_F(ToolsRecord, ValuesLeftInTheRingAreDroppedAndCountedNotRecorded) {
    // A ramp that does not come round again within the case: no fresh value equals a stale one.
    ASSERT_NO_FATAL_FAILURE(StartBoardAt({"--rate", "50", "--signal", "ramp:60"}));
    ASSERT_NO_FATAL_FAILURE(StartPirax());
    ASSERT_NO_FATAL_FAILURE(WaitForTheLoop());

    // A host that asked for values and went without taking them.
    std::set<double> stale;
    int32_t left = 0;
    {
        TSharedMem block(InstanceNames(0), TSharedMem::OpenExisting{});
        ASSERT_NE(block.Block, nullptr);
        block.SetMode(0, 2);
        ASSERT_TRUE(WaitUntil([&] { return block.GetCount(0) >= 20; }, 30s))
            << "the driver published nothing";
        // Stopped for certain once a command after the stop is answered with the stop's run
        // state: the driver has had a pass with the stop, and publishes nothing after it. A
        // ring that stays the same for a while only hints at that (a stalled driver still
        // publishes what it took before its stall). A command written over the stop before the
        // driver read it is answered with acquire: the stop is written again.
        ASSERT_TRUE(WaitUntil(
            [&] {
                block.SetMode(0, 1);
                const int32_t before = block.GetCount(0);
                std::this_thread::sleep_for(100ms);  // a few passes, for the stop to be read
                if (block.GetCount(0) != before) return false;
                block.SetMode(0, 4);  // x: the input off, as the board is
                return WaitUntil([&] { return block.GetMode(0) != 4; }, 10s) &&
                       block.GetMode(0) == 1;
            },
            30s))
            << "the driver did not stop";
        left = block.GetCount(0);
        ASSERT_GE(left, 10);
        // Stopped, the driver leaves the values alone: they can be read where they lie.
        const TSharedChannel& ring = block.Block->Channel[0];
        for (int32_t i = 0; i < left; ++i)
            stale.insert(ring.Values[(ring.ReadIdx + i) % kRingSize]);
    }

    auto [rc, out] = RecordRows("fresh.csv", 80);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("dropped " + std::to_string(left) + " stale values"), std::string::npos)
        << out;
    const Csv csv = ReadCsv(ReadFile((Work() / "fresh.csv").string()));
    ASSERT_GE(csv.rows.size(), 80u);
    // The CSV has six decimals.
    for (const Row& r : csv.rows) {
        auto near = stale.lower_bound(r.value - 1.5e-6);
        ASSERT_TRUE(near == stale.end() || *near > r.value + 1.5e-6)
            << "sample " << r.sample << " is a stale value, " << r.value;
    }
}

// ---- 3: the mode byte is a mailbox ----

TEST_F(ToolsRecord, AStopIsSeenBeforeTheNextLetterAndLettersTakeTurns) {
    // A period of 100 ms: a host that writes over the byte within a pass loses the code before.
    ASSERT_NO_FATAL_FAILURE(StartBoardAt({"--rate", "10", "--signal", "ramp"}, 100));
    ASSERT_NO_FATAL_FAILURE(StartPirax());
    ASSERT_NO_FATAL_FAILURE(WaitForTheLoop());

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // A recording of a second's values, stopped as it ends.
        auto [rc, out] = RecordRows("r" + std::to_string(round) + ".csv", 10);
        ASSERT_EQ(rc, 0) << out;
        std::tie(rc, out) = Host({"mode", "X"});
        ASSERT_EQ(rc, 0) << out;
        TSharedMem block(InstanceNames(0), TSharedMem::OpenExisting{});
        ASSERT_TRUE(WaitUntil([&] { return block.GetMode(0) != 3; }, 10s));
        EXPECT_EQ(block.GetMode(0), 1) << "the letter was acknowledged with acquire";
        const int32_t count = block.GetCount(0);
        // Time passes for nothing to happen: five periods in which a driver that took the
        // letter as acquire would publish.
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(block.GetCount(0), count) << "the driver still publishes";
        double v;
        while (block.GetSample(0, v) >= 0) {
        }
    }

    // Letters written one right after the other all reach the board, in order.
    for (const char* letter : {"Y", "y", "Z", "z"}) {
        auto [rc, out] = Host({"mode", letter});
        ASSERT_EQ(rc, 0) << out;
    }
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::string t = Trace();
            return t.find("RX \"z\"") != std::string::npos;
        },
        10s))
        << Tail(Trace());
    std::string letters;
    std::istringstream in(Trace());
    for (std::string line; std::getline(in, line);) {
        const size_t rx = line.find(" RX \"");
        if (rx != std::string::npos && line.size() == rx + 7) letters += line[rx + 5];
    }
    EXPECT_NE(letters.find("YyZz"), std::string::npos) << letters;

    // While the driver acquires, a letter's acknowledgement is the run state: the host says so.
    auto recorder = StartHost({"record", "--csv", "a.csv"}, Work(), "rec.out");
    ASSERT_TRUE(WaitUntil(
        [&] { return Occurrences(ReadFile((Work() / "a.csv").string()), "\n") > 5; }, 30s))
        << recorder->Output();
    auto [rc, out] = Host({"mode", "x"});
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("acknowledges it with its run state, 2 (acquire)"), std::string::npos)
        << out;
    EXPECT_TRUE(recorder->Running()) << "the recording ended under the letter\n"
                                     << recorder->Output();
    EXPECT_EQ(EndRecording(*recorder), 0) << recorder->Output();
}

// ---- 4 and 5: what the CSV says ----

TEST_F(ToolsRecord, TheCsvNamesTheRunAndGivesEveryValueATimeOfItsOwn) {
    ASSERT_NO_FATAL_FAILURE(StartBoardAt({"--rate", "50", "--signal", "ramp"}));
    ASSERT_NO_FATAL_FAILURE(StartPirax());
    ASSERT_NO_FATAL_FAILURE(WaitForTheLoop());
    const auto before = std::chrono::system_clock::now();
    auto [rc, out] = Host({"record", "--seconds", "3", "--csv", "c.csv"}, Work(), kRecordLimit);
    ASSERT_EQ(rc, 0) << out;
    const Csv csv = ReadCsv(ReadFile((Work() / "c.csv").string()));

    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        csv.comment, m,
        std::regex(
            std::string(R"(# pirax-host \S+ block )") + InstanceNames(0).Map +
            R"( instance 0 signature "VantriX 2002 v\. 0\.99" )"
            R"(started (\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.\d{3}([+-])(\d\d):(\d\d))")))
        << csv.comment;
    // The start as UTC: local time minus its offset.
    std::tm local{};
    local.tm_year = std::stoi(m[1]) - 1900;
    local.tm_mon = std::stoi(m[2]) - 1;
    local.tm_mday = std::stoi(m[3]);
    local.tm_hour = std::stoi(m[4]);
    local.tm_min = std::stoi(m[5]);
    local.tm_sec = std::stoi(m[6]);
    const long offset = (m[7] == "-" ? -1 : 1) * (std::stol(m[8]) * 3600 + std::stol(m[9]) * 60);
    const double started = double(timegm(&local) - offset);
    const double then = double(std::chrono::system_clock::to_time_t(before));
    EXPECT_GE(started, then - 1);
    EXPECT_LE(started, then + 10);

    EXPECT_EQ(csv.header, "sample,time_s,value_mV,flag");
    ASSERT_GE(csv.rows.size(), 130u);
    for (size_t i = 0; i < csv.rows.size(); ++i) {
        EXPECT_EQ(csv.rows[i].sample, (long long)i + 1);
        if (i) {
            EXPECT_GT(csv.rows[i].time, csv.rows[i - 1].time) << "sample " << i + 1;
        }
    }
    EXPECT_GE(csv.rows.front().time, 0.0);
    EXPECT_LE(csv.rows.back().time - csv.rows.front().time, 4.0);
}

// A ramp, so that a real value never equals the one before; the slot rule's second copies at
// Data=20 against 50 lines/s; then a board that says nothing for 6 s, whose last reading the
// driver holds.
TEST_F(ToolsRecord, SecondCopiesAndAHeldReadingAreFlagged) {
    ASSERT_NO_FATAL_FAILURE(
        StartBoardAt({"--rate", "50", "--signal", "ramp:60", "--mute-in-stream", "8:6"}));
    ASSERT_NO_FATAL_FAILURE(StartPirax());
    ASSERT_NO_FATAL_FAILURE(WaitForTheLoop());
    auto [rc, out] = Host({"record", "--seconds", "20", "--csv", "f.csv"}, Work(), kRecordLimit);
    ASSERT_EQ(rc, 0) << out;
    ASSERT_NE(Trace().find("MUTE off"), std::string::npos) << "the mute was not over in time";
    const Csv csv = ReadCsv(ReadFile((Work() / "f.csv").string()));
    ASSERT_EQ(csv.header, "sample,time_s,value_mV,flag");
    ASSERT_GE(csv.rows.size(), 500u);

    size_t repeats = 0, held = 0, heldStretches = 0, copies = 0;
    double runStart = csv.rows[0].time, heldSpan = 0;
    for (size_t i = 1; i < csv.rows.size(); ++i) {
        const Row& r = csv.rows[i];
        const Row& prev = csv.rows[i - 1];
        SCOPED_TRACE("sample " + std::to_string(r.sample));
        if (r.value != prev.value) {
            ASSERT_EQ(r.flag, "");
            runStart = r.time;
            continue;
        }
        ++repeats;
        // Held once the value has stayed the same for more than a second.
        ASSERT_EQ(r.flag, r.time - runStart > 1.0 ? "held" : "repeat");
        if (r.flag == "held") {
            ++held;
            if (prev.flag != "held") ++heldStretches;
            heldSpan = r.time - runStart;
        }
        // A run of two at the board's pace is a second copy of the slot rule.
        const bool pairOnly = (i + 1 == csv.rows.size() || csv.rows[i + 1].value != r.value) &&
                              (i < 2 || csv.rows[i - 2].value != r.value);
        if (pairOnly && r.time - prev.time < 0.1) ++copies;
    }
    EXPECT_GE(copies, 10u) << "20 s at Data=20 give about 25 second copies";
    EXPECT_EQ(heldStretches, 1u);
    EXPECT_GE(held, 2u);
    EXPECT_GT(heldSpan, 2.0);
    EXPECT_LT(heldSpan, 6.5);
    // The closing line counts them apart, as the flags do.
    EXPECT_NE(out.find(std::to_string(repeats - held) + " repeats"), std::string::npos) << out;
    EXPECT_NE(out.find(", " + std::to_string(held) + " held"), std::string::npos) << out;
    EXPECT_NEAR(NumberAfter(out, "held for "), heldSpan, 0.05) << out;
}

// ---- 6: two hosts on one ring ----

TEST_F(ToolsRecord, ASecondHostTakingFromTheSameRingIsNoticedAndCounted) {
    ASSERT_NO_FATAL_FAILURE(StartBoardAt({"--rate", "50", "--signal", "ramp"}));
    ASSERT_NO_FATAL_FAILURE(StartPirax());
    ASSERT_NO_FATAL_FAILURE(WaitForTheLoop());
    auto a = StartHost({"record", "--csv", "a.csv"}, Work(), "a.out");
    auto b = StartHost({"record", "--csv", "b.csv"}, Work(), "b.out");
    // Both ended together once each has noticed the other and taken its share of 100 values.
    const std::string noticed = "another host is taking values from the same ring";
    EXPECT_TRUE(WaitUntil(
        [&] {
            return Occurrences(a->Output(), noticed) && Occurrences(b->Output(), noticed) &&
                   Rows("a.csv") >= 50 && Rows("b.csv") >= 50;
        },
        kRecordLimit));
    a->Signal(SIGTERM);
    b->Signal(SIGTERM);
    EXPECT_EQ(EndRecording(*a), 0) << a->Output();
    EXPECT_EQ(EndRecording(*b), 0) << b->Output();
    const std::string outA = a->Output(), outB = b->Output();
    for (const std::string& out : {outA, outB}) {
        SCOPED_TRACE(out);
        EXPECT_EQ(Occurrences(out, noticed), 1u);
    }
    // What one missed, the other took.
    const double tookA = Taken(outA), tookB = Taken(outB);
    const double missedA = NumberAfter(outA, "another host took "),
                 missedB = NumberAfter(outB, "another host took ");
    EXPECT_GT(tookA, 20);
    EXPECT_GT(tookB, 20);
    EXPECT_GE(missedA, 0.5 * tookB) << outA;
    EXPECT_GE(missedB, 0.5 * tookA) << outB;
    EXPECT_LE(missedA, 1.5 * tookB + 5) << outA;
    EXPECT_LE(missedB, 1.5 * tookA + 5) << outB;
}

// ---- 7: no value at all ----

TEST_F(ToolsRecord, NoValueFromADriverWhosePortFailedIsAnErrorThatSaysWhy) {
    // The port fails at once; the recording starts after that.
    ASSERT_NO_FATAL_FAILURE(StartPirax({{"PIRAX_COM9", "/nonexistent/pirax-port"}}));
    ASSERT_TRUE(WaitUntil(
        [&] { return pirax_->Log().find("Blad inicjacji portu") != std::string::npos; }, 30s))
        << Tail(pirax_->Log());
    auto recorder = StartHost({"record", "--csv", "none.csv"}, Work(), "none.out");
    ASSERT_TRUE(WaitUntil(
        [&] { return recorder->Output().find("recording channel 0") != std::string::npos; }, 30s))
        << recorder->Output();
    // Time passes for nothing to happen: a running loop would publish within a pass (20 ms).
    std::this_thread::sleep_for(1s);
    const int rc = EndRecording(*recorder);
    const std::string out = recorder->Output();
    EXPECT_EQ(rc, 4) << out;
    EXPECT_NE(out.find("no value came"), std::string::npos) << out;
    EXPECT_NE(out.find("the driver does not act on the mode byte"), std::string::npos) << out;
}

// The time asked counts from the first value: a recording started with the driver waits for the
// driver's initialisation.
TEST_F(ToolsRecord, ARecordingStartedWithTheDriverWaitsForItsInitialisation) {
    ASSERT_NO_FATAL_FAILURE(StartBoardAt({"--rate", "50", "--signal", "ramp"}));
    ASSERT_NO_FATAL_FAILURE(StartPirax());
    ASSERT_EQ(Trace().find("STREAM on"), std::string::npos) << "the initialisation was over";
    auto [rc, out] = Host({"record", "--seconds", "2", "--csv", "early.csv"}, Work(), kRecordLimit);
    ASSERT_EQ(rc, 0) << out;
    const Csv csv = ReadCsv(ReadFile((Work() / "early.csv").string()));
    ASSERT_GE(csv.rows.size(), 80u) << out;
    EXPECT_NEAR(csv.rows.back().time - csv.rows.front().time, 2.0, 0.5);
}

}  // namespace
