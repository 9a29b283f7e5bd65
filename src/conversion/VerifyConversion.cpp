/*
 * Checks a converted database against its original by comparing the row count of each user table
 * and the value of each generator. VerifyConvertedDatabase runs ReadDatabaseCounts on both
 * databases at once, then CompareDatabaseCounts lists what differs. Differences and exceptions
 * both end in a log line and a false result. Only counts are compared, so equal numbers do not
 * show that the rows' contents are equal.
 */
#include "conversion/VerifyConversion.h"

#include <exception>
#include <future>

#include "common/Text.h"

namespace bvd {

namespace {

// Every count runs inside the server: one round trip per database, whatever the number of tables.
// Names are quoted for EXECUTE STATEMENT with their own double quotes doubled.
const char* const kCountsSql =
    "EXECUTE BLOCK RETURNS (TIPO_NOME VARCHAR(300), QTD BIGINT) AS "
    "DECLARE NOME VARCHAR(300); "
    "BEGIN "
    "  FOR SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS "
    "      WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$VIEW_BLR IS NULL AND RDB$EXTERNAL_FILE IS NULL "
    "      INTO :NOME DO "
    "  BEGIN "
    "    EXECUTE STATEMENT 'SELECT COUNT(*) FROM \"' || REPLACE(NOME, '\"', '\"\"') || '\"' INTO :QTD; "
    "    TIPO_NOME = 'T' || NOME; "
    "    SUSPEND; "
    "  END "
    "  FOR SELECT TRIM(RDB$GENERATOR_NAME) FROM RDB$GENERATORS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 "
    "      INTO :NOME DO "
    "  BEGIN "
    "    EXECUTE STATEMENT 'SELECT GEN_ID(\"' || REPLACE(NOME, '\"', '\"\"') || '\", 0) FROM RDB$DATABASE' "
    "      INTO :QTD; "
    "    TIPO_NOME = 'G' || NOME; "
    "    SUSPEND; "
    "  END "
    "END";

// Only 1 takes the singular: 1 gives "1 tabela", 0 gives "0 tabelas".
std::string plural(int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Appends one text for each name whose value differs or that only one side has. With 5 rows in a
// and 4 in b, table X gives "X (original 5, convertido 4)".
void compareMaps(const std::map<std::string, int64_t>& a, const std::map<std::string, int64_t>& b,
                 const std::string& prefix, std::vector<std::string>& out) {
    // A missing name reads "ausente" and not 0, so a lost table can be told from an empty one.
    auto text = [](const std::map<std::string, int64_t>& m, const std::string& name) {
        auto it = m.find(name);
        return it == m.end() ? std::string("ausente") : std::to_string(it->second);
    };
    // The union of both sides' names; going through only one map would miss what the other has in
    // addition. The map also keeps the list sorted.
    std::map<std::string, bool> names;
    for (const auto& [n, v] : a) names[n] = true;
    for (const auto& [n, v] : b) names[n] = true;
    for (const auto& [name, unused] : names) {
        auto ia = a.find(name), ib = b.find(name);
        // Both must exist before their values are compared: an empty table on one side and none on
        // the other is a difference.
        if (ia != a.end() && ib != b.end() && ia->second == ib->second) continue;
        out.push_back(prefix + name + " (original " + text(a, name) + ", convertido " + text(b, name) + ")");
    }
}

}  // namespace

int64_t DatabaseCounts::totalRows() const {
    int64_t total = 0;
    for (const auto& [name, rows] : tableRows) total += rows;
    return total;
}

// The query marks each name with a first letter, T for a table and G for a generator. "TCLIENTES"
// with 12 becomes tableRows["CLIENTES"] = 12; the mark keeps a table and a generator of the same
// name apart.
DatabaseCounts ReadDatabaseCounts(FirebirdAttachment& db) {
    DatabaseCounts counts;
    for (const auto& row : db.queryTextAndInt(kCountsSql)) {
        if (row.text.empty()) continue;
        std::string name = trim(row.text.substr(1));
        // The names end up in the log as map keys, so bytes that are not valid UTF-8 are converted
        // before they are stored. Both databases go through this same step, which keeps their keys
        // comparable.
        if (!isValidUtf8(name)) name = cp1252ToUtf8(name);
        (row.text.rfind('G', 0) == 0 ? counts.generators : counts.tableRows)[name] = row.value;
    }
    return counts;
}

// Tables come first with no prefix, then generators with "gerador " before the name. An empty
// result means that the two databases agree.
std::vector<std::string> CompareDatabaseCounts(const DatabaseCounts& original, const DatabaseCounts& converted) {
    std::vector<std::string> out;
    compareMaps(original.tableRows, converted.tableRows, "", out);
    compareMaps(original.generators, converted.generators, "gerador ", out);
    return out;
}

// facts may be null; it is filled only on success and otherwise left as it was.
bool VerifyConvertedDatabase(const ClientFolders& clientFolders, const std::string& original,
                             const std::string& converted, const std::string& user, const std::string& password,
                             std::vector<std::string>& log, ConvertedDatabaseFacts* facts) {
    log.push_back(kVerifyStep);
    try {
        FirebirdClient client(clientFolders);
        // One pass over one database, with an attachment of its own that ends with the pass. It
        // holds client by reference and runs on two threads, so client must outlive both.
        auto count = [&client, &user, &password](const std::string& database, ConvertedDatabaseFacts* about) {
            auto db = client.attach(database, user, password);
            if (about) {
                // Monitoring tables and the engine's context are there from 2.1 on.
                for (const auto& row : db->queryTextAndInt(
                         "select trim(cast(rdb$get_context('SYSTEM', 'ENGINE_VERSION') as varchar(20))) || '|' || "
                         "mon$ods_major || '.' || mon$ods_minor, mon$page_size from mon$database")) {
                    // "5.0.1|13.1" gives server version "5.0.1" and structure "13.1". Without a
                    // bar the whole text is the version and the structure stays empty.
                    const size_t bar = row.text.find('|');
                    about->serverVersion = row.text.substr(0, bar);
                    about->ods = bar == std::string::npos ? std::string() : row.text.substr(bar + 1);
                    about->pageSize = row.value;
                }
            }
            return ReadDatabaseCounts(*db);
        };
        // The two servers count at the same time, each on its own attachment: the check then costs
        // the longer of the two passes instead of their sum.
        std::future<DatabaseCounts> originalCounts = std::async(std::launch::async, count, original, nullptr);
        // On an error here the future's destructor still waits for the other pass, before `client` goes.
        ConvertedDatabaseFacts about;
        // The converted database is counted on this thread while the other one runs; the facts are
        // asked only of this side.
        const DatabaseCounts after = count(converted, facts ? &about : nullptr);
        // get() rethrows an error from the other thread, so a failed pass ends in the catch below
        // and is never compared as an empty database.
        const DatabaseCounts before = originalCounts.get();
        const std::vector<std::string> differences = CompareDatabaseCounts(before, after);
        if (!differences.empty()) {
            std::string listed;
            for (const auto& d : differences) listed += (listed.empty() ? "" : "; ") + d;
            log.push_back("- ERRO: O banco de dados convertido não tem os mesmos registros que o original: " + listed +
                          ". Os dois arquivos foram mantidos como estão para análise.");
            return false;
        }
        // The figures come from the converted side, but at this point the original has the same
        // ones.
        if (facts) {
            about.tables = static_cast<int64_t>(after.tableRows.size());
            about.rows = after.totalRows();
            about.generators = static_cast<int64_t>(after.generators.size());
            *facts = about;
        }
        log.push_back("- OK: " + plural(static_cast<int64_t>(after.tableRows.size()), "tabela", "tabelas") + ", " +
                      plural(after.totalRows(), "registro", "registros") + ", " +
                      plural(static_cast<int64_t>(after.generators.size()), "gerador", "geradores"));
        return true;
    } catch (const std::exception& e) {
        // Reached when the comparison could not be made, such as after a failed attach. The result
        // is false as with real differences, and only the log text tells the two apart.
        log.push_back(std::string("- ERRO: Não foi possível comparar os registros do banco de dados original com os "
                                  "do convertido: ") +
                      e.what());
        return false;
    }
}

}  // namespace bvd
