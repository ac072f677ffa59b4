// pirax-host as a program: record's status line on a terminal and not on a pipe, and the view
// command on Qt's offscreen platform, against blocks this test creates and fills.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "exchange/SMem.h"
#include "host/Plot.h"
#include "support/Child.h"
#include "support/Names.h"

using testsupport::TestNames;

// Runs pirax-host as a separate process and judges it from outside, by its output, its exit code
// and the files it leaves. Except for plotting, which works on CSV files alone, the tests play the
// driver: they own a shared block, hand its names over on the command line, and put samples into
// it once the host has set the mode to 2. Captured runs the host where the kind of its standard
// output matters, a pipe or a terminal; elsewhere testsupport::Child sends the output to a file.
// Samples have to be drained before the host or the block is ended, or the expected counts would
// not be certain.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A program whose standard output (and error) is the write end of a pipe or the slave side of
// a pseudo-terminal; the test reads the other end until the program has ended.
class Captured {
  public:
    // argv[0] has to be a path, since execve does not search PATH. A program that cannot be
    // started does not throw here; it shows up later as exit code 127.
    Captured(const std::vector<std::string>& argv, bool terminal) {
        int readFd = -1, writeFd = -1;
        if (terminal) {
            // O_NOCTTY, here and on the slave side, keeps the pseudo-terminal from becoming the
            // controlling terminal of the test process.
            readFd = posix_openpt(O_RDWR | O_NOCTTY);
            if (readFd < 0 || grantpt(readFd) != 0 || unlockpt(readFd) != 0)
                throw std::runtime_error("no pseudo-terminal");
            writeFd = open(ptsname(readFd), O_RDWR | O_NOCTTY);
        } else {
            int p[2];
            if (pipe(p) != 0) throw std::runtime_error("no pipe");
            readFd = p[0];
            writeFd = p[1];
        }
        if (writeFd < 0) throw std::runtime_error("no write end");
        pid_ = fork();
        if (pid_ == 0) {
            // Both streams share one descriptor, so error messages land in out_ in the order they
            // were written.
            dup2(writeFd, 1);
            dup2(writeFd, 2);
            close(writeFd);
            close(readFd);
            // With an empty standard input the program cannot wait for, or take, keys typed at the
            // test's own terminal.
            int devnull = open("/dev/null", O_RDONLY);
            if (devnull >= 0) dup2(devnull, 0);
            std::vector<char*> a;
            for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
            a.push_back(nullptr);
            execve(a[0], a.data(), environ);
            // _exit rather than exit: the forked copy must not run the test process's exit
            // handlers or flush its inherited stdio buffers a second time.
            _exit(127);
        }
        // The parent gives up its copy of the write end; while it stayed open, the read end would
        // never report that the last writer has gone.
        close(writeFd);
        fd_ = readFd;
    }
    ~Captured() {
        // Once the child has been reaped its pid may belong to another process, so done_ guards
        // the kill. The waitpid leaves no zombie behind.
        if (pid_ > 0 && !done_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    // Reads until the program has ended and its output is drained; false on time-out.
    bool Finish(std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            // The wait is cut into 20 ms slices so that a silent program's end and the deadline
            // are still noticed.
            if (poll(&p, 1, 20) > 0) {
                char buf[4096];
                const ssize_t n = read(fd_, buf, sizeof buf);
                if (n > 0) {
                    out_.append(buf, size_t(n));
                    continue;
                }
                // EOF of a pipe, EIO of a terminal whose last writer has gone.
                if (done_ || Ended()) return true;
            }
            // The program may write its last bytes and end between the poll above and this
            // waitpid. The second poll, which does not wait, finds such bytes and sends the loop
            // round to read them. POLLIN is tested by itself because a mere hang-up also makes
            // poll return more than 0.
            if (Ended() && !(poll(&p, 1, 0) > 0 && (p.revents & POLLIN))) return true;
            if (std::chrono::steady_clock::now() > end) return false;
        }
    }
    // Meaningful only after Finish returned true: until then status_ is 0, which reads as a normal
    // exit with code 0. Death by a signal gives 128.
    int ExitCode() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128; }
    const std::string& Output() const { return out_; }

