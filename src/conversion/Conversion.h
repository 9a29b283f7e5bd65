#pragma once
// The conversion job: its work folder under the temporary folder, and the run of the generated
// script with the owner's credentials in the script's environment only.
#include <functional>
#include <string>
#include <vector>

#include "common/HostConventions.h"
#include "conversion/ConversionProgress.h"
#include "conversion/VerifyConversion.h"
#include "conversion/ConversionScript.h"
#include "conversion/ConversionValues.h"
#include "firebird/FirebirdClient.h"

namespace bvd {

// The work folder (ends with the separator), settling camPastaBat on first use: the temporary
// folder + "FB25FB50_" + the first of 0..500 under which nothing exists yet, created by this
// process. Unless noCreate, the folder is created when missing; when something else has taken
// its name meanwhile, the next free name is settled instead. Empty when all 501 names are taken.
std::string GetWorkFolder(const HostConventions& host, std::string& camPastaBat, bool noCreate);
// Deletes the work folder with everything in it, only while it is still the folder this process
// created, without following links; never fails.
void CleanWorkFolder(const HostConventions& host, std::string& camPastaBat);

// Starts a program and waits for it (RunCommandAndWait with the job's fixed arguments).
using RunProgramFn = std::function<bool(const std::string& programPath, const std::string& parameters)>;

// Throws with the server's or the client library's text unless the service manager at
// LOCALHOST/<port> answers and accepts user / password.
using ServiceManagerCheckFn = std::function<void(int port, const std::string& user, const std::string& password)>;

// That check through the Firebird client library (looked for in clientFolders first).
ServiceManagerCheckFn ServiceManagerCheck(const ClientFolders& clientFolders);

// What the new server offers a parallel restore: its major version and its MaxParallelWorkers.
struct ServerParallelism {
    int majorVersion = 0;
    int maxParallelWorkers = 1;
};
// Asks the server at LOCALHOST/<port> as user / password; MaxParallelWorkers is read from RDB$CONFIG
// of a scratch database it creates and drops in `scratchFolder` (a folder of the server's). Throws
// with the server's text.
using ParallelismProbeFn = std::function<ServerParallelism(int port, const std::string& user,
                                                           const std::string& password,
                                                           const std::string& scratchFolder)>;
ParallelismProbeFn ParallelismProbe(const ClientFolders& clientFolders);

struct ConversionOptions {
    // Backup and restore inside the servers through their service managers (the setting
    // ConvertThroughServiceManager); the script is otherwise the same.
    bool throughServiceManager = false;
    // Asked of both servers before anything is touched when throughServiceManager is on.
    ServiceManagerCheckFn checkServiceManager;
    // Parallel workers the restore through the service manager asks of a new server of 5.0 or
    // later (ConversionParallelWorkers; 1: none), capped by what probeParallelism reports.
    int parallelWorkers = 1;
    ParallelismProbeFn probeParallelism;
    // After the script reported success: the rows of every user table and the value of every
    // generator of the original (kept as <name>ANTERIOR, read through the old server) and of the
    // converted database (through the new server) must match, or the job fails with both files
    // left as they are. The wizard and the command-line driver take it from VerifyConversion (on
    // unless 0); off here so that a caller without servers (the stand-ins) asks for it knowingly.
    bool verify = false;
    // Where the client library for that check is looked for first.
    ClientFolders clientFolders;
    // Runs between the script and that check (tests change the converted database there).
    std::function<void()> beforeVerify;
    // Where the script is while it runs (see ConversionWatcher), from another thread.
    ConversionProgressFn onProgress;
    // When set, receives how long each phase the script went through took.
    std::vector<std::pair<ConversionPhase, double>>* phaseDurations = nullptr;
    // When set, receives what the check of rows saw of the converted database.
    ConvertedDatabaseFacts* facts = nullptr;
};

// Writes the script into the work folder, runs it with ISC_USER / ISC_PASSWORD set for its run
// only, watching its files, and reads its marker; then checks the rows (options.verify). Appends
// its steps to log; never throws. The values are taken as the validation made them, the owner's
// user and password as the database check read them (trimmed there).
bool RunConversion(const HostConventions& host, std::string& camPastaBat, const ConversionJobValues& values,
                   const std::string& user, const std::string& password, std::vector<std::string>& log,
                   const RunProgramFn& runProgram, const ConversionOptions& options = {});

}  // namespace bvd
