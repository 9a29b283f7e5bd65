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

// The port of the installation in `folder` as the conversion page reads it: its firebird.conf's
// RemoteServicePort ("3050" when unset) when there is one, else the port as written.
std::string serverPort(const HostConventions& host, const std::string& folder, const std::string& port) {
    const std::string f = trim(folder);
    if (f.empty()) return trim(port);
    const std::string conf = host.join(f, "firebird.conf");
    if (!fileExists(conf)) return trim(port);
    const int v = ParsePort(ReadConfValue(conf, "RemoteServicePort"));
    return v == 0 ? "3050" : std::to_string(v);
}

// The architecture name the list offers, or empty.
std::string architectureName(const std::string& value) {
    for (const char* a : {"Super", "SuperClassic", "Classic"})
        if (sameChoice(value, a)) return a;
    return {};
}

// A port field as the page checks it: empty, then out of range; the digits as the servers read
// them on success.
std::optional<std::string> checkPort(std::string& port, const char* emptyMessage, const char* rangeMessage) {
    if (trim(port).empty()) return emptyMessage;
    const int p = ParsePort(port);
    if (p == 0) return rangeMessage;
    port = std::to_string(p);
    return std::nullopt;
}

// The server settings page: its defaults for absent fields (the folder only when absent, unlike
// the window's install choices, which always propose theirs), then its checks in its order.
std::optional<std::string> checkServerJob(JobFile& job, const HostConventions& host) {
    const ServerTask task = serverTaskOf(job.task);
    const bool full = task != ServerTask::Uninstall;
    if (trim(job.camFB50).empty())
        job.camFB50 = DefaultInstallFolder(host, task, getEnv("PROGRAMFILES"),
                                           [](const std::string& p) { return folderExists(p); },
                                           getEnv("ProgramFiles(x86)"));
    if (trim(job.instanciaFB50).empty()) job.instanciaFB50 = "Firebird_50_Brenvold";
    const std::string conf = host.join(trim(job.camFB50), "firebird.conf");
    const bool confExists = fileExists(conf);
    if (full) {
        if (trim(job.portaFB50).empty()) {
            if (confExists) {
                const int v = ParsePort(ReadConfValue(conf, "RemoteServicePort"));
                job.portaFB50 = v == 0 ? "3050" : std::to_string(v);
            } else {
                job.portaFB50 = "3555";
            }
        }
        if (trim(job.arqFB50).empty()) {
            job.arqFB50 = confExists ? architectureName(ReadConfValue(conf, "ServerMode")) : std::string();
            if (job.arqFB50.empty()) job.arqFB50 = "Super";
        }
    } else {
        job.portaFB50.clear();
        job.arqFB50.clear();
    }

    const std::string folder = trim(job.camFB50);
    if (folder.empty()) return "Informe o local / caminho da instalação do Firebird 5.0!";
    // Only an installation may create the folder, and only once it runs: here a missing folder is
    // created to see that it can be, and removed again.
    if (IsInstallTask(task) && !folderExists(folder)) {
        std::vector<std::filesystem::path> created;
        for (auto p = toPath(folder); !p.empty() && !std::filesystem::exists(p); p = p.parent_path()) {
            if (p.has_filename()) created.push_back(p);
            if (p == p.parent_path()) break;
        }
        const bool made = createFolders(folder) && folderExists(folder);
        std::error_code ec;
        for (const auto& p : created) std::filesystem::remove(p, ec);
        if (!made) return "Diretório não encontrado. Verifique!";
    } else if (!folderExists(folder)) {
        return "Diretório não encontrado. Verifique!";
    }
    const bool hasServer = fileExists(host.join(folder, host.serverExecutable));
    const bool hasUninstall = fileExists(host.join(folder, host.script("uninstall_service")));
    if (IsInstallTask(task) && hasServer)
        return "Instalação já realizada no local / caminho informado. Tente desinstalar ou reconfigurar!";
    if (task == ServerTask::Reconfigure && !hasServer)
        return "Instalação não encontrada no local / caminho informado. Verifique!";
    if (task == ServerTask::Reconfigure && !hasUninstall)
        return "Arquivos necessário para reconfiguração no encontrados. Verifique!";
    if (task == ServerTask::Uninstall && !hasUninstall)
        return "Arquivos necessário para desinstalação no encontrados. Verifique!";
    if (full) {
        if (auto m = checkPort(job.portaFB50, "Informe a porta do Firebird 5.0!",
                               "A porta do Firebird 5.0 deve estar entre 1 e 65535!"))
            return m;
    }
    if (trim(job.instanciaFB50).empty()) return "Informe o nome da Instância do Firebird 5.0!";
    if (full) {
        const std::string arch = architectureName(job.arqFB50);
        if (arch.empty()) return "Informe a arquitetura do Firebird 5.0";
        job.arqFB50 = arch;
    }
    return std::nullopt;
}

