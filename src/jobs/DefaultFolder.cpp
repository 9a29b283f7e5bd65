/*
 * Works out the values proposed for a server when none were given: installation folder, port,
 * architecture and the example paths. The folder proposal works only on the strings and the
 * existence test it is handed, and the short overload supplies these from this machine's
 * environment and disk. Port and architecture are read from the configuration already in a folder,
 * with a fixed fallback when it yields nothing.
 */
#include "jobs/DefaultFolder.h"

#include "common/Files.h"
#include "common/Text.h"
#include "installation/ConfFiles.h"

namespace bvd {

std::string DefaultInstallFolder(const HostConventions& host, ServerTask task,
                                 const std::string& programFilesValue,
                                 const std::function<bool(const std::string&)>& folderExists,
                                 const std::string& programFilesX86Value) {
    const std::string sep(1, host.separator);
    // An empty root turns into a lone separator, so the proposal still starts at the root and
    // never becomes a relative path.
    const auto withSeparator = [&](const std::string& root) {
        return (!root.empty() && host.isSeparator(root.back())) ? root : root + sep;
    };
    const std::string base = withSeparator(host.defaultInstallRoot(programFilesValue));
    const std::string firebird = std::string("Firebird") + sep + "Firebird_Brenvold_5_0" + sep;

    // A 64-bit program sees only the 64-bit folder in PROGRAMFILES; the 32-bit one is named by
    // its own variable, and a 32-bit server belongs there.
    const std::string x86 = trim(programFilesX86Value);
    if (task == ServerTask::InstallWin32 && !x86.empty() && folderExists(withSeparator(x86)))
        return withSeparator(x86) + firebird;

    std::string p = base;
    if (task == ServerTask::InstallWin32) {
        // Lowering the root lets the marker match in any letter case, and the proposal then stays
        // in lower case: "C:\Program Files (x64)\" is tried as "c:\program files (x86)\", then as
        // "c:\program files\".
        p = replaceAll(lowerAZ(base), " (x64)", " (x86)");
        if (!folderExists(p)) p = replaceAll(lowerAZ(base), " (x64)", "");
    } else if (task == ServerTask::InstallWin64) {
        p = replaceAll(lowerAZ(base), " (x86)", " (x64)");
        if (!folderExists(p)) p = replaceAll(lowerAZ(base), " (x86)", "");
    }
    // When no variant exists the root is proposed with its own letter case, even if it is missing
    // too.
    if (!folderExists(p)) p = base;
    return p + firebird;
}

std::string DefaultInstallFolder(const HostConventions& host, ServerTask task) {
    return DefaultInstallFolder(host, task, getEnv("PROGRAMFILES"), [](const std::string& p) { return folderExists(p); },
                                getEnv("ProgramFiles(x86)"));
}

int DefaultServerPort(const HostConventions& host, const std::string& folder) {
    const int installed = ReadServerPort(host, folder);
    return installed == 0 ? kNewInstancePort : installed;
}

std::string DefaultArchitecture(const HostConventions& host, const std::string& folder) {
    const std::string conf = host.join(trim(folder), "firebird.conf");
    if (fileExists(conf)) {
        const std::string mode = ReadConfValue(conf, "ServerMode");
        for (const std::string& a : ServerArchitectures())
            if (sameChoice(mode, a)) return a;
    }
    // Reached without a firebird.conf and also when its ServerMode matches no entry. The list must
    // hold at least one entry, since front() of an empty one is undefined.
    return ServerArchitectures().front();
}

FieldExamples ExampleTexts(const HostConventions& host) {
    if (host.windows)
        return {"C:\\PROGRAM FILES\\FIREBIRD\\FIREBIRD_BRENVOLD_5_0", "C:\\PROGRAM FILES\\FIREBIRD\\FIREBIRD_2_5",
                "C:\\PROGRAM FILES\\FIREBIRD\\FIREBIRD_3_0", "C:\\BRENVOLD\\KOLT_8\\ARQ2023\\KOLT2023.FDB"};
    // Paths are case-sensitive here: the folder names as the program itself writes them.
    return {"/opt/Firebird/Firebird_Brenvold_5_0", "/opt/Firebird/Firebird_2_5", "/opt/Firebird/Firebird_3_0",
            "/srv/BRENVOLD/KOLT_8/ARQ2023/KOLT2023.FDB"};
}

}  // namespace bvd
