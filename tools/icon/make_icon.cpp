// Draws the programs' icon and writes it as a Windows .ico: a dark blue tile with a trace of the
// signal on it (a wave that steps up), at the sizes Windows asks for at 96 to 192 DPI, each a
// 32-bit image with its alpha and its mask. Built and run by the Windows build; the Linux
// build draws the same picture as one PNG per size of the desktop's icon theme.
//   pirax-make-icon OUT.ico
//   pirax-make-icon --png SIZE OUT.png
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Rgba {
    double r, g, b, a;
};

// Coverage of the tile, a square with rounded corners filling the icon less a margin.
double InTile(double x, double y, double size) {
    const double margin = size / 16.0, radius = size / 5.0;
    const double lo = margin + radius, hi = size - margin - radius;
    const double dx = std::max({lo - x, 0.0, x - hi}), dy = std::max({lo - y, 0.0, y - hi});
    return std::hypot(dx, dy) <= radius ? 1.0 : 0.0;
}

// The trace: a damped wave on the left that steps up on the right, in tile coordinates 0..1.
double TraceY(double u) {
    if (u < 0.55) return 0.62 + 0.16 * std::sin(u * 2 * M_PI * 2.2) * (1.0 - u);
    const double t = std::min(1.0, (u - 0.55) / 0.08);
    return 0.62 - 0.34 * (t * t * (3 - 2 * t));
}

double DistanceToTrace(double x, double y, double size) {
    const double margin = size * 0.16, span = size - 2 * margin;
    double best = 1e9;
    double px = margin, py = margin + span * TraceY(0.0);
    for (int i = 1; i <= 200; ++i) {
        const double u = i / 200.0;
        const double qx = margin + span * u, qy = margin + span * TraceY(u);
        // Distance to the segment p-q.
        const double vx = qx - px, vy = qy - py, wx = x - px, wy = y - py;
        const double t = std::clamp((wx * vx + wy * vy) / (vx * vx + vy * vy), 0.0, 1.0);
        best = std::min(best, std::hypot(wx - t * vx, wy - t * vy));
        px = qx;
        py = qy;
    }
    return best;
}

Rgba Sample(double x, double y, double size) {
    if (InTile(x, y, size) == 0.0) return {0, 0, 0, 0};
    // Dark blue, lighter at the top; a faint axis; the trace in amber.
    const double shade = y / size;
    Rgba c{0.10 + 0.08 * (1 - shade), 0.25 + 0.12 * (1 - shade), 0.45 + 0.15 * (1 - shade), 1};
    const double axis = size * 0.78;
    if (size >= 24 && std::fabs(y - axis) < std::max(0.5, size / 64.0)) c = {0.45, 0.6, 0.8, 1};
    const double half = std::max(0.9, size / 18.0);
    if (DistanceToTrace(x, y, size) <= half) c = {1.0, 0.78, 0.18, 1};
    return c;
}

// One image, BGRA rows from the top, 4 x 4 samples a pixel.
std::vector<uint8_t> Draw(int size) {
    std::vector<uint8_t> px(size_t(size) * size * 4);
    constexpr int n = 4;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            Rgba sum{0, 0, 0, 0};
            for (int sy = 0; sy < n; ++sy) {
                for (int sx = 0; sx < n; ++sx) {
                    const Rgba s = Sample(x + (sx + 0.5) / n, y + (sy + 0.5) / n, size);
                    sum = {sum.r + s.r * s.a, sum.g + s.g * s.a, sum.b + s.b * s.a, sum.a + s.a};
                }
            }
            uint8_t* p = &px[(size_t(y) * size + x) * 4];
            const double a = sum.a / (n * n);
            auto channel = [&](double v) {
                return uint8_t(
                    std::lround(std::clamp(sum.a > 0 ? v / sum.a : 0.0, 0.0, 1.0) * 255));
            };
            p[0] = channel(sum.b);
            p[1] = channel(sum.g);
            p[2] = channel(sum.r);
            p[3] = uint8_t(std::lround(a * 255));
        }
    }
    return px;
}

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
    const std::vector<uint8_t> px = Draw(size);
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
    const std::vector<uint8_t> px = Draw(size);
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
    const int sizes[] = {16, 20, 24, 32, 40, 48, 64, 128};
    const int count = int(sizeof sizes / sizeof sizes[0]);
    std::vector<std::string> images;
    for (int s : sizes) images.push_back(IconImage(s));
    std::string out;
    Put16(out, 0);
    Put16(out, 1);  // an icon
    Put16(out, unsigned(count));
    uint32_t offset = 6 + 16 * uint32_t(count);
    for (int i = 0; i < count; ++i) {
        out.push_back(char(sizes[i]));
        out.push_back(char(sizes[i]));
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
