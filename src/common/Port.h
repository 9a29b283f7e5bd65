#pragma once
// A TCP port as the servers and the network calls take it. Texts of more digits or larger values
// are refused here rather than passed on: the system calls and the servers cut them to 16 bits, so
// 88546 would silently become 23010.
#include <string>

namespace bvd {

// The port a text names: decimal digits only, blanks around them allowed, value 1 to 65535.
// 0 when the text is no such port.
int ParsePort(const std::string& text);
inline bool ValidPort(const std::string& text) { return ParsePort(text) != 0; }

}  // namespace bvd
