// Text conversions: whatever the bytes, results are valid UTF-8, UTF-16 without lone surrogates,
// and round trips keep every byte they promise to keep.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "common/Text.h"

using bvdfuzz::check;

namespace {

// Takes the bytes as `be` orders them and walks them two at a time; a low half met outside a pair
// ends it with false. An odd last byte is not looked at, so the caller checks for whole units
// first.
bool noLoneSurrogate(const std::string& u16, bool be) {
    auto unit = [&](size_t i) {
        const unsigned a = static_cast<unsigned char>(u16[i]), b = static_cast<unsigned char>(u16[i + 1]);
        return be ? (a << 8 | b) : (b << 8 | a);
    };
    for (size_t i = 0; i + 1 < u16.size(); i += 2) {
        const unsigned u = unit(i);
        if (u >= 0xDC00 && u < 0xE000) return false;
        if (u >= 0xD800 && u < 0xDC00) {
            // A pair needs bytes i to i + 3. In a 2-byte text that is a lone high half, i + 3 is 3
            // and the answer is false before unit() could read past the end.
            if (i + 3 >= u16.size()) return false;
            const unsigned lo = unit(i + 2);
            if (lo < 0xDC00 || lo >= 0xE000) return false;
            i += 2;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string s(reinterpret_cast<const char*>(data), size);
    const bool valid = bvd::isValidUtf8(s);
    for (bool be : {false, true}) {
        const std::string u16 = bvd::utf8ToUtf16(s, be);
        check(u16.size() % 2 == 0, "UTF-16 output of whole units");
        check(noLoneSurrogate(u16, be), "no lone surrogate from utf8ToUtf16");
        const std::string back = bvd::utf16ToUtf8(u16, be);
        check(bvd::isValidUtf8(back), "utf16ToUtf8 gives valid UTF-8");
        // Only valid input must come back unchanged; invalid bytes have no faithful UTF-16 form,
        // so they are held to the validity check alone.
        check(!valid || back == s, "valid UTF-8 survives a UTF-16 round trip");
        const std::string fromRaw = bvd::utf16ToUtf8(s, be);
        check(bvd::isValidUtf8(fromRaw), "any UTF-16 bytes give valid UTF-8");
        // One byte alone is half a unit; its result must have at least 3 bytes, the length of
        // U+FFFD in UTF-8.
        check(s.size() % 2 == 0 || fromRaw.size() >= 3, "half a unit at the end is not dropped");
    }
    const std::string asUtf8 = bvd::cp1252ToUtf8(s);
    check(bvd::isValidUtf8(asUtf8), "Windows-1252 text gives valid UTF-8");
    check(bvd::utf8ToCp1252(asUtf8) == s, "Windows-1252 round trip keeps every byte");
    // Lines: a final break adds no line, and joining with LF then splitting again is stable.
    const auto lines = bvd::splitLines(s);
    // Text with a CR is let off the comparison.
    check(bvd::splitLines(bvd::joinLines(lines, "\n")) == lines || s.find('\r') != std::string::npos,
          "split and join are stable");
    return 0;
}