  private:
    bool Ended() {
        // A child's status can be collected only once, so done_ remembers that it was. While the
        // child runs, WNOHANG makes waitpid return 0 at once.
        if (!done_ && waitpid(pid_, &status_, WNOHANG) == pid_) done_ = true;
        return done_;
    }
    pid_t pid_ = -1;
    int fd_ = -1;
    int status_ = 0;
    bool done_ = false;
    std::string out_;
};

// The status line: elapsed, values, values per second, last value.
const std::regex kStatusLine(R"(\r(\d+) s  (\d+) values  ([0-9.]+) values/s  last (-?[0-9.]+) mV)");

class ToolsHost : public ::testing::Test {
  protected:
    TestNames names;
    // Declared after names, which its initialiser uses; members are built in this order and
    // destroyed in reverse. The pointer lets a test end the driver early with reset().
    std::unique_ptr<TSharedMem> driver = std::make_unique<TSharedMem>(names.Names());
    fs::path dir;

    ToolsHost() {
        // The pid and the test's name keep test processes that run side by side out of each
        // other's files.
        dir = fs::path(::testing::TempDir()) /
              ("tools_host_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~ToolsHost() override { fs::remove_all(dir); }

    // The names go before the command: Argv({"view"}) gives the program, --names, the map, the
    // mutex, then view.
    std::vector<std::string> Argv(std::vector<std::string> args) {
        std::vector<std::string> argv{testsupport::ProgramPath("pirax-host"), "--names",
                                      names.Map(), names.Mutex()};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    // Puts 50 values a second while the host acquires, until stop.
    std::thread Filler(std::atomic<bool>& stop, std::atomic<int>& put) {
        // The thread works on the caller's stop and put by reference, so both must outlive it, and
        // the caller has to set stop and join.
        return std::thread([&] {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; !stop; ++i) {
                // Sleeping until start + i * 20 ms, not for 20 ms, keeps delays from adding up;
                // after a stall the loop catches up.
                std::this_thread::sleep_until(start + i * 20ms);
                // put grows only when the sample was accepted, so the accepted values run 0, 0.25,
                // 0.5 and so on without a gap, and the n-th is (n - 1) * 0.25.
                if (driver->GetMode(0) == 2 && driver->PutSample(0, put * 0.25) >= 0) ++put;
            }
        });
    }
};

TEST_F(ToolsHost, RecordOnATerminalRewritesOneStatusLineASecond) {
    std::atomic<bool> stop{false};
    std::atomic<int> put{0};
    std::thread filler = Filler(stop, put);
    Captured host(Argv({"record", "--seconds", "3.5", "--csv", (dir / "t.csv").string()}), true);
    const bool ended = host.Finish(20s);
    // Stop and join come before the first ASSERT: a failed ASSERT returns from the test, and
    // destroying a thread that is still joinable terminates the whole process.
    stop = true;
    filler.join();
    ASSERT_TRUE(ended) << host.Output();
    EXPECT_EQ(host.ExitCode(), 0) << host.Output();
    const std::string out = host.Output();

    std::vector<std::smatch> lines;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), kStatusLine);
         it != std::sregex_iterator(); ++it)
        lines.push_back(*it);
    // One a second over 3.5 s: 1, 2, 3 (a slow machine may miss one).
    ASSERT_GE(lines.size(), 2u) << out;
    ASSERT_LE(lines.size(), 4u) << out;
    long lastValues = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].str());
        EXPECT_EQ(std::stol(lines[i][1]), long(i + 1));  // elapsed seconds
        const long values = std::stol(lines[i][2]);
        EXPECT_GE(values, lastValues);
        lastValues = values;
        const double rate = std::stod(lines[i][3]);
        EXPECT_GE(rate, 10.0);  // 50 expected; loose for a busy machine
        EXPECT_LE(rate, 100.0);
        // The last value taken: the values are multiples of 0.25, counted up from 0.
        const double last = std::stod(lines[i][4]);
        // Exact comparison works because multiples of 0.25 have no rounding error in a double.
        // With 50 values the last is 49 * 0.25 = 12.25.
        EXPECT_EQ(last, (values - 1) * 0.25);
    }
    // The same line is rewritten: no newline between two status lines, and the closing line.
    const size_t firstStatus = out.find("\r1 s  ");
    ASSERT_NE(firstStatus, std::string::npos);
    // The search starts at the first status line because the same prefix can also stand in front
    // of earlier messages, such as the one about recording channel 0.
    const size_t closing = out.find("pirax-host: ", firstStatus);
    ASSERT_NE(closing, std::string::npos) << out;
    EXPECT_EQ(out.substr(firstStatus, closing - firstStatus).find('\n'), std::string::npos) << out;
    EXPECT_NE(out.find(" values in "), std::string::npos) << out;
}

