#pragma once
// PNG files from pixels drawn with GDI, encoded by the Windows Imaging Component.
#include <cstdint>
#include <string>

namespace winhost {

// Writes width x height pixels, rows top first, each a 32-bit word 0x00RRGGBB (a 32-bit DIB's
// layout), into a PNG file of 8-bit RGB. False with a reason on error.
bool WritePng(const std::string& path, int width, int height, const uint32_t* pixels,
              std::string& error);

}  // namespace winhost
