#pragma once
// Text helpers shared by every area. All texts in the core are UTF-8.
#include <string>
#include <vector>

namespace bvd {

// Removes leading and trailing characters of code 32 or below.
std::string trim(const std::string& s);
// Lower/upper case of the letters A-Z only; every other byte stays.
std::string lowerAZ(std::string s);
std::string upperAZ(std::string s);
// Equal after trimming both sides and lower-casing A-Z.
bool sameChoice(const std::string& a, const std::string& b);
bool startsWith(const std::string& s, const std::string& prefix);
bool endsWith(const std::string& s, const std::string& suffix);
std::string replaceAll(std::string s, const std::string& from, const std::string& to);
std::string removeChar(const std::string& s, char c);
// Splits on LF (a CR before it is dropped); a line break at the very end adds no empty entry.
std::vector<std::string> splitLines(const std::string& text);
std::string joinLines(const std::vector<std::string>& lines, const std::string& newline);

// Windows-1252 <-> UTF-8, every byte round-trips. Characters outside Windows-1252 become '?'.
std::string utf8ToCp1252(const std::string& utf8);
std::string cp1252ToUtf8(const std::string& bytes);
// UTF-16 (little or big endian, no mark) <-> UTF-8. What has no form on the other side (a lone
// surrogate, half a unit at the end, an invalid UTF-8 byte) becomes U+FFFD, so the result is
// always valid and no input byte disappears silently.
std::string utf16ToUtf8(const std::string& bytes, bool bigEndian);
std::string utf8ToUtf16(const std::string& utf8, bool bigEndian);
// Strict UTF-8: no overlong form, no surrogate, nothing above U+10FFFF.
bool isValidUtf8(const std::string& s);

}  // namespace bvd
