/*
 * Formats a time as local-time text; the result must fit in 63 characters plus the terminator.
 */
#include "common/LocalTime.h"

namespace bvd {

std::string LocalTimeText(std::time_t when, const char* format) {
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &when);
#else
    localtime_r(&when, &local);
#endif
    char text[64];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

}  // namespace bvd
