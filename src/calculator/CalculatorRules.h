#pragma once
// Rules of the calculator window that need no toolkit: browser support by OS description, the
// missing-runtime message, the memory rounding and the calculator page's address setting.
#include <cstdint>
#include <string>

namespace bvd {

// False when the OS description contains "XP" in any letter case.
bool BrowserSupportedOn(const std::string& osDescription);

// Start-up message for a missing browser runtime; `folder` is trimmed and keeps its trailing separator.
std::string BrowserRuntimeMissingMessage(const std::string& folder);

// Nearest whole number, an exact half going to the even neighbour (7.5 -> 8, 2.5 -> 2).
int64_t RoundHalfEven(double value);
// Physical memory in whole GiB, rounded as above; 0 for no value (0 or negative bytes).
int32_t MemoryInWholeGiB(int64_t bytes);

constexpr const char* kDefaultCalculatorPageUrl = "https://cc.ib-aid.com/democalc.html?lang=pt_BR";

// Value of [Settings] CalculatorPageUrl in an INI text (keys and sections without regard to case);
// empty when absent.
std::string CalculatorPageUrlFromIni(const std::string& iniText);
// BVDINST_CALCULATOR_URL, else the settings file (ProgramSettingsPath), else the default address.
std::string CalculatorPageUrl();

// The two calculator windows' page for an address that cannot be loaded: its title and its advice.
constexpr const char* kUnreachableTitle = "Não foi possível abrir a calculadora de configuração";
constexpr const char* kUnreachableAdvice =
    "A calculadora é uma página da internet: este computador precisa de acesso a ela. Verifique a conexão e tente "
    "novamente, ou abra a página no seu navegador e cole aqui as configurações propostas.";

// Why the calculator's address could not be loaded, in the user's words, from Chromium's network
// error number (Qt WebEngine reports the number, the DevTools protocol the name: NetErrorCode).
std::string LoadFailureReason(int netErrorCode);
// The number of a Chromium network error named as the DevTools protocol does
// ("net::ERR_NAME_NOT_RESOLVED"); 0 for a name not known here.
int NetErrorCode(const std::string& errorText);

}  // namespace bvd
