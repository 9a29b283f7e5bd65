#pragma once
// The unattended run: the job of a job file through the same checks, chains, log lines and files
// as the window, with a defined answer to everything the window would ask (the uninstall question:
// yes, the file asked for it; the owner of a database the catalogue does not know: the
// ProprietarioBD key with its password in the credentials file, else refused). Qt-free.
#include <cstdint>
#include <functional>
#include <string>

#include "common/HostConventions.h"
#include "conversion/ConversionProgress.h"
#include "unattended/CommandLine.h"
#include "unattended/JobFile.h"

namespace bvd {

struct InstallationServices;

enum ExitCode : int {
    kExitSuccess = 0,
    kExitBadInput = 1,  // bad command line, unreadable or invalid job file
    kExitRefused = 2,   // refused by the checks of the settings page
    kExitFailed = 3,    // the job ran and failed (the log says the step)
    kExitBusy = 4,      // another run of the program is working on this machine
    kExitInterrupted = 5,  // stopped by a signal or console event; what it had done was undone
};

// What a run reports as it goes. Every member may be empty; they are called from the thread that
// runs the job (a progress event of the conversion from its watcher's thread).
struct UnattendedObserver {
    std::function<void(const std::string& line)> logLine;       // each execution-log line, in order
    std::function<void(const std::string& message)> message;    // why the run ended without success
    std::function<void(JobTask task)> jobStarting;              // the job itself begins
    std::function<void(const std::string& file)> extractingFile;  // unpacking: the current file
    std::function<void(int64_t done, int64_t total)> extractionProgress;
    ConversionProgressFn conversionProgress;
};

struct UnattendedSettings {
    HostConventions host = HostConventions::Native();
    std::string programFolder;  // with its separator; empty: the running executable's folder
    // Tests stand in for services of the server task here.
    std::function<void(InstallationServices&)> adjustServices;
};

// The result of a run: its exit code and, for 1 and 2, the message (also written to the log file).
struct UnattendedResult {
    int exitCode = kExitSuccess;
    std::string message;
    std::string jobLogPath;  // the execution log in the temporary folder, as the window writes it
};

// Takes the machine's lock, opens /LOG, reads the job file, checks it as the window's settings
// page does and runs the job. /SAVEINF, when given, receives the job after a success.
UnattendedResult RunUnattended(const CommandLine& commandLine, const UnattendedObserver& observer,
                               const UnattendedSettings& settings = {});

// The result line closing the /LOG file: "Resultado: <code> - <meaning>".
std::string ResultLine(int exitCode);
// Its meaning alone: "sucesso", "recusado na validação", …
std::string ResultMeaning(int exitCode);

}  // namespace bvd
