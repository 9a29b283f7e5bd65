#pragma once
// The conversion job: its work folder under the temporary folder, and the run of the generated
// script with the owner's credentials in the script's environment only.
#include <functional>
#include <string>
#include <vector>

#include "common/HostConventions.h"
#include "conversion/ConversionScript.h"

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
using ServiceManagerCheckFn =
    std::function<void(const std::string& port, const std::string& user, const std::string& password)>;

// That check through the Firebird client library (looked for in clientFolder first).
ServiceManagerCheckFn ServiceManagerCheck(const std::string& clientFolder);

struct ConversionOptions {
    // Backup and restore inside the servers through their service managers (the setting
    // ConvertThroughServiceManager); the script is otherwise the same.
    bool throughServiceManager = false;
    // Asked of both servers before anything is touched when throughServiceManager is on.
    ServiceManagerCheckFn checkServiceManager;
};

// Writes the script into the work folder, runs it with ISC_USER / ISC_PASSWORD set for its run
// only and reads its marker. Appends its steps to log; never throws.
bool RunConversion(const HostConventions& host, std::string& camPastaBat, const ConversionFields& fields,
                   const std::string& user, const std::string& password, std::vector<std::string>& log,
                   const RunProgramFn& runProgram, const ConversionOptions& options = {});

}  // namespace bvd
