#include "unattended/Unattended.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "common/Files.h"
#include "common/ProgramSettings.h"
#include "common/Text.h"
#include "conversion/Conversion.h"
#include "firebird/ServerCredentials.h"
#include "firebird/ServerProbe.h"
#include "installation/ConfFiles.h"
#include "installation/Services.h"
#include "jobs/DefaultFolder.h"
#include "jobs/JobValidation.h"
#include "jobs/JobValues.h"
#include "jobs/Jobs.h"
#include "unattended/MachineLock.h"
#include "unattended/RunResult.h"

namespace bvd {

namespace {

// A message of several lines (the window's boxes break them with CR) on one log line.
std::string oneLine(std::string text) {
    text = replaceAll(replaceAll(replaceAll(text, "\r\n", " "), "\r", " "), "\n", " ");
    while (text.find("  ") != std::string::npos) text = replaceAll(text, "  ", " ");
    return trim(text);
}

// A refusal of the checks as the command line says it: the message with what it looked at.
std::string refusalText(const FieldFailure& f) {
    return f.detail.empty() ? f.message : f.message + " (" + f.detail + ")";
}

// Where the run's lines go besides the job's own log: the observer (the output, the /SILENT
// window) and the /LOG file, each line at once.
class RunOutput {
public:
    RunOutput(const UnattendedObserver& observer, PrivateFile& logFile, const std::string& newline)
        : observer_(observer), logFile_(logFile), newline_(newline) {}

