// A host in another language, written from docs/exchange.md alone, joins the block, locks it,
// reads the header, asks for acquisition and takes every value.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "exchange/SMem.h"
#include "support/Child.h"
#include "support/Names.h"
#include "support/Squatter.h"

using testsupport::TestNames;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A refusal and an absent driver both exit with 2, so only the printed line tells them apart. In
// join, F_GETLK never reports the caller's own lock: once the script has its read lock, a read
// lock still reported belongs to another process, which is why it asks again before mapping. A
// write lock held by another process means the object is still being set up or claimed, so it is
// retried after 1 ms, for at most 2000 rounds. The returned descriptors stay open because closing
// one would drop this process's lock on that file.
constexpr const char* kHost = R"py(
import ctypes, errno, fcntl, mmap, os, struct, sys, time
MAP, MTX = sys.argv[1], sys.argv[2]
libc = ctypes.CDLL(None, use_errno=True)

class timespec(ctypes.Structure):
    _fields_ = [("tv_sec", ctypes.c_long), ("tv_nsec", ctypes.c_long)]

def lock(fd, cmd, kind):
    # struct flock on Linux x86-64: l_type, l_whence, l_start, l_len, l_pid
    fl = struct.pack("hhqqi4x", kind, os.SEEK_SET, 0, 0, 0)
    return struct.unpack("hhqqi4x", fcntl.fcntl(fd, cmd, fl))[0]

def held(fd):  # another process's lock on all of it: F_UNLCK, F_RDLCK or F_WRLCK
    return lock(fd, fcntl.F_GETLK, fcntl.F_WRLCK)

def refuse():
    print("not this user's own block: refused")
    sys.exit(2)

def join(name, size):
    try:
        fd = os.open("/dev/shm/" + name, os.O_RDWR)
    except PermissionError:
        refuse()
    st = os.fstat(fd)  # this user's own: owner, nobody else may open it, its size (0: being sized)
    if st.st_uid != os.geteuid() or st.st_mode & 0o077 or st.st_size not in (0, size):
        os.close(fd)
        refuse()
    for _ in range(2000):
        h = held(fd)
        if h == fcntl.F_UNLCK:
            break
        if h == fcntl.F_RDLCK:
            try:
                lock(fd, fcntl.F_SETLK, fcntl.F_RDLCK)
            except OSError as e:
                if e.errno not in (errno.EAGAIN, errno.EACCES):
                    raise
                continue
            if held(fd) == fcntl.F_RDLCK and os.fstat(fd).st_size == size:
                return fd, mmap.mmap(fd, size)
            break
        time.sleep(0.001)
    os.close(fd)
    print("driver not running")
    sys.exit(2)

bfd, block = join(MAP, 16472)
mfd, mtx = join(MTX, 64)
mutex = ctypes.c_void_p(ctypes.addressof(ctypes.c_char.from_buffer(mtx)))

def locked(work):
    t = time.clock_gettime(time.CLOCK_MONOTONIC) + 0.150
    rc = libc.pthread_mutex_clocklock(mutex, time.CLOCK_MONOTONIC,
                                      ctypes.byref(timespec(int(t), int((t % 1) * 1e9))))
    if rc == errno.EOWNERDEAD:
        libc.pthread_mutex_consistent(mutex)
        libc.pthread_mutex_unlock(mutex)
        return "abandoned"
    if rc != 0:
        return "failed"
    try:
        return work()
    finally:
        libc.pthread_mutex_unlock(mutex)

def header():
    sig = block[0:32].split(b"\0")[0].decode()
    version, attach = struct.unpack_from("<ii", block, 32)
    inputs = struct.unpack_from("<i", block, 16464)[0]
    return "%s|%d|%d|%d|%d|%d" % (sig, version, attach, block[40], block[41], inputs)

def take():
    w, r, c = struct.unpack_from("<iii", block, 48)
    if c <= 0:
        return None
    v = struct.unpack_from("<d", block, 64 + 8 * r)[0]
    struct.pack_into("<ii", block, 52, (r + 1) % 1024, c - 1)
    return v

def acquire():
    block[40] = 2

print("header " + locked(header))
locked(acquire)
values = []
while True:
    v = locked(take)
    if v is None:
        break
    values.append(repr(v))
print("values " + " ".join(values))
)py";

