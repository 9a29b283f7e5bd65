#pragma once
// The server task chosen on the wizard's task page and the default installation folder for it.
#include <functional>
#include <string>

#include "common/HostConventions.h"

namespace bvd {

enum class ServerTask { None, InstallWin32, InstallWin64, Reconfigure, Uninstall };

// The list text ("Instalar Win32", "Instalar Win64", "Reconfigurar", "Desinstalar"), compared
// trimmed and without regard to the case of A-Z; anything else is None.
ServerTask ParseServerTask(const std::string& choiceText);
inline bool IsInstallTask(ServerTask t) { return t == ServerTask::InstallWin32 || t == ServerTask::InstallWin64; }

// Default installation folder for the task: the program-files root (PROGRAMFILES, on POSIX "/opt"
// when that is not set), moved to the matching " (x86)" / " (x64)" variant for the install
// choices when that folder exists, then "Firebird<sep>Firebird_Brenvold_5_0<sep>".
std::string DefaultInstallFolder(const HostConventions& host, ServerTask task,
                                 const std::string& programFilesValue,
                                 const std::function<bool(const std::string&)>& folderExists);

}  // namespace bvd
