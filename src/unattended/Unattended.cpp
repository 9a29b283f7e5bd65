#include "unattended/Unattended.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <tuple>
#include <vector>

#include "common/Files.h"
#include "common/Port.h"
#include "common/ProgramSettings.h"
#include "common/Text.h"
#include "conversion/Conversion.h"
#include "conversion/PreCheck.h"
#include "conversion/ServerCredentials.h"
#include "conversion/ServerUsers.h"
#include "installation/CommandRunner.h"
#include "installation/ConfFiles.h"
#ifdef BVDINST_WITH_LIBARCHIVE
#include "installation/ExtractArchive.h"
#endif
#include "installation/Installation.h"
#include "unattended/MachineLock.h"
#include "unattended/PrivateFile.h"
#include "jobs/JobValidation.h"
#include "jobs/JobValues.h"
#include "jobs/Jobs.h"
#include "wizard/DefaultFolder.h"
#include "wizard/SettingsFile.h"

namespace bvd {

namespace {

const char* const kSettingsSection = "CONFIG";

std::string timestamp(const char* format) {
    std::time_t t = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    char buffer[64];
    std::strftime(buffer, sizeof buffer, format, &local);
    return buffer;
}

// A message of several lines (the window's boxes break them with CR) on one log line.
std::string oneLine(std::string text) {
    text = replaceAll(replaceAll(replaceAll(text, "\r\n", " "), "\r", " "), "\n", " ");
    while (text.find("  ") != std::string::npos) text = replaceAll(text, "  ", " ");
    return trim(text);
}

// The execution log of the run: every line goes at once to the observer, the /LOG file and the
// job's log file in the temporary folder.
class RunLog {
public:
    RunLog(const UnattendedObserver& observer, PrivateFile& logFile, const std::string& newline)
        : observer_(observer), logFile_(logFile), newline_(newline) {}