TEST_F(ToolsHost, RecordOnAPipeOrAFilePrintsNoStatusLine) {
    std::atomic<bool> stop{false};
    std::atomic<int> put{0};
    std::thread filler = Filler(stop, put);
    Captured piped(Argv({"record", "--seconds", "2.5", "--csv", (dir / "p.csv").string()}), false);
    const bool ended = piped.Finish(20s);
    // The second run uses the same block after the first has ended, with the filler still going;
    // it puts nothing unless the mode is 2.
    testsupport::Child filed(Argv({"record", "--seconds", "2.5"}), {}, dir.string(),
                             (dir / "out.txt").string());
    const bool fileEnded = filed.WaitExit(20s);
    stop = true;
    filler.join();
    ASSERT_TRUE(ended && fileEnded);
    for (const std::string& out : {piped.Output(), filed.Output()}) {
        SCOPED_TRACE(out);
        EXPECT_EQ(out.find('\r'), std::string::npos);
        EXPECT_EQ(out.find("values/s  last"), std::string::npos);
        EXPECT_NE(out.find("pirax-host: recording channel 0 of " + names.Map()), std::string::npos);
        EXPECT_NE(out.find(" values in "), std::string::npos);
    }
    // Two runs of 2.5 s at 50 values a second make about 250. More than 100 shows that data did
    // flow, so the missing status line is not due to a missing signal.
    EXPECT_GT(put.load(), 100);
}

TEST_F(ToolsHost, ViewOffscreenRecordsIntoItsCsvAndEndsOnSigtermWithStop) {
    const std::string csv = (dir / "view.csv").string();
    testsupport::Child host(Argv({"view", "--seconds-shown", "5", "--csv", csv}),
                            {{"QT_QPA_PLATFORM", "offscreen"}}, dir.string(),
                            (dir / "out.txt").string());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return driver->GetMode(0) == 2; }, 10s))
        << host.Output();
    // The values run from 0 to 29 * 1.5 = 43.5. The count must be back at 0 before SIGTERM goes
    // out, so that all 30 can be expected in the CSV.
    for (int i = 0; i < 30; ++i) ASSERT_GE(driver->PutSample(0, i * 1.5), 0);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return driver->GetCount(0) == 0; }, 10s));
    host.Signal(SIGTERM);
    ASSERT_TRUE(host.WaitExit(10s)) << host.Output();
    EXPECT_EQ(host.ExitCode(), 0) << host.Output();
    // The mode was 2 above and this test never sets it, so the 1 (stop) was written by the host on
    // its way out.
    EXPECT_EQ(driver->GetMode(0), 1);
    EXPECT_NE(host.Output().find("30 values in"), std::string::npos) << host.Output();
    EXPECT_NE(host.Output().find("terminated (SIGTERM)"), std::string::npos) << host.Output();
    std::ifstream in(csv);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line.rfind("# pirax-host ", 0), 0u) << line;
    std::getline(in, line);
    EXPECT_EQ(line, "sample,time_s,value_mV,flag");
    int rows = 0;
    while (std::getline(in, line)) {
        // Finds the second comma, behind which the value stands; stod stops at the comma before
        // the flag. Row 7, counted from 0, must read 10.5.
        const size_t second = line.find(',', line.find(',') + 1);
        EXPECT_EQ(std::stod(line.substr(second + 1)), rows * 1.5) << line;
        ++rows;
    }
    EXPECT_EQ(rows, 30);
}

