/*
 * Stores what a job is about to do as a small text file that survives the process. JournalFolder
 * and JournalPath decide where it lies, WriteJournal puts it in place and ReadJournal checks and
 * parses it. The format is a header line, key=value lines and a closing "fim", and the writer and
 * reader must agree on it. The same folder, kind and target give the same path, which is how a
 * later run finds the journal of an earlier one.
 */
#include "common/Journal.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "common/Files.h"
#include "common/Text.h"

#ifdef _WIN32
#include <windows.h>
#include <sddl.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace bvd {

namespace {

const char* const kHeader = "BvdInstFB_50 diario 1";

bool makeWritableFolder(const std::string& folder) {
    if (!folderExists(folder) && !createFolders(folder)) return false;
#ifdef _WIN32
    return true;
#else
    // An existing folder may still refuse this user. Creating a file needs both write and search
    // permission, and a refusal makes JournalFolder fall back to the user's own state folder.
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
#endif
}

}  // namespace

std::string JournalFolder() {
    const std::string given = getEnv("BVDINST_STATE_FOLDER");
    // Trimming only decides whether the variable counts as set; the folder is used as given.
    if (!trim(given).empty()) {
        createFolders(given);
        return given;
    }
#ifdef _WIN32
    std::string base = getEnv("ProgramData");
    if (base.empty()) base = "C:\\ProgramData";
    const std::string folder = base + "\\BvdInstFB_50";
    if (!folderExists(folder)) {
        // Administrators and SYSTEM only, not inherited from ProgramData (readable by everyone).
        PSECURITY_DESCRIPTOR sd = nullptr;
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
        if (ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)",
                                                                 SDDL_REVISION_1, &sd, nullptr))
            sa.lpSecurityDescriptor = sd;
        CreateDirectoryW(toPath(folder).c_str(), &sa);
        // The conversion allocated the descriptor, and CreateDirectoryW reads it through sa, so it
        // can be freed only now.
        if (sd) LocalFree(sd);
    }
    return folder;
#else
    if (makeWritableFolder("/var/lib/BvdInstFB_50")) return "/var/lib/BvdInstFB_50";
    std::string state = getEnv("XDG_STATE_HOME");
    if (state.empty()) state = getEnv("HOME") + "/.local/state";
    const std::string folder = state + "/BvdInstFB_50";
    makeWritableFolder(folder);
    return folder;
#endif
}

std::string JournalEntry::value(const std::string& key) const {
    std::string out;
    for (const auto& [k, v] : values)
        if (k == key) out = v;
    return out;
}

std::vector<std::string> JournalEntry::all(const std::string& key) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : values)
        if (k == key) out.push_back(v);
    return out;
}

std::string JournalPath(const std::string& folder, const std::string& kind, const std::string& target, bool caseless) {
    // FNV-1a of the folder's text: a short, stable file name for any path.
    uint64_t h = 1469598103934665603ULL;
    for (char c : target) {
        // With caseless, "C:\Fb\" and "c:\FB\" hash alike and so share one journal.
        if (caseless && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        // The cast keeps bytes from 0x80 up from being sign-extended where char is signed, which
        // would change the file name. The product wraps at 64 bits, as the hash intends.
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    char hash[20];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(h));
    return fromPath(toPath(folder) / (kind + "-" + hash + ".diario"));
}

bool JournalExists(const std::string& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a link to a missing file still counts as a journal.
    return fs::exists(fs::symlink_status(toPath(path), ec));
}

std::string WriteJournal(const std::string& path, const JournalEntry& e) {
    std::string text = std::string(kHeader) + "\n";
    auto line = [&text](const std::string& key, const std::string& value) {
        // A line break would split one value into two lines and spoil the reading. The throw is
        // caught below and becomes the returned reason before any file is created.
        if (value.find_first_of("\r\n") != std::string::npos)
            throw std::runtime_error("valor com quebra de linha em " + key);
        text += key + "=" + value + "\n";
    };
    try {
        line("tarefa", e.task);
        line("inicio", e.started);
        line("alvo", e.target);
        // A pair named "tarefa", "inicio" or "alvo" would be read back into that field and not
        // into values.
        for (const auto& [k, v] : e.values) line(k, v);
    } catch (const std::exception& ex) {
        return ex.what();
    }
    text += "fim\n";
    // The temporary file lies beside the final one, so the rename stays within one file system.
    const std::string temporary = path + ".novo";
    PrivateFile f;
    if (std::string error = f.create(temporary, true); !error.empty()) return error;
    // The contents must reach the disk before the rename, or a crash could leave the final name on
    // an incomplete file.
    if (!f.write(text) || !f.sync()) {
        // Taken first because closing and removing the file can replace the system's last error.
        const std::string error = lastSystemError();
        f.close();
        std::error_code ec;
        fs::remove(toPath(temporary), ec);
        return error;
    }
    f.close();
    std::error_code ec;
    fs::rename(toPath(temporary), toPath(path), ec);
    if (ec) {
        fs::remove(toPath(temporary), ec);
        return "não foi possível gravar " + path;
    }
    return {};
}

std::optional<JournalEntry> ReadJournal(const std::string& path) {
    if (!JournalExists(path)) return std::nullopt;
    const std::string bytes = readFileBytes(path, FileOwner::UserOrRoot);
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < bytes.size()) {
        // The last line needs its line feed too, so a file cut in the middle of a line is refused.
        const size_t end = bytes.find('\n', at);
        if (end == std::string::npos) throw std::runtime_error("o diário está incompleto");
        lines.push_back(bytes.substr(at, end - at));
        at = end + 1;
    }
    // Written whole and renamed into place: anything else is not one of ours.
    if (lines.size() < 5 || lines.front() != kHeader || lines.back() != "fim")
        throw std::runtime_error("o arquivo não é um diário deste programa ou está incompleto");
    JournalEntry e;
    // Skips the header and "fim". In the shortest accepted file, five lines, i runs from 1 to 3.
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        const size_t eq = lines[i].find('=');
        if (eq == std::string::npos || eq == 0)
            throw std::runtime_error("linha " + std::to_string(i + 1) + " do diário inválida");
        // Only the first '=' separates, so "alvo=/a=b" gives the value "/a=b".
        const std::string key = lines[i].substr(0, eq), value = lines[i].substr(eq + 1);
        if (key == "tarefa") e.task = value;
        else if (key == "inicio") e.started = value;
        else if (key == "alvo") e.target = value;
        else e.add(key, value);
    }
    if (e.task.empty() || e.target.empty()) throw std::runtime_error("o diário não diz a tarefa ou a pasta");
    return e;
}

void RemoveJournal(const std::string& path) {
    std::error_code ec;
    fs::remove(toPath(path), ec);
}

}  // namespace bvd
