/*
 * Takes a server task or a conversion from its values to a JobResult: header and dated log file
 * first, then the work inside runWork, then finishJob for the last lines, the settings and the
 * closing of the files. The work reports through references the job function owns (log, hashes,
 * durations, facts), so what was gathered before an exception can still go into the result. Hooks
 * in JobEnvironment replace single steps or the whole work, while the opening and the ending stay
 * the same. The other functions list and delete what a conversion leaves, add lines to a finished
 * log and keep the remembered settings.
 */
#include "jobs/Jobs.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <system_error>

#include "common/FileVersion.h"
#include "common/Files.h"
#include "common/Interruption.h"
#include "common/LocalTime.h"
#include "common/ProgramSettings.h"
#include "common/SettingsFile.h"
#include "common/Text.h"
#include "conversion/Conversion.h"
#include "conversion/ConversionScript.h"
#include "conversion/VerifyConversion.h"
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
    // Dropped here because the log keeps the reason itself; finishJob reads it back through
    // fileError().
    std::string error;
    log.openDatedFile(env.logFolder, std::time(nullptr), error);
}

// Runs the job's work; an error it raises is caught here, with its text.
template <class Work>
void runWork(const Work& work, bool& ok, bool& raised, std::string& error) {
    // When work() throws, the assignment never happens and `ok` keeps the false its caller started
    // with.
    try {
        ok = work();
    } catch (const std::exception& e) {
        raised = true;
        error = e.what();
    } catch (...) {
        // A thrown value that is no std::exception carries no text to show, so a fixed one is
        // used.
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
    // Line breaks become spaces so the reason stays on one log line. "\r\n" is replaced first:
    // "a\r\nb" gives "a b", where replacing the two characters apart would leave two spaces.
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
    // Follows the result line whatever the outcome, so a failed conversion still logs the phases
    // it went through.
    for (const std::string& line : tail) log.append(line);
    log.closeFiles();
    // Asked for after the files are closed, so a write that failed at any point shows here as an
    // empty path, and the line below then gives the reason instead.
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
    in.task = v.task;
    in.installFolder = v.folder;
    in.portVisible = portAndArchitecture;
    // Also the port the account setup below captures, so it must be settled before that lambda is
    // made.
    in.port = portAndArchitecture ? v.port : 0;
    in.instanceName = v.instanceName;
    in.architecture = v.architecture;
    in.architectureVisible = portAndArchitecture;
    in.addClientLibrary = v.copyClientLibrary;
    in.fbConf = v.fbConf;
    in.dbConf = v.dbConf;
    in.programFolder = env.programFolder;
    in.host = env.host;
    // value_or evaluates its argument in any case: the program settings are read even when the
    // front end gave its own check.
    in.archiveCheck = env.archiveCheck.value_or(ArchiveCheckSettingsFromProgramSettings());
    // Names and hashes are both lowered, and the job's pin replaces one already held under the
    // same name. Names that differ only in case end as one entry, the last in map order winning.
    for (const auto& [name, sha256] : v.archivePins) in.archiveCheck.pins[lowerAZ(name)] = lowerAZ(sha256);

    InstallationServices services;
    // Written straight into the caller's map, which outlives the chain; a name reported twice
    // keeps its last hash.
    services.archiveHashed = [&hashes](const std::string& name, const std::string& sha256) { hashes[name] = sha256; };
    services.log = [&log](const std::string& line) { log.append(line); };
    if (env.extract) {
        services.extract = env.extract;
    } else {
        services.extract = [&env, &log](const std::string& dest, const RegularFile& archive,
                                        const std::string& staging) {
            return ExtractJobArchive(env.progress, dest, archive, log, staging);
        };
    }
    // Port and folders are captured by value, the log by reference. The lines reach the log once
    // the call has returned, after a false answer too.
    services.setUpServerUsers = [&log, port = in.port, program = env.programFolder, folder = v.folder] {
        std::vector<std::string> lines;
        const bool ok = SetUpServerUsers(port, lines, program, folder);
        for (const auto& line : lines) log.append(line);
        return ok;
    };
    services.beforeStep = env.beforeStep;
    // Comes after the defaults, so it can replace any of them, and before the wrapper below, so
    // the steps are still numbered when it sets its own beforeStep.
    if (env.adjustServices) env.adjustServices(services);
    // The running page numbers the steps as they come; a test's own hook still runs after.
    int steps = 0;
    const int planned = PlannedStepCount(in);
    // `inner` copies the present hook before the assignment replaces it; calling
    // services.beforeStep from inside would make the wrapper call itself. `steps` is held by
    // reference, so the wrapper must not be used after this function returns.
    services.beforeStep = [&steps, planned, &env, inner = services.beforeStep](const std::string& title) {
        // The count is not capped at `planned`: with 5 planned steps, the first step of an undo
        // after the fifth is reported as 6 of 5.
        if (env.progress.step) env.progress.step(++steps, planned, title);
        if (inner) inner(title);
    };
    return RunInstallationTask(in, services);
}

// "2 tabelas, 2500001 registros, 1 gerador" from the check's "- OK: " line after its title.
std::string rowsCheckedIn(const std::vector<std::string>& lines) {
    // Looks for the title followed directly by a result line. The bound i + 1 < size() keeps
    // lines[i + 1] in range and, unlike size() - 1, does not wrap around on an empty list. Any
    // other line after the title, such as an error, gives an empty text.
    const std::string ok = "- OK: ";
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i] == kVerifyStep && lines[i + 1].rfind(ok, 0) == 0) return lines[i + 1].substr(ok.size());
    return {};
}