TEST_F(ToolsHost, ViewRefusesWrongUsageAndAMissingDisplay) {
    const std::map<std::string, std::string> offscreen{{"QT_QPA_PLATFORM", "offscreen"}};
    const std::map<std::string, std::string> none{
        {"QT_QPA_PLATFORM", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string says;
    };
    // The four usage errors run offscreen, so that a missing display cannot be what refuses them;
    // only the last case goes without one.
    for (const Case& c :
         std::vector<Case>{{{"view", "--seconds-shown", "0"}, offscreen, "--seconds-shown takes"},
                           {{"view", "--seconds-shown"}, offscreen, "needs a value"},
                           {{"view", "--instance", "2"}, offscreen, "--instance takes 0 or 1"},
                           {{"view", "--plot", "x.png"}, offscreen, "view does not take --plot"},
                           {{"view"}, none, "view needs a display"}}) {
        SCOPED_TRACE(c.args.back());
        testsupport::Child host(Argv(c.args), c.env, dir.string(), (dir / "out.txt").string());
        ASSERT_TRUE(host.WaitExit(20s));
        EXPECT_EQ(host.ExitCode(), 1);
        EXPECT_NE(host.Output().find(c.says), std::string::npos) << host.Output();
    }
    EXPECT_EQ(driver->GetMode(0), 1);  // nothing was written
}

// The recorder the driver starts: a display it cannot open, or PIRAX_NO_VIEW, leaves it recording
// as before, and it ends with the driver.
TEST_F(ToolsHost, WithoutArgumentsAnUnusableDisplayOrNoViewStillRecords) {
    for (bool noView : {false, true}) {
        SCOPED_TRACE(noView ? "PIRAX_NO_VIEW=1" : "a display that does not answer");
        // Each round gets its own names and block, because the round ends by destroying the block;
        // the fixture's driver is left alone.
        TestNames own;
        auto block = std::make_unique<TSharedMem>(own.Names());
        const fs::path sub = dir / (noView ? "noview" : "nodisplay");
        fs::create_directories(sub);
        // A display number nobody serves, one per test process.
        std::map<std::string, std::string> env{
            {"DISPLAY", ":" + std::to_string(5000 + getpid() % 1000)},
            {"QT_QPA_PLATFORM", ""},
            {"WAYLAND_DISPLAY", ""},
            {"PIRAX_NO_VIEW", noView ? "1" : ""}};
        testsupport::Child host(
            {testsupport::ProgramPath("pirax-host"), "--names", own.Map(), own.Mutex()}, env,
            sub.string(), (sub / "out.txt").string());
        ASSERT_TRUE(testsupport::WaitUntil([&] { return block->GetMode(0) == 2; }, 10s))
            << host.Output();
        for (int i = 0; i < 10; ++i) ASSERT_GE(block->PutSample(0, i), 0);
        // Drained first: if the block went while samples were still in it, the host might report
        // fewer than 10 values.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return block->GetCount(0) == 0; }, 10s));
        block.reset();  // the driver ends
        ASSERT_TRUE(host.WaitExit(10s)) << host.Output();
        EXPECT_EQ(host.ExitCode(), 0) << host.Output();
        EXPECT_NE(host.Output().find("10 values in"), std::string::npos) << host.Output();
        // The complaint has to appear when a display was tried and failed, and has to be absent
        // when PIRAX_NO_VIEW kept the host from trying.
        EXPECT_EQ(host.Output().find("no display could be opened") != std::string::npos, !noView)
            << host.Output();
    }
}

// No value at all is an error, and the host says why from what the block shows.
TEST_F(ToolsHost, ARecordingWithoutAnyValueExitsWithFourAndSaysWhy) {
    {
        SCOPED_TRACE("someone else writes stop");
        testsupport::Child host(
            Argv({"record", "--seconds", "1", "--csv", (dir / "s.csv").string()}), {}, dir.string(),
            (dir / "s.txt").string());
        ASSERT_TRUE(testsupport::WaitUntil([&] { return driver->GetMode(0) == 2; }, 10s));
        // The host has written 2 by now, so this 1 comes from outside, and its message must say
        // so. Both halves expect exit code 4; only the text tells the causes apart.
        driver->SetMode(0, 1);
        ASSERT_TRUE(host.WaitExit(30s));
        EXPECT_EQ(host.ExitCode(), 4) << host.Output();
        EXPECT_NE(host.Output().find("no value came in "), std::string::npos) << host.Output();
        EXPECT_NE(host.Output().find("someone else set the mode byte to 1 (stop)"),
                  std::string::npos)
            << host.Output();
    }
    {
        SCOPED_TRACE("the driver ends");
        testsupport::Child host(Argv({"record", "--csv", (dir / "e.csv").string()}), {},
                                dir.string(), (dir / "e.txt").string());
        ASSERT_TRUE(testsupport::WaitUntil([&] { return driver->GetMode(0) == 2; }, 10s));
        // This destroys the fixture's block, so this half has to come last: the one above still
        // needs the driver.
        driver.reset();
        ASSERT_TRUE(host.WaitExit(30s));
        EXPECT_EQ(host.ExitCode(), 4) << host.Output();
        EXPECT_NE(host.Output().find("the driver ended before it published a value"),
                  std::string::npos)
            << host.Output();
    }
}

// Pixels of the held stretches' shade.
int Shaded(const QImage& image) {
    // The mask drops the alpha byte. Only exact matches count, so pixels where the curve or a grid
    // line covers the shade are left out.
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == kHeldShade) ++n;
    return n;
}

