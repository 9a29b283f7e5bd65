/*
 * Holds two fixed sets of path and naming rules and the folder-text operations that follow them.
 * Native picks a set at compile time, while the operations look only at the object's own fields,
 * so a Windows value gives Windows results on Linux too. Paths are handled as plain text and the
 * disk is not consulted. A path is cut just after its last separator, so folderPart followed by
 * fileNamePart gives the whole path back.
 */
#include "common/HostConventions.h"

#include "common/Files.h"
#include "common/Text.h"

namespace bvd {

HostConventions HostConventions::Windows() {
    HostConventions h;
    h.windows = true;
    h.separator = '\\';
    h.programSuffix = ".exe";
    h.scriptSuffix = ".bat";
    h.serverExecutable = "firebird.exe";
    h.oldServerExecutables = {"bin\\fbserver.exe", "bin\\fb_inet_server.exe", "firebird.exe"};
    h.archiveLibraryFiles = {"7z.dll", "7za.dll"};
    h.ansiCrLfText = true;
    h.conversionScriptName = "ExecFB25toFB50.bat";
    return h;
}

HostConventions HostConventions::Posix() {
    HostConventions h;
    h.windows = false;
    h.separator = '/';
    h.programSuffix = "";
    h.scriptSuffix = ".sh";
    h.serverExecutable = "firebird";
    h.oldServerExecutables = {"bin/fbserver", "bin/fb_inet_server", "firebird"};
    h.archiveLibraryFiles = {};
    h.ansiCrLfText = false;
    h.conversionScriptName = "ExecFB25toFB50.sh";
    return h;
}

HostConventions HostConventions::Native() {
#ifdef _WIN32
    return Windows();
#else
    return Posix();
#endif
}

// The size test leaves one character, so "/opt//" becomes "/opt" and "//" becomes "/".
std::string HostConventions::withoutTrailingSeparators(std::string folder) const {
    while (folder.size() > 1 && isSeparator(folder.back())) folder.pop_back();
    return folder;
}

std::string HostConventions::withTrailingSeparator(const std::string& folder) const {
    // An added separator would turn an empty folder, meaning none, into the root. On Windows
    // "C:/fb/" counts as ended and keeps its slash.
    if (folder.empty() || isSeparator(folder.back())) return folder;
    return folder + separator;
}

std::string HostConventions::join(const std::string& folder, const std::string& name) const {
    if (folder.empty()) return name;
    return withTrailingSeparator(folder) + name;
}

std::string HostConventions::fileNamePart(const std::string& path) const {
    // i stays one past the character examined, so the unsigned index can stop at 0. On Windows
    // "C:fb.exe" stops at the colon with i = 2 and gives "fb.exe".
    for (size_t i = path.size(); i > 0; --i) {
        char c = path[i - 1];
        if (isSeparator(c) || (windows && c == ':')) return path.substr(i);
    }
    return path;
}

std::string HostConventions::folderPart(const std::string& path) const {
    for (size_t i = path.size(); i > 0; --i) {
        char c = path[i - 1];
        if (isSeparator(c) || (windows && c == ':')) return path.substr(0, i);
    }
    return {};
}

std::string HostConventions::defaultInstallRoot(const std::string& programFilesValue) const {
    std::string p = trim(programFilesValue);
    if (!windows && p.empty()) return "/opt";
    return p;
}

std::string HostConventions::temporaryFolder(const std::string& tempValue, const std::string& tmpdirValue,
                                             const std::string& runtimeDirValue) const {
    const std::string temp = trim(tempValue);
    // Windows takes TEMP even when it is empty, so callers must expect an empty text there.
    if (windows || !temp.empty()) return temp;
    for (const std::string& value : {tmpdirValue, runtimeDirValue})
        if (const std::string t = trim(value); !t.empty()) return t;
    return "/tmp";
}

std::string HostConventions::temporaryFolder() const {
    return temporaryFolder(getEnv("TEMP"), getEnv("TMPDIR"), getEnv("XDG_RUNTIME_DIR"));
}

}  // namespace bvd
