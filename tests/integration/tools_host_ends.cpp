// How pirax-host ends whatever ends it: a closed pipe, a full disk, a kill between takes, the
// driver gone in the middle, files it cannot write; and its command line as a user meets it
// (--help and --version after each command, a wrong option, plot of what is no recording). Each
// test has a block of its own, and this process is its driver.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "exchange/SMem.h"
#include "support/Child.h"
#include "support/Names.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::TestNames;

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A program with standard output into a file or a pipe and standard error into a file.
class Program {
  public:
    Program(const std::vector<std::string>& argv, const fs::path& dir, bool outToPipe = false)
        : outFile_(dir / "stdout.txt"), errFile_(dir / "stderr.txt") {
        int p[2] = {-1, -1};
        if (outToPipe && pipe(p) != 0) throw std::runtime_error("no pipe");
        pid_ = fork();
        if (pid_ == 0) {
            const int out =
                outToPipe ? p[1] : open(outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open(errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int in = open("/dev/null", O_RDONLY);
            dup2(out, 1);
            dup2(err, 2);
            dup2(in, 0);
            if (outToPipe) close(p[0]);
            std::vector<char*> a;
            for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
            a.push_back(nullptr);
            execve(a[0], a.data(), environ);
            _exit(127);
        }
        if (outToPipe) {
            close(p[1]);
            readFd_ = p[0];
        }
    }
    ~Program() {
        if (!done_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (readFd_ >= 0) close(readFd_);
    }
    pid_t Pid() const { return pid_; }
    // Reads the pipe until `lines` lines came; false on time-out.
    bool ReadLines(size_t lines, std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (size_t(std::count(piped_.begin(), piped_.end(), '\n')) < lines) {
            if (std::chrono::steady_clock::now() > end) return false;
            pollfd p{readFd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            char buf[256];
            const ssize_t n = read(readFd_, buf, sizeof buf);
            if (n <= 0) return false;
            piped_.append(buf, size_t(n));
        }
        return true;
    }
    void ClosePipe() {
        close(readFd_);
        readFd_ = -1;
    }
    bool Wait(std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!done_) {
            if (waitpid(pid_, &status_, WNOHANG) == pid_)
                done_ = true;
            else if (std::chrono::steady_clock::now() > end)
                return false;
            else
                std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    // The exit code; 128 + the signal for one that ended it.
    int Code() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_); }
    std::string Out() const { return testsupport::ReadFile(outFile_.string()); }
    std::string Err() const { return testsupport::ReadFile(errFile_.string()); }
    std::string Both() const { return "stdout:\n" + Out() + "stderr:\n" + Err(); }

  private:
    fs::path outFile_, errFile_;
    pid_t pid_ = -1;
    int readFd_ = -1;
    int status_ = 0;
    bool done_ = false;
    std::string piped_;
};

// The lines of a CSV file and whether it ends with a whole line.
struct CsvFile {
    std::vector<std::string> rows;  // the data rows
    bool endsWhole = true;
};
CsvFile ReadRows(const fs::path& path) {
    const std::string text = testsupport::ReadFile(path.string());
    CsvFile f;
    f.endsWhole = text.empty() || text.back() == '\n';
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#' && line.rfind("sample,", 0) != 0)
            f.rows.push_back(line);
    return f;
}
// sample,time,value,flag: four fields, the sample as counted.
bool WholeRow(const std::string& row, size_t sample) {
    return std::count(row.begin(), row.end(), ',') == 3 &&
           row.rfind(std::to_string(sample) + ",", 0) == 0 &&
           row.find(",", row.find(',') + 1) != std::string::npos && row.size() > 20;
}

class ToolsHostEnds : public ::testing::Test {
  protected:
    TestNames names;
    std::unique_ptr<TSharedMem> driver = std::make_unique<TSharedMem>(names.Names());
    fs::path dir = fs::path(::testing::TempDir()) / testsupport::UniqueName("tools_host_ends_");
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> put_{0};
    std::thread feeder_;

    ToolsHostEnds() { fs::create_directories(dir); }
    ~ToolsHostEnds() override {
        StopFeeding();
        fs::remove_all(dir);
    }
    std::vector<std::string> Argv(std::vector<std::string> args) {
        std::vector<std::string> argv{testsupport::ProgramPath("pirax-host"), "--names",
                                      names.Map(), names.Mutex()};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    // `perMs` values every millisecond while the mode byte says acquire.
    void Feed(int perMs) {
        feeder_ = std::thread([this, perMs] {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; !stop_; ++i) {
                std::this_thread::sleep_until(start + i * 1ms);
                if ((driver->GetMode(0) & 0x7F) != 2) continue;
                // A full ring drops the value and answers with its full count; the count read
                // after the put would race the host's take.
                for (int k = 0; k < perMs; ++k) {
                    const int32_t r = driver->PutSample(0, double(put_ % 1000) * 0.5);
                    if (r >= 0 && r < kRingSize) ++put_;
                }
            }
        });
    }
    void StopFeeding() {
        stop_ = true;
        if (feeder_.joinable()) feeder_.join();
    }
    bool WaitForRows(const fs::path& csv, size_t rows, std::chrono::milliseconds timeout) {
        return testsupport::WaitUntil([&] { return ReadRows(csv).rows.size() >= rows; }, timeout);
    }
};

// record --csv - | head -3: the reader goes, the recorder ends as on Ctrl-C with the stop.
TEST_F(ToolsHostEnds, APipeThatClosesEndsTheRecordingWithStopAndASummary) {
    Feed(1);
    Program host(Argv({"record", "--seconds", "60", "--csv", "-"}), dir, true);
    ASSERT_TRUE(host.ReadLines(5, 15s)) << host.Both();
    host.ClosePipe();
    ASSERT_TRUE(host.Wait(15s)) << "the recorder did not notice its reader was gone";
    EXPECT_EQ(host.Code(), 7) << host.Both();
    const std::string err = host.Err();
    EXPECT_TRUE(Has(err, "the output was closed (its reader ended)")) << err;
    EXPECT_TRUE(Has(err, " values in ")) << err;
    EXPECT_EQ(driver->GetMode(0), 1) << "the driver must stop acquiring for nobody";
}

// A driver that ends during a record with a time is not "time up".
TEST_F(ToolsHostEnds, ADriverGoneInTheMiddleIsAnExitOfItsOwn) {
    Feed(1);
    Program host(Argv({"record", "--seconds", "60", "--csv", (dir / "g.csv").string()}), dir);
    ASSERT_TRUE(WaitForRows(dir / "g.csv", 20, 15s)) << host.Both();
    StopFeeding();
    driver.reset();
    ASSERT_TRUE(host.Wait(15s)) << host.Both();
    EXPECT_EQ(host.Code(), 6) << host.Both();
    EXPECT_TRUE(Has(host.Out(), "ended with the driver (the driver's block went away)"))
        << host.Both();
    EXPECT_FALSE(Has(host.Out(), "time up")) << host.Both();
}

// Every take reaches the file: a kill after the values stopped loses none of them, and a kill
// while they flow leaves whole rows only.
TEST_F(ToolsHostEnds, AKillLosesAtMostTheTakeInHandAndNeverCutsARow) {
    Feed(2);
    const fs::path csv = dir / "k.csv";
    {
        Program host(Argv({"record", "--csv", csv.string()}), dir);
        ASSERT_TRUE(WaitForRows(csv, 2000, 20s)) << host.Both();
        StopFeeding();
        ASSERT_TRUE(testsupport::WaitUntil([&] { return driver->GetCount(0) == 0; }, 5s));
        const uint64_t put = put_;
        // Taken is written: well before the once-a-second flush of an older recorder.
        EXPECT_TRUE(WaitForRows(csv, put, 500ms)) << ReadRows(csv).rows.size() << " of " << put;
        kill(host.Pid(), SIGKILL);
        ASSERT_TRUE(host.Wait(5s));
        const CsvFile f = ReadRows(csv);
        EXPECT_EQ(f.rows.size(), put);
        EXPECT_TRUE(f.endsWhole);
    }
    stop_ = false;
    Feed(2);
    Program host(Argv({"record", "--csv", csv.string()}), dir);
    ASSERT_TRUE(WaitForRows(csv, 3000, 20s)) << host.Both();
    kill(host.Pid(), SIGKILL);
    ASSERT_TRUE(host.Wait(5s));
    const CsvFile f = ReadRows(csv);
    EXPECT_TRUE(f.endsWhole) << f.rows.back();
    for (size_t i = 0; i < f.rows.size(); ++i) ASSERT_TRUE(WholeRow(f.rows[i], i + 1)) << f.rows[i];
}

// A disk that fills up: a 64 KiB tmpfs of a mount namespace of the recorder's own.
TEST_F(ToolsHostEnds, AFullDiskStopsTheRecordingWithTheSystemsReason) {
    const fs::path mnt = dir / "small";
    fs::create_directories(mnt);
    const std::string mount = "mount -t tmpfs -o size=64k tmpfs '" + mnt.string() + "'";
    if (std::system(("unshare -m sh -c \"" + mount + "\" 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs in a private mount namespace (needs unshare -m and "
                        "the right to mount)";
    Feed(2);
    std::string command = mount + " && cd '" + mnt.string() + "' && ";
    for (const std::string& a : Argv({"record", "--seconds", "60", "--csv", "full.csv"}))
        command += "'" + a + "' ";
    command += "; rc=$?; cp full.csv '" + (dir / "copy.csv").string() + "'; exit $rc";
    Program host({"/usr/bin/unshare", "-m", "sh", "-c", command}, dir);
    ASSERT_TRUE(host.Wait(30s)) << "the recorder went on writing into a full disk";
    EXPECT_EQ(host.Code(), 5) << host.Both();
    const std::string out = host.Out();
    EXPECT_TRUE(Has(out, "stopped: cannot write full.csv: No space left on device")) << out;
    const CsvFile f = ReadRows(dir / "copy.csv");
    EXPECT_TRUE(Has(out, std::to_string(f.rows.size()) + " of the ")) << out << f.rows.size();
    EXPECT_GT(f.rows.size(), 1000u);
    EXPECT_TRUE(f.endsWhole) << "the file is cut back to its last whole row";
    EXPECT_TRUE(WholeRow(f.rows.back(), f.rows.size())) << f.rows.back();
    EXPECT_EQ(driver->GetMode(0), 1);
}

// A --plot or --csv the recorder cannot write is refused before it takes anything.
TEST_F(ToolsHostEnds, AFileThatCannotBeWrittenIsRefusedBeforeTheRecordingStarts) {
    fs::create_directories(dir / "folder.csv");
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {{"record", "--seconds", "5", "--plot", (dir / "no" / "p.png").string()},
         "cannot write " + (dir / "no" / "p.png").string() + ": No such file or directory"},
        {{"record", "--seconds", "5", "--csv", (dir / "folder.csv").string()},
         "cannot write " + (dir / "folder.csv").string() + ": Is a directory"},
    };
    for (int i = 0; i < 3; ++i) ASSERT_GE(driver->PutSample(0, i), 0);
    for (const Case& c : cases) {
        Program host(Argv(c.args), dir);
        ASSERT_TRUE(host.Wait(10s));
        EXPECT_EQ(host.Code(), 3) << host.Both();
        EXPECT_TRUE(Has(host.Err(), c.says)) << host.Both();
        EXPECT_EQ(driver->GetCount(0), 3) << "nothing was taken";
        EXPECT_EQ(driver->GetMode(0), 1) << "nothing was asked";
    }
}

// The command line as a program: answers on stdout with 0, errors in one line on stderr.
TEST_F(ToolsHostEnds, HelpVersionAndAWrongOptionAsAUserMeetsThem) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out, err;  // what each stream holds; "" for nothing at all
    };
    const std::string version = "pirax-host ";
    const Case cases[] = {
        {{"--version"}, 0, version, ""},
        {{"--help"}, 0, "Usage: pirax-host", ""},
        {{"info", "--version"}, 0, version, ""},
        {{"info", "--help"}, 0, "] info\n", ""},
        {{"record", "--help"}, 0, "] record [--seconds S]", ""},
        {{"record", "--seconds", "3", "--version"}, 0, version, ""},
        {{"mode", "--help"}, 0, "] mode stop|acquire|LETTER", ""},
        {{"mode", "--version"}, 0, version, ""},
        {{"view", "--help"}, 0, "] view [--seconds-shown S]", ""},
        {{"plot", "--help"}, 0, "] plot CSV PNG", ""},
        {{"plot", "--version"}, 0, version, ""},
        {{"record", "--frob"},
         1,
         "",
         "pirax-host: unknown option --frob (see pirax-host record --help)\n"},
        {{"info", "--seconds", "2"},
         1,
         "",
         "pirax-host: info does not take --seconds (see pirax-host info --help)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> argv{testsupport::ProgramPath("pirax-host")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Program p(argv, dir);
        ASSERT_TRUE(p.Wait(10s));
        EXPECT_EQ(p.Code(), c.code) << p.Both();
        if (c.out.empty())
            EXPECT_EQ(p.Out(), "");
        else
            EXPECT_TRUE(Has(p.Out(), c.out)) << p.Both();
        if (c.err.empty())
            EXPECT_EQ(p.Err(), "");
        else
            EXPECT_EQ(p.Err(), c.err);
    }
}

// plot of what is no recording, and of one that was cut short.
TEST_F(ToolsHostEnds, PlotRefusesWhatIsNoRecordingAndKeepsACutOne) {
    fs::create_directories(dir / "d.csv");
    std::ofstream(dir / "empty.csv").close();
    std::ofstream(dir / "cut.csv") << "# pirax-host\nsample,time_s,value_mV,flag\n1,0.1,1.0,\n"
                                   << "2,0.2,2.0,\n3,0.3,1.5,\n4,0.4,1";
    struct Case {
        std::string csv;
        int code;
        std::string err;
    };
    const Case cases[] = {
        {"d.csv", 3, "pirax-host: cannot read " + (dir / "d.csv").string() + ": Is a directory\n"},
        {"empty.csv", 3,
         "pirax-host: " + (dir / "empty.csv").string() + ": an empty file, no recording\n"},
        {"missing.csv", 3,
         "pirax-host: cannot read " + (dir / "missing.csv").string() +
             ": No such file or directory\n"},
        {"cut.csv", 0,
         "pirax-host: warning: " + (dir / "cut.csv").string() +
             ":6: the last line has no line end (cut short?) and is left out: 4,0.4,1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.csv);
        const fs::path png = dir / (c.csv + ".png");
        Program p(
            {testsupport::ProgramPath("pirax-host"), "plot", (dir / c.csv).string(), png.string()},
            dir);
        ASSERT_TRUE(p.Wait(20s));
        EXPECT_EQ(p.Code(), c.code) << p.Both();
        EXPECT_EQ(p.Err(), c.err);
        EXPECT_EQ(fs::exists(png), c.code == 0);
        if (c.code == 0) {
            EXPECT_TRUE(Has(p.Out(), "(3 values)")) << p.Out();
        }
    }
}

}  // namespace
