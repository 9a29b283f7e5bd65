#include "wizard/DefaultFolder.h"

#include "common/Text.h"

namespace bvd {

ServerTask ParseServerTask(const std::string& choiceText) {
    if (sameChoice(choiceText, "Instalar Win32")) return ServerTask::InstallWin32;
    if (sameChoice(choiceText, "Instalar Win64")) return ServerTask::InstallWin64;
    if (sameChoice(choiceText, "Reconfigurar")) return ServerTask::Reconfigure;
    if (sameChoice(choiceText, "Desinstalar")) return ServerTask::Uninstall;
    return ServerTask::None;
}

std::string DefaultInstallFolder(const HostConventions& host, ServerTask task,
                                 const std::string& programFilesValue,
                                 const std::function<bool(const std::string&)>& folderExists) {
    const std::string root = host.defaultInstallRoot(programFilesValue);
    const std::string sep(1, host.separator);
    const std::string base = (!root.empty() && host.isSeparator(root.back())) ? root : root + sep;

    std::string p = base;
    if (task == ServerTask::InstallWin32) {
        p = replaceAll(lowerAZ(base), " (x64)", " (x86)");
        if (!folderExists(p)) p = replaceAll(lowerAZ(base), " (x64)", "");
    } else if (task == ServerTask::InstallWin64) {
        p = replaceAll(lowerAZ(base), " (x86)", " (x64)");
        if (!folderExists(p)) p = replaceAll(lowerAZ(base), " (x86)", "");
    }
    if (!folderExists(p)) p = base;
    return p + "Firebird" + sep + "Firebird_Brenvold_5_0" + sep;
}

}  // namespace bvd