// A sine with a stretch of one value from 4 s to 7 s: shaded in the plot, from the flags of a
// recording or, in a file of the older form, from its values.
TEST_F(ToolsHost, ThePlotShadesHeldStretchesAlsoOfOlderFiles) {
    // At 0.1 s a sample, i from 40 to 70 is the stretch from 4.0 s to 7.0 s.
    auto value = [](int i) { return i >= 40 && i <= 70 ? 3.25 : 10 * std::sin(i / 7.0); };
    {
        // The inner scope closes the three files, which flushes them, before the host is started
        // to read them.
        std::ofstream old(dir / "old.csv");
        old << "sample,time_s,value_mV\n";
        std::ofstream now(dir / "new.csv");
        now << "# pirax-host 3.12 block Qdxmem instance 0 signature \"x\" started "
               "2026-12-22T09:30:00.123+01:00\nsample,time_s,value_mV,flag\n";
        std::ofstream plain(dir / "plain.csv");
        plain << "# pirax-host 3.12\nsample,time_s,value_mV,flag\n";
        for (int i = 0; i < 100; ++i) {
            const double t = i * 0.1;
            old << i + 1 << "," << t << "," << value(i) << "\n";
            // The first value of the stretch, i = 40, repeats nothing yet and has no flag. From 41
            // to 50 (up to 1.0 s into the stretch) it is "repeat", from 51 to 70 "held".
            const char* flag = i > 40 && i <= 70 ? (t - 4.0 > 1.0 ? "held" : "repeat") : "";
            now << i + 1 << "," << t << "," << value(i) << "," << flag << "\n";
            // The control: the same sine without a held stretch, each flag left empty.
            plain << i + 1 << "," << t << "," << 10 * std::sin(i / 7.0) << ",\n";
        }
    }
    for (const char* name : {"old", "new", "plain"}) {
        SCOPED_TRACE(name);
        const std::string csv = (dir / (std::string(name) + ".csv")).string();
        const std::string png = (dir / (std::string(name) + ".png")).string();
        testsupport::Child host({testsupport::ProgramPath("pirax-host"), "plot", csv, png}, {},
                                dir.string(), (dir / "plot.txt").string());
        ASSERT_TRUE(host.WaitExit(20s));
        ASSERT_EQ(host.ExitCode(), 0) << host.Output();
        EXPECT_NE(host.Output().find("(100 values)"), std::string::npos) << host.Output();
        const QImage image(png.c_str());
        ASSERT_FALSE(image.isNull());
        if (std::string(name) == "plain") {
            // Zero here shows that the plot does not use this colour for anything else, so the
            // pixels counted in the other two files are the shading.
            EXPECT_EQ(Shaded(image), 0);
        } else {
            // 3 s of the 10 s, over the plot's height: well over a tenth of its area.
            EXPECT_GT(Shaded(image), 1060 * 560 / 5);
        }
    }
}

}  // namespace
