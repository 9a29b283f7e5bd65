#pragma once
// The check made before a conversion: the database opens on the old server as its owner and, for
// the catalogue entry that sets one, its schema script number has reached the recommended number.
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "conversion/ConversionValues.h"
#include "firebird/FirebirdClient.h"

namespace bvd {

class ServerCredentials;

// One modal input box; the answer, or nothing when cancelled. `hidden` masks the typed text.
using PromptFn =
    std::function<std::optional<std::string>(const std::string& caption, const std::string& prompt, bool hidden)>;
// Loads the credentials file; called only for databases the catalogue knows.
using CredentialsFn = std::function<ServerCredentials()>;

inline constexpr const char* kMsgConnectionFailed = "Não foi possível efetuar conexão com o banco de dados. Verifique!";
inline constexpr const char* kMsgScriptCheckFailed =
    "Não foi possível verificar script atual do banco de dados. Verifique!";

// Raised when the user cancels an owner prompt: the check ends there, without connecting.
struct CheckCancelled : std::exception {
    const char* what() const noexcept override { return "Verificação cancelada."; }
};

// The owner's credentials of the database of `values`: from the credentials file for a database the
// catalogue knows, else asked through `prompt`. Throws CheckCancelled when a prompt is cancelled, or
// the credentials file's own error.
void ReadDatabaseOwner(const ConversionJobValues& values, const CredentialsFn& credentials, const PromptFn& prompt,
                       std::string& user, std::string& password);

// The database of `values` on the old server (values.oldPort). On return user / password hold
// the owner's credentials (also after an error). currentScript / recommendedScript stay -1 unless
// the script check ran. Throws CheckCancelled when a prompt is cancelled; std::runtime_error with
// the connection or script message (server text after "Erro: "), or the credentials file's own
// error.
bool CheckDatabaseBeforeConversion(const ConversionJobValues& values, const CredentialsFn& credentials,
                                   const PromptFn& prompt, const ClientFolders& clientFolders, std::string& user,
                                   std::string& password, int& currentScript, int& recommendedScript);

}  // namespace bvd
