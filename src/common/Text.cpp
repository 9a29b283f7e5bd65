/*
 * Trims, compares, splits and re-encodes byte strings for the rest of the program. The case and
 * trimming helpers work byte by byte and touch only ASCII, so they can run on UTF-8 without
 * breaking a multi-byte character. The encoding functions go through code points: decodeUtf8 turns
 * UTF-8 into them, appendUtf8 writes them back, and kCp1252High serves both directions of the
 * Windows-1252 mapping. Malformed input never throws; it becomes U+FFFD, or '?' when the target is
 * Windows-1252.
 */
#include "common/Text.h"

#include <cstdint>

namespace bvd {

// Bytes are compared as unsigned because a plain char may be signed: the bytes of an accented
// UTF-8 letter would then be negative and be trimmed as if they were blanks. A text of blanks only
// ends with b == e and gives "".
std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
    return s.substr(b, e - b);
}

std::string lowerAZ(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string upperAZ(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

bool sameChoice(const std::string& a, const std::string& b) { return lowerAZ(trim(a)) == lowerAZ(trim(b)); }

// The size test comes first so a prefix longer than the text is a plain false.
bool startsWith(const std::string& s, const std::string& prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    // An empty pattern is found at every position, so the loop below would not end.
    if (from.empty()) return s;
    size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        // The search resumes after the inserted text, so a replacement that contains the pattern
        // is not replaced again: "a" to "aa" turns "aba" into "aabaa" and stops.
        pos += to.size();
    }
    return s;
}

std::string removeChar(const std::string& s, char c) {
    std::string r;
    r.reserve(s.size());
    for (char x : s)
        if (x != c) r += x;
    return r;
}

// "a\r\n\nb" gives "a", "" and "b"; an empty text gives no lines at all. Only one CR is dropped
// per line, so "a\r\r\n" leaves "a\r", and a caller that minds must strip the rest.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        size_t end = nl == std::string::npos ? text.size() : nl;
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return lines;
}

// The last line gets a line break too, so text split and joined again gains a final break if it
// had none.
std::string joinLines(const std::vector<std::string>& lines, const std::string& newline) {
    std::string out;
    for (const auto& l : lines) out += l + newline;
    return out;
}

namespace {
// Code points of 0x80..0x9F in Windows-1252; 0 marks the five undefined bytes.
const char32_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Writes one code point in its shortest form: U+20AC takes the three-byte branch and becomes E2 82
// AC. Surrogates are not checked here, so callers must replace them first.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes UTF-8 strictly (no overlong form, no surrogate, nothing above U+10FFFF); each byte
// that does not start a valid sequence comes back as U+FFFD and counts in `invalid`.
std::u32string decodeUtf8(const std::string& s, size_t* invalid = nullptr) {
    std::u32string out;
    out.reserve(s.size());
    size_t bad = 0;
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += c;
            ++i;
            continue;
        }
        // Lead bytes C0 and C1 could only start overlong forms and F5 upwards would exceed
        // U+10FFFF, so they get length 0, as does a stray continuation byte.
        const int len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        char32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        bool ok = len != 0 && i + len <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (d & 0x3F);
        }
        static const char32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
        // Catches what the lead byte alone does not show: E0 80 80 decodes to 0, below the least
        // value of 0x800 for three bytes, and ED A0 80 decodes to the surrogate U+D800.
        if (ok && (cp < kLeast[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (!ok) {
            out += U'\uFFFD';
            ++bad;
            // Only one byte is skipped, so a valid character after a broken lead survives: C3 41
            // gives U+FFFD and then "A". A sequence cut at the end of the text gives one U+FFFD
            // per byte left.
            ++i;
            continue;
        }
        out += cp;
        i += len;
    }
    if (invalid) *invalid = bad;
    return out;
}
}  // namespace

bool isValidUtf8(const std::string& s) {
    size_t invalid = 0;
    decodeUtf8(s, &invalid);
    return invalid == 0;
}

std::string utf8ToCp1252(const std::string& utf8) {
    std::string out;
    for (char32_t cp : decodeUtf8(utf8)) {
        // The five bytes Windows-1252 leaves undefined read as U+0081.. and go back to the same byte.
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF) || (cp >= 0x80 && cp < 0xA0 && kCp1252High[cp - 0x80] == 0)) {
            out += static_cast<char>(cp);
            continue;
        }
        // Stays '?' when the table lacks the character, which includes the U+FFFD that stands for
        // an invalid input byte.
        char b = '?';
        for (int k = 0; k < 32; ++k)
            if (kCp1252High[k] == cp && cp != 0) b = static_cast<char>(0x80 + k);
        out += b;
    }
    return out;
}

std::string cp1252ToUtf8(const std::string& bytes) {
    std::string out;
    for (char ch : bytes) {
        unsigned char c = static_cast<unsigned char>(ch);
        char32_t cp = c;
        // 0x80 becomes U+20AC; an undefined byte such as 0x81 keeps its own value as U+0081, which
        // utf8ToCp1252 turns back into 0x81.
        if (c >= 0x80 && c < 0xA0) cp = kCp1252High[c - 0x80] ? kCp1252High[c - 0x80] : c;
        appendUtf8(out, cp);
    }
    return out;
}

std::string utf16ToUtf8(const std::string& bytes, bool bigEndian) {
    std::string out;
    auto unit = [&](size_t i) -> char16_t {
        unsigned char a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? static_cast<char16_t>((a << 8) | b) : static_cast<char16_t>((b << 8) | a);
    };
    size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        const char32_t u = unit(i);
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
            const char32_t lo = unit(i + 2);
            if (lo >= 0xDC00 && lo < 0xE000) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The extra step of 2
                // skips the low half; when the second unit is no low surrogate, it is left for the
                // next round to read by itself.
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                i += 2;
                continue;
            }
        }
        // A lone surrogate has no UTF-8 form.
        appendUtf8(out, u >= 0xD800 && u < 0xE000 ? U'\uFFFD' : u);
    }
    if (i < bytes.size()) appendUtf8(out, U'\uFFFD');  // half a unit at the end is shown, not dropped
    return out;
}

std::string utf8ToUtf16(const std::string& utf8, bool bigEndian) {
    std::string out;
    auto put = [&](char16_t u) {
        char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        if (bigEndian) { out += hi; out += lo; } else { out += lo; out += hi; }
    };
    for (char32_t cp : decodeUtf8(utf8)) {
        if (cp >= 0x10000) {
            // The reverse of the pairing in utf16ToUtf8: U+1F600 leaves 0xF600, whose upper bits
            // 0x3D give D83D and lower ten bits 0x200 give DE00.
            cp -= 0x10000;
            put(static_cast<char16_t>(0xD800 + (cp >> 10)));
            put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            put(static_cast<char16_t>(cp));
        }
    }
    return out;
}

}  // namespace bvd
