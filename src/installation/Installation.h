#pragma once
// The server task: installing, reconfiguring or uninstalling the dedicated Firebird instance, as a
// fixed chain of logged steps. Qt-free: the job hands it the values its validation made
// (InstallationInputs, typed: the port a number, the task the enum) and supplies the services
// (programs, extraction, users) as callbacks.
#include <functional>
#include <string>
#include <vector>

#include "common/Files.h"
#include "common/HostConventions.h"
#include "common/ServerTask.h"
#include "installation/ArchiveCheck.h"
#include "installation/FolderDeletion.h"
#include "installation/Services.h"

namespace bvd {

struct InstallationInputs {
    ServerTask task = ServerTask::None;
    std::string installFolder;   // trimmed; the separator is added when missing
    int port = 0;                // 1-65535; 0: kNewInstancePort
    bool portVisible = true;
    std::string instanceName;    // trimmed
    std::string architecture;    // "Super", "SuperClassic", "Classic" or empty
    bool architectureVisible = true;
    bool addClientLibrary = false;  // "fbclient_inSO" on the first service installation
    std::vector<std::string> fbConf;  // calculator proposal for firebird.conf
    std::vector<std::string> dbConf;  // and for databases.conf
    std::string programFolder;   // folder of the running executable, with its separator
    ArchiveCheckSettings archiveCheck;  // what the downloaded archives are checked against
    HostConventions host = HostConventions::Native();
};

struct InstallationServices {
    // Appends one line to the execution log.
    std::function<void(const std::string&)> log;
    // Runs a program or script shown, not hidden, and waits; default RunCommandAndWait.
    std::function<bool(const std::string& programPath, const std::string& parameters)> runCommand;
    // Unpacks an archive for a folder, reading it through the handle it is checked through
    // (archive.path() names it), into `stagingDir` (a private folder the chain moves into
    // destFolder once the check passed; see SevenZipArchive::stagingDir). Runs while the archive is
    // hashed; false or an error ends the chain at the unpacking's step (logged).
    std::function<bool(const std::string& destFolder, const RegularFile& archive, const std::string& stagingDir)>
        extract;
    // Told the SHA-256 of each archive the chain unpacked (/SAVEINF pins them).
    std::function<void(const std::string& archiveName, const std::string& sha256)> archiveHashed;
    // Creates the application accounts on the new instance; logs its own "- ERRO: " line.
    std::function<bool()> setUpServerUsers;
    // Deletes the installation folder and gives the database files it kept; default
    // DeleteInstallationFolder.
    std::function<std::vector<std::string>(const std::string& folder)> deleteFolder;
    // Whether the port is taken for a server listening on `bindAddress` (empty: the wildcard);
    // default ServerAnswers on LOCALHOST or a failing PortBindable.
    std::function<bool(int port, const std::string& bindAddress)> portInUse;
    // Checked before anything changes; each gives the reason it fails, empty when it does not.
    // Defaults: the credentials file loads with every account; the client library loads.
    std::function<std::string()> checkCredentials;
    std::function<std::string()> checkClientLibrary;
    // The machine's services (POSIX: the kit's instance registry); default ListInstalledServices.
    std::function<std::vector<InstalledService>()> listServices;
    // Whether the server of the installation folder answers on the port: empty when it does, else
    // the error text for the log; default CheckInstalledServer (waits up to 30 s).
    std::function<std::string(int port)> checkServer;
    // Called with each step's title as it is logged, before the step (tests stop a job there).
    std::function<void(const std::string& title)> beforeStep;
};

// How a chain ended, beyond success.
struct InstallationOutcome {
    bool ok = false;
    // Refused by a check before anything was changed.
    bool refused = false;
    // Stopped at a step boundary by an interruption request; what it had done was undone.
    bool interrupted = false;
    // For the end page: the undo's result ("O servidor anterior foi restaurado na porta N", or
    // the state the server is in and where the copies are). Empty when nothing was undone.
    std::string undoNote;
};

// Runs the chain of the chosen task. True when every step succeeded; false when a step failed
// or the task is None (nothing logged). Every error that ends the chain is logged as
// "- ERRO: " + its reason. Before anything changes, an installation checks that the port is free
// for the server's bind, the files next to the program, the credentials, the client library, that
// no service already runs this folder's server under another name (nor this name another
// folder's), and that the folder can be created and written; a reconfiguration checks the same
// but the port and the folder. A failed installation is undone: the service it installed is
// removed and what it added to the folder is deleted (the folder too when it created it). A
// reconfiguration keeps the previous firebird.conf and databases.conf beside them under a dated
// name; the port is checked like an installation's unless it is the instance's own port held by its
// own server. A failed or interrupted reconfiguration is undone: the previous firebird.conf and
// databases.conf are put back from those copies, the service installed again and the server
// checked on its previous port. An uninstallation keeps the database and backup files of the
// folder. Each downloaded archive is opened once and checked (ArchiveCheck) before it is unpacked
// through the same handle. Every step checks for an interruption request first (common/Interruption.h).
// A run killed outright (no undo possible) leaves a journal (common/Journal.h) that this
// finishes first, for the same folder, whatever the task: "Concluindo execução interrompida de
// <data hora> - <tarefa>", then the undo. A journal that cannot be read or does not match refuses
// the task, named, and stays.
InstallationOutcome RunInstallationTask(const InstallationInputs& in, const InstallationServices& services);
bool RunInstallation(const InstallationInputs& in, const InstallationServices& services);

// How many steps a run of `in`'s task logs when it succeeds (the running page's "Etapa N de M"); 0
// for an unknown task. Finishing an interrupted run first, and a failure's undo, add steps.
int PlannedStepCount(const InstallationInputs& in);
// Where the journal of an installation folder lies (in JournalFolder()).
std::string InstallationJournalPath(const HostConventions& host, const std::string& installFolder);

}  // namespace bvd