// `durations` is filled through a pointer while the conversion runs, `converted` and `rowsChecked`
// only after it returned; an exception from it leaves those two empty.
bool runConversion(const ConversionJobValues& v, const DatabaseOwner& owner, JobEnvironment& env, JobLog& log,
                   std::vector<std::pair<ConversionPhase, double>>& durations,
                   std::optional<ConvertedDatabaseFacts>& converted, std::string& rowsChecked) {
    // Which database the job was about, also in a log read days later.
    log.append("Conversão do banco de dados " + v.database.path + " (Firebird 2.5 / 3.0 na porta " +
               std::to_string(v.oldPort) + " para Firebird 5.0 na porta " + std::to_string(v.newPort) + ")");
    ConversionOptions options;
    options.throughServiceManager = env.throughServiceManager.value_or(ConvertThroughServiceManager());
    options.clientFolders = {v.newFolder, env.programFolder};
    options.checkServiceManager = ServiceManagerCheck(options.clientFolders);
    // The front end's number comes first, then the settings file's, then the processor count,
    // raised to 1 should it be reported as 0.
    options.parallelWorkers = env.parallelWorkers.value_or(
        ConversionParallelWorkers().value_or(static_cast<int>(std::max<uint32_t>(1, TFuncoesWin::GetLogicalCPUCount()))));
    options.probeParallelism = ParallelismProbe(options.clientFolders);
    options.verify = env.verify.value_or(VerifyConversion());
    options.beforeVerify = env.beforeVerify;
    options.onProgress = env.progress.conversion;
    options.phaseDurations = &durations;
    ConvertedDatabaseFacts facts;
    // Like the durations, a pointer to storage outside `options`: `facts` has to live until
    // RunConversion returns.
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
    // `passedOn` counts the lines already logged, so none is logged twice. With 3 lines at the
    // start of the script, indexes 0 to 2 go out then; if 7 are there at the end, the second call
    // sends 3 to 6.
    auto passOn = [&] {
        for (; passedOn < lines.size(); ++passedOn) log.append(lines[passedOn]);
    };
    const bool ok = RunConversion(env.host, env.conversionWorkFolder, v, owner.user(), owner.password(), lines,
                                  [&](const std::string& program, const std::string& parameters) {
                                      // Must come before the program starts, since the call below
                                      // waits for its end.
                                      passOn();
                                      return runProgram(program, parameters);
                                  },
                                  options);
    passOn();
    // Without the check the facts were never gathered, so `converted` stays unset rather than
    // holding zeros that look like a result.
    if (ok && options.verify) converted = facts;
    rowsChecked = rowsCheckedIn(lines);
    return ok;
}

