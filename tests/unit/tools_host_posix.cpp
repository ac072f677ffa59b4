// The local time in the host's first line, with its offset, in zones set through TZ (the C
// library's way on POSIX).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <string>

#include "host/Host.h"

namespace {

// The local time with its offset, in zones east and west of UTC.
TEST(ToolsHostCore, TheStartIsLocalTimeWithMillisecondsAndItsOffset) {
    const char* saved = std::getenv("TZ");
    const std::string old = saved ? saved : "";
    // 2026-12-22T08:30:00.123Z
    const auto t =
        std::chrono::system_clock::from_time_t(1797928200) + std::chrono::milliseconds(123);
    struct Case {
        const char* tz;
        const char* want;
    };
    for (const Case& c : {Case{"XYZ-1", "2026-12-22T09:30:00.123+01:00"},
                          Case{"XYZ+5:30", "2026-12-22T03:00:00.123-05:30"},
                          Case{"UTC0", "2026-12-22T08:30:00.123+00:00"}}) {
        setenv("TZ", c.tz, 1);
        tzset();
        EXPECT_EQ(host::IsoLocalTime(t), c.want) << c.tz;
    }
    if (saved)
        setenv("TZ", old.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

}  // namespace
