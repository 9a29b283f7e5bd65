#pragma once
// Runs one external program or script in its own console window and waits for it.
#include <string>
#include <vector>

#include "common/HostConventions.h"

namespace bvd {

// Starts programPath with parameters in the program's own folder. Windows: CreateProcessW on the
// command line alone (so a .bat runs through cmd.exe), new console, no inherited handles. POSIX:
// no shell; the parameters are split on blanks into arguments and a ".sh" script is run by
// /bin/sh. Waits for the end when `wait`. True when the process was started; its exit code is not
// read. showCommand / hidden are the Windows window state (SW_SHOW = 5); POSIX has no window.
// When it could not be started and `failure` is given, *failure says so in Portuguese (which
// program, the likely cause) with the system's own text after it.
bool RunCommandAndWait(const std::string& programPath, const std::string& parameters, int showCommand = 5,
                       bool hidden = false, bool wait = true, std::string* failure = nullptr);

// The system's text for an error number (errno on POSIX, GetLastError() on Windows), as UTF-8 on
// one line, with the number.
std::string SystemErrorText(int code);

// The Windows command line: "programPath", then a blank and the parameters as given when they are
// not blank.
std::string BuildCommandLine(const std::string& programPath, const std::string& parameters);

// The folder the program is started in: everything up to and including the last separator (or
// drive colon under Windows rules); empty for a bare name (then the current folder is kept).
std::string CommandWorkingFolder(const HostConventions& host, const std::string& programPath);

// POSIX argument list: the parameters split on characters of code 32 or below.
std::vector<std::string> SplitParameters(const std::string& parameters);

}  // namespace bvd
