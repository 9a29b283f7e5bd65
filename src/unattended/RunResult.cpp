/*
 * Turns the summary of a run into indented JSON text and hands it to WritePrivateFile, so the text
 * is complete before the disk is touched. Sections without data stay in the output as null or as
 * an empty container, so a reader finds the same top-level keys after every run.
 */
#include "unattended/RunResult.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "common/Files.h"

namespace bvd {

std::string RunSummaryJson(const RunSummary& s) {
    // The ordered variant keeps keys as inserted; the plain one would sort them.
    nlohmann::ordered_json j;
    j["exitCode"] = s.exitCode;
    j["result"] = s.result;
    j["message"] = s.message;
    j["task"] = s.task;
    // Starts as an object so that a run without values gives {} and not null. A number replaces a
    // text of the same key.
    nlohmann::ordered_json values = nlohmann::ordered_json::object();
    for (const auto& [key, text] : s.texts) values[key] = text;
    for (const auto& [key, number] : s.numbers) values[key] = number;
    j["values"] = values;
    // Port 0 means no server is known. "answers" is left out when it was not tested, which differs
    // from false.
    if (s.serverPort != 0) {
        nlohmann::ordered_json server;
        server["port"] = s.serverPort;
        if (s.serverAnswers) server["answers"] = *s.serverAnswers;
        server["version"] = s.serverVersion;
        j["server"] = server;
    } else {
        j["server"] = nullptr;
    }
    if (s.converted) {
        const ConvertedDatabaseFacts& c = *s.converted;
        j["database"] = {{"ods", c.ods},   {"pageSize", c.pageSize},     {"tables", c.tables},
                         {"rows", c.rows}, {"generators", c.generators}, {"serverVersion", c.serverVersion}};
    } else {
        j["database"] = nullptr;
    }
    nlohmann::ordered_json phases = nlohmann::ordered_json::array();
    // Seconds keep one decimal: 12.34 becomes 123.4, rounds to 123 and is written as 12.3.
    for (const auto& [phase, seconds] : s.phaseSeconds)
        phases.push_back({{"phase", ConversionPhaseName(phase)}, {"seconds", std::round(seconds * 10) / 10}});
    j["phases"] = phases;
    j["note"] = s.note;
    j["logFile"] = s.logFile;
    j["jobLogFile"] = s.jobLogFile;
    // Invalid UTF-8 in a path (a Windows-1252 name) is replaced rather than refused.
    return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string WriteRunSummary(const std::string& path, const RunSummary& summary) {
    return WritePrivateFile(path, RunSummaryJson(summary));
}

}  // namespace bvd
