#pragma once
// The program's switches, Windows style on every host: "/NAME" or "-NAME" in any letter case,
// values after "=" (quotes around a value are taken off). Without /SILENT or /VERYSILENT the
// window starts as usual; /LOADINF then only fills its fields.
#include <string>
#include <vector>

namespace bvd {

struct CommandLine {
    bool silent = false;      // only the running page, no questions, closes itself
    bool verySilent = false;  // no window at all
    bool help = false;        // /? : the usage text
    std::string loadInf;      // job file to run (or to fill the window with)
    std::string log;          // file that receives every log line and the result
    std::string saveInf;      // job file written after a successful job
    std::string result;       // JSON summary of the run, for fleet tools (unattended runs only)
    bool unattended() const { return silent || verySilent; }
};

// Reads the arguments after the program's name into `out` (what was understood is kept even on
// error, so the caller knows whether a window may show the message). Returns the message for a
// bad command line, empty when it is good.
std::string ParseCommandLine(const std::vector<std::string>& args, CommandLine& out);

// The short usage text of "/?".
std::string UsageText();

}  // namespace bvd
