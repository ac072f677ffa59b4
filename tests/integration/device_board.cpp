// The converter link on a real termios line, against pirax-boardsim on a pseudo-terminal.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Global.h"
#include "PiraxIO.h"
#include "fakes/LinkFixture.h"
#include "fakes/RecordingLogSink.h"
#include "platform/Process.h"
#include "platform/SerialPort.h"
#include "support/BoardTrace.h"

extern char** environ;

using fakes::RecordingLogSink;
using testing::ElementsAre;
using testing::ElementsAreArray;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const char c = s[++i];
        if (c == 'r')
            out += '\r';
        else if (c == 'n')
            out += '\n';
        else if (c == 't')
            out += '\t';
        else if (c == 'x') {
            out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else
            out += c;
    }
    return out;
}

// Programs sit in PIRAX_BIN, which is also where the test programs themselves are built.
std::string BinDir() {
    if (const char* bin = std::getenv("PIRAX_BIN"); bin && *bin) return bin;
    return fs::path(platform::ExecutablePath()).parent_path().string();
}

// One pirax-boardsim process with its link and trace in a fresh directory.
class BoardSim {
  public:
    // link: the path to link the slave to (a board plugged in where another was); default a
    // fresh one.
    explicit BoardSim(std::vector<std::string> extra = {}, std::string link = {}) {
        char tmpl[] = "/tmp/pirax-device-XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
        dir_ = tmpl;
        link_ = link.empty() ? dir_ + "/com" : link;
        trace_ = dir_ + "/trace";
        std::vector<std::string> args = {BinDir() + "/pirax-boardsim", "--link", link_, "--trace",
                                         trace_};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        const int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        if (rc != 0) throw std::runtime_error("cannot start pirax-boardsim");
        // The first output line is the slave path.
        const auto t0 = Clock::now();
        char c = 0;
        while (MsSince(t0) < 10000) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            if (read(out[0], &c, 1) != 1 || c == '\n') break;
            slave_ += c;
        }
        close(out[0]);
        if (slave_.empty()) throw std::runtime_error("pirax-boardsim printed no slave path");
        setenv("PIRAX_COM9", link_.c_str(), 1);
    }

    ~BoardSim() {
        Stop();
        std::error_code ec;
        fs::remove_all(dir_, ec);
        unsetenv("PIRAX_COM9");
    }

    // Ends the simulator (SIGTERM) and returns its exit status.
    int Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, &status_, 0);
            pid_ = -1;
        }
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }
    // True once the simulator has ended on its own.
    bool Exited() {
        if (pid_ <= 0) return true;
        if (waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = -1;
        return pid_ <= 0;
    }

    const std::string& Link() const { return link_; }
    const std::string& Slave() const { return slave_; }

    std::vector<std::string> TraceLines() const {
        std::ifstream f(trace_);
        std::vector<std::string> lines;
        for (std::string l; std::getline(f, l);) lines.push_back(l);
        return lines;
    }
    // Every byte the board received, in order.
    std::string Received() const {
        std::string all;
        for (const std::string& l : TraceLines()) {
            const size_t p = l.find(" RX \"");
            if (p != std::string::npos) all += Unescape(l.substr(p + 5, l.size() - p - 6));
        }
        return all;
    }
    std::string Trace() const {
        std::string all;
        for (const std::string& l : TraceLines()) all += l + "\n";
        return all;
    }
    // The conversion codes sent, as "<status><6 hex>" lines.
    std::vector<std::string> SentLines() const {
        std::vector<std::string> v;
        for (const std::string& l : TraceLines()) {
            const size_t p = l.find(" CODE ");
            if (p != std::string::npos) v.push_back(l.substr(p + 13, 1) + l.substr(p + 6, 6));
        }
        return v;
    }

  private:
    std::string dir_, link_, trace_, slave_;
    pid_t pid_ = -1;
    int status_ = 0;
};

