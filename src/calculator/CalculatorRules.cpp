/*
 * Holds the calculator's decisions that need no window: whether the browser can run, which page it
 * opens, how memory is rounded and what the user reads when something fails. A failed load passes
 * through two steps, NetErrorCode turning the browser's error text into a number and
 * LoadFailureReason turning that number into a sentence. Both use Chromium's codes, so a new table
 * entry also needs a case in the switch, or it gets the general sentence.
 */
#include "calculator/CalculatorRules.h"

#include <cmath>

#include "common/Files.h"
#include "common/ProgramSettings.h"
#include "common/Text.h"

namespace bvd {

// Looks for the letters XP anywhere in the description, in either case; any other text, an empty
// one included, counts as supported.
bool BrowserSupportedOn(const std::string& osDescription) {
    return upperAZ(osDescription).find("XP") == std::string::npos;
}

std::string BrowserRuntimeMissingMessage(const std::string& folder) {
    return "Arquivos necessários para execução não encontrados no diretório:\r\r" + trim(folder) + "\r\r" +
           "Reinstale a aplicação se persistir o problema entre em contato com o suporte técnico.";
}

// Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Since floor rounds down, -2.5 starts
// from -3, which is odd, and gives -2. The value must fit an int64_t, as the casts do not check
// it.
int64_t RoundHalfEven(double value) {
    const double lower = std::floor(value);
    const double diff = value - lower;
    if (diff > 0.5) return static_cast<int64_t>(lower) + 1;
    if (diff < 0.5) return static_cast<int64_t>(lower);
    const auto l = static_cast<int64_t>(lower);
    return (l % 2 == 0) ? l : l + 1;
}

// Ties follow RoundHalfEven: 1.5 GiB (1610612736 bytes) gives 2, but 8.5 GiB gives 8 and half a
// GiB gives 0.
int32_t MemoryInWholeGiB(int64_t bytes) {
    if (bytes <= 0) return 0;
    return static_cast<int32_t>(RoundHalfEven(static_cast<double>(bytes) / 1073741824.0));
}

std::string CalculatorPageUrlFromIni(const std::string& iniText) {
    return ProgramSettingFromIni(iniText, "CalculatorPageUrl");
}

// The environment wins over the settings file, and the built-in address comes last. A variable
// holding only spaces counts as unset.
std::string CalculatorPageUrl() {
    const std::string fromEnv = trim(getEnv("BVDINST_CALCULATOR_URL"));
    if (!fromEnv.empty()) return fromEnv;
    const std::string fromIni = ProgramSetting("CalculatorPageUrl");
    return fromIni.empty() ? kDefaultCalculatorPageUrl : fromIni;
}

namespace {

// Names are kept without the "net::" prefix, which NetErrorCode removes before comparing.
struct NetError {
    int code;
    const char* name;
};

// The Chromium network errors a user meets when the calculator is out of reach.
constexpr NetError kNetErrors[] = {
    {-7, "ERR_TIMED_OUT"},
    {-100, "ERR_CONNECTION_CLOSED"},
    {-101, "ERR_CONNECTION_RESET"},
    {-102, "ERR_CONNECTION_REFUSED"},
    {-104, "ERR_CONNECTION_FAILED"},
    {-105, "ERR_NAME_NOT_RESOLVED"},
    {-106, "ERR_INTERNET_DISCONNECTED"},
    {-109, "ERR_ADDRESS_UNREACHABLE"},
    {-111, "ERR_TUNNEL_CONNECTION_FAILED"},
    {-118, "ERR_CONNECTION_TIMED_OUT"},
    {-130, "ERR_PROXY_CONNECTION_FAILED"},
    {-137, "ERR_NAME_RESOLUTION_FAILED"},
    {-200, "ERR_CERT_COMMON_NAME_INVALID"},
    {-201, "ERR_CERT_DATE_INVALID"},
    {-202, "ERR_CERT_AUTHORITY_INVALID"},
    {-300, "ERR_INVALID_URL"},
    {-301, "ERR_DISALLOWED_URL_SCHEME"},
    {-324, "ERR_EMPTY_RESPONSE"},
};

}  // namespace

std::string LoadFailureReason(int code) {
    // Covers -200 to -299, before the switch, so certificate codes absent from the table get this
    // sentence too; -300 is left to the invalid address case.
    if (code <= -200 && code > -300)
        return "O certificado de segurança do site não foi aceito: confira a data e a hora deste computador, ou se "
               "a rede intercepta as conexões seguras.";
    switch (code) {
    case -102:
        return "O servidor recusou a conexão: nada atende nesse endereço e porta.";
    case -105:
    case -137:
        return "O nome do servidor não foi encontrado: este computador está sem acesso à internet ou sem servidor "
               "de nomes (DNS).";
    case -106:
        return "Este computador está sem conexão com a rede.";
    case -7:
    case -118:
        return "O servidor não respondeu a tempo: a internet está lenta ou bloqueada por um firewall.";
    case -130:
    case -111:
        return "O proxy desta rede não permitiu a conexão.";
    case -109:
    case -104:
    case -101:
    case -100:
    case -324:
        return "A conexão com o servidor falhou ou foi interrompida: a internet está instável ou um firewall "
               "bloqueia o acesso.";
    case -300:
    case -301:
        return "O endereço configurado não é válido.";
    // Also reached with 0, NetErrorCode's answer for a text it does not know.
    default:
        return "A página não pôde ser carregada (erro de rede).";
    }
}

// The table is searched before the certificate prefix, so listed certificate errors keep their own
// code. "net::ERR_CERT_REVOKED" is not listed: it loses its prefix, matches ERR_CERT_ and becomes
// -200.
int NetErrorCode(const std::string& errorText) {
    std::string name = trim(errorText);
    if (name.rfind("net::", 0) == 0) name.erase(0, 5);
    for (const NetError& e : kNetErrors)
        if (name == e.name) return e.code;
    // Every certificate error reads the same to the user.
    if (name.rfind("ERR_CERT_", 0) == 0) return -200;
    return 0;
}

}  // namespace bvd
