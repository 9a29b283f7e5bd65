#pragma once
// The services registered on this machine, for the check that an installation is not already
// served under another name. Windows: the service manager's services and their binary paths.
// POSIX: the demo kit's instance registry, one file per instance named after it that holds the
// instance's folder.
#include <string>
#include <vector>

#include "common/HostConventions.h"

namespace bvd {

struct InstalledService {
    std::string name;
    std::string program;  // the executable the service runs
};

// The registry folder of the POSIX kit: BVDINST_INSTANCE_REGISTRY, else
// $XDG_STATE_HOME/BvdInstFB_50/instances, else $HOME/.local/state/BvdInstFB_50/instances.
std::string InstanceRegistryFolder();

// Every service of the machine (Windows) or every instance of the registry (POSIX); throws
// std::runtime_error with a Portuguese text when they cannot be read.
std::vector<InstalledService> ListInstalledServices(const HostConventions& host);

// The executable of a service's command line: the quoted part, else up to and including the first
// ".exe" (paths with spaces are often registered unquoted), else up to the first space; without a
// leading \??\ or \\?\. On Windows the listed programs have their %VARIABLES% expanded, and
// short (8.3) names count as their long form when compared.
std::string ServiceProgram(const std::string& commandLine);

// Empty when the server `serverPath` may be installed as `instance`; otherwise the reason, naming
// the service found: the server already runs as a service of another name, or a service of this
// name runs another folder's server. The service scripts name a service after the instance,
// with or without the server's "FirebirdServer" prefix.
std::string ServiceConflict(const std::vector<InstalledService>& services, const std::string& instance,
                            const std::string& serverPath, const HostConventions& host);

// An instance name is passed on a command line: letters A-Z/a-z, digits and "_" only.
bool ValidInstanceName(const std::string& name);

// The instance name of the service that runs the server `serverPath` (the service's name without
// the service scripts' "FirebirdServer" prefix); empty when no service runs it.
std::string ServiceInstanceName(const std::vector<InstalledService>& services, const std::string& serverPath,
                                const HostConventions& host);

}  // namespace bvd