// Polls cond every 20 ms for up to 10 s.
template <class F>
bool WaitFor(F cond) {
    const auto t0 = Clock::now();
    while (!cond()) {
        if (MsSince(t0) > 10000) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

const std::array<std::string, 8> kDefaultInit = {"",        "w d1 60", "",        "w d4 89",
                                                 "w d1 64", "w d1 65", "w d1 60", "ma"};

class BoardTest : public fakes::LinkFixture {};

TEST_F(BoardTest, OpenSetsTheLineAndReadsTheVersion) {
    BoardSim sim({"--version", "TestBoard 2.5"});
    {
        const auto t0 = Clock::now();
        TPirax link(9);
        EXPECT_LT(MsSince(t0), 1500) << "the version came with the first read";
        EXPECT_EQ(link.Version, "TestBoard 2.5");
        EXPECT_THAT(sink.Lines(), ElementsAre("Inicjacja:COM9", "Wersja:TestBoard 2.5"));

        termios tio{};
        ASSERT_EQ(tcgetattr(int(link.Handle.Native()), &tio), 0);
        EXPECT_EQ(cfgetospeed(&tio), speed_t(B57600));
        EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t(CS8));
        EXPECT_TRUE(tio.c_cflag & CREAD);
        EXPECT_TRUE(tio.c_cflag & CLOCAL);
        EXPECT_FALSE(tio.c_cflag & CRTSCTS);
        EXPECT_FALSE(tio.c_iflag & (IXON | IXOFF | ICRNL | IGNCR | INLCR));
        EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO | ISIG));
        EXPECT_FALSE(tio.c_oflag & OPOST);
    }
    EXPECT_EQ(sim.Received(), " \r") << "the goodbye";
    EXPECT_EQ(sim.Stop(), 0);
    struct stat st {};
    EXPECT_NE(lstat(sim.Link().c_str(), &st), 0) << "the link is removed at exit";
}

TEST_F(BoardTest, FullInitialisationThenScaledConversions) {
    BoardSim sim({"--rate", "50", "--signal", "dc:123.4"});
    std::vector<std::pair<int32_t, double>> samples;
    {
        TPirax link(9);
        sink.Clear();
        ASSERT_FALSE(link.Initialise(6, true, kDefaultInit));

        std::vector<std::string> lines = sink.Lines();
        ASSERT_EQ(lines.size(), 19u);
        const std::vector<std::string> head(lines.begin(), lines.end() - 1);
        EXPECT_THAT(head,
                    ElementsAreArray(std::vector<std::string>{
                        "OutOrder:  ", "OutOrder:  ", "OutOrder: w d2 86\r", "OutOrder: w d1 60\r",
                        "OutOrder: w e6 46\r", "OutOrder: w d4 89\r", "OutOrder: w d1 64\r",
                        "OutOrder: w d1 65\r", "OutOrder: w d1 60\r", "OutOrder: w\r", "d1 60",
                        "d2 86", "d3 00", "d4 89", "e5 00", "e6 46", "e7 00", "OutOrder: ma"}));
        EXPECT_THAT(lines.back(), testing::MatchesRegex("Data:F[0-9A-F]{6}"));
        uint8_t image[6];
        for (size_t i = 0; i < 6; ++i) image[i] = link.RegImage[i];
        EXPECT_THAT(image, ElementsAre(96, 134, 137, 0, 0, 70));

        for (int i = 0; i < 20; ++i) {
            int32_t code = -1;
            double value = 0;
            ASSERT_TRUE(link.ReadSample(0, code, value)) << i;
            EXPECT_EQ(value, CodeToMilliVolts(uint32_t(code), image));
            EXPECT_NEAR(value, 123.4, 1280.0 / 8388607) << "one step at 1280 mV full scale";
            samples.emplace_back(code, value);
        }
        EXPECT_FALSE(link.InputFlag);
        // The input goes on through the command letter; the lines already queued still say off.
        EXPECT_TRUE(link.SendCommand("X", false));
        bool on = false;
        for (int i = 0; i < 100 && !on; ++i) {
            int32_t code = 0;
            double value = 0;
            link.ReadSample(0, code, value);
            on = link.GetInputFlag() == 255;
        }
        EXPECT_TRUE(on);
    }
    // The bytes on the wire are exactly those of the sequence, then the letter and the goodbye.
    EXPECT_EQ(sim.Received(),
              "  \rw d2 86\rw d1 60\rw e6 46\rw d4 89\rw d1 64\rw d1 65\rw d1 60\rw\rma\r\rX \r");
    // What was read is what the board sent, each line once, in order.
    const std::vector<std::string> sent = sim.SentLines();
    size_t at = 0;
    for (const auto& [code, value] : samples) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%06X", code);
        while (at < sent.size() && sent[at].substr(1) != hex) ++at;
        ASSERT_LT(at, sent.size()) << hex;
        ++at;
    }
}

