/*
 * Reads INI text line by line and keeps no state between calls. IniSectionValues does the parsing
 * and IniValue searches its result, so both follow the same rules for sections, comments and
 * repeated keys. IniSectionHeader and IniKeyLine judge a single line. The readers do not remove a
 * byte-order mark, so StripUtf8Bom has to run first on text that may carry one.
 */
#include "common/IniText.h"

#include <algorithm>

#include "common/Text.h"

namespace bvd {

bool IniSectionHeader(const std::string& line, std::string& name) {
    const std::string t = trim(line);
    if (t.size() < 2 || t.front() != '[') return false;
    const size_t close = t.find(']');
    if (close == std::string::npos) return false;
    // Text after the first ']' is ignored: "[Settings] x" gives "Settings".
    name = trim(t.substr(1, close - 1));
    return true;
}

bool IniKeyLine(const std::string& line, const std::string& key, std::string* value) {
    const std::string t = trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') return false;
    const size_t eq = t.find('=');
    if (eq == std::string::npos) return false;
    if (!sameChoice(t.substr(0, eq), key)) return false;
    if (value) *value = trim(t.substr(eq + 1));
    return true;
}

std::string IniValue(const std::string& text, const std::string& section, const std::string& key) {
    for (const auto& [name, value] : IniSectionValues(text, section))
        if (sameChoice(name, key)) return value;
    return {};
}

std::vector<std::pair<std::string, std::string>> IniSectionValues(const std::string& text, const std::string& section) {
    std::vector<std::pair<std::string, std::string>> values;
    bool inSection = false;
    for (const std::string& line : splitLines(text)) {
        std::string name;
        if (IniSectionHeader(line, name)) {
            // The next header ends the reading, even when it repeats the same name.
            if (inSection) break;
            inSection = sameChoice(name, section);
            continue;
        }
        const std::string t = trim(line);
        const size_t eq = t.find('=');
        if (!inSection || t.empty() || t[0] == ';' || t[0] == '#' || eq == std::string::npos) continue;
        std::string key = trim(t.substr(0, eq));
        if (key.empty()) continue;
        bool known = false;
        for (const auto& kv : values) known = known || sameChoice(kv.first, key);
        // A value is one line: a lone carriage return (an old line end) ends it too.
        std::string value = t.substr(eq + 1);
        // Without a carriage return find gives npos, and min turns that into the size, so erase
        // removes nothing instead of throwing. "a\rb" becomes "a".
        value.erase(std::min(value.find('\r'), value.size()));
        if (!known) values.emplace_back(std::move(key), trim(value));
    }
    return values;
}

bool StripUtf8Bom(std::string& text) {
    if (!startsWith(text, "\xEF\xBB\xBF")) return false;
    text.erase(0, 3);
    return true;
}

}  // namespace bvd
