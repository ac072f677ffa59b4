// Where the Windows view window goes: beside the driver's window, never over it while the work
// area has room beside it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "host/win32/Place.h"

namespace {

// Feeds a table of driver windows and work areas to PlaceBeside and compares each resulting
// rectangle with the expected one. Text turns a rectangle into a string, so that one comparison
// covers all four edges and a failure prints them. Each result is also tested for overlap with the
// driver's window, except where no free place exists.
std::string Text(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " - " + std::to_string(r.right) +
           "," + std::to_string(r.bottom);
}

TEST(ToolsPlaceWin32, TheViewGoesBesideTheDriversWindow) {
    const SIZE wanted{900, 480}, smallest{480, 300};
    struct Case {
        const char* what;
        RECT driver, work, expected;
    };
    // The expected places keep a gap of 8: in the first case left is 529 + 8 = 537, and the wanted
    // width of 900 is cut to 1280 - 537 = 743, still above the smallest 480. In "below" the right
    // side offers only 263, so the view goes under the window at 608 with 416 of its 480 height.
    const Case cases[] = {
        // The driver's design place (client 397 x 534 with its frame) on 1280 x 1024.
        {"to the right", {124, 134, 529, 700}, {0, 0, 1280, 1024}, {537, 134, 1280, 614}},
        {"to the right, narrowed", {124, 134, 529, 700}, {0, 0, 1100, 1024}, {537, 134, 1100, 614}},
        {"to the right of the narrow window",
         {124, 134, 337, 700},
         {0, 0, 1280, 1024},
         {345, 134, 1245, 614}},
        {"to the left", {700, 134, 1105, 700}, {0, 0, 1280, 1024}, {0, 134, 692, 614}},
        {"below", {124, 134, 529, 600}, {0, 0, 800, 1024}, {0, 608, 800, 1024}},
        {"above", {124, 500, 529, 1000}, {0, 0, 800, 1024}, {0, 12, 800, 492}},
        {"kept inside the work area",
         {124, 900, 529, 1020},
         {0, 0, 1600, 1000},
         {537, 520, 1437, 1000}},
        {"a second monitor's work area",
         {1400, 100, 1805, 666},
         {1280, 0, 2560, 1024},
         {1813, 100, 2560, 580}},
        {"no room anywhere: the top right corner",
         {0, 0, 800, 600},
         {0, 0, 800, 600},
         {0, 0, 800, 480}},
    };
    for (const Case& c : cases) {
        const RECT got = winhost::PlaceBeside(c.driver, c.work, wanted, smallest);
        EXPECT_EQ(Text(got), Text(c.expected)) << c.what;
        RECT overlap{};
        if (std::string(c.what).rfind("no room", 0) != 0) {
            EXPECT_FALSE(IntersectRect(&overlap, &got, &c.driver)) << c.what;
        }
    }
}

}  // namespace