// Every garbled line is no reading (the caller keeps its last one) unless its characters 2 to 7
// are hex digits: lower-case hex and a long line carry the code; with the line end of a short
// line missing, "F812" and "F8ABCDE" join into a line that reads as the wrong code 812F8A. The
// board's trace tells each line as the driver reads it.
TEST_F(BoardTest, GarbledLinesOfEveryShapeAreNoReadingsUnlessTheyCarryTheCode) {
    for (const char* shape : {"text", "short", "nul", "nolf", "long", "lower"}) {
        SCOPED_TRACE(shape);
        ResetLinkStateForTests();
        BoardSim sim({"--rate", "100", "--garbage-every", "4", "--garbage-shape", shape, "--signal",
                      "sine:50:2"});
        std::vector<std::pair<bool, int32_t>> reads;
        {
            TPirax link(9);
            ASSERT_TRUE(link.SendCommand("w d2 86\r", true));
            link.RegImage[1] = 134;  // what Initialise would store for range 6
            ASSERT_TRUE(link.SendCommand("ma", false));
            int32_t code = -1;
            double value = 0;
            for (int i = 0; i < 40; ++i) {
                const int32_t before = code;
                const bool ok = link.ReadSample(0, code, value);
                if (!ok) {
                    EXPECT_EQ(code, before) << "a reading that is none leaves the last one";
                }
                reads.push_back({ok, code});
            }
        }
        const std::vector<testsupport::BoardLine> lines = testsupport::SentLines(sim.Trace());
        ASSERT_GE(lines.size(), reads.size());
        size_t garbage = 0;
        for (size_t i = 0; i < reads.size(); ++i) {
            EXPECT_EQ(reads[i].first, !lines[i].garbage) << i;
            if (!lines[i].garbage) {
                EXPECT_EQ(uint32_t(reads[i].second), lines[i].code) << i;
            }
            garbage += lines[i].garbage;
        }
        // Every fourth line, but none of those that read as a code.
        const std::string s = shape;
        EXPECT_EQ(garbage, s == "lower" || s == "long" || s == "nolf" ? 0u : 10u);
    }
}

