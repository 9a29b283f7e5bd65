#include "installation/ProgressScale.h"

namespace bvd {

int32_t ProgressMaximum(int64_t total) {
    return total <= kProgressBarLimit ? static_cast<int32_t>(total) : static_cast<int32_t>(kProgressBarLimit);
}

int32_t ProgressPosition(int32_t maximum, int64_t total, int64_t value) {
    if (maximum == total) return static_cast<int32_t>(value);
    if (value == total) return maximum;
    if (total == 0) return 0;  // unreachable through the rules above, kept against a division by zero
    // maximum * value can exceed 64 bits for values near 2^63: do it in 128 bits.
    __int128 num = static_cast<__int128>(maximum) * value;
    __int128 q = num / total;
    __int128 r = num % total;
    if (r < 0) {  // negative values are never reported; keep floor semantics anyway
        r += total;
        q -= 1;
    }
    __int128 twice = r * 2;
    if (twice > total || (twice == total && (q % 2) != 0)) q += 1;
    if (q > kProgressBarLimit) q = kProgressBarLimit;
    if (q < INT32_MIN) q = INT32_MIN;
    return static_cast<int32_t>(q);
}

}  // namespace bvd