// The conversion page: its ports taken from the installations' firebird.conf as "Avançar" on the
// page before does, then its checks in its order (the database check comes after).
std::optional<std::string> checkConversionJob(JobFile& job, const HostConventions& host) {
    job.portaFB25 = serverPort(host, job.camFB25, job.portaFB25);
    job.portaFB50 = serverPort(host, job.camFB50, job.portaFB50);
    const std::string fb25 = trim(job.camFB25);
    if (fb25.empty()) return "Informe o local / caminho da instalação do Firebird 2.5 / 3.0!";
    if (!folderExists(fb25)) return "Diretório não encontrado (Firebird 2.5 / 3.0). Verifique!";
    bool oldFound = false;
    for (const std::string& exe : host.oldServerExecutables) oldFound = oldFound || fileExists(host.join(fb25, exe));
    if (!oldFound) return "Instalação não encontrada no local / caminho informado (Firebird 2.5 / 3.0). Verifique!";
    const std::string fb50 = trim(job.camFB50);
    if (fb50.empty()) return "Informe o local / caminho da instalação do Firebird 5.0!";
    if (!folderExists(fb50)) return "Diretório não encontrado (Firebird 5.0). Verifique!";
    if (!fileExists(host.join(fb50, host.serverExecutable)))
        return "Instalação não encontrada no local / caminho informado (Firebird 5.0). Verifique!";
    if (auto m = checkPort(job.portaFB25, "Informe a porta do Firebird 2.5 / 3.0!",
                           "A porta do Firebird 2.5 / 3.0 deve estar entre 1 e 65535!"))
        return m;
    if (auto m = checkPort(job.portaFB50, "Informe a porta do Firebird 5.0!",
                           "A porta do Firebird 5.0 deve estar entre 1 e 65535!"))
        return m;
    const std::string db = trim(job.camBD);
    if (db.empty() || !fileExists(db) || folderExists(db)) return "Informe o local / caminho físico do banco de dados!";
    // The folders as the page's leave-field handlers leave them.
    job.camFB25 = host.withTrailingSeparator(fb25);
    job.camFB50 = host.withTrailingSeparator(fb50);
    job.camBD = db;
    return std::nullopt;
}

std::string settingsPath(const HostConventions& host) {
    return SettingsFilePath(host, getEnv("TEMP"), getEnv("TMPDIR"), getEnv("XDG_RUNTIME_DIR"));
}

// The remembered settings after a successful server task, as the window writes them.
void rememberServerJob(const JobFile& job, const HostConventions& host) {
    const SettingsFile ini(settingsPath(host), host.newline());
    if (job.task == JobTask::Uninstall) {
        const std::string removed = host.withTrailingSeparator(trim(job.camFB50));
        const std::string remembered = host.withTrailingSeparator(ini.read(kSettingsSection, "CamFB50"));
        if (remembered.empty() || (host.windows ? sameChoice(remembered, removed) : remembered == removed))
            for (const char* key : {"CamFB50", "PortaFB50", "InstanciaFB50", "ArqFB50"})
                if (!ini.write(kSettingsSection, key, "")) return;
        return;
    }
    const std::pair<const char*, const std::string*> pairs[] = {{"CamFB50", &job.camFB50},
                                                                {"PortaFB50", &job.portaFB50},
                                                                {"InstanciaFB50", &job.instanciaFB50},
                                                                {"ArqFB50", &job.arqFB50}};
    for (const auto& [key, value] : pairs) {
        if (trim(*value).empty()) continue;
        if (!ini.write(kSettingsSection, key, *value)) return;
    }
}

void rememberConversionJob(const JobFile& job, const HostConventions& host) {
    const SettingsFile ini(settingsPath(host), host.newline());
    const std::pair<const char*, const std::string*> pairs[] = {
        {"CamFB25", &job.camFB25}, {"PortaFB25", &job.portaFB25}, {"CamFB50", &job.camFB50}, {"PortaFB50", &job.portaFB50}};
    for (const auto& [key, value] : pairs) {
        if (trim(*value).empty()) continue;
        if (!ini.write(kSettingsSection, key, *value)) return;
    }
}

struct Refusal {
    std::string message;
};

// The check before a conversion, with the unattended answers to the owner prompts. Gives the
// owner's credentials; throws Refusal with the page's message.
std::pair<std::string, std::string> checkDatabase(const JobFile& job, const HostConventions& host,
                                                  const std::string& programFolder) {
    const std::string credentialsPath = ServerCredentials::DefaultPath(programFolder);
    auto credentials = [&credentialsPath] { return ServerCredentials::Load(credentialsPath); };
    std::string refusal;
    auto prompt = [&](const std::string&, const std::string& text, bool) -> std::optional<std::string> {
        const std::string owner = trim(job.proprietarioBD);
        if (owner.empty()) {
            refusal = "O banco de dados \"" + host.fileNamePart(trim(job.camBD)) +
                      "\" não está no catálogo e o arquivo de tarefa não informa o proprietário (ProprietarioBD); "
                      "sem janela nada é perguntado.";
            return std::nullopt;
        }
        if (text.find("Senha") == std::string::npos) return owner;
        try {
            const ServerCredentials c = credentials();
            if (c.has(owner)) return c.password(owner);
            refusal = "O proprietário \"" + owner + "\" não tem senha no arquivo de credenciais \"" + c.origin() +
                      "\"; sem janela nada é perguntado.";
        } catch (const std::exception& e) {
            refusal = e.what();
        }
        return std::nullopt;
    };
    std::string user, password;
    int current = -1, recommended = -1;
    bool ok = false;
    try {
        ok = CheckDatabaseBeforeConversion(host, job.camBD, job.portaFB25, credentials, prompt,
                                           {job.camFB50, programFolder}, user, password, current, recommended);
    } catch (const CheckCancelled&) {
        throw Refusal{refusal};
    } catch (const std::exception& e) {
        throw Refusal{e.what()};
    }
    if (ok) return {user, password};
    if (current == -1) throw Refusal{kMsgConnectionFailed};
    throw Refusal{"Banco de dados com scripts inferiores ao recomendado. Verifique!\r\rScript atual: " +
                  std::to_string(current) + "\rScript recomendado: " + std::to_string(recommended)};
}