// What every header starts with: the program, the moment, who ran it where, the task.
std::vector<std::string> headerStart(const std::string& task, std::time_t when) {
    return {"BvdInstFB_50 " + GetFileVersionText() + " - " + LocalTimeText(when, "%d/%m/%Y %H:%M:%S"),
            "Máquina: " + MachineName() + " - Usuário: " + UserName(), "Tarefa: " + task};
}

const char* const kHeaderEnd = "----------------------------------------";

}  // namespace

std::vector<std::string> ServerJobHeader(const ServerJobValues& v, std::time_t when) {
    std::vector<std::string> h = headerStart(ServerTaskText(v.task), when);
    h.push_back("Pasta: " + v.folder);
    // Fields the task does not have get no line at all, so a missing "Porta" or "Arquitetura"
    // means the task has none.
    if (v.port != 0) h.push_back("Porta: " + std::to_string(v.port));
    h.push_back("Instância: " + v.instanceName);
    if (!v.architecture.empty()) h.push_back("Arquitetura: " + v.architecture);
    if (IsInstallTask(v.task)) h.push_back(std::string("Adicionar fbclient ao sistema: ") + (v.copyClientLibrary ? "sim" : "não"));
    // Only the fact that there was a proposal is noted, not its lines; either of the two files is
    // enough.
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

// Hooks and optional fields stay unset, which makes the jobs use their own defaults and the
// program settings.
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
        // Port 3050 gives "LOCALHOST/3050". Loading the credentials, looking up the password and
        // asking the server share one try, so whichever of them throws, the answer is the empty
        // text.
        return client.serverVersion("LOCALHOST/" + std::to_string(port), "SYSDBA", c.password("SYSDBA"));
    } catch (const std::exception&) {
        return {};
    }
}

JobResult RunServerJob(const ServerJobValues& values, JobEnvironment& env, JobLog& log) {
    if (!log.hasHeader()) log.setHeader(ServerJobHeader(values, std::time(nullptr)));
    openJobFile(env, log);
    bool ok = false, raised = false;
    std::string error;
    // Keeps its defaults when serverWork replaces the chain or the chain throws; the result then
    // shows neither a refusal, an interruption nor an undo note.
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
    // After a failure the hashes gathered so far are dropped, so a filled map always belongs to a
    // finished task.
    if (r.ok) r.archiveHashes = std::move(hashes);
    return r;
}

JobResult RunConversionJob(const ConversionJobValues& values, const DatabaseOwner& owner, JobEnvironment& env,
                           JobLog& log) {
    if (!log.hasHeader()) log.setHeader(ConversionJobHeader(values, owner.user(), std::time(nullptr)));
    openJobFile(env, log);
    bool ok = false, raised = false;
    std::string error;
    std::vector<std::pair<ConversionPhase, double>> durations;
    std::optional<ConvertedDatabaseFacts> converted;
    std::string rowsChecked;
    runWork(
        [&] {
            if (!env.conversionWork) return runConversion(values, owner, env, log, durations, converted, rowsChecked);
            // The log may already hold lines of the front end, so only those the replacement adds
            // are searched: with 4 lines before and 9 after, the last 5. The min below keeps the
            // start iterator within the copy.
            const size_t before = log.lines().size();
            const bool done = env.conversionWork(values, owner, log);
            const std::vector<std::string> all = log.lines();
            rowsChecked = rowsCheckedIn({all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end()});
            return done;
        },
        ok, raised, error);
    // The duration lines are made here, before `durations` is moved into the result further down;
    // the order of the two matters.
    JobResult r = finishJob(ok, raised, error, PhaseDurationLines(durations),
                            [&] { RememberConversionJob(env.host, env.settingsFile, values); }, env, log);
    // A request that came too late to stop the work does not count: a job that succeeded is never
    // marked as interrupted.
    r.interrupted = !r.ok && PendingInterruption() != InterruptionCause::None;
    r.phaseSeconds = std::move(durations);
    r.converted = std::move(converted);
    if (r.ok) r.rowsChecked = rowsChecked;
    // Done after a failure as well, since a broken conversion can leave files too. An error here
    // only leaves the list empty and does not change the job's outcome.
    try {
        r.leftovers = ConversionLeftovers(env.host, values);
    } catch (const std::exception&) {
        // Values the script would have refused leave nothing of it behind.
    }
    return r;
}

