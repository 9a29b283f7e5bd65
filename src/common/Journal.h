#pragma once
// The journal of a running job: before each change to an installation folder (or a database), the
// job writes what it is about to do into a private file of a machine-wide state folder, on the
// disk before the change is made. A run killed outright leaves it behind; the next run that
// touches the same folder reads it and finishes the interrupted job first (its undo), then removes
// it. A journal that cannot be read is never guessed at.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bvd {

// BVDINST_STATE_FOLDER when set; Linux /var/lib/BvdInstFB_50 when it can be made and written,
// else $XDG_STATE_HOME/BvdInstFB_50, else $HOME/.local/state/BvdInstFB_50; Windows
// %ProgramData%\BvdInstFB_50, open to Administrators and SYSTEM only. Created when missing.
std::string JournalFolder();

struct JournalEntry {
    std::string task;     // "Instalar Win64", "Reconfigurar", ...
    std::string started;  // "2026-12-18 04:05:33", local time
    std::string target;   // the installation folder (with its separator) or the database
    std::vector<std::pair<std::string, std::string>> values;  // in order; a key may repeat

    std::string value(const std::string& key) const;  // the last one; empty when none
    std::vector<std::string> all(const std::string& key) const;
    void add(const std::string& key, const std::string& value) { values.emplace_back(key, value); }
};

// The journal file of `target` in `folder`: one per installation folder ("servidor") or database
// ("conversao"); letter case ignored when `caseless`, as Windows names are.
std::string JournalPath(const std::string& folder, const std::string& kind, const std::string& target, bool caseless);
// Whether a journal lies there.
bool JournalExists(const std::string& path);
// Writes the entry as a new private file, flushed to the disk, then put in place in one rename.
// The reason on failure, empty on success.
std::string WriteJournal(const std::string& path, const JournalEntry& entry);
// Nothing when no journal lies there; throws std::runtime_error with the reason when it cannot be
// read or is not one.
std::optional<JournalEntry> ReadJournal(const std::string& path);
void RemoveJournal(const std::string& path);

}  // namespace bvd
