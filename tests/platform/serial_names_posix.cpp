// Which device a COM name opens on POSIX: $PIRAX_COMn, else the n-th serial device.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/SerialPort.h"

TEST(SerialDeviceNames, PosixMapsComNamesToDevices) {
    unsetenv("PIRAX_COM3");
    EXPECT_EQ(platform::SerialDevicePath("COM1"), "/dev/ttyS0");
    EXPECT_EQ(platform::SerialDevicePath("COM3"), "/dev/ttyS2");
    setenv("PIRAX_COM3", "/tmp/board", 1);
    EXPECT_EQ(platform::SerialDevicePath("COM3"), "/tmp/board");
    unsetenv("PIRAX_COM3");
}
