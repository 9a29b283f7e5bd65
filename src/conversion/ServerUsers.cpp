/*
 * Adds the application's accounts to a local Firebird server when they are not there yet. Both
 * SetUpServerUsers overloads lead to addMissingUsers and turn an exception into one log line and a
 * false result. Accounts the server already has are left alone, their passwords included, so a run
 * that stopped halfway can be repeated.
 */
#include "conversion/ServerUsers.h"

#include "common/Text.h"
#include "conversion/FirebirdClient.h"
#include "conversion/ServerCredentials.h"

#include <algorithm>
#include <exception>

namespace bvd {

namespace {

bool knows(const std::vector<std::string>& users, const std::string& name) {
    return std::any_of(users.begin(), users.end(), [&](const std::string& u) { return sameChoice(u, name); });
}

void addMissingUsers(const std::string& portText, const ServerCredentials& credentials,
                     const std::string& clientFolder) {
    const std::string server = "LOCALHOST/" + trim(portText);
    FirebirdClient client(clientFolder);
    // SYSDBA's password is needed on every run, as it opens each call to the server.
    const std::string& sysdbaPassword = credentials.password("SYSDBA");
    std::vector<std::string> users = client.listUsers(server, "SYSDBA", sysdbaPassword);
    if (users.empty()) return;
    for (const std::string& account : ServerCredentials::ApplicationAccounts()) {
        if (knows(users, account)) continue;
        // An account's password is looked up only when the account is missing, so a gap in the
        // credentials file does not matter for one that exists. A throw here keeps the accounts
        // added before it.
        client.addUser(server, "SYSDBA", sysdbaPassword, account, credentials.password(account));
    }
}

}  // namespace

bool SetUpServerUsers(const std::string& portText, const ServerCredentials& credentials,
                      std::vector<std::string>& log, const std::string& clientFolder) {
    try {
        addMissingUsers(portText, credentials, clientFolder);
        return true;
    } catch (const std::exception& e) {
        log.push_back(std::string("- ERRO: ") + e.what());
        return false;
    }
}

bool SetUpServerUsers(const std::string& portText, std::vector<std::string>& log,
                      const std::string& programFolder) {
    try {
        // Loading inside the try sends a missing or refused credentials file to the log too.
        // programFolder serves both to find that file and as the client folder.
        ServerCredentials credentials = ServerCredentials::Load(ServerCredentials::DefaultPath(programFolder));
        addMissingUsers(portText, credentials, programFolder);
        return true;
    } catch (const std::exception& e) {
        log.push_back(std::string("- ERRO: ") + e.what());
        return false;
    }
}

}  // namespace bvd
