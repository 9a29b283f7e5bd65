/*
 * Turns the wizard's choice text into a task and works out the installation folder offered for it,
 * asking through the folderExists callback which candidates are there. Only the two install tasks
 * look for another variant of the program-files root; the remaining tasks keep the root as it is.
 */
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
        // With "C:\Program Files (x86)\" this tries "c:\program files (x64)\" and then "c:\program
        // files\". Lower-casing lets the suffix match in whatever case the root spells it.
        p = replaceAll(lowerAZ(base), " (x86)", " (x64)");
        if (!folderExists(p)) p = replaceAll(lowerAZ(base), " (x86)", "");
    }
    // Last resort: the root with its original letters, also when the lower-cased spelling is not
    // found on a case-sensitive disk.
    if (!folderExists(p)) p = base;
    return p + "Firebird" + sep + "Firebird_Brenvold_5_0" + sep;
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
