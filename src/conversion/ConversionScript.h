#pragma once
// The conversion script: its variables derived from the conversion's values, the checks that
// keep those values from changing what the script does, and the script text for the host's
// command interpreter (cmd.exe batch on Windows, sh on POSIX).
#include <functional>
#include <string>
#include <vector>

#include "common/HostConventions.h"
#include "conversion/ConversionValues.h"

namespace bvd {

// The script's variables (values as they go after "set name=").
struct ScriptVariables {
    std::string nome_arq;
    std::string ext_arq;
    std::string d_banco;
    std::string d_firebird_25;
    std::string p_fb_25;
    std::string d_firebird_50;
    std::string p_fb_50;
    std::string driveFB25;  // "C:" or empty
    std::string driveFB50;
};

using FolderExistsFn = std::function<bool(const std::string&)>;

constexpr const char* kPageSizeOption = "-PAGE 16384";

// Takes the values as they are (nothing is trimmed or split again); the ports become their text
// here. The old installation's tools are in its "bin" folder when there is one.
ScriptVariables DeriveScriptVariables(const HostConventions& host, const ConversionJobValues& values,
                                      const FolderExistsFn& folderExists);

// Throws std::runtime_error with a user-facing message when a value could change what the script
// does or would make it work on another file than the one chosen.
void CheckScriptInputs(const HostConventions& host, const ConversionJobValues& values, const ScriptVariables& vars,
                       const std::string& workFolder);

// The script's lines (UTF-8, no line ends). pageOption is kPageSizeOption or empty. With
// throughServiceManager the backup and the restore run inside the old and the new server through
// their service managers (gbak -se); every other line stays the same. There, restoreWorkers > 1
// asks the new server (5.0 and later) for that many parallel workers on the restore (gbak -par).
std::vector<std::string> BuildConversionScript(const HostConventions& host, const ScriptVariables& vars,
                                               const std::string& pageOption, const std::string& workFolder,
                                               bool throughServiceManager = false, int restoreWorkers = 1);

// The file's bytes: Windows-1252 with CR LF after every line on Windows, UTF-8 with LF on POSIX.
std::string EncodeScript(const HostConventions& host, const std::vector<std::string>& lines);

// POSIX: the file in the work folder that takes everything the script and its tools print.
constexpr const char* kScriptOutputName = "saida.txt";

// The last maxLines non-blank lines of the script's output before its failure frame, as valid
// UTF-8 (a tool's text in another encoding is read as Windows-1252) and cut to a readable length.
std::vector<std::string> ScriptOutputTail(const std::string& output, size_t maxLines);

// Single-quoted sh word: every byte stays literal.
std::string shellQuote(const std::string& value);

}  // namespace bvd
