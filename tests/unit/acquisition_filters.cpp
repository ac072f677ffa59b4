// The running median and the moving mean: worked examples, overwriting order, the sum in index
// order, NaN handling, and the median against a plain sort of the last N values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <ostream>
#include <random>
#include <vector>

#include "acquisition/Filtry.h"

namespace {

struct FilterCase {
    const char* name;
    uint16_t n;
    std::vector<double> values;
    double median;
    double mean;
};

void PrintTo(const FilterCase& c, std::ostream* os) {
    *os << c.name;
}

class FilterExamples : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterExamples, MedianAndMeanAfterTheValues) {
    const FilterCase& c = GetParam();
    TMediana median(c.n);
    TSrednia mean(c.n);
    for (double v : c.values) {
        median.AddValue(v);
        mean.AddValue(v);
    }
    EXPECT_DOUBLE_EQ(median.GetValue(), c.median);
    EXPECT_DOUBLE_EQ(mean.GetValue(), c.mean);
}

INSTANTIATE_TEST_SUITE_P(
    Worked, FilterExamples,
    ::testing::Values(FilterCase{"N1_LastValue", 1, {3.0, 8.0, -2.0}, -2.0, -2.0},
                      // The first value counts N times until it is overwritten.
                      FilterCase{"N5_10_20", 5, {10.0, 20.0}, 10.0, 12.0},
                      // Even N: the upper of the two middle values.
                      FilterCase{"N4_UpperMiddle", 4, {9.0, 4.0, 3.0, 2.0, 1.0}, 3.0, 2.5},
                      FilterCase{"N3_7_1_9", 3, {7.0, 1.0, 9.0}, 7.0, 17.0 / 3.0},
                      // 7 fills, 1 -> slot 0, 9 -> slot 1, 4 -> slot 2, 2 -> slot 0 again: 2, 9, 4.
                      FilterCase{"N3_OverwritesSlot0Again", 3, {7.0, 1.0, 9.0, 4.0, 2.0}, 4.0, 5.0},
                      FilterCase{"N32_SingleValue", 32, {-1.5}, -1.5, -1.5},
                      FilterCase{"N2_Upper", 2, {1.0, 5.0}, 5.0, 3.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Filters, FirstValueIsTheOutputForEverySize) {
    for (uint16_t n = 1; n <= 32; ++n) {
        TMediana median(n);
        TSrednia mean(n);
        median.AddValue(10.0);
        mean.AddValue(10.0);
        EXPECT_EQ(median.GetValue(), 10.0) << "N=" << n;
        EXPECT_EQ(mean.GetValue(), 10.0) << "N=" << n;
    }
}

TEST(Filters, MeanSumsInIndexOrderNotArrivalOrder) {
    // Window after the values: slot 0 = 1e16, slot 1 = -1e16, slot 2 = 1 (from the first value).
    // In index order the 1 survives; in arrival order (slot 2 first) it would be absorbed.
    TSrednia mean(3);
    mean.AddValue(1.0);
    mean.AddValue(1e16);
    mean.AddValue(-1e16);
    EXPECT_EQ(mean.GetValue(), 1.0 / 3.0);
}

TEST(Filters, MedianComparisonsWithNaNSwapNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    {
        // Window NaN, 1, 5: no neighbour pair compares greater, so nothing moves.
        TMediana median(3);
        median.AddValue(5.0);
        median.AddValue(nan);
        median.AddValue(1.0);
        EXPECT_EQ(median.GetValue(), 1.0);
    }
    {
        // Window 3, NaN, 1 stays as it is: the middle slot is the NaN.
        TMediana median(3);
        median.AddValue(1.0);
        median.AddValue(3.0);
        median.AddValue(nan);
        EXPECT_TRUE(std::isnan(median.GetValue()));
    }
}

TEST(Filters, MedianMatchesSortedLastNValues) {
    std::mt19937 rng(12345);
    std::uniform_real_distribution<double> dist(-1000.0, 1000.0);
    for (uint16_t n : {1, 2, 3, 4, 5, 7, 16, 31, 32}) {
        TMediana median(n);
        TSrednia mean(n);
        std::deque<double> last;
        const double first = dist(rng);
        median.AddValue(first);
        mean.AddValue(first);
        last.assign(n, first);
        for (int i = 0; i < 300; ++i) {
            const double v = std::round(dist(rng));  // repeats make ties
            median.AddValue(v);
            mean.AddValue(v);
            last.pop_front();
            last.push_back(v);
            std::vector<double> sorted(last.begin(), last.end());
            std::sort(sorted.begin(), sorted.end());
            ASSERT_EQ(median.GetValue(), sorted[n / 2]) << "N=" << n << " value " << i;
            double sum = 0.0;
            for (double x : sorted) sum += x;
            ASSERT_NEAR(mean.GetValue(), sum / n, 1e-9) << "N=" << n << " value " << i;
        }
    }
}

TEST(Filters, SizeZeroActsAsOne) {
    TMediana median(0);
    TSrednia mean(0);
    for (double v : {4.0, 6.0, -3.0}) {
        median.AddValue(v);
        mean.AddValue(v);
        EXPECT_EQ(median.GetValue(), v);
        EXPECT_EQ(mean.GetValue(), v);
    }
}

}  // namespace