    void line(const std::string& text) {
        lines_.push_back(text);
        if (observer_.logLine) observer_.logLine(text);
        if (logFile_.isOpen()) logFile_.write(text + newline_);
        if (jobLog_.isOpen()) jobLog_.write(text + newline_);
    }
    // The job's own log, as the window leaves it: "BvdInstFB_50_<data-hora>.log" in the temporary
    // folder, a new private file; empty when it could not be made.
    std::string startJobLog(const std::string& folder, const HostConventions& host) {
        if (trim(folder).empty()) return {};
        const std::string stem = "BvdInstFB_50_" + timestamp("%Y-%m-%d_%H-%M-%S");
        for (int n = 1; n <= 100; ++n) {
            const std::string path =
                host.join(trim(folder), stem + (n == 1 ? std::string() : "_" + std::to_string(n)) + ".log");
            if (jobLog_.create(path, false).empty()) {
                for (const auto& l : lines_) jobLog_.write(l + newline_);
                return path;
            }
            std::error_code ec;
            if (!std::filesystem::exists(std::filesystem::symlink_status(toPath(path), ec))) return {};
        }
        return {};
    }
    void result(const std::string& text) {
        if (logFile_.isOpen()) logFile_.write(text + newline_);
    }
    void clear() { lines_.clear(); }

private:
    const UnattendedObserver& observer_;
    PrivateFile& logFile_;
    PrivateFile jobLog_;
    std::string newline_;
    std::vector<std::string> lines_;
};

ServerTask serverTaskOf(JobTask t) {
    switch (t) {
    case JobTask::InstallWin32: return ServerTask::InstallWin32;
    case JobTask::InstallWin64: return ServerTask::InstallWin64;
    case JobTask::Reconfigure: return ServerTask::Reconfigure;
    case JobTask::Uninstall: return ServerTask::Uninstall;
    default: return ServerTask::None;
    }
}

// The architecture name the list offers, or empty.
std::string architectureName(const std::string& value) {
    for (const std::string& a : ServerArchitectures())
        if (sameChoice(value, a)) return a;
    return {};
}

// The server settings page: its defaults for the fields the file leaves out (the folder only then,
// unlike the window's install choices, which always propose theirs), then its checks.
JobCheck<ServerJobValues> checkServerJob(const JobFile& job, const HostConventions& host) {
    const ServerTask task = serverTaskOf(job.task);
    ServerJobTexts texts;
    texts.task = JobTaskText(job.task);
    texts.folder = job.camFB50;
    if (trim(texts.folder).empty())
        texts.folder = DefaultInstallFolder(host, task, getEnv("PROGRAMFILES"),
                                            [](const std::string& p) { return folderExists(p); },
                                            getEnv("ProgramFiles(x86)"));
    texts.instanceName = trim(job.instanciaFB50).empty() ? "Firebird_50_Brenvold" : job.instanciaFB50;
    texts.port = job.portaFB50;
    texts.architecture = job.arqFB50;
    if (TaskHasPortAndArchitecture(task)) {
        const std::string conf = host.join(trim(texts.folder), "firebird.conf");
        const bool confExists = fileExists(conf);
        if (trim(texts.port).empty())
            texts.port = std::to_string(confExists ? ReadServerPort(host, trim(texts.folder)) : kNewInstancePort);
        if (trim(texts.architecture).empty()) {
            texts.architecture = confExists ? architectureName(ReadConfValue(conf, "ServerMode")) : std::string();
            if (texts.architecture.empty()) texts.architecture = "Super";
        }
    }
    texts.copyClientLibrary = job.copiarFBClient;
    texts.fbConf = job.fbConf;
    texts.dbConf = job.dbConf;
    return ValidateServerJob(host, texts);
}

// The conversion page: its ports taken from the installations' firebird.conf, as "Avançar" on
// the page before does, then its checks (the database check comes after).
JobCheck<ConversionJobValues> checkConversionJob(const JobFile& job, const HostConventions& host) {
    auto port = [&host](const std::string& folder, const std::string& typed) {
        const int fromConf = ReadServerPort(host, trim(folder));
        return fromConf != 0 ? std::to_string(fromConf) : typed;
    };
    ConversionJobTexts texts;
    texts.oldFolder = job.camFB25;
    texts.oldPort = port(job.camFB25, job.portaFB25);
    texts.newFolder = job.camFB50;
    texts.newPort = port(job.camFB50, job.portaFB50);
    texts.database = job.camBD;
    return ValidateConversionJob(host, texts);
}

// The job as it ran, for /SAVEINF: every value the checks settled.
JobFile ranJob(JobTask task, const ServerJobValues& v) {
    JobFile job;
    job.task = task;
    job.camFB50 = v.folder;
    if (v.port != 0) job.portaFB50 = std::to_string(v.port);
    job.instanciaFB50 = v.instanceName;
    job.arqFB50 = v.architecture;
    job.copiarFBClient = v.copyClientLibrary;
    job.fbConf = v.fbConf;
    job.dbConf = v.dbConf;
    return job;
}

JobFile ranJob(const ConversionJobValues& v, const std::string& owner) {
    JobFile job;
    job.task = JobTask::Conversion;
    job.camFB25 = v.oldFolder;
    job.portaFB25 = std::to_string(v.oldPort);
    job.camFB50 = v.newFolder;
    job.portaFB50 = std::to_string(v.newPort);
    job.camBD = v.database.path;
    job.proprietarioBD = owner;
    return job;
}

std::string settingsPath(const HostConventions& host) {
    return SettingsFilePath(host, getEnv("TEMP"), getEnv("TMPDIR"), getEnv("XDG_RUNTIME_DIR"));
}

// The remembered settings after a successful job, as the window writes them.
void rememberServerJob(const ServerJobValues& v, const HostConventions& host) {
    const SettingsFile ini(settingsPath(host), host.newline());
    if (v.task == ServerTask::Uninstall) {
        const std::string remembered = host.withTrailingSeparator(ini.read(kSettingsSection, "CamFB50"));
        if (remembered.empty() || (host.windows ? sameChoice(remembered, v.folder) : remembered == v.folder))
            for (const char* key : {"CamFB50", "PortaFB50", "InstanciaFB50", "ArqFB50"})
                if (!ini.write(kSettingsSection, key, "")) return;
        return;
    }
    const std::pair<const char*, std::string> pairs[] = {{"CamFB50", v.folder},
                                                         {"PortaFB50", v.port ? std::to_string(v.port) : ""},
                                                         {"InstanciaFB50", v.instanceName},
                                                         {"ArqFB50", v.architecture}};
    for (const auto& [key, value] : pairs) {
        if (trim(value).empty()) continue;
        if (!ini.write(kSettingsSection, key, value)) return;
    }
}

void rememberConversionJob(const ConversionJobValues& v, const HostConventions& host) {
    const SettingsFile ini(settingsPath(host), host.newline());
    const std::pair<const char*, std::string> pairs[] = {{"CamFB25", v.oldFolder},
                                                         {"PortaFB25", std::to_string(v.oldPort)},
                                                         {"CamFB50", v.newFolder},
                                                         {"PortaFB50", std::to_string(v.newPort)}};
    for (const auto& [key, value] : pairs)
        if (!ini.write(kSettingsSection, key, value)) return;
}

// The unattended answers to the owner prompt: the file's ProprietarioBD and its password in the
// credentials file; anything else is refused (nothing is asked without a window).
class FileAnswers : public JobQuestions {
public:
    FileAnswers(const JobFile& job, const HostConventions& host, std::string credentialsPath)
        : job_(job), host_(host), credentialsPath_(std::move(credentialsPath)) {}