bool ExtractJobArchive(const JobProgress& p, const std::string& dest, const RegularFile& archive, JobLog& log,
                       const std::string& stagingDir) {
    if (p.extractionStarted) p.extractionStarted();
    // The destructor reports the end on every way out below: success, a logged failure, and the
    // throw, where a plain call at the end would be skipped. It is made after extractionStarted,
    // so an end follows a start.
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
    sevenZip.stagingDir = stagingDir;
    if (ExtractArchive(sevenZip, dest, archive)) return true;
    // The reason goes up as an exception and is not logged here, or it would stand in the log
    // before its step.
    if (!stagingDir.empty()) throw std::runtime_error(ExtractFailureText(sevenZip, dest, archive.path()));
    log.append("- ERRO: " + ExtractFailureText(sevenZip, dest, archive.path()));
    return false;
}

namespace {

namespace fs = std::filesystem;

// A regular file at `path` itself (no link), with its size.
bool regularFileAt(const std::string& path, int64_t& size) {
    std::error_code ec;
    // symlink_status looks at the name itself without following it, so a link to a regular file is
    // turned down. A missing path or one that cannot be examined gives false too, with `size`
    // untouched.
    const fs::file_status st = fs::symlink_status(toPath(path), ec);
    if (ec || !fs::is_regular_file(st)) return false;
    const auto bytes = fs::file_size(toPath(path), ec);
    // A size that cannot be read counts as 0; the file still counts as found.
    size = ec ? 0 : static_cast<int64_t>(bytes);
    return true;
}

// Compares the files the paths lead to, not their spelling, so two ways of writing one path match.
// An error counts as not the same.
bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    const bool same = fs::equivalent(toPath(a), toPath(b), ec);
    return !ec && same;
}

}  // namespace

std::vector<LeftoverFile> ConversionLeftovers(const HostConventions& host, const ConversionJobValues& values) {
    const ScriptVariables v = DeriveScriptVariables(host, values, [](const std::string& f) { return folderExists(f); });
    // With an empty base name the paths below would shrink to a bare ".FBK" or "NOVO.FDB", which
    // could be anyone's files.
    if (v.nome_arq.empty()) return {};
    // For the name VENDAS and the extension FDB this is "VENDAS.FDB", and the kept copy below
    // "VENDASANTERIOR.FDB"; without an extension the dot goes too. Folder and name are joined as
    // they stand, so the folders must already end with their separator.
    const std::string file = v.ext_arq.empty() ? v.nome_arq : v.nome_arq + "." + v.ext_arq;
    const std::string database = values.database.path;
    const std::string previous = v.d_banco + v.nome_arq + "ANTERIOR" + (v.ext_arq.empty() ? "" : "." + v.ext_arq);
    std::vector<LeftoverFile> out;
    for (const std::string& path :
         {v.d_firebird_25 + file, v.d_firebird_50 + v.nome_arq + ".FBK", v.d_firebird_50 + v.nome_arq + "NOVO.FDB"}) {
        // The size is filled in by the first test of the condition, which also spares the
        // comparisons for files that are not there. A database that itself lies in the old
        // server's folder has the same path as the working copy and is kept out of the list by
        // sameFile.
        LeftoverFile f{path, 0};
        // Never the application's database or the copy of the original kept beside it.
        if (regularFileAt(path, f.size) && !sameFile(path, database) && !sameFile(path, previous))
            out.push_back(f);
    }
    return out;
}

// Adds the sizes noted when the list was made, without looking at the disk again; an empty list
// gives 0.
int64_t TotalSize(const std::vector<LeftoverFile>& files) {
    int64_t total = 0;
    for (const LeftoverFile& f : files) total += f.size;
    return total;
}

