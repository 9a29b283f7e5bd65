#include "installation/ConfFiles.h"

#include <exception>
#include <stdexcept>

#include "common/Files.h"
#include "common/Text.h"

namespace bvd {

namespace {

std::string packedLower(const std::string& line) { return lowerAZ(removeChar(line, ' ')); }

bool setsKey(const std::string& line, const std::string& lowerKeyEq) {
    return packedLower(line).find(lowerKeyEq) != std::string::npos;
}

std::string keyPattern(const std::string& key) { return lowerAZ(trim(key)) + "="; }

enum class Encoding { Ansi, Utf8Bom, Utf16Le, Utf16Be };

const std::string kUtf8Bom = "\xEF\xBB\xBF";
const std::string kUtf16LeBom = "\xFF\xFE";
const std::string kUtf16BeBom = "\xFE\xFF";

Encoding detectEncoding(const std::string& bytes) {
    if (startsWith(bytes, kUtf8Bom)) return Encoding::Utf8Bom;
    if (startsWith(bytes, kUtf16LeBom)) return Encoding::Utf16Le;
    if (startsWith(bytes, kUtf16BeBom)) return Encoding::Utf16Be;
    return Encoding::Ansi;
}

// Lines of the file as bytes of the "working" text: UTF-16 is decoded to UTF-8, every other
// encoding stays as the file holds it, so lines we do not touch are written back byte for byte.
std::vector<std::string> decodeLines(const std::string& bytes, Encoding enc) {
    switch (enc) {
        case Encoding::Utf8Bom: return splitLines(bytes.substr(kUtf8Bom.size()));
        case Encoding::Utf16Le: return splitLines(utf16ToUtf8(bytes.substr(2), false));
        case Encoding::Utf16Be: return splitLines(utf16ToUtf8(bytes.substr(2), true));
        case Encoding::Ansi: break;
    }
    return splitLines(bytes);
}

}  // namespace

std::string ReadConfValue(const std::string& fileName, const std::string& key) {
    try {
        std::string bytes = readFileBytes(trim(fileName));
        Encoding enc = detectEncoding(bytes);
        std::vector<std::string> lines = decodeLines(bytes, enc);
        const std::string pattern = keyPattern(key);
        for (const std::string& raw : lines) {
            if (!setsKey(raw, pattern)) continue;
            std::string packed = removeChar(raw, ' ');
            if (startsWith(packed, "#")) continue;
            packed = trim(packed);
            size_t eq = packed.find('=');
            size_t hash = packed.find('#');
            std::string value;
            if (hash != std::string::npos)
                value = hash > eq ? packed.substr(eq + 1, hash - eq - 1) : std::string();
            else
                value = packed.substr(eq + 1);
            value = trim(value);
#ifdef _WIN32
            // Without a mark the file is in the ANSI code page; the core speaks UTF-8.
            if (enc == Encoding::Ansi) value = cp1252ToUtf8(value);
#endif
            return value;
        }
    } catch (...) {
    }
    return {};
}

}  // namespace bvd