// Each signal, coded by the board for the range and reference it was set to, comes back in
// millivolts through the link's scaling.
TEST_F(BoardTest, SignalsComeBackScaled) {
    struct Case {
        std::string signal;
        std::string range;  // the register value written to d2
        bool extRef;
        std::function<void(const std::vector<double>&)> check;
    };
    const double step40 = 40.0 / 8388607;
    const Case cases[] = {
        {"dc:-30", "81", true,
         [&](const std::vector<double>& v) {
             for (double x : v) EXPECT_NEAR(x, -30.0, step40);
         }},
        {"dc:-30", "81", false,  // beyond the 20 mV full scale: the board clips
         [](const std::vector<double>& v) {
             for (double x : v) EXPECT_EQ(x, -20.0);
         }},
        {"noise:5", "84", false,
         [](const std::vector<double>& v) {
             for (double x : v) EXPECT_LE(std::fabs(x), 5.0 + 1e-3);
             EXPECT_GT(
                 *std::max_element(v.begin(), v.end()) - *std::min_element(v.begin(), v.end()),
                 1.0);
         }},
        {"ramp:100", "80", false,  // rises by 20 mV per 100 s: a hair per line
         [](const std::vector<double>& v) {
             EXPECT_NEAR(v.front(), -10.0, 0.1);
             for (size_t i = 1; i < v.size(); ++i) EXPECT_GE(v[i], v[i - 1]);
             EXPECT_GT(v.back(), v.front());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal + " d2=" + c.range + (c.extRef ? " ext" : ""));
        ResetLinkStateForTests();
        BoardSim sim({"--rate", "100", "--signal", c.signal});
        TPirax link(9);
        ASSERT_TRUE(link.SendCommand(("w d2 " + c.range + "\r").c_str(), true));
        if (c.extRef) {
            ASSERT_TRUE(link.SendCommand("w e6 46\r", true));
        }
        link.RegImage[1] = uint8_t(std::stoi(c.range, nullptr, 16));
        link.RegImage[5] = c.extRef ? 70 : 0;
        ASSERT_TRUE(link.SendCommand("ma", false));
        std::vector<double> values;
        for (int i = 0; i < 20; ++i) {
            int32_t code = 0;
            double value = 0;
            ASSERT_TRUE(link.ReadSample(0, code, value));
            values.push_back(value);
        }
        c.check(values);
    }
}

TEST_F(BoardTest, WithoutPromptsCommandsStillSucceedAfterTheTimeout) {
    BoardSim sim({"--no-prompt"});
    TPirax link(9);
    const auto t0 = Clock::now();
    EXPECT_TRUE(link.SendCommand("w d2 83\r", true)) << "a silent line counts as success";
    EXPECT_GE(MsSince(t0), 550.0);
    sink.Clear();
    link.SendCommand("w\r", false);
    for (int i = 0; i < 7; ++i) link.ReadLine();
    EXPECT_EQ(link.ReadLine(), "") << "seven lines and no prompt after them";
    EXPECT_THAT(sim.Received(), testing::EndsWith("w d2 83\rw\r"));
}

TEST_F(BoardTest, SilentLineTimesOutAfterAboutSixHundredMs) {
    BoardSim sim({"--silent"});
    auto t0 = Clock::now();
    TPirax link(9);
    const double construct = MsSince(t0);
    EXPECT_EQ(link.Version, "");
    EXPECT_THAT(sink.Lines(), ElementsAre("Inicjacja:COM9", "Wersja:"));
    EXPECT_GE(construct, 3 * 550.0) << "three read time-outs";
    EXPECT_LT(construct, 3 * 600.0 + 3000) << "loosely";

    t0 = Clock::now();
    EXPECT_EQ(link.ReadLine(), "");
    const double one = MsSince(t0);
    EXPECT_GE(one, 550.0);
    EXPECT_LT(one, 3000.0) << "loosely";
    EXPECT_FALSE(link.LineLost()) << "a silent line is no lost line";
}

TEST_F(BoardTest, SecondOpenIsRefused) {
    BoardSim sim;
    auto first = platform::NewSerialPort();
    auto second = platform::NewSerialPort();
    ASSERT_TRUE(first->Open("COM9"));
    EXPECT_FALSE(second->Open("COM9"));
    EXPECT_EQ(second->LastError(), uint32_t(EBUSY));
    {
        TPirax link(9);
        EXPECT_EQ(link.Handle, kInvalidHandle);
        EXPECT_THAT(sink.Lines(), ElementsAre("Inicjacja:COM9", "Blad inicjacji portu"));
        EXPECT_TRUE(sink.Alert());
    }
    first->Close();
    EXPECT_TRUE(second->Open("COM9")) << "free again after the close";
}

TEST_F(BoardTest, MissingDeviceFailsTheOpen) {
    setenv("PIRAX_COM9", "/nonexistent/pirax-port", 1);
    TPirax link(9);
    EXPECT_EQ(link.Handle, kInvalidHandle);
    EXPECT_THAT(sink.Lines(), ElementsAre("Inicjacja:COM9", "Blad inicjacji portu"));
    unsetenv("PIRAX_COM9");
}

// A path that is no serial device is no port, as a missing one: nothing is written to it, not
// even by the initialisation and the goodbye that a port would get.
TEST_F(BoardTest, APathThatIsNoSerialDeviceIsNoPort) {
    char tmpl[] = "/tmp/pirax-notaport-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string data = dir + "/data.csv", fifo = dir + "/fifo";
    const std::string content = "sample,value\n1,2.5\n";
    std::ofstream(data) << content;
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path :
         {data, fifo, std::string("/dev/null"), std::string("/dev/zero"), dir}) {
        SCOPED_TRACE(path);
        ResetLinkStateForTests();
        sink.Clear();
        setenv("PIRAX_COM9", path.c_str(), 1);
        {
            TPirax link(9);
            EXPECT_EQ(link.Handle, kInvalidHandle);
            EXPECT_TRUE(link.Initialise(6, true, kDefaultInit));
            EXPECT_THAT(sink.Lines(), ElementsAre("Inicjacja:COM9", "Blad inicjacji portu"));
            EXPECT_TRUE(sink.Alert());
        }
        auto port = platform::NewSerialPort();
        EXPECT_FALSE(port->Open("COM9"));
        EXPECT_EQ(port->LastError(), path == dir ? uint32_t(EISDIR) : uint32_t(ENOTTY));
    }
    unsetenv("PIRAX_COM9");
    std::ostringstream now;
    now << std::ifstream(data).rdbuf();
    EXPECT_EQ(now.str(), content) << "the file is as it was";
    std::error_code ec;
    fs::remove_all(dir, ec);
}

