#include "acquisition/Filtry.h"

#include <algorithm>
#include <utility>

namespace {
// A window of 0 would divide by zero and index nothing; it never comes from the settings.
int32_t WindowSize(uint16_t size) {
    return size == 0 ? 1 : size;
}
}  // namespace

TMediana::TMediana(uint16_t size)
    : n_(WindowSize(size)), window_(size_t(n_), 0.0), sorted_(size_t(n_), 0.0) {}

void TMediana::AddValue(double v) {
    if (first_) {
        // The first value stands for the whole window until it has been overwritten.
        std::fill(window_.begin(), window_.end(), v);
        std::fill(sorted_.begin(), sorted_.end(), v);
        first_ = false;
        return;
    }
    window_[size_t(next_)] = v;
    next_ = (next_ + 1) % n_;
    SortCopy();
}

void TMediana::SortCopy() {
    std::copy(window_.begin(), window_.end(), sorted_.begin());
    // Exactly N passes of neighbour swaps: a comparison with a NaN is false and swaps nothing,
    // so the result stays defined whatever the values are.
    for (int32_t pass = 0; pass < n_; ++pass)
        for (int32_t j = 0; j + 1 < n_; ++j)
            if (sorted_[size_t(j)] > sorted_[size_t(j + 1)])
                std::swap(sorted_[size_t(j)], sorted_[size_t(j + 1)]);
}

double TMediana::GetValue() const {
    return sorted_[size_t(n_ / 2)];
}

TSrednia::TSrednia(uint16_t size) : n_(WindowSize(size)), window_(size_t(n_), 0.0) {}

void TSrednia::AddValue(double v) {
    if (first_) {
        std::fill(window_.begin(), window_.end(), v);
        next_ = 0;
        first_ = false;
        return;
    }
    window_[size_t(next_)] = v;
    next_ = (next_ + 1) % n_;
}

double TSrednia::GetValue() const {
    double sum = 0.0;
    for (double x : window_) sum += x;
    return sum / n_;
}
