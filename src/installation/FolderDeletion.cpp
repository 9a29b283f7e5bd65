#include "installation/FolderDeletion.h"

#include <algorithm>
#include <stdexcept>

#include "common/Files.h"
#include "common/HostConventions.h"
#include "common/Text.h"
#include "installation/CommandRunner.h"

namespace fs = std::filesystem;

namespace bvd {

// The system's text of a file-system error, with its number.
std::string ErrorCodeText(const std::error_code& ec) {
    if (ec.category() == std::generic_category()) return ec.message() + " (código " + std::to_string(ec.value()) + ")";
    return SystemErrorText(ec.value());
}

// "<path>: <system's text>" for an item that could not be deleted.
std::string NotDeletedText(const fs::path& p, const std::error_code& ec) {
    return fromPath(p) + ": " + (ec ? ErrorCodeText(ec) : std::string("não foi apagado"));
}

namespace {

// Database and backup files: an uninstallation never deletes them.
bool isDatabaseFile(const fs::path& p) {
    std::string ext = fromPath(p.extension());
    for (char& c : ext)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return ext == ".FDB" || ext == ".FBK" || ext == ".GDB" || ext == ".NBK";
}

// Removes what it can under `dir`, but database files (added to `kept`); what could not be removed
// goes to `left` with the system's reason. True when everything went.
bool removeContents(const fs::path& dir, std::vector<std::string>& kept, std::vector<std::string>& left) {
    bool all = true;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) {
        left.push_back(NotDeletedText(dir, ec));
        return false;
    }
    for (; it != end; it.increment(ec)) {
        if (ec) {
            left.push_back(NotDeletedText(dir, ec));
            return false;
        }
        const fs::path p = it->path();
        std::error_code e2;
        const auto st = fs::symlink_status(p, e2);
        if (!e2 && fs::is_directory(st)) {
            if (!removeContents(p, kept, left)) {
                all = false;  // what stays inside was named; the folder stays with it
            } else if (!fs::remove(p, e2) || e2) {
                left.push_back(NotDeletedText(p, e2));
                all = false;
            }
        } else if (fs::is_regular_file(st) && isDatabaseFile(p)) {
            kept.push_back(fromPath(p));
            all = false;
        } else {
#ifdef _WIN32
            // A read-only attribute would keep the file; clear it the way an uninstaller would.
            fs::permissions(p, fs::perms::owner_write, fs::perm_options::add, e2);
            e2.clear();
#endif
            if (!fs::remove(p, e2) || e2) {
                left.push_back(NotDeletedText(p, e2));
                all = false;
            }
        }
    }
    return all;
}

}  // namespace

std::vector<std::string> DeleteInstallationFolder(const std::string& folder, std::vector<std::string>* notDeleted) {
    const std::string f = HostConventions::Native().withoutTrailingSeparators(trim(folder));
    std::error_code ec;
    const fs::path p = toPath(f);
    const auto st = fs::symlink_status(p, ec);
    if (f.empty() || ec || !fs::is_directory(st))
        throw std::runtime_error("Diretório não encontrado: " + folder +
                                 " (a pasta da instalação não existe ou não é uma pasta; nada foi apagado)");
    std::vector<std::string> kept, left;
    if (removeContents(p, kept, left) && (!fs::remove(p, ec) || ec)) left.push_back(NotDeletedText(p, ec));
    std::sort(kept.begin(), kept.end());
    if (notDeleted) *notDeleted = left;
    return kept;
}

}  // namespace bvd
