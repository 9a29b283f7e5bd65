#pragma once
// The progress bars have a 32-bit range while archive sizes are 64-bit. A bar keeps the full
// total next to its maximum and maps positions onto the maximum with these rules.
#include <cstdint>

namespace bvd {

constexpr int64_t kProgressBarLimit = 2147483647;

// The bar's maximum for a total: the total itself when it fits, else the 32-bit limit.
int32_t ProgressMaximum(int64_t total);
// The bar's position for a value of `total`, given the bar's current maximum:
// unscaled when the total fitted (maximum == total), the maximum when the value reached the
// total, otherwise maximum * value / total rounded to nearest, halves to even.
int32_t ProgressPosition(int32_t maximum, int64_t total, int64_t value);

}  // namespace bvd
