// The wizard's settings file on any existing content: reading never throws, a value written reads
// back as written (cleaned of control characters), other keys keep their values, the file keeps its
// byte-order mark (or its lack of one), and writing the same value again changes no byte.
// The same content as the program's own settings (ProgramSettingFromIni, CalculatorPageUrlFromIni):
// values come trimmed and on one line, and neither a mark, CR LF line ends nor text after the first
// definition changes them.
//
// Input: first byte picks section, key and the line end of a new file, the second the length of
// the value; then the value, then the file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "calculator/CalculatorRules.h"
#include "common/Files.h"
#include "common/ProgramSettings.h"
#include "common/SettingsFile.h"
#include "common/Text.h"

using bvdfuzz::check;

namespace {
const char* const kSections[] = {"CONFIG", "Settings", "config", "Outra"};
const char* const kKeys[] = {"CamFB25", "PortaFB50", "camfb25", "ArqFB50"};
const std::string kBom = "\xEF\xBB\xBF";

void checkProgramSettings(const std::string& text, const std::string& key) {
    const std::string found = bvd::ProgramSettingFromIni(text, key);
    check(bvd::trim(found) == found && found.find_first_of("\r\n") == std::string::npos,
          "a program setting comes trimmed, on one line");
    // A mark of the file, not a second one (which is text of the first line).
    const bool marked = bvd::startsWith(text, kBom);
    check(marked || bvd::ProgramSettingFromIni(kBom + text, key) == found, "a mark changes no program setting");
    check(bvd::ProgramSettingFromIni(bvd::replaceAll(text, "\n", "\r\n"), key) == found,
          "CR LF line ends change no program setting");
    if (!found.empty())
        check(bvd::ProgramSettingFromIni(text + "\n[Settings]\n" + key + "=outro\n", key) == found,
              "the first definition of a program setting wins");
    const std::string url = bvd::CalculatorPageUrlFromIni(text);
    check(url == bvd::ProgramSettingFromIni(text, "calculatorpageurl"), "the page address is its setting");
    check(marked || bvd::CalculatorPageUrlFromIni(kBom + bvd::replaceAll(text, "\n", "\r\n")) == url,
          "neither a mark nor CR LF changes the page address");
}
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

    checkProgramSettings(content, key);

    const std::string file = (bvdfuzz::workFolder() / "BvdInstFB_50.ini").string();
    bvd::writeFileBytes(file, content);
    const bvd::SettingsFile settings(file, data[0] & 0x10 ? "\n" : "\r\n");
    const std::string otherBefore = settings.read(section, other);
    check(settings.write(section, key, value), "a value can always be written");

    std::string cleaned;
    for (char c : value)
        if (static_cast<unsigned char>(c) >= 32 || c == '\t') cleaned += c;
    check(settings.read(section, key) == bvd::trim(cleaned), "a written value reads back");
    if (bvd::lowerAZ(other) != bvd::lowerAZ(key))
        check(settings.read(section, other) == otherBefore, "another key keeps its value");
    const std::string once = bvd::readFileBytes(file);
    check(bvd::isValidUtf8(once), "the file is rewritten as UTF-8");
    check(bvd::startsWith(once, kBom) == bvd::startsWith(content, kBom), "the file keeps its mark or its lack of one");
    check(settings.write(section, key, value), "a value can be written again");
    check(bvd::readFileBytes(file) == once, "writing the same value again changes no byte");
    return 0;
}
