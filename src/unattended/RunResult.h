#pragma once
// The /RESULT file of an unattended run: a JSON summary for fleet tools, written atomically and
// private like the log (it names servers, folders and users, never a password).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "conversion/ConversionProgress.h"
#include "conversion/VerifyConversion.h"

namespace bvd {

struct RunSummary {
    int exitCode = 0;
    std::string result;    // the meaning of the code, as the log's "Resultado:" line says it
    std::string message;   // what the run said on its error output; empty after a success
    std::string task;      // "Instalar Win64", …; empty when the job file could not be read
    // The values the job ran with, as (key, text or number) in the job file's names.
    std::vector<std::pair<std::string, std::string>> texts;
    std::vector<std::pair<std::string, int64_t>> numbers;
    // The server after the job (server tasks but Desinstalar, and the conversion's new server).
    int serverPort = 0;
    std::optional<bool> serverAnswers;
    std::string serverVersion;
    std::optional<ConvertedDatabaseFacts> converted;
    std::vector<std::pair<ConversionPhase, double>> phaseSeconds;
    std::string note;      // what an undo left
    std::string logFile;   // the /LOG file
    std::string jobLogFile;  // the job's dated log in the temporary folder
};

// The JSON text (UTF-8, keys in the order documented in the README).
std::string RunSummaryJson(const RunSummary& summary);
// Writes it as a private file replacing `path` at once; the reason on failure.
std::string WriteRunSummary(const std::string& path, const RunSummary& summary);

}  // namespace bvd
