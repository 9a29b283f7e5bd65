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
// choices when that folder exists, then "Firebird<sep>Firebird_Brenvold_5_0<sep>". For
// "Instalar Win32" the 32-bit program-files folder (`programFilesX86Value`, the "ProgramFiles(x86)"
// variable of 64-bit Windows) comes first when it is set and exists.
std::string DefaultInstallFolder(const HostConventions& host, ServerTask task,
                                 const std::string& programFilesValue,
                                 const std::function<bool(const std::string&)>& folderExists,
                                 const std::string& programFilesX86Value = {});

// The example labels beside the folder and file fields: the values those fields usually hold.
// Under Windows conventions the vendor's texts; under POSIX ones the same places as a Linux
// host lays them out (programs under /opt, data under /srv).
struct FieldExamples {
    std::string camFB50;                   // new server's installation folder (both pages)
    std::string camFB25_25, camFB25_30;    // old 2.5 and 3.0 installation folders
    std::string camBD;                     // application database file
};
FieldExamples ExampleTexts(const HostConventions& host);

}  // namespace bvd
