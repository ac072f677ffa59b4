#include "tools/icon/Drawing.h"

#include <algorithm>
#include <cmath>

namespace icon {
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

}  // namespace

// 4 x 4 samples a pixel.
std::vector<uint8_t> DrawIcon(int size) {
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

}  // namespace icon