bool runServerJob(const JobFile& job, const UnattendedObserver& observer, const UnattendedSettings& settings,
                  const std::string& programFolder, RunLog& log) {
    InstallationInputs in;
    in.task = JobTaskText(job.task);
    in.installFolder = job.camFB50;
    in.port = job.portaFB50;
    in.portVisible = job.task != JobTask::Uninstall;
    in.instanceName = job.instanciaFB50;
    in.architecture = job.arqFB50;
    in.architectureVisible = in.portVisible;
    in.addClientLibrary = job.copiarFBClient;
    in.fbConf = job.fbConf;
    in.dbConf = job.dbConf;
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
    services.setUpServerUsers = [&log, port = trim(job.portaFB50), programFolder, folder = job.camFB50] {
        std::vector<std::string> lines;
        const bool ok = SetUpServerUsers(port, lines, programFolder, folder);
        for (const auto& l : lines) log.line(l);
        return ok;
    };
    if (settings.adjustServices) settings.adjustServices(services);
    return RunInstallation(in, services);
}

bool runConversionJob(const JobFile& job, const std::string& user, const std::string& password,
                      const UnattendedObserver& observer, const UnattendedSettings& settings,
                      const std::string& programFolder, RunLog& log, std::vector<std::string>& durations) {
    const ConversionFields fields{job.camBD, job.camFB25, job.portaFB25, job.camFB50, job.portaFB50};
    ConversionOptions options;
    options.throughServiceManager = ConvertThroughServiceManager();
    options.clientFolders = {job.camFB50, programFolder};
    options.checkServiceManager = ServiceManagerCheck(options.clientFolders);
    options.verify = VerifyConversion();
    options.onProgress = observer.conversionProgress;
    std::vector<std::pair<ConversionPhase, double>> phases;
    options.phaseDurations = &phases;
    std::string workFolder;
    std::vector<std::string> lines;
    log.line("Conversão do banco de dados " + trim(job.camBD) + " (Firebird 2.5 / 3.0 na porta " + trim(job.portaFB25) +
             " para Firebird 5.0 na porta " + trim(job.portaFB50) + ")");
    const bool ok = RunConversion(
        settings.host, workFolder, fields, user, password, lines,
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
    std::optional<std::string> failed = conversion ? checkConversionJob(job, host) : checkServerJob(job, host);
    if (failed) return refuse(kExitRefused, *failed);
    std::string user, password;
    if (conversion) {
        try {
            std::tie(user, password) = checkDatabase(job, host, programFolder);
        } catch (const Refusal& r) {
            return refuse(kExitRefused, r.message);
        }
    }

    if (observer.jobStarting) observer.jobStarting(job.task);
    result.jobLogPath = log.startJobLog(host.temporaryFolder(getEnv("TEMP"), getEnv("TMPDIR")), host);
    bool ok = false, raised = false;
    std::string error;
    std::vector<std::string> durations;
    try {
        ok = conversion ? runConversionJob(job, user, password, observer, settings, programFolder, log, durations)
                        : runServerJob(job, observer, settings, programFolder, log);
    } catch (const std::exception& e) {
        raised = true;
        error = e.what();
    } catch (...) {
        raised = true;
        error = "Erro desconhecido.";
    }
    // The owner's password is not kept past the job.
    std::fill(password.begin(), password.end(), '\0');
    if (raised) {
        log.line("- ERRO: " + oneLine(error));
        log.line("- ERRO");
    } else {
        log.line(ok ? "- OK" : "- ERRO");
    }
    if (ok) {
        if (conversion) rememberConversionJob(job, host);
        else rememberServerJob(job, host);
    }
    for (const auto& l : durations) log.line(l);

    if (ok && !commandLine.saveInf.empty()) {
        if (const std::string e = WriteJobFile(commandLine.saveInf, job, host); !e.empty())
            log.result("Não foi possível gravar o arquivo de tarefa \"" + commandLine.saveInf + "\": " + e);
    }
    const int code = ok ? kExitSuccess : kExitFailed;
    log.result(ResultLine(code));
    return end(code, ok ? std::string() : "A tarefa terminou com erros; o log de execução diz a etapa.");
}

}  // namespace bvd
