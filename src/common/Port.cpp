#include "common/Port.h"

#include "common/Text.h"

namespace bvd {

int ParsePort(const std::string& text) {
    const std::string t = trim(text);
    if (t.empty()) return 0;
    long value = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
        if (value > 65535) return 0;  // stops before any overflow, however many digits follow
    }
    return static_cast<int>(value);
}

}  // namespace bvd
