// Runs one conversion exactly as the wizard's job does (bvd::RunConversion with the command
// runner, the route chosen by ConvertThroughServiceManager and the check after it by
// VerifyConversion in the settings file, BVDINST_SETTINGS here), so that its wall time can be
// compared with the same steps typed by hand. A command-line front end: it prints a line on
// standard error at each phase and each tenth of a phase. With BENCH_ESTIMATES set it also writes
// every progress event there (time, phase, percent, time left, the files' sizes), one a line, so
// that the time left can be compared with the time the script really took.
//   convert_driver <database> <old folder> <old port> <new folder> <new port>
// The owner comes from the catalogue and its password from BVDINST_CREDENTIALS.
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "common/Files.h"
#include "common/HostConventions.h"
#include "common/Port.h"
#include "common/ProgramSettings.h"
#include "conversion/Catalogue.h"
#include "conversion/Conversion.h"
#include "conversion/ConversionValues.h"
#include "firebird/ServerCredentials.h"
#include "installation/CommandRunner.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: convert_driver <database> <old folder> <old port> <new folder> <new port>\n";
        return 2;
    }
    const bvd::HostConventions host = bvd::HostConventions::Posix();
    // The values as the job gets them: folders ending with the separator, ports as numbers, the
    // database path split once.
    bvd::ConversionJobValues values;
    values.database = bvd::SplitDatabasePath(host, argv[1]);
    values.oldFolder = host.withTrailingSeparator(argv[2]);
    values.oldPort = bvd::ParsePort(argv[3]);
    values.newFolder = host.withTrailingSeparator(argv[4]);
    values.newPort = bvd::ParsePort(argv[5]);
    std::string user, password;
    try {
        bvd::OwnerCredentials(values.database.fileName(),
                              bvd::ServerCredentials::Load(bvd::getEnv("BVDINST_CREDENTIALS")), user, password);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 2;
    }
    bvd::ConversionOptions options;
    options.throughServiceManager = bvd::ConvertThroughServiceManager();
    options.clientFolders = {values.newFolder};
    options.checkServiceManager = bvd::ServiceManagerCheck(options.clientFolders);
    options.verify = bvd::VerifyConversion();
    std::vector<std::pair<bvd::ConversionPhase, double>> durations;
    options.phaseDurations = &durations;
    std::mutex printing;
    bvd::ConversionProgressLines lines;
    std::ofstream estimates;
    if (!bvd::getEnv("BENCH_ESTIMATES").empty()) estimates.open(bvd::getEnv("BENCH_ESTIMATES"));
    options.onProgress = [&](const bvd::ConversionProgressEvent& e) {
        std::lock_guard<std::mutex> lock(printing);
        for (const auto& line : lines.add(e)) std::cerr << line << "\n";
        if (!estimates.is_open()) return;
        auto size = [](const std::optional<uint64_t>& s) { return s ? std::to_string(*s) : std::string("-"); };
        estimates << e.elapsedSeconds << ' ' << static_cast<int>(e.phase) << ' ' << e.percent << ' ' << e.secondsLeft << ' '
                  << size(e.disk.workingCopy) << ' ' << size(e.disk.backup) << ' ' << size(e.disk.restored) << ' '
                  << size(e.disk.lastCopy) << ' ' << e.disk.originalPresent << '\n' << std::flush;
    };
    std::string work;
    std::vector<std::string> log;
    const bool ok = bvd::RunConversion(
        host, work, values, user, password, log,
        [](const std::string& p, const std::string& a) { return bvd::RunCommandAndWait(p, a); }, options);
    bvd::CleanWorkFolder(host, work);
    for (const auto& line : log) std::cerr << line << "\n";
    for (const auto& line : bvd::PhaseDurationLines(durations)) std::cerr << line << "\n";
    return ok ? 0 : 1;
}
