/*
 * Looks up settings in the program's INI file and turns some of them into typed choices.
 * ProgramSetting reads the file anew on each call, so nothing is cached and an edit takes effect
 * at the next lookup. A missing file and a missing key both arrive as empty text, which each typed
 * function maps to its default.
 */
#include "common/ProgramSettings.h"

#include <exception>

#include "common/Files.h"
#include "common/IniText.h"
#include "common/Text.h"

namespace bvd {

std::string ProgramSettingFromIni(const std::string& iniText, const std::string& key) {
    std::string text = iniText;
    // A mark left in place would keep a "[Settings]" on the first line from starting with '['.
    StripUtf8Bom(text);
    return IniValue(text, "Settings", key);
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

std::optional<int> ParseParallelWorkers(const std::string& text) {
    const std::string t = trim(text);
    // Four digits at most keep stoi within range: "0016" gives 16, while "00016" gives no value.
    if (t.empty() || t.size() > 4 || t.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const int n = std::stoi(t);
    if (n < 1 || n > 1024) return std::nullopt;
    return n;
}

std::optional<int> ConversionParallelWorkers() { return ParseParallelWorkers(ProgramSetting(kParallelWorkersKey)); }

bool VerifyConversion() { return ProgramSetting("VerifyConversion") != "0"; }

}  // namespace bvd
