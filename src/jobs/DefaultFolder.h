#pragma once
// The default installation folder for a server task, and the example texts beside the fields.
#include <functional>
#include <string>

#include "common/HostConventions.h"
#include "jobs/JobValues.h"

namespace bvd {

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
