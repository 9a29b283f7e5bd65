/*
 * Converts an undo record to a journal entry and back, and deletes what was added to a folder
 * since an earlier listing. The two conversions share their key names and the "name|copy" format,
 * so a change in one needs the same change in the other. ListTree gives paths relative to its
 * root, and RemoveAdded compares them with the set it receives, which must therefore be relative
 * to the same folder.
 */
#include "installation/InstallationUndo.h"

#include <algorithm>
#include <system_error>

#include "common/Files.h"
#include "common/Port.h"
#include "common/Text.h"
#include "installation/FolderDeletion.h"
#include "installation/Services.h"

namespace fs = std::filesystem;

namespace bvd {

JournalEntry UndoRecord::toJournal(ServerTask task, const std::string& started, const std::string& folder,
                                   const std::string& instance) const {
    JournalEntry e;
    e.task = ServerTaskText(task);
    e.started = started;
    e.target = folder;
    e.add("instancia", instance);
    for (const fs::path& p : createdFolders) e.add("pasta_criada", fromPath(p));
    for (const fs::path& p : before) e.add("existia", fromPath(p));
    // The reader splits at the first "|", so the conf name must not contain one.
    for (const auto& [name, copy] : copies) e.add("copia", name + "|" + copy);
    e.add("servico_instalado", serviceInstalled ? "1" : "0");
    e.add("servico_removido", serviceRemoved ? "1" : "0");
    e.add("servico_existia", serviceExisted ? "1" : "0");
    // Port 0 means no previous server and is written as an empty value.
    e.add("porta_anterior", previousPort == 0 ? std::string() : std::to_string(previousPort));
    return e;
}

std::string UndoRecord::fromJournal(const JournalEntry& e, const std::string& folder, const HostConventions& host,
                                    UndoRecord& out, std::string& instance) {
    const bool same = host.windows ? sameChoice(e.target, folder) : e.target == folder;
    std::string mismatch;
    if (!same) mismatch = "ele é da pasta " + e.target;
    // Each copy must still exist before the record is accepted, since the undo restores from it.
    // `folder` is joined by plain concatenation and needs its trailing separator.
    for (const std::string& c : e.all("copia")) {
        const auto bar = c.find('|');
        if (bar == std::string::npos || !fileExists(folder + c.substr(bar + 1)))
            mismatch = "a cópia " + folder + c.substr(bar == std::string::npos ? 0 : bar + 1) + " não existe";
    }
    if (!ValidInstanceName(e.value("instancia"))) mismatch = "o nome da instância não é válido";
    // Returning here leaves `out` and `instance` untouched. When several checks fail, the last one
    // gives the reason.
    if (!mismatch.empty()) return mismatch;
    out = UndoRecord{};
    instance = e.value("instancia");
    for (const std::string& f : e.all("pasta_criada")) out.createdFolders.push_back(toPath(f));
    for (const std::string& f : e.all("existia")) out.before.insert(toPath(f));
    for (const std::string& c : e.all("copia")) {
        const auto bar = c.find('|');
        out.copies.emplace_back(c.substr(0, bar), c.substr(bar + 1));
        // The dated copies count as existing content, so RemoveAdded keeps them even when the
        // listing was taken before they were made.
        out.before.insert(toPath(c.substr(bar + 1)));
    }
    out.serviceInstalled = e.value("servico_instalado") == "1";
    out.serviceRemoved = e.value("servico_removido") == "1";
    out.serviceExisted = e.value("servico_existia") == "1";
    out.previousPort = ParsePort(e.value("porta_anterior"));
    return {};
}

std::set<fs::path> ListTree(const fs::path& dir) {
    std::set<fs::path> out;
    std::error_code ec;
    // Errors go to `ec` instead of throwing; a folder that does not exist gives an empty set.
    for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec))
        out.insert(it->path().lexically_relative(dir));
    return out;
}

std::vector<std::string> RemoveAdded(const fs::path& dir, const std::set<fs::path>& before, bool everything) {
    std::vector<std::string> left;
    std::vector<fs::path> added;
    for (const fs::path& rel : ListTree(dir))
        if (everything || !before.count(rel)) added.push_back(rel);
    // Deepest first, so a folder is empty when its turn comes.
    std::sort(added.begin(), added.end(), [](const fs::path& a, const fs::path& b) { return a > b; });
    // A file that cannot be deleted keeps its parent folders non-empty, so those fail too and are
    // also listed. `dir` itself is not removed.
    for (const fs::path& rel : added) {
        std::error_code ec;
        fs::remove(dir / rel, ec);
        if (ec) left.push_back(NotDeletedText(dir / rel, ec));
    }
    return left;
}

}  // namespace bvd
