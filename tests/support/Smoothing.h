#pragma once
// An independent reference for the driver's smoothing, written the plain way (sort a copy).
#include <algorithm>
#include <deque>
#include <vector>

namespace testsupport {

// Median of the last m, then mean of the last n medians; the first value fills each window.
inline std::vector<double> Smoothed(const std::vector<double>& raw, size_t m, size_t n) {
    std::deque<double> a, b;
    std::vector<double> out;
    for (double v : raw) {
        if (a.empty()) a.assign(m, v);
        a.pop_front();
        a.push_back(v);
        std::vector<double> s(a.begin(), a.end());
        std::sort(s.begin(), s.end());
        const double med = s[m / 2];
        if (b.empty()) b.assign(n, med);
        b.pop_front();
        b.push_back(med);
        double sum = 0.0;
        for (double x : b) sum += x;
        out.push_back(sum / double(n));
    }
    return out;
}

}  // namespace testsupport
