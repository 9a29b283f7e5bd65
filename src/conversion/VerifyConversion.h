#pragma once
// Proof that a conversion lost nothing: the number of rows of every user table and the value of
// every user generator, read from the original database through the old server and from the
// converted one through the new server, compared.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "firebird/FirebirdClient.h"

namespace bvd {

// Rows per user table and values per user generator of one database (names as the server gives
// them, without trailing blanks).
struct DatabaseCounts {
    std::map<std::string, int64_t> tableRows;
    std::map<std::string, int64_t> generators;
    int64_t totalRows() const;
};

// Reads them in one read-only transaction, all counting done inside the server.
DatabaseCounts ReadDatabaseCounts(FirebirdAttachment& db);

// What differs between the original and the converted database, one text per table or generator
// ("CLIENTES (original 3000, convertido 2990)"); empty when nothing does.
std::vector<std::string> CompareDatabaseCounts(const DatabaseCounts& original, const DatabaseCounts& converted);

constexpr const char* kVerifyStep = "Verifica - Registros das tabelas";

// What the check saw of the converted database, for a summary a fleet tool reads.
struct ConvertedDatabaseFacts {
    int64_t tables = 0, rows = 0, generators = 0;
    std::string ods;             // on-disk structure, "13.1"
    int64_t pageSize = 0;
    std::string serverVersion;   // the engine that serves it, "5.0.1"
};

// Opens `original` ("LOCALHOST/<old port>:<file>") and `converted` as user / password, counts and
// compares. Appends kVerifyStep and then "- OK: <n> tabelas, <m> registros, <g> geradores" or
// "- ERRO: " + what differs or why the check could not be made. True when everything matched.
bool VerifyConvertedDatabase(const ClientFolders& clientFolders, const std::string& original,
                             const std::string& converted, const std::string& user, const std::string& password,
                             std::vector<std::string>& log, ConvertedDatabaseFacts* facts = nullptr);

}  // namespace bvd
