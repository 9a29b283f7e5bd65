/*
 * Creates the missing application accounts on a local Firebird server and checks that the server
 * on a port is the one installed in a given folder. Both jobs log in as SYSDBA with the password
 * from ServerCredentials and talk to the server through FirebirdClient. The two SetUpServerUsers
 * overloads share addMissingUsers, which reports failure by throwing, and turn its exceptions into
 * a log line and false. CheckInstalledServer instead polls until a deadline and returns its
 * finding as text, empty for success.
 */
#include "firebird/ServerUsers.h"

#include "common/Files.h"
#include "common/HostConventions.h"
#include "common/Text.h"
#include "firebird/FirebirdClient.h"
#include "firebird/ServerCredentials.h"
#include "firebird/ServerProbe.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>
#include <thread>

namespace bvd {

namespace {

bool knows(const std::vector<std::string>& users, const std::string& name) {
    return std::any_of(users.begin(), users.end(), [&](const std::string& u) { return sameChoice(u, name); });
}

void addMissingUsers(int port, const ServerCredentials& credentials, const ClientFolders& clientFolders) {
    const std::string server = "LOCALHOST/" + std::to_string(port);
    FirebirdClient client(clientFolders);
    // Looked up before the user list is requested, so a file without this password fails with its
    // own message and not as a refused login.
    const std::string& sysdbaPassword = credentials.password("SYSDBA");
    // The server's own text comes after what was asked of which server and what it likely means.
    const auto explained = [&](const std::string& attempt, const FirebirdError& e) {
        // The error code is used up here: the result is a plain runtime_error, so the meaning has
        // to be in the text already. It is returned, not thrown, and the catch blocks throw it.
        const std::string meaning = FirebirdErrorMeaning(e.code(), "em LOCALHOST, porta " + std::to_string(port));
        return std::runtime_error(attempt + " no serviço de usuários do servidor Firebird 5.0 (" + server +
                                  ":service_mgr, usuário SYSDBA)." + (meaning.empty() ? "" : " " + meaning) +
                                  " Erro do servidor: " + e.what());
    };
    std::vector<std::string> users;
    try {
        users = client.listUsers(server, "SYSDBA", sysdbaPassword);
    } catch (const FirebirdError& e) {
        throw explained("Não foi possível listar os usuários", e);
    }
    // Counts as success: the callers return true whenever no exception arrives.
    if (users.empty()) return;
    for (const std::string& account : ServerCredentials::ApplicationAccounts()) {
        if (knows(users, account)) continue;
        try {
            // The password is looked up only for an account that has to be created, so an existing
            // one needs no entry in the file. A missing password is not a FirebirdError, so it
            // passes the catch below and reaches the log in its own words.
            client.addUser(server, "SYSDBA", sysdbaPassword, account, credentials.password(account));
        } catch (const FirebirdError& e) {
            throw explained("Não foi possível criar o usuário " + account, e);
        }
    }
}

// The same folder, whatever the spelling: a link, a trailing separator, letter case on Windows.
bool sameFolder(const std::string& a, const std::string& b) {
    auto bare = [](const std::string& s) { return HostConventions::Native().withoutTrailingSeparators(trim(s)); };
    std::error_code ec;
    // equivalent compares what the paths lead to on disk, not their text. The error_code form does
    // not throw; a folder that does not exist gives false.
    return std::filesystem::equivalent(toPath(bare(a)), toPath(bare(b)), ec) && !ec;
}

}  // namespace

std::string CheckInstalledServer(int portNumber, const std::string& installFolder,
                                 const std::string& programFolder, int timeoutSeconds) {
    using Clock = std::chrono::steady_clock;
    const std::string port = std::to_string(portNumber);
    if (portNumber < 1 || portNumber > 65535) return "A porta " + port + " é inválida: deve estar entre 1 e 65535.";
    const std::string notAnswering = "O servidor não responde na porta " + port;
    // A steady clock keeps the deadline in place when the system time is changed during the wait.
    const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    std::string reason;
    intptr_t code = 0;
    try {
        // Loaded inside the try, so a missing or refused file becomes the reason in the returned
        // text, with code still 0.
        const ServerCredentials credentials = ServerCredentials::Load(ServerCredentials::DefaultPath(programFolder));
        const std::string& password = credentials.password("SYSDBA");
        FirebirdClient client(ClientFolders{installFolder, programFolder});
        // A server that accepts connections answers at once; a few tries cover one still
        // starting, and a refusal (another server's accounts) is not waited out.
        int answersLeft = 5;
        for (;;) {
            // The order matters: answersLeft drops only when the port answered, so a server still
            // starting uses up time, not tries. Going from 5 to 0, it allows five requests at
            // most.
            if (ServerAnswers(portNumber, 1000) && answersLeft-- > 0) {
                try {
                    // Whole seconds left, kept within 1 to 10 for the request: 25 left gives 10, 4
                    // gives 4, and a deadline already past gives 1.
                    const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now()).count();
                    const std::string root = client.serverRoot("LOCALHOST/" + port, "SYSDBA", password,
                                                               static_cast<int>(std::clamp<long long>(left, 1, 10)));
                    if (sameFolder(root, installFolder)) return {};
                    // Another installation's server holds the port: no wait changes that.
                    return notAnswering + ": nela responde o servidor de " + root;
                } catch (const FirebirdError& e) {
                    // Each failed try overwrites the last, so the final text reports the most
                    // recent error.
                    reason = e.what();
                    code = e.code();
                }
            }
            // Tested after the try, so even a timeout of 0 probes the port once.
            if (Clock::now() >= deadline || answersLeft <= 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    } catch (const std::exception& e) {
        reason = e.what();
    }
    // Still empty when the port never accepted a connection, so there is no server error to quote.
    if (reason.empty()) return notAnswering;
    const std::string meaning = FirebirdErrorMeaning(code, "em LOCALHOST, porta " + port);
    return notAnswering + " ao usuário SYSDBA" + (meaning.empty() ? "" : ". " + meaning) + " (Erro: " + reason + ")";
}

bool SetUpServerUsers(int port, const ServerCredentials& credentials, std::vector<std::string>& log,
                      const ClientFolders& clientFolders) {
    try {
        addMissingUsers(port, credentials, clientFolders);
        return true;
    } catch (const std::exception& e) {
        // Accounts created before the failure stay on the server; a later run finds them in the
        // user list and goes on with the rest.
        log.push_back(std::string("- ERRO: ") + e.what());
        return false;
    }
}

bool SetUpServerUsers(int port, std::vector<std::string>& log, const std::string& programFolder,
                      const std::string& installFolder) {
    try {
        ServerCredentials credentials = ServerCredentials::Load(ServerCredentials::DefaultPath(programFolder));
        // The order of the folders is the search order for the client library: the server's own
        // installation comes first.
        addMissingUsers(port, credentials, {installFolder, programFolder});
        return true;
    } catch (const std::exception& e) {
        log.push_back(std::string("- ERRO: ") + e.what());
        return false;
    }
}

}  // namespace bvd