TEST_F(BoardTest, HangupNeitherCrashesNorSpins) {
    BoardSim sim({"--rate", "50", "--hangup-after", "1"});
    TPirax link(9);
    ASSERT_TRUE(link.SendCommand("ma", false));

    std::atomic<int> good{0}, bad{0};
    double cpuMs = 0, wallMs = 0;
    std::thread reader([&] {
        timespec c0{}, c1{};
        const auto t0 = Clock::now();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
        while (MsSince(t0) < 3500) {
            int32_t code = 0;
            double value = 0;
            (link.ReadSample(0, code, value) ? good : bad)++;
        }
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
        wallMs = MsSince(t0);
        cpuMs = (c1.tv_sec - c0.tv_sec) * 1e3 + (c1.tv_nsec - c0.tv_nsec) / 1e6;
    });
    reader.join();
    EXPECT_TRUE(sim.Exited()) << "the simulator ends with the hang-up";
    EXPECT_GT(good.load(), 10) << "readings came before the hang-up";
    EXPECT_GE(bad.load(), 2) << "and none after it";
    EXPECT_LT(bad.load(), 20) << "each read after the hang-up sits out its time-out";
    EXPECT_LT(cpuMs, 0.25 * wallMs) << "cpu " << cpuMs << " ms of " << wallMs << " ms";
    EXPECT_FALSE(link.SendCR()) << "writes to a hung-up line fail";
}

// A driver started with its standard input closed gets descriptor 0 for its port: that is an
// open port like any other.
TEST_F(BoardTest, APortOpenedAsDescriptorZeroIsInitialisedAndGetsItsGoodbye) {
    BoardSim sim({"--rate", "50"});
    const int saved = fcntl(0, F_DUPFD_CLOEXEC, 3);
    ASSERT_GE(saved, 0);
    close(0);
    bool initFailed = true;
    intptr_t native = -1;
    {
        TPirax link(9);
        native = link.Handle.Native();
        initFailed = link.Initialise(1, false, kDefaultInit);
    }
    dup2(saved, 0);
    close(saved);
    EXPECT_EQ(native, 0);
    EXPECT_FALSE(initFailed);
    const std::string received = sim.Received();
    EXPECT_THAT(received, testing::StartsWith("  \rw d2 81\r")) << "woken, then the registers";
    EXPECT_THAT(received, testing::EndsWith("ma\r\r \r")) << "started, then the goodbye";
}

