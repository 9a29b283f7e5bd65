#pragma once
// The server's defaults both front ends propose for what the user (or the job file) left out:
// installation folder, port, instance name and architecture; and the example texts beside the
// fields.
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
// The same for this machine: the PROGRAMFILES and ProgramFiles(x86) variables, its folders.
std::string DefaultInstallFolder(const HostConventions& host, ServerTask task);

// The instance name proposed when none is given.
inline constexpr const char* kDefaultInstanceName = "Firebird_50_Brenvold";
// The port proposed for the server of `folder`: the installed server's (ReadServerPort), else
// kNewInstancePort for a folder without firebird.conf.
int DefaultServerPort(const HostConventions& host, const std::string& folder);
// The architecture proposed for the server of `folder`: the ServerMode of its firebird.conf when
// it is one of ServerArchitectures() (named as the list names it), else "Super".
std::string DefaultArchitecture(const HostConventions& host, const std::string& folder);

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
