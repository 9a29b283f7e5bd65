#pragma once
// What differs between a Windows host and a POSIX host, as one value handed to the core.
// Tests build either kind on any host, so the Windows rules are exercised on Linux too.
#include <string>
#include <vector>

namespace bvd {

struct HostConventions {
    bool windows = false;
    char separator = '/';                       // in folder texts
    std::string programSuffix;                  // ".exe" or ""
    std::string scriptSuffix;                   // ".bat" or ".sh"
    std::string serverExecutable;               // "firebird.exe" or "firebird"
    std::vector<std::string> oldServerExecutables;  // relative to the old installation folder
    std::vector<std::string> archiveLibraryFiles;   // checked next to the program
    bool ansiCrLfText = false;                  // text files in Windows-1252 with CR LF, else UTF-8 with LF
    std::string conversionScriptName;           // "ExecFB25toFB50.bat" or ".sh"

    static HostConventions Windows();
    static HostConventions Posix();
    static HostConventions Native();            // the one of the platform we were built for

    // "name" + program or script suffix: "Download_ArqConfFB_50" -> "Download_ArqConfFB_50.exe"
    std::string program(const std::string& base) const { return base + programSuffix; }
    std::string script(const std::string& base) const { return base + scriptSuffix; }
    std::string newline() const { return ansiCrLfText ? "\r\n" : "\n"; }
    bool isSeparator(char c) const { return c == separator || (windows && c == '/'); }
    // Removes separators from the end of a folder text; a lone root separator ("/") stays.
    std::string withoutTrailingSeparators(std::string folder) const;
    // Appends the separator unless the text already ends with one (empty stays empty).
    std::string withTrailingSeparator(const std::string& folder) const;
    // folder + name with exactly one separator between them.
    std::string join(const std::string& folder, const std::string& name) const;
    // Everything after the last separator (or drive colon on Windows).
    std::string fileNamePart(const std::string& path) const;
    // Everything up to and including the last separator (or drive colon on Windows).
    std::string folderPart(const std::string& path) const;
    // Root of the default install folder: PROGRAMFILES, on POSIX "/opt" when it is not set.
    std::string defaultInstallRoot(const std::string& programFilesValue) const;
    // The user's temporary folder (the log, the conversion's work folder, the remembered settings):
    // TEMP; on POSIX then TMPDIR, then XDG_RUNTIME_DIR (the session's own folder before the /tmp
    // every user shares), then "/tmp". Trimmed; empty on Windows without TEMP.
    std::string temporaryFolder(const std::string& tempValue, const std::string& tmpdirValue,
                                const std::string& runtimeDirValue) const;
    // The same from this process's environment.
    std::string temporaryFolder() const;
};

}  // namespace bvd