    std::optional<std::string> ask(const std::string&, const std::string& prompt, bool) override {
        const std::string owner = trim(job_.proprietarioBD);
        if (owner.empty()) {
            refusal = "O banco de dados \"" + host_.fileNamePart(trim(job_.camBD)) +
                      "\" não está no catálogo e o arquivo de tarefa não informa o proprietário (ProprietarioBD); "
                      "sem janela nada é perguntado.";
            return std::nullopt;
        }
        if (prompt.find("Senha") == std::string::npos) return owner;
        try {
            const ServerCredentials c = ServerCredentials::Load(credentialsPath_);
            if (c.has(owner)) return c.password(owner);
            refusal = "O proprietário \"" + owner + "\" não tem senha no arquivo de credenciais \"" + c.origin() +
                      "\"; sem janela nada é perguntado.";
        } catch (const std::exception& e) {
            refusal = e.what();
        }
        return std::nullopt;
    }

    std::string refusal;

private:
    const JobFile& job_;
    const HostConventions& host_;
    std::string credentialsPath_;
};

bool runServerJob(const ServerJobValues& v, const UnattendedObserver& observer, const UnattendedSettings& settings,
                  const std::string& programFolder, RunLog& log) {
    InstallationInputs in;
    in.task = ServerTaskText(v.task);
    in.installFolder = v.folder;
    in.port = v.port ? std::to_string(v.port) : std::string();
    in.portVisible = TaskHasPortAndArchitecture(v.task);
    in.instanceName = v.instanceName;
    in.architecture = v.architecture;
    in.architectureVisible = in.portVisible;
    in.addClientLibrary = v.copyClientLibrary;
    in.fbConf = v.fbConf;
    in.dbConf = v.dbConf;
    in.programFolder = programFolder;
    in.host = settings.host;

    InstallationServices services;
    services.log = [&log](const std::string& line) { log.line(line); };
#ifdef BVDINST_WITH_LIBARCHIVE
    services.extract = [&observer, &log](const std::string& dest, const std::string& archivePath) {
        SevenZipArchive archive;
        int64_t total = 0;
        archive.onPreProgress = [&](int64_t max) { total = max; };
        archive.onExtractFile = [&](const std::string& file, int64_t) {
            if (observer.extractingFile) observer.extractingFile(file);
        };
        archive.onProgress = [&](const std::string&, int64_t arc, int64_t) {
            if (observer.extractionProgress) observer.extractionProgress(arc, total);
        };
        if (ExtractArchive(archive, dest, archivePath)) return true;
        log.line("- ERRO: " + ExtractFailureText(archive, dest, archivePath));
        return false;
    };
#endif
    services.setUpServerUsers = [&log, port = in.port, programFolder, folder = v.folder] {
        std::vector<std::string> lines;
        const bool ok = SetUpServerUsers(port, lines, programFolder, folder);
        for (const auto& l : lines) log.line(l);
        return ok;
    };
    if (settings.adjustServices) settings.adjustServices(services);
    return RunInstallation(in, services);
}

bool runConversionJob(const ConversionJobValues& v, const DatabaseOwner& owner, const UnattendedObserver& observer,
                      const UnattendedSettings& settings, const std::string& programFolder, RunLog& log,
                      std::vector<std::string>& durations) {
    const ConversionFields fields{v.database.path, v.oldFolder, std::to_string(v.oldPort), v.newFolder,
                                  std::to_string(v.newPort)};
    ConversionOptions options;
    options.throughServiceManager = ConvertThroughServiceManager();
    options.clientFolders = {v.newFolder, programFolder};
    options.checkServiceManager = ServiceManagerCheck(options.clientFolders);
    options.verify = VerifyConversion();
    options.onProgress = observer.conversionProgress;
    std::vector<std::pair<ConversionPhase, double>> phases;
    options.phaseDurations = &phases;
    std::string workFolder;
    std::vector<std::string> lines;
    log.line("Conversão do banco de dados " + v.database.path + " (Firebird 2.5 / 3.0 na porta " +
             std::to_string(v.oldPort) + " para Firebird 5.0 na porta " + std::to_string(v.newPort) + ")");
    const bool ok = RunConversion(
        settings.host, workFolder, fields, owner.user(), owner.password(), lines,
        [](const std::string& program, const std::string& parameters) {
            return RunCommandAndWait(program, parameters, 5, false, true);
        },
        options);
    CleanWorkFolder(settings.host, workFolder);
    for (const auto& l : lines) log.line(l);
    durations = PhaseDurationLines(phases);
    return ok;
}

}  // namespace

std::string ResultLine(int exitCode) {
    const char* meaning = "";
    switch (exitCode) {
    case kExitSuccess: meaning = "sucesso"; break;
    case kExitBadInput: meaning = "linha de comando ou arquivo de tarefa inválido"; break;
    case kExitRefused: meaning = "recusado na validação"; break;
    case kExitFailed: meaning = "a tarefa falhou"; break;
    case kExitBusy: meaning = "outra execução já está em andamento nesta máquina"; break;
    default: meaning = "erro"; break;
    }
    return "Resultado: " + std::to_string(exitCode) + " - " + meaning;
}

UnattendedResult RunUnattended(const CommandLine& commandLine, const UnattendedObserver& observer,
                               const UnattendedSettings& settings) {
    UnattendedResult result;
    const HostConventions& host = settings.host;
    auto end = [&](int code, const std::string& message) {
        result.exitCode = code;
        result.message = message;
        if (!message.empty() && observer.message) observer.message(message);
        return result;
    };

    // The lock comes first: a second run must not even replace the first one's log file.
    MachineLock lock;
    std::string lockError;
    switch (lock.tryAcquire(lockError)) {
    case MachineLock::Result::Acquired: break;
    case MachineLock::Result::Busy:
        return end(kExitBusy, "Outra execução do BvdInstFB_50 já está em andamento nesta máquina (trava \"" +
                                  MachineLock::Name() + "\"). Nada foi feito.");
    case MachineLock::Result::Failed:
        return end(kExitBusy, "Não foi possível verificar se outra execução está em andamento: " + lockError +
                                  ". Nada foi feito.");
    }

    PrivateFile logFile;
    if (!commandLine.log.empty()) {
        const std::string error = logFile.create(commandLine.log, true);
        if (!error.empty())
            return end(kExitBadInput, "Não foi possível criar o arquivo de log \"" + commandLine.log + "\": " + error + ".");
    }
    RunLog log(observer, logFile, host.newline());
    auto refuse = [&](int code, const std::string& message) {
        if (logFile.isOpen()) logFile.write(oneLine(message) + host.newline());
        log.result(ResultLine(code));
        return end(code, message);
    };

    JobFile job;
    if (const std::string error = ReadJobFile(commandLine.loadInf, job); !error.empty())
        return refuse(kExitBadInput, error);

    // As the window: BVDINST_PROGRAM_FOLDER stands for the executable's folder (tests, the demo).
    std::string programFolder = settings.programFolder;
    if (trim(programFolder).empty()) programFolder = getEnv("BVDINST_PROGRAM_FOLDER");
    if (trim(programFolder).empty()) programFolder = bvd::programFolder();
    programFolder = host.withTrailingSeparator(programFolder);
    const bool conversion = job.task == JobTask::Conversion;
    std::optional<JobCheck<ServerJobValues>> server;
    std::optional<JobCheck<ConversionJobValues>> convert;
    if (conversion) convert = checkConversionJob(job, host);
    else server = checkServerJob(job, host);
    if (server && server->failure) return refuse(kExitRefused, server->failure->message);
    if (convert && convert->failure) return refuse(kExitRefused, convert->failure->message);
    DatabaseOwner owner;
    if (conversion) {
        // Nothing is asked without a window: the owner comes from the file and the credentials.
        FileAnswers answers(job, host, ServerCredentials::DefaultPath(programFolder));
        DatabaseCheck check = CheckConversionDatabase(host, convert->values, answers, programFolder);
        if (check.failure) return refuse(kExitRefused, check.failure->message);
        if (!check.owner) return refuse(kExitRefused, answers.refusal);
        owner = std::move(*check.owner);
    }

    if (observer.jobStarting) observer.jobStarting(job.task);
    result.jobLogPath = log.startJobLog(host.temporaryFolder(getEnv("TEMP"), getEnv("TMPDIR")), host);
    bool ok = false, raised = false;
    std::string error;
    std::vector<std::string> durations;
    try {
        ok = conversion ? runConversionJob(convert->values, owner, observer, settings, programFolder, log, durations)
                        : runServerJob(server->values, observer, settings, programFolder, log);
    } catch (const std::exception& e) {
        raised = true;
        error = e.what();
    } catch (...) {
        raised = true;
        error = "Erro desconhecido.";
    }
    const std::string ownerName = owner.user();
    // The owner's password is not kept past the job.
    owner.clear();
    if (raised) {
        log.line("- ERRO: " + oneLine(error));
        log.line("- ERRO");
    } else {
        log.line(ok ? "- OK" : "- ERRO");
    }
    if (ok) {
        if (conversion) rememberConversionJob(convert->values, host);
        else rememberServerJob(server->values, host);
    }
    for (const auto& l : durations) log.line(l);

    if (ok && !commandLine.saveInf.empty()) {
        // The owner's name only where the file had to name it (a database the catalogue does not know).
        const JobFile ran = conversion ? ranJob(convert->values, trim(job.proprietarioBD).empty() ? "" : ownerName)
                                       : ranJob(job.task, server->values);
        if (const std::string e = WriteJobFile(commandLine.saveInf, ran, host); !e.empty())
            log.result("Não foi possível gravar o arquivo de tarefa \"" + commandLine.saveInf + "\": " + e);
    }
    const int code = ok ? kExitSuccess : kExitFailed;
    log.result(ResultLine(code));
    return end(code, ok ? std::string() : "A tarefa terminou com erros; o log de execução diz a etapa.");
}

}  // namespace bvd