    void line(const std::string& text) {
        show(text);
        result(text);
    }
    // A line for the output only (the job's lines reach the /LOG file as its file has them).
    void show(const std::string& text) {
        if (observer_.logLine) observer_.logLine(text);
    }
    // A line for the /LOG file only: the result, a refusal.
    void result(const std::string& text) {
        if (logFile_.isOpen()) logFile_.write(text + newline_);
    }

private:
    const UnattendedObserver& observer_;
    PrivateFile& logFile_;
    std::string newline_;
};

// The server settings page: its defaults for the fields the file leaves out (the folder only then,
// unlike the window's install choices, which always propose theirs), then its checks.
JobCheck<ServerJobValues> checkServerJob(const JobFile& job, const HostConventions& host) {
    const ServerTask task = ServerTaskOf(job.task);
    ServerJobTexts texts;
    texts.task = JobTaskText(job.task);
    texts.folder = job.camFB50;
    if (trim(texts.folder).empty()) texts.folder = DefaultInstallFolder(host, task);
    texts.instanceName = job.instanciaFB50;
    if (trim(texts.instanceName).empty() && (task == ServerTask::Reconfigure || task == ServerTask::Uninstall)) {
        // The installation is served already: its service says the instance's name.
        try {
            texts.instanceName = ServiceInstanceName(ListInstalledServices(host),
                                                     host.join(trim(texts.folder), host.serverExecutable), host);
        } catch (const std::exception&) {
            // Unreadable services: the default below, and the chain's own check says what is wrong.
        }
    }
    if (trim(texts.instanceName).empty()) texts.instanceName = kDefaultInstanceName;
    texts.port = job.portaFB50;
    texts.architecture = job.arqFB50;
    if (TaskHasPortAndArchitecture(task)) {
        // The job file's port is text: the validation below parses it, whatever gave it.
        if (trim(texts.port).empty()) texts.port = std::to_string(DefaultServerPort(host, trim(texts.folder)));
        if (trim(texts.architecture).empty()) texts.architecture = DefaultArchitecture(host, trim(texts.folder));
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
JobFile ranJob(JobTask task, const ServerJobValues& v, const std::map<std::string, std::string>& archiveHashes) {
    JobFile job;
    job.arquivos = archiveHashes;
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

void describeValues(const ServerJobValues& v, RunSummary& summary) {
    summary.texts = {{"CamFB50", v.folder}, {"InstanciaFB50", v.instanceName}};
    if (TaskHasPortAndArchitecture(v.task)) {
        summary.texts.push_back({"ArqFB50", v.architecture});
        summary.numbers = {{"PortaFB50", v.port}};
    }
    if (v.task != ServerTask::Uninstall) summary.numbers.push_back({"CopiarFBClient", v.copyClientLibrary ? 1 : 0});
}

void describeValues(const ConversionJobValues& v, const JobFile& job, RunSummary& summary) {
    summary.texts = {{"CamFB25", v.oldFolder}, {"CamFB50", v.newFolder}, {"CamBD", v.database.path}};
    if (!trim(job.proprietarioBD).empty()) summary.texts.push_back({"ProprietarioBD", trim(job.proprietarioBD)});
    summary.numbers = {{"PortaFB25", v.oldPort}, {"PortaFB50", v.newPort}};
}

}  // namespace

std::string ResultLine(int exitCode) { return "Resultado: " + std::to_string(exitCode) + " - " + ResultMeaning(exitCode); }

std::string ResultMeaning(int exitCode) {
    const char* meaning = "";
    switch (exitCode) {
    case kExitSuccess: meaning = "sucesso"; break;
    case kExitBadInput: meaning = "linha de comando ou arquivo de tarefa inválido"; break;
    case kExitRefused: meaning = "recusado na validação"; break;
    case kExitFailed: meaning = "a tarefa falhou"; break;
    case kExitBusy: meaning = "outra execução já está em andamento nesta máquina"; break;
    case kExitInterrupted: meaning = "execução interrompida"; break;
    default: meaning = "erro"; break;
    }
    return meaning;
}

UnattendedResult RunUnattended(const CommandLine& commandLine, const UnattendedObserver& observer,
                               const UnattendedSettings& settings) {
    UnattendedResult result;
    const HostConventions& host = settings.host;
    RunSummary summary;
    summary.logFile = commandLine.log;
    auto end = [&](int code, const std::string& message) {
        result.exitCode = code;
        result.message = message;
        if (!message.empty() && observer.message) observer.message(message);
        if (!commandLine.result.empty()) {
            summary.exitCode = code;
            summary.result = ResultMeaning(code);
            summary.message = message;
            // The run's own code stands; the missing summary is said.
            if (const std::string e = WriteRunSummary(commandLine.result, summary); !e.empty() && observer.message)
                observer.message("Não foi possível gravar o arquivo de resultado \"" + commandLine.result + "\": " + e);
        }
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
    RunOutput run(observer, logFile, host.newline());
    auto refuse = [&](int code, const std::string& message) {
        run.result(oneLine(message));
        run.result(ResultLine(code));
        return end(code, message);
    };

    JobFile job;
    if (const std::string error = ReadJobFile(commandLine.loadInf, job); !error.empty())
        return refuse(kExitBadInput, error);
    summary.task = JobTaskText(job.task);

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
    if (server && server->failure) return refuse(kExitRefused, refusalText(*server->failure));
    if (server) server->values.archivePins = job.arquivos;
    if (server) describeValues(server->values, summary);
    if (convert && !convert->failure) describeValues(convert->values, job, summary);
    if (convert && convert->failure) return refuse(kExitRefused, refusalText(*convert->failure));
    DatabaseOwner owner;
    std::vector<std::string> notes;  // what finishing an interrupted conversion did first
    if (conversion) {
        // Nothing is asked without a window: the owner comes from the file and the credentials.
        FileAnswers answers(job, host, ServerCredentials::DefaultPath(programFolder));
        DatabaseCheck check = CheckConversionDatabase(convert->values, answers, programFolder);
        notes = check.notes;
        if (check.failure) {
            for (const std::string& note : notes) run.line(note);
            return refuse(kExitRefused, check.failure->message);
        }
        if (!check.owner)
            return refuse(kExitRefused, answers.refusal.empty() ? std::string("O proprietário do banco de dados não foi informado.")
                                                                : answers.refusal);
        owner = std::move(*check.owner);
    }

    if (observer.jobStarting) observer.jobStarting(job.task);
    // The window's own job: the same chain, end lines, remembered settings and dated log file in
    // the temporary folder; its lines also reach the output and the /LOG file as they come.
    JobEnvironment env = JobEnvironmentFor(host, programFolder);
    env.progress.extractFile = [&observer](const std::string& file, int64_t) {
        if (observer.extractingFile) observer.extractingFile(file);
    };
    auto total = std::make_shared<std::atomic<int64_t>>(0);
    env.progress.extractTotal = [total](int64_t t) { *total = t; };
    env.progress.extractPosition = [&observer, total](const std::string&, int64_t archive, int64_t) {
        if (observer.extractionProgress) observer.extractionProgress(archive, *total);
    };
    JobLog log(host.newline());
    // A conversion's log says how far each phase got (a phase starting, each tenth of it), so a
    // log read during a long run, or after it, shows where the time went.
    auto progressLines = std::make_shared<ConversionProgressLines>();
    env.progress.conversion = [&observer, progressLines, &log](const ConversionProgressEvent& e) {
        if (observer.conversionProgress) observer.conversionProgress(e);
        for (const std::string& line : progressLines->add(e)) log.append(line);
    };
    env.parallelWorkers = ParseParallelWorkers(job.conversionParallelWorkers);
    env.adjustServices = settings.adjustServices;
    log.addListener([&run](const std::string& line) { run.show(line); });
    log.addFileListener([&run](const std::string& line) { run.result(line); });
    // The header first, then what finishing an interrupted conversion did, then the job.
    if (conversion) log.setHeader(ConversionJobHeader(convert->values, owner.user(), std::time(nullptr)));
    for (const std::string& note : notes) log.append(note);
    const JobResult ran = conversion ? RunConversionJob(convert->values, owner, env, log)
                                     : RunServerJob(server->values, env, log);
    const std::string ownerName = owner.user();
    // The owner's password is not kept past the job.
    owner.clear();
    CleanWorkFolder(host, env.conversionWorkFolder);
    result.jobLogPath = ran.logFile;
    const bool ok = ran.ok;
    summary.jobLogFile = ran.logFile;
    summary.note = ran.note;
    summary.phaseSeconds = ran.phaseSeconds;
    summary.converted = ran.converted;
    if (!commandLine.result.empty()) {
        // The server as the job left it: the port its firebird.conf now names, and whether it answers.
        const std::string folder = conversion ? convert->values.newFolder : server->values.folder;
        // No firebird.conf there (a refused installation): no server to speak of. Its version is
        // asked only of a server the job just proved to be its own, so that a program holding the
        // port without speaking cannot hold the run.
        if (conversion || TaskHasPortAndArchitecture(server->values.task)) {
            summary.serverPort = ReadServerPort(host, folder);
            if (summary.serverPort != 0) {
                summary.serverAnswers = ServerAnswers(summary.serverPort);
                if (ok && *summary.serverAnswers)
                    summary.serverVersion = ServerVersionAt(programFolder, folder, summary.serverPort);
            }
        }
    }

    if (ok && !commandLine.saveInf.empty()) {
        // The owner's name only where the file had to name it (a database the catalogue does not know).
        JobFile done = conversion ? ranJob(convert->values, trim(job.proprietarioBD).empty() ? "" : ownerName)
                                  : ranJob(job.task, server->values, ran.archiveHashes);
        if (conversion) done.conversionParallelWorkers = job.conversionParallelWorkers;
        if (const std::string e = WriteJobFile(commandLine.saveInf, done, host); !e.empty()) {
            // The job itself succeeded: its code stays 0, the missing file is said.
            const std::string message = "Não foi possível gravar o arquivo de tarefa \"" + commandLine.saveInf + "\": " + e;
            run.result(message);
            if (observer.message) observer.message(message);
        }
    }
    const int code = ok ? kExitSuccess
                     : ran.interrupted ? kExitInterrupted
                     : ran.refused     ? kExitRefused
                                       : kExitFailed;
    if (!ran.note.empty()) run.result(ran.note);
    run.result(ResultLine(code));
    std::string message;
    if (code == kExitInterrupted)
        message = "A execução foi interrompida; o que ela havia alterado foi desfeito. O log de execução diz a etapa.";
    else if (code == kExitRefused)
        message = "A tarefa foi recusada por uma verificação antes de qualquer alteração; o log de execução diz qual.";
    else if (!ok)
        message = "A tarefa terminou com erros; o log de execução diz a etapa.";
    if (!ok && !ran.note.empty()) message += " " + ran.note;
    return end(code, message);
}

}  // namespace bvd
