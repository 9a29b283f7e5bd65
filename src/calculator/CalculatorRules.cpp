#include "calculator/CalculatorRules.h"

#include <cmath>

#include "common/Files.h"
#include "common/ProgramSettings.h"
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
    return ProgramSettingFromIni(iniText, "CalculatorPageUrl");
}

std::string CalculatorPageUrl() {
    const std::string fromEnv = trim(getEnv("BVDINST_CALCULATOR_URL"));
    if (!fromEnv.empty()) return fromEnv;
    const std::string fromIni = ProgramSetting("CalculatorPageUrl");
    return fromIni.empty() ? kDefaultCalculatorPageUrl : fromIni;
}

}  // namespace bvd
