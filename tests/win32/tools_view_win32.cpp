// What only the Win32 view window does: it stands beside the driver's window. The cases both
// windows share are in gui/tools_view.cpp.
#include <gtest/gtest.h>
#include <windows.h>

#include "gui/ViewDriver.h"
#include "support/DriverWindow.h"

namespace {

class ToolsViewWin32 : public viewtest::ViewTest {};

// Beside the driver's window, found by its class, not over it.
TEST_F(ToolsViewWin32, ItIsPlacedBesideTheDriversWindow) {
    for (int left : {124, 700}) {
        SCOPED_TRACE(left);
        testsupport::DriverWindow pirax(left);
        Start();
        const viewtest::Rect f = view->Frame();
        const RECT shown{f.Left, f.Top, f.Right, f.Bottom};
        const RECT drv = pirax.Rect();
        RECT overlap{};
        EXPECT_FALSE(IntersectRect(&overlap, &shown, &drv))
            << f.Left << "," << f.Top << " - " << f.Right << "," << f.Bottom;
        if (left == 124) {
            EXPECT_GE(shown.left, drv.right);
        } else {
            EXPECT_LE(shown.right, drv.left);
        }
        EXPECT_EQ(shown.top, drv.top);
        view->Reset();
    }
}

}  // namespace