class ExchangeForeignHost : public ::testing::Test {
  protected:
    TestNames names;
    // The process id keeps test processes running side by side off each other's files; tests
    // within one process reuse the same two paths in turn.
    fs::path script =
        fs::path(::testing::TempDir()) / ("exchange_host_" + std::to_string(getpid()) + ".py");
    fs::path out =
        fs::path(::testing::TempDir()) / ("exchange_host_" + std::to_string(getpid()) + ".txt");
    void SetUp() override {
        // A skip here returns before the script is written, and the test body is not run.
        if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
        // The temporary stream closes at the end of this statement, so the whole script is on disk
        // before Run starts Python.
        std::ofstream(script) << kHost;
    }
    // Also runs after a skip, when neither file may exist; removing a missing file is no error.
    ~ExchangeForeignHost() override {
        fs::remove(script);
        fs::remove(out);
    }
    // The script takes the map name as its first argument and the mutex name as its second. May be
    // called repeatedly in one test, as the refusal test does.
    std::pair<int, std::string> Run() {
        testsupport::Child py({"/usr/bin/python3", script.string(), names.Map(), names.Mutex()}, {},
                              "", out.string());
        // EXPECT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(py.WaitExit(30s));
        return {py.ExitCode(), py.Output()};
    }
};

TEST_F(ExchangeForeignHost, JoinsLocksReadsTheHeaderAndTakesEveryValue) {
    TSharedMem driver(names.Names());
    driver.SetInputs(255);
    // Start near the end of the ring, so that the take wraps around.
    driver.Block->Channel[0].WriteIdx = driver.Block->Channel[0].ReadIdx = 1022;
    // The four values land in slots 1022, 1023, 0 and 1.
    for (double v : {-1.5, 0.25, 1234.5678, 3.0}) ASSERT_GE(driver.PutSample(0, v), 0);
    auto [code, output] = Run();
    ASSERT_EQ(code, 0) << output;
    // After the signature come version, attach count, the two mode bytes and inputs. The first
    // mode is still 1, since the header is printed before the script writes 2.
    EXPECT_EQ(output,
              "header " + names.Signature() + "|99|1|1|1|255\nvalues -1.5 0.25 1234.5678 3.0\n");
    EXPECT_EQ(driver.GetMode(0), 2);
    EXPECT_EQ(driver.GetCount(0), 0);
    // Four takes from 1022: (1022 + 4) % 1024 = 2.
    EXPECT_EQ(driver.Block->Channel[0].ReadIdx, 2);
    // The script reads the attach count but never raises it.
    EXPECT_EQ(driver.GetInfo(1), 1);
}

TEST_F(ExchangeForeignHost, RefusesABlockThatIsNotThisUsersOwn) {
    std::vector<testsupport::SquatSpec> squats(1);
    // 0660 & 077 leaves 060, which is not zero, so the script refuses although owner and size may
    // match.
    squats[0].mode = 0660;  // this user's, but open to its group
    // Only root can give an object to another user, so the foreign-owner case is added only then.
    if (testsupport::IsRoot()) {
        squats.emplace_back();
        squats[1].uid = testsupport::kOtherUid;
        squats[1].mode = 0666;
    }
    for (const testsupport::SquatSpec& squat : squats) {
        SCOPED_TRACE("uid " + std::to_string(squat.uid) + " mode " + std::to_string(squat.mode));
        testsupport::Squatter squatter(names.Map(), names.Mutex(), squat);
        ASSERT_TRUE(squatter.Ready());
        auto [code, output] = Run();
        EXPECT_EQ(code, 2) << output;
        EXPECT_EQ(output, "not this user's own block: refused\n");
        // The script refuses before it locks or maps anything.
        EXPECT_EQ(squatter.Finish(), "untouched");
        // Each round squats on the same names, so they must be free again before the next.
        platform::UnlinkNamedObject(names.Map());
        platform::UnlinkNamedObject(names.Mutex());
    }
}

TEST_F(ExchangeForeignHost, SeesThatNoDriverHoldsALeftOverBlock) {
    { TSharedMem driver(names.Names()); }
    // The name can still be opened, but with no lock on it the script gives up in its first round
    // instead of waiting.
    auto [code, output] = Run();
    EXPECT_EQ(code, 2) << output;
    EXPECT_EQ(output, "driver not running\n");
}

}  // namespace
