#pragma once
// The undo bookkeeping of the server task: what a run changed so far (folders it created, what the
// folder held, the dated copies, the service, the previous port), as the journal keeps it before
// each change and as an interrupted run's journal gives it back; and the listing and removal of
// what the run added to the installation folder.
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/HostConventions.h"
#include "common/Journal.h"
#include "common/ServerTask.h"

namespace bvd {

struct UndoRecord {
    std::vector<std::filesystem::path> createdFolders;  // by this run, deepest first
    std::set<std::filesystem::path> before;            // what the folder held before this run, relative
    std::vector<std::pair<std::string, std::string>> copies;  // conf name, its dated copy beside it
    bool serviceInstalled = false;  // this run installed the service (the chain's own)
    bool serviceRemoved = false;    // this run removed the service it found
    bool serviceExisted = false;    // the service was there before a reconfiguration
    int previousPort = 0;           // the port the reconfigured server answered on; 0: none

    // The journal's entry for this record of a run of `task` on `folder` for the service `instance`.
    JournalEntry toJournal(ServerTask task, const std::string& started, const std::string& folder,
                           const std::string& instance) const;
    // The record an interrupted run left for `folder` (with its separator) and its service's name,
    // or why its journal does not match (empty when it does: then `out` and `instance` hold them).
    static std::string fromJournal(const JournalEntry& entry, const std::string& folder, const HostConventions& host,
                                   UndoRecord& out, std::string& instance);
};

// Relative paths of everything under `dir`, links not followed.
std::set<std::filesystem::path> ListTree(const std::filesystem::path& dir);

// Removes what is under `dir` and not in `before` (all of it when `everything`), deepest first;
// what could not be removed, each with the system's reason.
std::vector<std::string> RemoveAdded(const std::filesystem::path& dir, const std::set<std::filesystem::path>& before,
                                     bool everything);

}  // namespace bvd
