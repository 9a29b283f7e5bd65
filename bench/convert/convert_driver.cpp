// Runs one conversion exactly as the wizard's job does (bvd::RunConversion with the command
// runner, the route chosen by ConvertThroughServiceManager and the check after it by
// VerifyConversion in the settings file, BVDINST_SETTINGS here), so that its wall time can be
// compared with the same steps typed by hand. A command-line front end: it prints a line on
// standard error at each phase and each tenth of a phase.
//   convert_driver <database> <old folder> <old port> <new folder> <new port>
// The owner comes from the catalogue and its password from BVDINST_CREDENTIALS.
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "common/Files.h"
#include "common/HostConventions.h"
#include "common/ProgramSettings.h"
#include "conversion/Catalogue.h"
#include "conversion/Conversion.h"
#include "conversion/ServerCredentials.h"
#include "installation/CommandRunner.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: convert_driver <database> <old folder> <old port> <new folder> <new port>\n";
        return 2;
    }
    const bvd::HostConventions host = bvd::HostConventions::Posix();
    const bvd::ConversionFields fields{argv[1], argv[2], argv[3], argv[4], argv[5]};
    std::string user, password;
    try {
        bvd::OwnerCredentials(host.fileNamePart(fields.camBD),
                              bvd::ServerCredentials::Load(bvd::getEnv("BVDINST_CREDENTIALS")), user, password);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 2;
    }
    bvd::ConversionOptions options;
    options.throughServiceManager = bvd::ConvertThroughServiceManager();
    options.clientFolders = {fields.camFB50};
    options.checkServiceManager = bvd::ServiceManagerCheck(options.clientFolders);
    options.verify = bvd::VerifyConversion();
    std::vector<std::pair<bvd::ConversionPhase, double>> durations;
    options.phaseDurations = &durations;
    std::mutex printing;
    bvd::ConversionProgressLines lines;
    options.onProgress = [&](const bvd::ConversionProgressEvent& e) {
        std::lock_guard<std::mutex> lock(printing);
        for (const auto& line : lines.add(e)) std::cerr << line << "\n";
    };
    std::string work;
    std::vector<std::string> log;
    const bool ok = bvd::RunConversion(
        host, work, fields, user, password, log,
        [](const std::string& p, const std::string& a) { return bvd::RunCommandAndWait(p, a); }, options);
    bvd::CleanWorkFolder(host, work);
    for (const auto& line : log) std::cerr << line << "\n";
    for (const auto& line : bvd::PhaseDurationLines(durations)) std::cerr << line << "\n";
    return ok ? 0 : 1;
}
