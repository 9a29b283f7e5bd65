#include "conversion/PreCheck.h"

#include <climits>
#include <exception>
#include <filesystem>
#include <fstream>
#include <utility>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

#include "common/Files.h"
#include "common/Text.h"
#include "conversion/Catalogue.h"
#include "firebird/FirebirdClient.h"
#include "firebird/ServerCredentials.h"

namespace bvd {

namespace {

// The on-disk structure (major, minor) in a database file's header page, when it is one.
std::optional<std::pair<int, int>> OnDiskStructure(const std::string& path) {
    std::ifstream in(toPath(path), std::ios::binary);
    unsigned char header[66] = {};
    if (!in.read(reinterpret_cast<char*>(header), sizeof header) || header[0] != 1) return std::nullopt;
    const int version = header[18] | (header[19] << 8);
    if (!(version & 0x8000)) return std::nullopt;  // not a Firebird header
    const int major = version & 0x7FFF;
    return std::make_pair(major, major >= 12 ? header[64] | (header[65] << 8) : 0);
}

// Where the conversion script keeps the original ("<name>ANTERIOR.<ext>" beside it), when it is
// there: a run cut off after the exchange of files left the converted database at the name.
std::string previousCopy(const std::string& path) {
    const std::filesystem::path p = toPath(path);
    const std::filesystem::path previous =
        p.parent_path() / (fromPath(p.stem()) + "ANTERIOR" + fromPath(p.extension()));
    if (!fileExists(fromPath(previous))) return {};
    return " O banco de dados original, anterior à conversão, está em " + fromPath(previous) + ".";
}

// A database that the new server's structure already holds (13: Firebird 4.0, 13.1: 5.0) is one
// that was converted before: the old server refuses it, and the message says why.
std::string AlreadyConvertedMeaning(const std::string& path, const std::string& server) {
    const auto ods = OnDiskStructure(path);
    if (!ods || ods->first < 13) return {};
    return "O banco de dados já foi convertido: o arquivo tem a estrutura em disco " + std::to_string(ods->first) +
           "." + std::to_string(ods->second) + " (Firebird " + (ods->second >= 1 ? "5.0" : "4.0") +
           "), que o servidor Firebird 2.5 / 3.0 " + server + " não abre." + previousCopy(path);
}

// The program's message, then what was tried and what the server's answer most likely means, then
// the server's (or the client library's) own text.
std::runtime_error wrapped(const char* message, const std::string& attempt, const std::string& server,
                           const std::exception& e, const std::string& database = {}) {
    std::string meaning;
    if (const auto* fb = dynamic_cast<const FirebirdError*>(&e)) {
        if (fb->code() == 335544379 || fb->code() == 335544323)  // isc_wrong_ods, isc_bad_db_format
            meaning = AlreadyConvertedMeaning(database, server);
        if (meaning.empty()) meaning = FirebirdErrorMeaning(fb->code(), server);
    }
    return std::runtime_error(std::string(message) + "\r\r" + attempt + (meaning.empty() ? "" : "\r" + meaning) +
                              "\r\r" + "Erro: " + "\r" + e.what());
}

int clampToInt(int64_t v) {
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

}  // namespace

void ReadDatabaseOwner(const ConversionJobValues& values, const CredentialsFn& credentials, const PromptFn& prompt,
                       std::string& user, std::string& password) {
    const std::string fileName = values.database.fileName();
    if (!MatchKnownDatabase(fileName).empty()) {
        OwnerCredentials(fileName, credentials(), user, password);
        return;
    }
    auto ask = [&prompt](const char* text, bool hidden) {
        std::optional<std::string> answer = prompt("Banco de Dados", text, hidden);
        if (!answer) throw CheckCancelled();
        return *answer;
    };
    // Trimmed here, once: everything after takes them as they are.
    user = trim(ask("Usuário Proprietário:", false));
    password = trim(ask("Senha Proprietário:", true));
}

bool CheckDatabaseBeforeConversion(const ConversionJobValues& values, const CredentialsFn& credentials,
                                   const PromptFn& prompt, const ClientFolders& clientFolders, std::string& user,
                                   std::string& password, int& currentScript, int& recommendedScript) {
    currentScript = -1;
    recommendedScript = -1;
    user.clear();
    password.clear();

    const std::string& camBD = values.database.path;
    const std::string fileName = values.database.fileName();
    ReadDatabaseOwner(values, credentials, prompt, user, password);

    const std::string port = std::to_string(values.oldPort);
    const std::string database = "LOCALHOST/" + port + ":" + camBD;
    const std::string server = "em LOCALHOST, porta " + port;
    const std::string attempt = "Tentativa: abrir o banco de dados \"" + camBD +
                                "\" no servidor Firebird 2.5 / 3.0 " + server + ", com o usuário \"" + user + "\".";
    std::unique_ptr<FirebirdClient> client;
    std::unique_ptr<FirebirdAttachment> attachment;
    try {
        client = std::make_unique<FirebirdClient>(clientFolders);
        attachment = client->attach(database, user, password, "WIN1252", 3);
    } catch (const std::exception& e) {
        throw wrapped(kMsgConnectionFailed, attempt, server, e, camBD);
    }

    if (RecommendedScriptNumber(fileName) <= -1) return true;
    const std::string query = trim(ScriptNumberQuery(fileName));
    if (query.empty()) return true;
    if (!attachment->connected()) return false;

    std::optional<std::optional<int64_t>> row;
    try {
        row = attachment->queryFirstRowInt(query);
    } catch (const std::exception& e) {
        throw wrapped(kMsgScriptCheckFailed,
                      "Tentativa: ler o número do script do banco de dados \"" + camBD +
                          "\" no servidor Firebird 2.5 / 3.0 " + server + ", com o usuário \"" + user + "\".",
                      server, e);
    }
    if (!row) return false;
    currentScript = clampToInt(row->value_or(0));
    recommendedScript = RecommendedScriptNumber(fileName);
    return currentScript >= recommendedScript;
}

}  // namespace bvd
