// The wizard's settings file on any existing content: reading never throws, a value written reads
// back as written (cleaned of control characters), and other keys keep their values.
//
// Input: first byte picks section and key, the second the length of the value; then the value,
// then the file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "common/Files.h"
#include "common/Text.h"
#include "wizard/SettingsFile.h"

using bvdfuzz::check;

namespace {
const char* const kSections[] = {"CONFIG", "Settings", "config", "Outra"};
const char* const kKeys[] = {"CamFB25", "PortaFB50", "camfb25", "ArqFB50"};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const std::string section = kSections[data[0] & 3], key = kKeys[(data[0] >> 2) & 3];
    const std::string other = kKeys[(((data[0] >> 2) & 3) + 1) % 4];
    const size_t valueSize = std::min<size_t>(data[1], size - 2);
    const std::string value(reinterpret_cast<const char*>(data) + 2, valueSize);
    const std::string content(reinterpret_cast<const char*>(data) + 2 + valueSize, size - 2 - valueSize);
    // Values come from the window's fields: always valid UTF-8.
    if (!bvd::isValidUtf8(value)) return 0;

    const std::string file = (bvdfuzz::workFolder() / "BvdInstFB_50.ini").string();
    bvd::writeFileBytes(file, content);
    const bvd::SettingsFile settings(file, "\r\n");
    const std::string otherBefore = settings.read(section, other);
    check(settings.write(section, key, value), "a value can always be written");

    std::string cleaned;
    for (char c : value)
        if (static_cast<unsigned char>(c) >= 32 || c == '\t') cleaned += c;
    check(settings.read(section, key) == bvd::trim(cleaned), "a written value reads back");
    if (bvd::lowerAZ(other) != bvd::lowerAZ(key))
        check(settings.read(section, other) == otherBefore, "another key keeps its value");
    check(bvd::isValidUtf8(bvd::readFileBytes(file)), "the file is rewritten as UTF-8");
    return 0;
}
