// The converter link on POSIX's own ports (device_board.cpp has the suite that both backends
// run): the line as termios shows it, a port that is descriptor 0, paths that are no serial
// device.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "device/PiraxIO.h"
#include "platform/SerialPort.h"
#include "support/BoardSim.h"
#include "support/BoardTest.h"

using testing::ElementsAre;
using testing::StartsWith;
using testsupport::BoardSim;

namespace {

namespace fs = std::filesystem;

const std::array<std::string, 8> kDefaultInit = {"",        "w d1 60", "",        "w d4 89",
                                                 "w d1 64", "w d1 65", "w d1 60", "ma"};

// The line as termios shows it once the link has opened it: 57600 baud, 8 data bits, raw, the
// receiver on, no flow control; the simulator removes its link when it ends.
TEST_F(BoardTest, TheLineIsSetAsTermiosShowsIt) {
    BoardSim sim({"--version", "TestBoard 2.5"});
    {
        TPirax link(9);
        ASSERT_NE(link.Handle, kInvalidHandle);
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
    EXPECT_EQ(sim.Stop(), 0);
    struct stat st {};
    EXPECT_NE(lstat(sim.Link().c_str(), &st), 0) << "the link is removed at exit";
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
            EXPECT_THAT(sink.Lines(), ElementsAre("Inicjacja:COM9", "Blad inicjacji portu",
                                                  StartsWith("Port:COM9 " + path + " - blad (")));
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

}  // namespace