// fParity 0 is no parity checking: INPCK goes off whatever the port had; the read-back of the
// flag word shows what the line really has, also after a change behind the backend's back.
TEST_F(BoardTest, ParityCheckingFollowsTheFlagWordAndIsReadBack) {
    BoardSim sim;
    {
        const int s = open(sim.Slave().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(s, 0);
        termios tio{};
        tcgetattr(s, &tio);
        tio.c_iflag |= INPCK;
        ASSERT_EQ(tcsetattr(s, TCSANOW, &tio), 0);
        close(s);
    }
    namespace sf = platform::serial_flags;
    auto port = platform::NewSerialPort();
    ASSERT_TRUE(port->Open("COM9"));
    const int fd = int(port->NativeHandle());
    platform::SerialLine line;
    ASSERT_TRUE(port->GetLine(line));
    EXPECT_TRUE(line.Flags & sf::kParity) << "the port had parity checking on";
    struct Case {
        uint32_t flags;
        bool inpck, ixon, ixoff;
    };
    const Case cases[] = {
        {20625, false, false, false},
        {20625 | sf::kParity, true, false, false},
        {20625 | sf::kOutX | sf::kInX, false, true, true},
        {20625, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        line.BaudRate = 57600;
        line.ByteSize = 8;
        line.Flags = c.flags;
        ASSERT_TRUE(port->SetLine(line));
        termios tio{};
        ASSERT_EQ(tcgetattr(fd, &tio), 0);
        EXPECT_EQ((tio.c_iflag & INPCK) != 0, c.inpck);
        EXPECT_EQ((tio.c_iflag & IXON) != 0, c.ixon);
        EXPECT_EQ((tio.c_iflag & IXOFF) != 0, c.ixoff);
        platform::SerialLine back;
        ASSERT_TRUE(port->GetLine(back));
        EXPECT_EQ(back.Flags, c.flags);
        EXPECT_EQ(back.BaudRate, 57600u);
    }
    termios tio{};
    ASSERT_EQ(tcgetattr(fd, &tio), 0);
    tio.c_iflag |= INPCK;
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &tio), 0);
    ASSERT_TRUE(port->GetLine(line));
    EXPECT_EQ(line.Flags, 20625u | sf::kParity) << "read back from the line, not remembered";
    port->Close();

    // The link sets the flag word 20625 on a port that had parity checking on.
    {
        TPirax link(9);
        ASSERT_TRUE(link.Handle.IsOpen());
        termios after{};
        ASSERT_EQ(tcgetattr(int(link.Handle.Native()), &after), 0);
        EXPECT_FALSE(after.c_iflag & INPCK);
    }
}

