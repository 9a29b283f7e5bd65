#pragma once
// The journal of a conversion's script run: written before the script starts, removed when it has
// ended. A run killed while the script worked leaves it; the next conversion of the same database
// reads it to tell where the run was cut: before the exchange of files (the database untouched:
// only leftovers to clear), during it (the original is under "…ANTERIOR", the database's name
// empty: the original goes back), or after it (the database converted: its check is what is left).
#include <optional>
#include <string>
#include <vector>

#include "common/HostConventions.h"

namespace bvd {

struct ConversionJournalFacts {
    std::string database;   // the database's path
    std::string previous;   // where the script keeps the original ("<nome>ANTERIOR.<ext>")
    std::vector<std::string> leftovers;  // the script's working files (copy, backup, new database)
    std::string temporaryPrefix;         // "<folder><nome>NOVO.": the exchange's own temporary copy
    int oldPort = 0, newPort = 0;
};

std::string ConversionJournalPath(const HostConventions& host, const std::string& database);
// Writes the journal with what the previous copy and the database are now; the reason on failure.
std::string WriteConversionJournal(const HostConventions& host, const ConversionJournalFacts& facts);
void RemoveConversionJournal(const HostConventions& host, const std::string& database);

// Where an interrupted conversion of the database was cut, from its journal.
struct InterruptedConversion {
    enum Stage { BeforeExchange, DuringExchange, AfterExchange } stage = BeforeExchange;
    std::string started;      // "2026-12-18 04:05:33"
    ConversionJournalFacts facts;
};

// Nothing when no journal lies there for the database; throws std::runtime_error with the reason
// when it cannot be read or does not match.
std::optional<InterruptedConversion> ReadInterruptedConversion(const HostConventions& host, const std::string& database);

// Before or during the exchange: the original back under the database's name (during) and the
// script's leftovers removed. The log lines of what was done; throws std::runtime_error when the
// original cannot be put back (the journal then stays).
std::vector<std::string> UndoInterruptedConversion(const HostConventions& host, const InterruptedConversion& cut);

}  // namespace bvd
