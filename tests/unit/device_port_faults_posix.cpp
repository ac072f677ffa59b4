// POSIX: a denied port's detail line names the group to join, the device's own; a port that
// another program holds is busy, in the system's words.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "device/PiraxIO.h"
#include "fakes/FakeSerialPort.h"
#include "fakes/LinkFixture.h"
#include "platform/SerialPort.h"

using fakes::FakeSerialPort;
using testing::ElementsAre;

namespace {

class PortFaultsPosix : public fakes::LinkFixture {
  protected:
    void TearDown() override {
        unsetenv("PIRAX_COM9");
        LinkFixture::TearDown();
    }
};

TEST_F(PortFaultsPosix, ADeniedPortNamesTheGroupToJoin) {
    // A device node's stand-in: the group decides, as for /dev/ttyUSB0 (dialout).
    char path[] = "/tmp/pirax_denied_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    const group* dialout = getgrnam("dialout");
    const std::string groupName = dialout ? "dialout" : "nogroup";
    const group* g = dialout ? dialout : getgrnam("nogroup");
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(chown(path, 0, g->gr_gid), 0);
    setenv("PIRAX_COM9", path, 1);
    FakeSerialPort f;
    f.SetOpenResult(false, EACCES);
    TPirax link(9, f.MakePort(), &f);
    unlink(path);
    EXPECT_THAT(sink.Lines(), ElementsAre("Inicjacja:COM9", "Blad inicjacji portu",
                                          "Port:COM9 " + std::string(path) +
                                              " - brak dostepu (Permission denied, blad 13); "
                                              "dolacz do grupy " +
                                              groupName));
    EXPECT_EQ(platform::SerialFaultOf(EACCES), platform::SerialFault::Denied);
    // A device of root's group, or none to look at: the usual group of serial ports.
    setenv("PIRAX_COM9", "/nonexistent/ttyUSB7", 1);
    EXPECT_EQ(platform::SerialAccessGroup("COM9"), "dialout");
}

TEST_F(PortFaultsPosix, APortAnotherProgramHoldsIsBusyAndAGoneOneAbsent) {
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    setenv("PIRAX_COM9", name, 1);
    auto holder = platform::NewSerialPort();
    ASSERT_TRUE(holder->Open("COM9"));
    auto port = platform::NewSerialPort();
    EXPECT_FALSE(port->Open("COM9"));
    EXPECT_EQ(port->LastFault(), platform::SerialFault::Busy);
    holder->Close();
    setenv("PIRAX_COM9", "/dev/pirax-no-such-tty", 1);
    EXPECT_FALSE(port->Open("COM9"));
    EXPECT_EQ(port->LastFault(), platform::SerialFault::Absent);
    EXPECT_EQ(platform::SerialErrorText(ENOENT), "No such file or directory");
    close(slave);
    close(master);
}

}  // namespace