bool DeleteConversionLeftovers(const std::vector<LeftoverFile>& files, std::vector<std::string>& lines) {
    bool all = true;
    for (const LeftoverFile& f : files) {
        // Type and size are read anew, as the file may have changed since it was listed; the log
        // line shows the size at deletion, not f.size.
        int64_t size = 0;
        std::error_code ec;
        if (!regularFileAt(f.path, size)) {
            // Tells something else under that name, such as a folder or a link (even one that
            // leads nowhere), from nothing at all. The first is an error and is left alone; the
            // second gets no line and counts as deleted.
            if (fs::exists(fs::symlink_status(toPath(f.path), ec))) {
                lines.push_back("- ERRO: Não foi possível apagar " + f.path + ": não é mais um arquivo comum");
                all = false;
            }
            continue;  // gone already
        }
        if (fs::remove(toPath(f.path), ec) && !ec) {
            lines.push_back("Apagado - " + f.path + " (" + TFuncoesWin::FormatBytes(size) + ")");
        } else {
            lines.push_back("- ERRO: Não foi possível apagar " + f.path + ": " + ec.message() + " (código " + std::to_string(ec.value()) + ")");
            // One failure does not end the loop; the remaining files are still tried.
            all = false;
        }
    }
    return all;
}

std::string AppendToJobLogFile(const std::string& path, const std::vector<std::string>& lines,
                               const std::string& newline) {
    // The whole file is read before anything is written, so one that cannot be read is left as it
    // is and the reason returned.
    std::string bytes;
    try {
        bytes = readFileBytes(path, FileOwner::User);
    } catch (const std::exception& e) {
        return e.what();
    }
    // Taken once, so step titles added together carry the same time.
    const std::time_t now = std::time(nullptr);
    // The newline goes after each line, so the text already there must end with one, as JobLog
    // leaves it; otherwise the first new line would join the last old one.
    for (const std::string& line : lines) bytes += JobLog::FileLine(line, now) + newline;
    return WritePrivateFile(path, bytes);
}

void RememberServerJob(const HostConventions& host, const std::string& settingsFile, const ServerJobValues& v) {
    if (settingsFile.empty()) return;
    const SettingsFile ini(settingsFile, host.newline());
    if (v.task == ServerTask::Uninstall) {
        // The folder is gone: settings that remember it (with its port) are forgotten; another
        // installation remembered stays.
        const std::string removed = host.withTrailingSeparator(v.folder);
        // Both folders get the separator before they are compared, so "/opt/fb" remembered and
        // "/opt/fb/" removed count as the same.
        const std::string remembered = host.withTrailingSeparator(ini.read(kSection, "CamFB50"));
        // An empty `remembered` clears the keys as well, so no port, instance or architecture
        // stays behind without its folder. The first write that fails ends the clearing.
        if (remembered.empty() || (host.windows ? sameChoice(remembered, removed) : remembered == removed))
            for (const char* key : {"CamFB50", "PortaFB50", "InstanciaFB50", "ArqFB50"})
                if (!ini.write(kSection, key, "")) return;
        // Without this return the code below would write the removed folder back as the remembered
        // one.
        return;
    }
    const std::pair<const char*, std::string> pairs[] = {
        {"CamFB50", v.folder},
        {"PortaFB50", v.port != 0 ? std::to_string(v.port) : std::string()},
        {"InstanciaFB50", v.instanceName},
        {"ArqFB50", v.architecture}};
    for (const auto& [key, value] : pairs) {
        // Skipped, not cleared: with port 0 the text is empty and PortaFB50 keeps the value of an
        // earlier job.
        if (value.empty()) continue;  // a field the task has not
        if (!ini.write(kSection, key, value)) return;  // the remaining keys stay unwritten
    }
}

void RememberConversionJob(const HostConventions& host, const std::string& settingsFile,
                           const ConversionJobValues& v) {
    if (settingsFile.empty()) return;
    const SettingsFile ini(settingsFile, host.newline());
    // CamFB50 and PortaFB50 are the keys RememberServerJob uses too, so after a conversion a later
    // uninstallation compares its folder with the new server's given here. Keys are written in
    // this order, and those after a failed write keep their old values.
    const std::pair<const char*, std::string> pairs[] = {{"CamFB25", v.oldFolder},
                                                         {"PortaFB25", std::to_string(v.oldPort)},
                                                         {"CamFB50", v.newFolder},
                                                         {"PortaFB50", std::to_string(v.newPort)}};
    for (const auto& [key, value] : pairs)
        if (!ini.write(kSection, key, value)) return;
}

}  // namespace bvd
