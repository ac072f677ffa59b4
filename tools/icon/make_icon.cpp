// Writes the programs' icon (Drawing.h) as a Windows .ico: at the sizes Windows asks for at 96 to
// 192 DPI and the 256 px one of Explorer's large views, each a 32-bit image with its alpha and
// its mask. Built and run by the Windows build.
//   pirax-make-icon OUT.ico
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tools/icon/Drawing.h"

namespace {

void Put16(std::string& out, unsigned v) {
    out.push_back(char(v & 0xFF));
    out.push_back(char((v >> 8) & 0xFF));
}
void Put32(std::string& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// A BITMAPINFOHEADER (twice the height: image and mask), the image bottom-up, the mask.
std::string IconImage(int size) {
    const std::vector<uint8_t> px = icon::DrawIcon(size);
    const size_t maskRow = size_t((size + 31) / 32) * 4;
    std::string out;
    Put32(out, 40);
    Put32(out, uint32_t(size));
    Put32(out, uint32_t(size * 2));
    Put16(out, 1);
    Put16(out, 32);
    Put32(out, 0);
    Put32(out, uint32_t(size_t(size) * size * 4 + maskRow * size));
    for (int i = 0; i < 4; ++i) Put32(out, 0);
    for (int y = size - 1; y >= 0; --y)
        out.append(reinterpret_cast<const char*>(&px[size_t(y) * size * 4]), size_t(size) * 4);
    for (int y = size - 1; y >= 0; --y) {
        std::string row(maskRow, '\0');
        for (int x = 0; x < size; ++x)
            if (px[(size_t(y) * size + x) * 4 + 3] == 0)
                row[size_t(x / 8)] |= char(0x80 >> (x % 8));
        out += row;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pirax-make-icon OUT.ico\n");
        return 2;
    }
    const int sizes[] = {16, 20, 24, 32, 40, 48, 64, 128, 256};
    const int count = int(sizeof sizes / sizeof sizes[0]);
    std::vector<std::string> images;
    for (int s : sizes) images.push_back(IconImage(s));
    std::string out;
    Put16(out, 0);
    Put16(out, 1);  // an icon
    Put16(out, unsigned(count));
    uint32_t offset = 6 + 16 * uint32_t(count);
    for (int i = 0; i < count; ++i) {
        // The directory's byte for 256 is 0.
        out.push_back(char(sizes[i] & 0xFF));
        out.push_back(char(sizes[i] & 0xFF));
        out.push_back(0);  // no palette
        out.push_back(0);
        Put16(out, 1);   // planes
        Put16(out, 32);  // bits a pixel
        Put32(out, uint32_t(images[size_t(i)].size()));
        Put32(out, offset);
        offset += uint32_t(images[size_t(i)].size());
    }
    for (const std::string& image : images) out += image;
    std::ofstream file(argv[1], std::ios::binary);
    file << out;
    return file.good() ? 0 : 1;
}
