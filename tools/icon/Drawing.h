#pragma once
// The programs' icon as a picture: a dark blue tile with a trace of the signal on it (a wave that
// steps up). The one drawing of every file made of it: the Windows .ico (make_icon.cpp) and
// whatever other format a package wants at any size.
#include <cstdint>
#include <vector>

namespace icon {

// One square image of `size` pixels: BGRA, 8 bits each, rows from the top, alpha not
// premultiplied.
std::vector<uint8_t> DrawIcon(int size);

}  // namespace icon
