// Writes the programs' icon (Drawing.h) as a Windows .ico: at the sizes Windows asks for at 96 to
// 192 DPI and the 256 px one of Explorer's large views, each a 32-bit image with its alpha and
// its mask. Built and run by the Windows build; the Linux build writes the same picture as one
// PNG per size of the desktop's icon theme.
//   pirax-make-icon OUT.ico
//   pirax-make-icon --png SIZE OUT.png
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// ---- PNG: one size of the same drawing, for the desktop's icon theme ----

uint32_t Crc32(const std::string& data) {
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> t(256);
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void PutBe32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((v >> shift) & 0xFF));
}

void Chunk(std::string& out, const char* type, const std::string& data) {
    PutBe32(out, uint32_t(data.size()));
    const std::string typed = std::string(type) + data;
    out += typed;
    PutBe32(out, Crc32(typed));
}

// A zlib stream of stored (uncompressed) blocks: the package's compression does the rest.
std::string ZlibStored(const std::string& raw) {
    std::string out("\x78\x01", 2);
    size_t pos = 0;
    do {
        const size_t n = std::min<size_t>(65535, raw.size() - pos);
        out.push_back(pos + n == raw.size() ? 1 : 0);
        Put16(out, unsigned(n));
        Put16(out, unsigned(~n & 0xFFFF));
        out.append(raw, pos, n);
        pos += n;
    } while (pos < raw.size());
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    PutBe32(out, (b << 16) | a);
    return out;
}

// An 8-bit RGBA PNG of the icon at size x size.
std::string PngImage(int size) {
    const std::vector<uint8_t> px = icon::DrawIcon(size);
    std::string raw;
    for (int y = 0; y < size; ++y) {
        raw.push_back(0);  // no filter
        for (int x = 0; x < size; ++x) {
            const uint8_t* p = &px[(size_t(y) * size + x) * 4];
            raw += {char(p[2]), char(p[1]), char(p[0]), char(p[3])};
        }
    }
    std::string header;
    PutBe32(header, uint32_t(size));
    PutBe32(header, uint32_t(size));
    header += {char(8), char(6), char(0), char(0), char(0)};  // 8 bits, RGBA, no interlace
    std::string out("\x89PNG\r\n\x1a\n", 8);
    Chunk(out, "IHDR", header);
    Chunk(out, "IDAT", ZlibStored(raw));
    Chunk(out, "IEND", "");
    return out;
}

int WritePng(const std::string& sizeText, const char* path) {
    const int size = std::atoi(sizeText.c_str());
    if (size < 8 || size > 1024) {
        std::fprintf(stderr, "pirax-make-icon: --png takes a size of 8 to 1024 pixels\n");
        return 2;
    }
    std::ofstream file(path, std::ios::binary);
    file << PngImage(size);
    return file.good() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--png") return WritePng(argv[2], argv[3]);
    if (argc != 2) {
        std::fprintf(stderr, "usage: pirax-make-icon OUT.ico | --png SIZE OUT.png\n");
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
