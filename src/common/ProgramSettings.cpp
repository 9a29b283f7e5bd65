#include "common/ProgramSettings.h"

#include <exception>

#include "common/Files.h"
#include "common/Text.h"

namespace bvd {

std::string ProgramSettingFromIni(const std::string& iniText, const std::string& key) {
    bool inSection = false;
    for (const std::string& raw : splitLines(iniText)) {
        std::string line = trim(raw);
        if (startsWith(line, "\xEF\xBB\xBF")) line = trim(line.substr(3));
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[') {
            const auto close = line.find(']');
            inSection = close != std::string::npos && sameChoice(line.substr(1, close - 1), "Settings");
            continue;
        }
        const auto eq = line.find('=');
        if (!inSection || eq == std::string::npos) continue;
        if (sameChoice(line.substr(0, eq), key)) return trim(line.substr(eq + 1));
    }
    return {};
}

std::string ProgramSettingsPath() {
    const std::string fromEnv = trim(getEnv("BVDINST_SETTINGS"));
    return fromEnv.empty() ? programFolder() + kProgramSettingsFileName : fromEnv;
}

std::string ProgramSetting(const std::string& key) {
    const std::string path = ProgramSettingsPath();
    if (!fileExists(path)) return {};
    try {
        return ProgramSettingFromIni(readFileBytes(path), key);
    } catch (const std::exception&) {
        // An unreadable settings file leaves every default.
        return {};
    }
}

bool ConvertThroughServiceManagerFromIni(const std::string& iniText) {
    return ProgramSettingFromIni(iniText, "ConvertThroughServiceManager") == "1";
}

bool ConvertThroughServiceManager() { return ProgramSetting("ConvertThroughServiceManager") == "1"; }

bool VerifyConversion() { return ProgramSetting("VerifyConversion") != "0"; }

}  // namespace bvd
