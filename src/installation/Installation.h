#pragma once
// The server task: installing, reconfiguring or uninstalling the dedicated Firebird instance, as a
// fixed chain of logged steps. Qt-free: the window gathers its fields into InstallationInputs and
// supplies the services (programs, extraction, users) as callbacks.
#include <functional>
#include <string>
#include <vector>

#include "common/HostConventions.h"

namespace bvd {

struct InstallationInputs {
    std::string task;            // "Instalar Win32", "Instalar Win64", "Reconfigurar", "Desinstalar"
    std::string installFolder;   // trimmed; the separator is added when missing
    std::string port;
    bool portVisible = true;
    std::string instanceName;
    std::string architecture;    // "Super", "SuperClassic", "Classic" or empty
    bool architectureVisible = true;
    bool addClientLibrary = false;  // "fbclient_inSO" on the first service installation
    std::vector<std::string> fbConf;  // calculator proposal for firebird.conf
    std::vector<std::string> dbConf;  // and for databases.conf
    std::string programFolder;   // folder of the running executable, with its separator
    HostConventions host = HostConventions::Native();
};

struct InstallationServices {
    // Appends one line to the execution log.
    std::function<void(const std::string&)> log;
    // Runs a program or script shown, not hidden, and waits; default RunCommandAndWait.
    std::function<bool(const std::string& programPath, const std::string& parameters)> runCommand;
    // Unpacks an archive into a folder; false ends the chain, errors propagate unchanged.
    std::function<bool(const std::string& destFolder, const std::string& archivePath)> extract;
    // Creates the application accounts on the new instance; logs its own "- ERRO: " line.
    std::function<bool()> setUpServerUsers;
    // Deletes the installation folder; default DeleteInstallationFolder.
    std::function<void(const std::string& folder)> deleteFolder;
    // Whether something already listens on the port; default ServerAnswers.
    std::function<bool(const std::string& port)> portInUse;
    // Whether the server of the installation folder answers on the port: empty when it does, else
    // the error text for the log; default CheckInstalledServer (waits up to 30 s).
    std::function<std::string(const std::string& port)> checkServer;
};

// Runs the chain of the chosen task. True when every step succeeded; false when a step failed
// (logged) or the task is none of the four (nothing logged). An installation first refuses a port
// that something already listens on; installation and reconfiguration check that their own
// server answers on the port before the users are set up and after the last step. Errors raised by the extraction and
// by the configuration edits leave the function unchanged.
bool RunInstallation(const InstallationInputs& in, const InstallationServices& services);

// Deletes a folder with everything under it, as far as possible: files that cannot be deleted (in
// use, denied) stay, and so do the folders that hold them, without an error. Symbolic links are
// removed, never followed. Throws std::runtime_error when the folder does not exist or the path is
// not valid.
void DeleteInstallationFolder(const std::string& folder);

// An instance name is passed on a command line: letters A-Z/a-z, digits and "_" only.
bool ValidInstanceName(const std::string& name);

}  // namespace bvd
