#include "jobs/Jobs.h"

#include <algorithm>
#include <cstdint>
#include <exception>

#include "common/Files.h"
#include "common/Interruption.h"
#include "common/LocalTime.h"
#include "common/ProgramSettings.h"
#include "common/SettingsFile.h"
#include "common/Text.h"
#include "conversion/Conversion.h"
#include "firebird/FirebirdClient.h"
#include "firebird/ServerCredentials.h"
#include "firebird/ServerUsers.h"
#include "installation/CommandRunner.h"
#include "installation/ExtractArchive.h"
#include "machine/Identity.h"
#include "machine/funcoesWin.h"

namespace bvd {

namespace {

const char* const kSection = "CONFIG";

// The job's dated file, from its first line on, unless the front end chose the log's file.
void openJobFile(const JobEnvironment& env, JobLog& log) {
    if (log.hasFile()) return;
    std::string error;
    log.openDatedFile(env.logFolder, std::time(nullptr), error);
}

// Runs the job's work; an error it raises is caught here, with its text.
template <class Work>
void runWork(const Work& work, bool& ok, bool& raised, std::string& error) {
    try {
        ok = work();
    } catch (const std::exception& e) {
        raised = true;
        error = e.what();
    } catch (...) {
        raised = true;
        error = "Erro desconhecido.";
    }
}

// The end of every job: its last lines, the settings a success leaves, the log file closed.
JobResult finishJob(bool ok, bool raised, const std::string& error, const std::vector<std::string>& tail,
                    const std::function<void()>& remember, const JobEnvironment& env, JobLog& log) {
    JobResult r;
    r.ok = ok && !raised;
    r.raised = raised;
    r.error = error;
    if (raised) {
        // The job ended on an error it did not log itself: its reason goes into the log too.
        std::string line = replaceAll(replaceAll(replaceAll(error, "\r\n", " "), "\r", " "), "\n", " ");
        log.append("- ERRO: " + trim(line));
        log.append("- ERRO");
        r.endText = kJobEndFailed;
    } else if (ok) {
        log.append("- OK");
        r.endText = kJobEndOk;
        if (remember) remember();
    } else {
        log.append("- ERRO");
        r.endText = kJobEndFailed;
    }
    for (const std::string& line : tail) log.append(line);
    log.closeFiles();
    r.logFile = log.filePath();
    r.logLine = r.logFile.empty() ? "Não foi possível gravar o log na pasta temporária \"" + env.logFolder +
                                        "\": " + log.fileError()
                                  : "Log gravado em: " + r.logFile;
    return r;
}

InstallationOutcome runServerChain(const ServerJobValues& v, JobEnvironment& env, JobLog& log,
                                   std::map<std::string, std::string>& hashes) {
    const bool portAndArchitecture = TaskHasPortAndArchitecture(v.task);
    InstallationInputs in;
    in.task = ServerTaskText(v.task);
    in.installFolder = v.folder;
    in.portVisible = portAndArchitecture;
    in.port = portAndArchitecture && v.port != 0 ? std::to_string(v.port) : std::string();
    in.instanceName = v.instanceName;
    in.architecture = v.architecture;
    in.architectureVisible = portAndArchitecture;
    in.addClientLibrary = v.copyClientLibrary;
    in.fbConf = v.fbConf;
    in.dbConf = v.dbConf;
    in.programFolder = env.programFolder;
    in.host = env.host;
    in.archiveCheck = env.archiveCheck.value_or(ArchiveCheckSettingsFromProgramSettings());
    for (const auto& [name, sha256] : v.archivePins) in.archiveCheck.pins[lowerAZ(name)] = lowerAZ(sha256);

    InstallationServices services;
    services.archiveHashed = [&hashes](const std::string& name, const std::string& sha256) { hashes[name] = sha256; };
    services.log = [&log](const std::string& line) { log.append(line); };
    if (env.extract) {
        services.extract = env.extract;
    } else {
        services.extract = [&env, &log](const std::string& dest, const RegularFile& archive) {
            return ExtractJobArchive(env.progress, dest, archive, log);
        };
    }
    services.setUpServerUsers = [&log, port = in.port, program = env.programFolder, folder = v.folder] {
        std::vector<std::string> lines;
        const bool ok = SetUpServerUsers(port, lines, program, folder);
        for (const auto& line : lines) log.append(line);
        return ok;
    };
    services.beforeStep = env.beforeStep;
    if (env.adjustServices) env.adjustServices(services);
    return RunInstallationTask(in, services);
}

bool runConversion(const ConversionJobValues& v, const DatabaseOwner& owner, JobEnvironment& env, JobLog& log,
                   std::vector<std::pair<ConversionPhase, double>>& durations,
                   std::optional<ConvertedDatabaseFacts>& converted) {
    // Which database the job was about, also in a log read days later.
    log.append("Conversão do banco de dados " + v.database.path + " (Firebird 2.5 / 3.0 na porta " +
               std::to_string(v.oldPort) + " para Firebird 5.0 na porta " + std::to_string(v.newPort) + ")");
    ConversionOptions options;
    options.throughServiceManager = env.throughServiceManager.value_or(ConvertThroughServiceManager());
    options.clientFolders = {v.newFolder, env.programFolder};
    options.checkServiceManager = ServiceManagerCheck(options.clientFolders);
    options.parallelWorkers = env.parallelWorkers.value_or(
        ConversionParallelWorkers().value_or(static_cast<int>(std::max<uint32_t>(1, TFuncoesWin::GetLogicalCPUCount()))));
    options.probeParallelism = ParallelismProbe(options.clientFolders);
    options.verify = env.verify.value_or(VerifyConversion());
    options.beforeVerify = env.beforeVerify;
    options.onProgress = env.progress.conversion;
    options.phaseDurations = &durations;
    ConvertedDatabaseFacts facts;
    options.facts = &facts;
    RunProgramFn runProgram = env.runProgram;
    if (!runProgram)
        runProgram = [](const std::string& program, const std::string& parameters) {
            return RunCommandAndWait(program, parameters, 5, false, true);
        };
    // The conversion hands its lines over as it returns; those before the script are passed on
    // as the script starts (on this thread), so a log read during a long run shows where it is.
    std::vector<std::string> lines;
    size_t passedOn = 0;
    auto passOn = [&] {
        for (; passedOn < lines.size(); ++passedOn) log.append(lines[passedOn]);
    };
    const bool ok = RunConversion(env.host, env.conversionWorkFolder, v, owner.user(), owner.password(), lines,
                                  [&](const std::string& program, const std::string& parameters) {
                                      passOn();
                                      return runProgram(program, parameters);
                                  },
                                  options);
    passOn();
    if (ok && options.verify) converted = facts;
    return ok;
}

// What every header starts with: the program, the moment, who ran it where, the task.
std::vector<std::string> headerStart(const std::string& task, std::time_t when) {
#ifndef BVDINST_VERSION_TEXT
#define BVDINST_VERSION_TEXT "0.0.0.0"
#endif
    return {"BvdInstFB_50 " BVDINST_VERSION_TEXT " - " + LocalTimeText(when, "%d/%m/%Y %H:%M:%S"),
            "Máquina: " + MachineName() + " - Usuário: " + UserName(), "Tarefa: " + task};
}

const char* const kHeaderEnd = "----------------------------------------";

}  // namespace

std::vector<std::string> ServerJobHeader(const ServerJobValues& v, std::time_t when) {
    std::vector<std::string> h = headerStart(ServerTaskText(v.task), when);
    h.push_back("Pasta: " + v.folder);
    if (v.port != 0) h.push_back("Porta: " + std::to_string(v.port));
    h.push_back("Instância: " + v.instanceName);
    if (!v.architecture.empty()) h.push_back("Arquitetura: " + v.architecture);
    if (IsInstallTask(v.task)) h.push_back(std::string("Adicionar fbclient ao sistema: ") + (v.copyClientLibrary ? "sim" : "não"));
    if (!v.fbConf.empty() || !v.dbConf.empty()) h.push_back("Proposta da calculadora: sim");
    h.push_back(kHeaderEnd);
    return h;
}

std::vector<std::string> ConversionJobHeader(const ConversionJobValues& v, const std::string& ownerName,
                                             std::time_t when) {
    std::vector<std::string> h = headerStart("Conversão", when);
    h.push_back("Banco de dados: " + v.database.path);
    if (!ownerName.empty()) h.push_back("Proprietário: " + ownerName);
    h.push_back("Servidor anterior: " + v.oldFolder + " (porta " + std::to_string(v.oldPort) + ")");
    h.push_back("Servidor novo: " + v.newFolder + " (porta " + std::to_string(v.newPort) + ")");
    h.push_back(kHeaderEnd);
    return h;
}

JobEnvironment JobEnvironmentFor(const HostConventions& host, const std::string& programFolder) {
    JobEnvironment env;
    env.host = host;
    env.programFolder = programFolder;
    env.logFolder = host.temporaryFolder();
    env.settingsFile = SettingsFilePath(host);
    return env;
}

JobEnvironment NativeJobEnvironment() { return JobEnvironmentFor(HostConventions::Native(), programFolder()); }

std::string ServerVersionAt(const std::string& programFolder, const std::string& serverFolder, int port) {
    try {
        const ServerCredentials c = ServerCredentials::Load(ServerCredentials::DefaultPath(programFolder));
        FirebirdClient client(ClientFolders{serverFolder, programFolder});
        return client.serverVersion("LOCALHOST/" + std::to_string(port), "SYSDBA", c.password("SYSDBA"));
    } catch (const std::exception&) {
        return {};
    }
}

JobResult RunServerJob(const ServerJobValues& values, JobEnvironment& env, JobLog& log) {
    log.setHeader(ServerJobHeader(values, std::time(nullptr)));
    openJobFile(env, log);
    bool ok = false, raised = false;
    std::string error;
    InstallationOutcome outcome;
    std::map<std::string, std::string> hashes;
    runWork(
        [&] {
            if (env.serverWork) return env.serverWork(values, log);
            outcome = runServerChain(values, env, log, hashes);
            return outcome.ok;
        },
        ok, raised, error);
    JobResult r =
        finishJob(ok, raised, error, {}, [&] { RememberServerJob(env.host, env.settingsFile, values); }, env, log);
    r.refused = outcome.refused;
    r.interrupted = outcome.interrupted;
    r.note = outcome.undoNote;
    if (r.ok) r.archiveHashes = std::move(hashes);
    return r;
}

JobResult RunConversionJob(const ConversionJobValues& values, const DatabaseOwner& owner, JobEnvironment& env,
                           JobLog& log) {
    log.setHeader(ConversionJobHeader(values, owner.user(), std::time(nullptr)));
    openJobFile(env, log);
    bool ok = false, raised = false;
    std::string error;
    std::vector<std::pair<ConversionPhase, double>> durations;
    std::optional<ConvertedDatabaseFacts> converted;
    runWork(
        [&] {
            return env.conversionWork ? env.conversionWork(values, owner, log)
                                      : runConversion(values, owner, env, log, durations, converted);
        },
        ok, raised, error);
    JobResult r = finishJob(ok, raised, error, PhaseDurationLines(durations),
                            [&] { RememberConversionJob(env.host, env.settingsFile, values); }, env, log);
    r.interrupted = !r.ok && PendingInterruption() != InterruptionCause::None;
    r.phaseSeconds = std::move(durations);
    r.converted = std::move(converted);
    return r;
}

bool ExtractJobArchive(const JobProgress& p, const std::string& dest, const RegularFile& archive, JobLog& log) {
    if (p.extractionStarted) p.extractionStarted();
    struct Ended {
        const JobProgress& p;
        ~Ended() {
            if (p.extractionEnded) p.extractionEnded();
        }
    } ended{p};
    SevenZipArchive sevenZip;
    sevenZip.onExtractFile = p.extractFile;
    sevenZip.onPreProgress = p.extractTotal;
    sevenZip.onProgress = p.extractPosition;
    if (ExtractArchive(sevenZip, dest, archive)) return true;
    log.append("- ERRO: " + ExtractFailureText(sevenZip, dest, archive.path()));
    return false;
}

void RememberServerJob(const HostConventions& host, const std::string& settingsFile, const ServerJobValues& v) {
    if (settingsFile.empty()) return;
    const SettingsFile ini(settingsFile, host.newline());
    if (v.task == ServerTask::Uninstall) {
        // The folder is gone: settings that remember it (with its port) are forgotten; another
        // installation remembered stays.
        const std::string removed = host.withTrailingSeparator(v.folder);
        const std::string remembered = host.withTrailingSeparator(ini.read(kSection, "CamFB50"));
        if (remembered.empty() || (host.windows ? sameChoice(remembered, removed) : remembered == removed))
            for (const char* key : {"CamFB50", "PortaFB50", "InstanciaFB50", "ArqFB50"})
                if (!ini.write(kSection, key, "")) return;
        return;
    }
    const std::pair<const char*, std::string> pairs[] = {
        {"CamFB50", v.folder},
        {"PortaFB50", v.port != 0 ? std::to_string(v.port) : std::string()},
        {"InstanciaFB50", v.instanceName},
        {"ArqFB50", v.architecture}};
    for (const auto& [key, value] : pairs) {
        if (value.empty()) continue;  // a field the task has not
        if (!ini.write(kSection, key, value)) return;  // the remaining keys stay unwritten
    }
}

void RememberConversionJob(const HostConventions& host, const std::string& settingsFile,
                           const ConversionJobValues& v) {
    if (settingsFile.empty()) return;
    const SettingsFile ini(settingsFile, host.newline());
    const std::pair<const char*, std::string> pairs[] = {{"CamFB25", v.oldFolder},
                                                         {"PortaFB25", std::to_string(v.oldPort)},
                                                         {"CamFB50", v.newFolder},
                                                         {"PortaFB50", std::to_string(v.newPort)}};
    for (const auto& [key, value] : pairs)
        if (!ini.write(kSection, key, value)) return;
}

}  // namespace bvd
