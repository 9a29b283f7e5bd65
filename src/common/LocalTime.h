#pragma once
// The machine's local time as text, for names and lines a person reads (log files, dated copies,
// journals).
#include <ctime>
#include <string>

namespace bvd {

// `when` in local time, in strftime's `format`.
std::string LocalTimeText(std::time_t when, const char* format);

}  // namespace bvd