// Boards that do not start where the sequence expects them: Initialise still writes every
// register and starts the stream afresh, and what the link then reads are conversions of the new
// set-up, in the order the board sent them after that start.
TEST_F(BoardTest, InitialiseBringsAnAwkwardBoardToACleanStart) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool deadDriverFirst;   // a driver that started the stream and died without its goodbye
        const char* firstOpen;  // how the board saw the link's open
    };
    const Case cases[] = {
        {"found streaming", {"--streaming-at-open"}, false, "OPEN streaming"},
        {"left streaming by a driver", {"--keep-streaming"}, true, "OPEN streaming"},
        {"long banner", {"--banner", "40"}, false, "OPEN"},
        {"late prompt", {"--late-prompt", "w d1 64:900"}, false, "OPEN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetLinkStateForTests();
        std::vector<std::string> options = {"--rate", "256", "--signal", "dc:12.5"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        BoardSim sim(options);
        if (c.deadDriverFirst) {
            auto port = platform::NewSerialPort();
            ASSERT_TRUE(port->Open("COM9"));
            size_t written = 0;
            ASSERT_TRUE(port->Write(reinterpret_cast<const uint8_t*>("ma"), 2, written));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            port->Close();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        std::vector<int32_t> codes;
        uint8_t image[6] = {};
        {
            TPirax link(9);
            sink.Clear();
            ASSERT_FALSE(link.Initialise(1, true, kDefaultInit));
            for (size_t i = 0; i < 6; ++i) image[i] = link.RegImage[i];
            for (int i = 0; i < 50; ++i) {
                int32_t code = 0;
                double value = 0;
                ASSERT_TRUE(link.ReadSample(0, code, value)) << i;
                EXPECT_NEAR(value, 12.5, 40.0 / 8388607) << "coded for range 1, external";
                codes.push_back(code);
            }
        }
        EXPECT_THAT(image, ElementsAre(96, 129, 137, 0, 0, 70));
        const std::string trace = sim.Trace();
        const size_t open = trace.rfind(" OPEN");
        ASSERT_NE(open, std::string::npos);
        EXPECT_EQ(trace.substr(open + 1, trace.find('\n', open) - open - 1), c.firstOpen);
        for (const char* reg : {"d2 81", "d1 60", "e6 46", "d4 89", "d1 64", "d1 65"})
            EXPECT_NE(trace.find(std::string("REG ") + reg, open), std::string::npos) << reg;
        const size_t start = trace.rfind("STREAM on");
        ASSERT_NE(start, std::string::npos);
        EXPECT_GT(start, trace.rfind("REG d1 60")) << "the stream started after the registers";
        std::vector<int32_t> sent;
        for (const testsupport::BoardLine& l : testsupport::SentLines(trace.substr(start)))
            sent.push_back(int32_t(l.code));
        const auto at = std::search(sent.begin(), sent.end(), codes.begin(), codes.end());
        EXPECT_NE(at, sent.end()) << "the readings are a run of the lines sent after the start";
        EXPECT_LT(at - sent.begin(), 40) << "and begin near it";
    }
}

TEST_F(BoardTest, AHangUpIsALostLineAndTheNextBoardOnThePathIsOpenedAgain) {
    char tmpl[] = "/tmp/pirax-replug-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string link = std::string(tmpl) + "/com";
    auto first = std::make_unique<BoardSim>(std::vector<std::string>{"--hangup-after", "1"}, link);
    TPirax port(9);
    ASSERT_NE(port.Handle, kInvalidHandle);
    EXPECT_FALSE(port.LineLost());
    // The write after the hang-up finds the line gone.
    ASSERT_TRUE(WaitFor([&] { return first->Exited(); }));
    EXPECT_FALSE(port.SendCR());
    EXPECT_TRUE(port.LineLost());
    port.ClosePort();
    EXPECT_FALSE(port.LineLost());

    // Nothing on the path: the try fails at once with nothing logged.
    sink.Clear();
    const auto t0 = Clock::now();
    EXPECT_FALSE(port.ReopenPort());
    EXPECT_LT(MsSince(t0), 500.0);
    EXPECT_EQ(port.PortError(), uint32_t(ENOENT));
    EXPECT_THAT(sink.Lines(), testing::IsEmpty());

    // Another board on the same path: opened, set up and initialised as the first one was.
    BoardSim second({"--rate", "50", "--signal", "dc:100", "--hangup-after", "6"}, link);
    ASSERT_TRUE(port.ReopenPort());
    EXPECT_THAT(sink.Lines(), testing::IsEmpty()) << "nothing before the board answered";
    // The board greets its opener with its version line.
    ASSERT_TRUE(WaitFor([&] { return port.BoardAnswered(); }));
    port.GreetReopened();
    EXPECT_THAT(sink.Lines(), ElementsAre("Inicjacja:COM9", "Wersja:BoardSim 1.0"));
    EXPECT_FALSE(port.Initialise(6, false, kDefaultInit));
    int32_t code = 0;
    double value = 0;
    ASSERT_TRUE(port.ReadSample(0, code, value));
    EXPECT_NEAR(value, 100.0, 0.001);
    EXPECT_FALSE(port.LineLost());
    // A read after its hang-up finds the line gone too.
    ASSERT_TRUE(WaitFor([&] { return second.Exited(); }));
    for (int i = 0; i < 200 && !port.LineLost(); ++i) port.ReadSample(0, code, value);
    EXPECT_TRUE(port.LineLost());
    port.ClosePort();
    std::error_code ec;
    fs::remove_all(tmpl, ec);
}

}  // namespace
