/*
 * Keeps a record on disk while a conversion's script runs, so that a later run can tell how far a
 * cut one got and put the files back. Writing stores the paths, the ports and a stamp of the
 * previous copy; reading compares that stamp with the file as it is now and derives the stage;
 * undoing acts on that stage and clears the leftovers. The stamp must be taken before the script
 * renames anything, since the stage rests on its change. Undoing leaves the journal itself in
 * place: removing it is a separate call.
 */
#include "conversion/ConversionJournal.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "common/Files.h"
#include "common/Journal.h"
#include "common/LocalTime.h"
#include "common/Text.h"

namespace fs = std::filesystem;

namespace bvd {

namespace {

// Size and modification time of a file, "" when it is not there: what tells the script's rename
// of the original from a copy kept by an earlier conversion.
std::string fileStamp(const std::string& path) {
    std::error_code ec;
    const fs::path p = toPath(path);
    // An error while asking counts as a missing file too, as ec is not looked at.
    if (!fs::is_regular_file(p, ec)) return {};
    const auto size = fs::file_size(p, ec);
    // Ticks of the file clock, whose epoch depends on the library: fit for an equality test, not
    // for showing as a date.
    const auto time = fs::last_write_time(p, ec).time_since_epoch().count();
    return std::to_string(size) + ":" + std::to_string(time);
}

}  // namespace

std::string ConversionJournalPath(const HostConventions& host, const std::string& database) {
    return JournalPath(JournalFolder(), "conversao", database, host.windows);
}

std::string WriteConversionJournal(const HostConventions& host, const ConversionJournalFacts& f) {
    JournalEntry e;
    e.task = "Conversão";
    e.started = LocalTimeText(std::time(nullptr), "%Y-%m-%d %H:%M:%S");
    e.target = f.database;
    e.add("anterior", f.previous);
    // Empty when no previous copy exists yet; a file found there later then counts as the renamed
    // original.
    e.add("anterior_antes", fileStamp(f.previous));
    e.add("temporario", f.temporaryPrefix);
    for (const std::string& l : f.leftovers) e.add("sobra", l);
    e.add("porta_antiga", std::to_string(f.oldPort));
    e.add("porta_nova", std::to_string(f.newPort));
    return WriteJournal(ConversionJournalPath(host, f.database), e);
}

void RemoveConversionJournal(const HostConventions& host, const std::string& database) {
    RemoveJournal(ConversionJournalPath(host, database));
}

std::optional<InterruptedConversion> ReadInterruptedConversion(const HostConventions& host,
                                                               const std::string& database) {
    const std::string path = ConversionJournalPath(host, database);
    std::optional<JournalEntry> e;
    try {
        e = ReadJournal(path);
    } catch (const std::exception& ex) {
        // A journal that cannot be read must not pass for none: the original may be lying under
        // its other name.
        throw std::runtime_error("O diário de uma conversão interrompida, " + path + ", não pôde ser lido (" +
                                 ex.what() + "). Nada foi feito: confira o banco de dados e apague o diário.");
    }
    if (!e) return std::nullopt;
    const bool same = host.windows ? sameChoice(e->target, database) : e->target == database;
    if (!same || e->value("anterior").empty())
        throw std::runtime_error("O diário de uma conversão interrompida, " + path + ", não confere com o banco de dados " +
                                 database + ". Nada foi feito: confira o banco de dados e apague o diário.");
    InterruptedConversion cut;
    cut.started = e->started;
    cut.facts.database = database;
    cut.facts.previous = e->value("anterior");
    cut.facts.temporaryPrefix = e->value("temporario");
    cut.facts.leftovers = e->all("sobra");
    // Missing or non-numeric text gives port 0.
    cut.facts.oldPort = std::atoi(e->value("porta_antiga").c_str());
    cut.facts.newPort = std::atoi(e->value("porta_nova").c_str());
    // The script renames the original to the previous copy's name: a copy that changed since the
    // journal was written is the original.
    const std::string previousNow = fileStamp(cut.facts.previous);
    // With "" stored and "8192:55" now, the rename happened; with equal stamps, or no file there
    // now, the stage stays BeforeExchange.
    const bool renamed = !previousNow.empty() && previousNow != e->value("anterior_antes");
    if (renamed) cut.stage = fileExists(database) ? InterruptedConversion::AfterExchange : InterruptedConversion::DuringExchange;
    return cut;
}

std::vector<std::string> UndoInterruptedConversion(const HostConventions&, const InterruptedConversion& cut) {
    std::vector<std::string> lines;
    const ConversionJournalFacts& f = cut.facts;
    if (cut.stage == InterruptedConversion::DuringExchange) {
        lines.push_back("Restaurando - " + f.database + " de " + f.previous);
        std::error_code ec;
        // rename replaces an existing file, so this relies on the stage having been found while
        // nothing had the database's name.
        fs::rename(toPath(f.previous), toPath(f.database), ec);
        // Throwing here comes before the deletions, so the working files are all still there for
        // the next attempt.
        if (ec)
            throw std::runtime_error("O banco de dados original está em " + f.previous + " e não pôde voltar ao nome " +
                                     f.database + " (" + ec.message() + "). Renomeie-o antes de tentar de novo.");
        lines.push_back("- OK");
    }
    // The script's own working files, and the exchange's temporary copy beside the database.
    std::vector<fs::path> gone;
    for (const std::string& l : f.leftovers) gone.push_back(toPath(l));
    if (!f.temporaryPrefix.empty()) {
        const fs::path prefix = toPath(f.temporaryPrefix);
        std::error_code ec;
        const std::string start = fromPath(prefix.filename());
        // A folder that cannot be listed ends the loop quietly; files are only gathered here and
        // deleted after the listing.
        for (fs::directory_iterator it(prefix.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = fromPath(it->path().filename());
            if (name.rfind(start, 0) != 0) continue;
            // mktemp's six characters (POSIX) or the batch file's "tmp".
            const std::string rest = name.substr(start.size());
            // After the prefix "vendasNOVO.", "a1B2c3" and "tmp" are taken, while "fdb" is left
            // alone.
            bool mktemp = rest.size() == 6;
            for (char c : rest)
                mktemp = mktemp && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
            if (mktemp || sameChoice(rest, "tmp")) gone.push_back(it->path());
        }
    }
    for (const fs::path& p : gone) {
        // Never the database nor its original, whatever folder the script worked in.
        if (p == toPath(f.database) || p == toPath(f.previous)) continue;
        std::error_code ec;
        // symlink_status looks at the link itself, so a link is left in place; a file already gone
        // or not removable just gets no log line.
        if (fs::is_regular_file(fs::symlink_status(p, ec)) && fs::remove(p, ec))
            lines.push_back("Apagado - " + fromPath(p));
    }
    return lines;
}

}  // namespace bvd
