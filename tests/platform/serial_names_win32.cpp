// Which device a COM name opens on Windows: the name itself, for COM1..COM9 only.
#include <gtest/gtest.h>

#include "platform/SerialPort.h"

TEST(SerialDeviceNames, WindowsOpensTheNameItself) {
    for (const char* name : {"COM1", "COM3", "COM9"})
        EXPECT_EQ(platform::SerialDevicePath(name), name);
    for (const char* name : {"COM:", "COM0", "COM10", "LPT1", "com9"})
        EXPECT_EQ(platform::SerialDevicePath(name), "") << name;
}
