#include <gtest/gtest.h>

#include "installation/ProgressScale.h"

using namespace bvd;

TEST(ProgressScale, MaximumIsTheTotalUpToThe32BitLimit) {
    EXPECT_EQ(ProgressMaximum(0), 0);
    EXPECT_EQ(ProgressMaximum(1), 1);
    EXPECT_EQ(ProgressMaximum(2147483647LL), 2147483647);
    EXPECT_EQ(ProgressMaximum(2147483648LL), 2147483647);
    EXPECT_EQ(ProgressMaximum(5000000000LL), 2147483647);
}

TEST(ProgressScale, PositionRules) {
    struct Case {
        int64_t total, value;
        int32_t expected;
    };
    const int64_t big = 4294967294LL;  // twice the limit: every position is value / 2
    const Case cases[] = {
        {0, 0, 0},                          // empty file: unscaled, no division
        {100, 37, 37},                      // fits: the value itself
        {2147483647LL, 2147483647LL, 2147483647},
        {big, big, 2147483647},             // reached the total: the maximum
        {big, 0, 0},
        {big, 2, 1},                        // exact halves of the scaled value
        {big, 3, 2},                        // 1.5 -> 2 (to even)
        {big, 5, 2},                        // 2.5 -> 2 (to even)
        {big, 7, 4},                        // 3.5 -> 4
        {big, big - 1, 2147483646},         // 2147483646.5 -> 2147483646 (to even)
        {big, big - 3, 2147483646},         // 2147483645.5 -> 2147483646
        {3000000000LL, 1500000000LL, 1073741824},  // 1073741823.5 -> 1073741824
        {9000000000000000000LL, 4500000000000000000LL, 1073741824},  // no 64-bit overflow
    };
    for (const auto& c : cases) {
        int32_t max = ProgressMaximum(c.total);
        EXPECT_EQ(ProgressPosition(max, c.total, c.value), c.expected) << c.total << " / " << c.value;
    }
}

TEST(ProgressScale, ScaledPositionGrowsInProportionAndEndsFull) {
    const int64_t total = 2147483648LL + 1000;  // just above the limit
    const int32_t max = ProgressMaximum(total);
    int32_t last = -1;
    for (int64_t v = 0; v <= total; v += total / 97) {
        int32_t p = ProgressPosition(max, total, v);
        EXPECT_GE(p, last);
        EXPECT_LE(p, max);
        last = p;
    }
    EXPECT_EQ(ProgressPosition(max, total, total), max);
    EXPECT_EQ(ProgressPosition(max, total, total / 2), 1073741824);  // 1073741823.5 to even
}
