#pragma once
// Where the view window goes on Windows: beside the driver's window rather than over its menu.
#include <windows.h>

namespace winhost {

// Places a window of the size asked (at least the smallest size) in `work` beside `driver`:
// to its right, else to its left, else below or above it, shrunk to the room there; where no
// side has room, at the work area's top right corner.
RECT PlaceBeside(const RECT& driver, const RECT& work, SIZE wanted, SIZE smallest);

// The driver's window: the visible one of the process that started this one, else any driver's
// window shown; where none shows, the place the driver's window is designed to have.
RECT DriverWindowRect();

// The work area of the monitor that holds r.
RECT WorkAreaOf(const RECT& r);

}  // namespace winhost
