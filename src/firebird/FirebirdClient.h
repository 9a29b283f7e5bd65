#pragma once
// Access to Firebird servers through the client library (fbclient), loaded at run time so that a
// machine without it gets a clear message instead of a program that does not start.
//
// Every failure is thrown as FirebirdError whose what() is the text of the server or of the client
// library (or our own Portuguese text when the library itself is missing). Passwords are only put
// into the connection parameter blocks; they never reach an error text.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "firebird/FirebirdError.h"

namespace bvd {

// The client library is looked for in `preferredFolder` first (Windows: "fbclient.dll"; POSIX:
// "libfbclient.so.2", then "libfbclient.so"), or in each of `ClientFolders` in order, then through
// the system's default search. The first
// library loaded stays loaded for the life of the process: fbclient keeps threads of its own and
// must not be unloaded, and two copies of it must not live side by side.
class FirebirdLibrary;

class FirebirdAttachment;

// Folders that may hold the client library, the preferred one first. A newer server may refuse an
// older client (its service manager did: "Install incomplete"), so the library of the server's own
// installation comes before the one next to the program.
using ClientFolders = std::vector<std::string>;

class FirebirdClient {
public:
    // Throws FirebirdError with a Portuguese message when no client library can be loaded.
    explicit FirebirdClient(const std::string& preferredFolder = {});
    explicit FirebirdClient(const ClientFolders& preferredFolders);
    ~FirebirdClient();
    FirebirdClient(const FirebirdClient&) = delete;
    FirebirdClient& operator=(const FirebirdClient&) = delete;

    // File (or library name, for the system's) that was loaded.
    std::string libraryPath() const;

    // Services interface of `server` ("LOCALHOST/3555"), as `user`.
    // User names known to the server, in the order the server reports them.
    std::vector<std::string> listUsers(const std::string& server, const std::string& user,
                                       const std::string& password);
    // Adds `newUser` with `newPassword` and empty first, middle and last names.
    void addUser(const std::string& server, const std::string& user, const std::string& password,
                 const std::string& newUser, const std::string& newPassword);
    // The server's version as its service manager reports it to `user`: proves that the service
    // manager answers and accepts the credentials.
    std::string serverVersion(const std::string& server, const std::string& user, const std::string& password);

    // The server's root folder as the server itself reports it (its FIREBIRD setting), through
    // the services interface as `user`. connectTimeoutSeconds > 0 bounds the wait for an answer
    // from something that accepts the connection but does not speak.
    std::string serverRoot(const std::string& server, const std::string& user, const std::string& password,
                           int connectTimeoutSeconds = 0);

    // Opens `database` ("LOCALHOST/3050:C:\DADOS\KOLT2023.FDB") as `user`, with the connection
    // character set `charset` and SQL dialect `dialect`. Texts are UTF-8 (on POSIX the client
    // converts file names through the process locale, which must then be a UTF-8 one: a Qt 6
    // application always has one).
    std::unique_ptr<FirebirdAttachment> attach(const std::string& database, const std::string& user,
                                               const std::string& password,
                                               const std::string& charset = "WIN1252",
                                               int dialect = 3);
    // Creates `database` and keeps it attached; pageSize 0 leaves the server's default.
    std::unique_ptr<FirebirdAttachment> createDatabase(const std::string& database,
                                                       const std::string& user,
                                                       const std::string& password,
                                                       int pageSize = 0,
                                                       const std::string& charset = "WIN1252");

private:
    FirebirdLibrary* lib_;
};

class FirebirdAttachment {
public:
    struct Impl;
    explicit FirebirdAttachment(std::unique_ptr<Impl> impl);
    ~FirebirdAttachment();  // detaches; errors while detaching are dropped
    FirebirdAttachment(const FirebirdAttachment&) = delete;
    FirebirdAttachment& operator=(const FirebirdAttachment&) = delete;

    bool connected() const;
    // Ends the attachment now (throws on a server error); afterwards connected() is false.
    void detach();
    // Deletes the attached database (a scratch one); afterwards connected() is false.
    void dropDatabase();

    // Runs `sql` in a read-only transaction and reads the first column of the first row as an
    // integer: no value when the query returns no row, an empty inner value for a NULL.
    // Non-integer columns are converted by the server (an impossible conversion is its error).
    std::optional<std::optional<int64_t>> queryFirstRowInt(const std::string& sql);

    // Every row of a query whose first column is text and second an integer (the server converts;
    // a NULL reads as an empty text or 0), in one read-only transaction.
    struct TextAndInt {
        std::string text;
        int64_t value = 0;
    };
    std::vector<TextAndInt> queryTextAndInt(const std::string& sql);

    // Runs one statement without result set in its own transaction, committed on success.
    void execute(const std::string& sql);

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace bvd
