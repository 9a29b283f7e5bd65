#pragma once
// The job file of an unattended run: an INI text (UTF-8 with or without its mark, UTF-16 with its
// mark, or else Windows-1252). Section [Tarefa] holds the task and the fields under the keys of the
// remembered-settings file; the optional sections [firebird.conf] and [databases.conf] hold the
// lines of a configuration proposal, applied as one saved from the calculator window. No
// password ever goes into it: the accounts come from the credentials file. The optional section
// [Arquivos] pins the SHA-256 of the downloaded archives (Firebird_50_Win64.zip=<64 hex>), so that
// a rollout installs exactly the archives it was tested with.
#include <map>
#include <string>
#include <vector>

#include "common/HostConventions.h"
#include "common/ServerTask.h"

namespace bvd {

enum class JobTask { None, InstallWin32, InstallWin64, Reconfigure, Uninstall, Conversion };

// The server task's name (ServerTaskText), or "Conversão".
const char* JobTaskText(JobTask task);
// The server task a job task is; None for Conversion.
ServerTask ServerTaskOf(JobTask task);
// The text above, trimmed and without regard to A-Z case ("Conversao" too); None otherwise.
JobTask ParseJobTask(const std::string& text);

struct JobFile {
    JobTask task = JobTask::None;
    // The fields as written, trimmed; empty when absent (the window's defaults then apply).
    std::string camFB50, portaFB50, instanciaFB50, arqFB50;
    bool copiarFBClient = false;
    std::string camFB25, portaFB25, camBD;
    // Owner of a database the catalogue does not know: its password is looked up in the
    // credentials file (the window would ask for both).
    std::string proprietarioBD;
    // Parallel workers of the restore (as the settings file's ConversionParallelWorkers); empty:
    // that file's value or its default.
    std::string conversionParallelWorkers;
    std::vector<std::string> fbConf, dbConf;  // proposal lines, as written
    std::map<std::string, std::string> arquivos;  // [Arquivos]: archive name -> SHA-256 (lower-case hex)
};

// Reads a job file's bytes. Returns the reason it is refused (naming the line and the key), empty
// when `out` holds the job.
std::string ParseJobFile(const std::string& bytes, JobFile& out);
// Reads the file at `path`; its name starts every message, an unreadable file included.
std::string ReadJobFile(const std::string& path, JobFile& out);

// The file that replays `job`, in the host's text convention (UTF-8 with its mark and CR LF under
// Windows conventions, UTF-8 with LF otherwise). Only the keys the task uses are written.
std::string JobFileText(const JobFile& job, const HostConventions& host);
// Writes it as a new private file replacing any file of that name; the reason on failure.
std::string WriteJobFile(const std::string& path, const JobFile& job, const HostConventions& host);

}  // namespace bvd
