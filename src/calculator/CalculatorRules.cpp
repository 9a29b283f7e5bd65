#include "calculator/CalculatorRules.h"

#include <cmath>

#include "common/Files.h"
#include "common/Text.h"

namespace bvd {

bool BrowserSupportedOn(const std::string& osDescription) {
    return upperAZ(osDescription).find("XP") == std::string::npos;
}

std::string BrowserRuntimeMissingMessage(const std::string& folder) {
    return "Arquivos necessários para execução não encontrados no diretório:\r\r" + trim(folder) + "\r\r" +
           "Reinstale a aplicação se persistir o problema entre em contato com o suporte técnico.";
}

int64_t RoundHalfEven(double value) {
    const double lower = std::floor(value);
    const double diff = value - lower;
    if (diff > 0.5) return static_cast<int64_t>(lower) + 1;
    if (diff < 0.5) return static_cast<int64_t>(lower);
    const auto l = static_cast<int64_t>(lower);
    return (l % 2 == 0) ? l : l + 1;
}

int32_t MemoryInWholeGiB(int64_t bytes) {
    if (bytes <= 0) return 0;
    return static_cast<int32_t>(RoundHalfEven(static_cast<double>(bytes) / 1073741824.0));
}

std::string CalculatorPageUrlFromIni(const std::string& iniText) {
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
        if (sameChoice(line.substr(0, eq), "CalculatorPageUrl")) return trim(line.substr(eq + 1));
    }
    return {};
}

std::string CalculatorPageUrl() {
    const std::string fromEnv = trim(getEnv("BVDINST_CALCULATOR_URL"));
    if (!fromEnv.empty()) return fromEnv;
    const std::string iniPath = programFolder() + kCalculatorSettingsFileName;
    if (fileExists(iniPath)) {
        try {
            const std::string fromIni = CalculatorPageUrlFromIni(readFileBytes(iniPath));
            if (!fromIni.empty()) return fromIni;
        } catch (const std::exception&) {
            // An unreadable settings file leaves the default address.
        }
    }
    return kDefaultCalculatorPageUrl;
}

}  // namespace bvd
