#pragma once
// Creates on a new server the application accounts it does not know yet.
#include <string>
#include <vector>

#include "firebird/FirebirdClient.h"

namespace bvd {

class ServerCredentials;

// Through the services interface of LOCALHOST/<port>, as SYSDBA: reads the user list;
// when it is empty nothing is added; otherwise each of BVQKOLT8, BVQZUD, BVQMEK, BVQJYD, BVQANEXOS
// that is not in it (names compared without regard to case) is added with its password and empty
// first, middle and last names; existing accounts are left as they are.
// True on success, with nothing appended to `log`. On the first error: "- ERRO: " + its text is
// appended to `log` and the result is false (accounts added before it stay).
// The client library is looked for in `clientFolders` first.
bool SetUpServerUsers(int port, const ServerCredentials& credentials,
                      std::vector<std::string>& log, const ClientFolders& clientFolders);

// The same with the credentials file of ServerCredentials::DefaultPath(programFolder), loaded
// inside the error guard (a missing or unsafe file is logged like any other error), and the
// client library looked for in the installation folder of the server, then in programFolder.
bool SetUpServerUsers(int port, std::vector<std::string>& log,
                      const std::string& programFolder, const std::string& installFolder = {});

// Whether the server installed in `installFolder` is the one that answers on LOCALHOST/<port>:
// waits up to `timeoutSeconds` for the port to accept connections and for the server there to
// report `installFolder` as its root (asked through the services interface as SYSDBA of the
// credentials file next to the program, with the installation's own client library first). Empty
// when it does; otherwise the text for the log, "O servidor não responde na porta <port>"
// followed by what was found instead (a port out of 1-65535 is refused at once with its own text).
std::string CheckInstalledServer(int port, const std::string& installFolder,
                                 const std::string& programFolder, int timeoutSeconds = 30);

}  // namespace bvd
