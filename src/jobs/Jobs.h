#pragma once
// The two jobs without a window: the server task (install, reconfigure, uninstall) and the
// conversion, each from its values (JobValues.h) to its last log line, its end text and the
// remembered settings. The window and the command line are front ends of these: they show the
// log lines and the progress as they come and ask the owner prompt through JobQuestions.
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/HostConventions.h"
#include "conversion/ConversionProgress.h"
#include "conversion/VerifyConversion.h"
#include "installation/Installation.h"
#include "jobs/JobValidation.h"
#include "jobs/JobValues.h"

namespace bvd {

class PrivateFile;

// The questions a job may ask its front end. Only the owner prompt is asked while a job runs
// (before a conversion, for a database the catalogue does not know).
class JobQuestions {
public:
    virtual ~JobQuestions() = default;
    // One input box: the answer, or nothing when cancelled. `hidden` masks the typed text.
    // Called on the job's thread; a window answers it on its own thread.
    virtual std::optional<std::string> ask(const std::string& caption, const std::string& prompt, bool hidden) = 0;
};

// Where a job is, for the running page or a console. Called on the job's thread; each may be
// empty.
struct JobProgress {
    // The archive extraction of an installation: begins (the window shows its panel with "..."),
    // a file begins (full destination path, unpacked size), the total to unpack, the bytes unpacked
    // of the whole archive and of the file, ends (panel hidden again; also after an error).
    std::function<void()> extractionStarted;
    std::function<void(const std::string& fileName, int64_t fileSize)> extractFile;
    std::function<void(int64_t total)> extractTotal;
    std::function<void(const std::string& fileName, int64_t archivePosition, int64_t filePosition)> extractPosition;
    std::function<void()> extractionEnded;
    // The server task: each step (also of an undo) as it begins, numbered from 1, with the steps
    // a successful run takes (PlannedStepCount; an undo's steps go beyond it) and its log title
    // ("Descompacta - Firebird_50_Win64.zip").
    std::function<void(int number, int planned, const std::string& title)> step;
    // The conversion script's phases (see ConversionWatcher), from the watcher's thread.
    ConversionProgressFn conversion;
};

// A job's log: the lines in order, each written at once to the log files (flushed line by line,
// so a log read while the job runs, or after it was killed, holds every line so far) and handed
// to the listeners. Thread-safe. Passwords never come into it.
// The files (and the file listeners) get more than the lines: the job's header first (who, what,
// when, with which values), and each step title with the time it began ("[14:05:33] Executa - …");
// results ("- OK", "- ERRO: …") stay as they are.
class JobLog {
public:
    using Listener = std::function<void(const std::string& line)>;
    using Clock = std::function<std::time_t()>;

    // newline: written after every line in the files ("\r\n" under Windows conventions).
    explicit JobLog(std::string newline = HostConventions::Native().newline());
    ~JobLog();
    JobLog(const JobLog&) = delete;
    JobLog& operator=(const JobLog&) = delete;

    // Called with every line appended from now on, on the appending thread, after the files.
    void addListener(Listener listener);
    // Called with every line of the file's text from now on (the header, stamped step titles),
    // for a file the front end writes itself (the command line's /LOG).
    void addFileListener(Listener listener);
    // The header of the job's files: written to the files open now and the file listeners, and
    // first into any file opened later. Set once, as the job starts.
    void setHeader(const std::vector<std::string>& header);
    bool hasHeader() const;
    // The time of the step stamps (tests fix it).
    void setClock(Clock clock);
    // How `line` stands in a file at `when`: a step title gets "[HH:MM:SS] " (local time).
    static std::string FileLine(const std::string& line, std::time_t when);

    // Writes the log from now on (the lines so far first) to `path`, created as a new file
    // (never one that exists, nor through a link at its name) that only the user can read and
    // write (0600; on Windows an access list of the user alone). False with `error` otherwise.
    bool openFile(const std::string& path, std::string& error);
    // The same in `folder` under the name of the moment `when` (local time):
    // "BvdInstFB_50_<yyyy-MM-dd_HH-mm-ss>.log", then "..._2.log" up to "..._100.log" when taken.
    // The file's path, or "" with `error` ("nenhuma pasta temporária definida (TEMP)" for an
    // empty folder).
    std::string openDatedFile(const std::string& folder, std::time_t when, std::string& error);

    void append(const std::string& line);
    std::vector<std::string> lines() const;

    // The first file asked for (the dated one of a job) and, when it could not be written (at its
    // creation or later: the file is then removed), why.
    std::string filePath() const;
    std::string fileError() const;
    // Whether a file was asked for (openFile or openDatedFile), whatever came of it.
    bool hasFile() const;
    // Closes the files (a job does so as it ends); later lines go to the listeners only.
    void closeFiles();

private:
    bool adopt(std::unique_ptr<PrivateFile> file, std::string& error);
    void writeFiles(const std::string& bytes);  // under mutex_
    void noteFirstFile(const std::string& path, const std::string& error);
    mutable std::mutex mutex_;
    std::string newline_;
    std::vector<std::string> lines_;
    std::vector<std::string> fileLines_;  // the header, then the lines as the files hold them
    size_t headerLines_ = 0;
    Clock clock_;
    std::vector<Listener> listeners_, fileListeners_;
    std::vector<std::unique_ptr<PrivateFile>> files_;  // new and private: the log names servers, folders and users
    std::string firstPath_, firstError_;
    bool anyFileOpened_ = false;
};

// What a job needs besides its values. The front end fills what it has; the rest has defaults.
struct JobEnvironment {
    HostConventions host = HostConventions::Native();
    std::string programFolder;       // the running program's folder, with its separator
    // Where the job's dated log file goes (the temporary folder); empty: no dated file.
    std::string logFolder;
    // The remembered settings ("BvdInstFB_50.ini", SettingsFilePath); empty: none written.
    std::string settingsFile;
    JobProgress progress;

    // --- server task ---
    // Adjusts the services of the installation chain before it runs (tests stand in for steps
    // that need a running server, the window for nothing).
    std::function<void(InstallationServices&)> adjustServices;
    // The archive extraction (see InstallationServices::extract); default: a SevenZipArchive
    // reporting to `progress`.
    std::function<bool(const std::string& destFolder, const RegularFile& archive, const std::string& stagingDir)>
        extract;
    // What the archives are checked against; default: the program settings (the job's pins added).
    std::optional<ArchiveCheckSettings> archiveCheck;
    // Replaces the whole work of the server task (the window's tests): true = the task succeeded.
    // The job still ends as usual (end lines, settings, log file).
    std::function<bool(const ServerJobValues&, JobLog&)> serverWork;
    // Called with each step's title of the server task before the step runs (tests interrupt
    // a job there).
    std::function<void(const std::string& title)> beforeStep;

    // --- conversion ---
    // The conversion's work folder (settled on first use, kept between jobs of one run).
    std::string conversionWorkFolder;
    // Run between the conversion script and the check of its rows (tests tamper there).
    std::function<void()> beforeVerify;
    // Defaults from the program settings (ConvertThroughServiceManager, VerifyConversion).
    std::optional<bool> throughServiceManager;
    std::optional<bool> verify;
    // Parallel workers of the restore (the job file's ConversionParallelWorkers); default: the
    // settings file's, else the machine's logical processors.
    std::optional<int> parallelWorkers;
    // Starts the script and waits; default RunCommandAndWait(program, parameters, 5, false, true).
    std::function<bool(const std::string& program, const std::string& parameters)> runProgram;
    // Replaces the whole work of the conversion (the window's tests): true = it succeeded.
    std::function<bool(const ConversionJobValues&, const DatabaseOwner&, JobLog&)> conversionWork;
};

// The header of a job's log file: program and version, the moment, machine and user, the task
// and the values it runs with (no secret: the owner's name at most).
std::vector<std::string> ServerJobHeader(const ServerJobValues& values, std::time_t when);
std::vector<std::string> ConversionJobHeader(const ConversionJobValues& values, const std::string& ownerName,
                                             std::time_t when);

// The environment of `host` for a program in `programFolder`: the temporary folder (TEMP, on
// POSIX then TMPDIR, then /tmp) for the log and the settings file of SettingsFilePath.
JobEnvironment JobEnvironmentFor(const HostConventions& host, const std::string& programFolder);
// The same for this machine's conventions and the running program's folder.
JobEnvironment NativeJobEnvironment();

// A file a conversion leaves behind: the working copy in the old server's folder, the backup
// (<name>.FBK) and the restored database (<name>NOVO.FDB) in the new server's folder.
struct LeftoverFile {
    std::string path;
    int64_t size = 0;
};

struct JobResult {
    bool ok = false;       // every step succeeded
    bool raised = false;   // it ended on an error it did not log itself; `error` holds its text
    bool refused = false;      // a check refused it before anything changed
    bool interrupted = false;  // stopped by an interruption request (and undone)
    std::string note;      // for the end page: what an undo left ("O servidor anterior foi restaurado…")
    std::string error;
    std::string endText;   // "Processo Finalizado com Sucesso..." / "Processo Finalizado com Erros !!!"
    std::string logFile;   // the dated log file; empty when it could not be written
    std::string logLine;   // "Log gravado em: <file>" or why it could not be written
    std::map<std::string, std::string> archiveHashes;  // a successful server task's archives: name -> SHA-256
    // A conversion: how long each phase of its script took, and what its check of rows saw of the
    // converted database (when that check ran and matched).
    std::vector<std::pair<ConversionPhase, double>> phaseSeconds;
    std::optional<ConvertedDatabaseFacts> converted;
    // A conversion: what its check of rows found ("2 tabelas, 2500001 registros, 1 gerador"; empty
    // when the check was not made or failed) and the files it left, as they are after the job.
    std::string rowsChecked;
    std::vector<LeftoverFile> leftovers;
};

// The version the server of `serverFolder` gives on `port`, asked through its service manager as
// SYSDBA of the credentials file beside the program; empty when it cannot be had. Never throws.
std::string ServerVersionAt(const std::string& programFolder, const std::string& serverFolder, int port);

// Each job starts its log with its header unless the front end gave it one already (to put lines of
// its own after it). Each job, on success, failure or an error raised from a step, ends its log with
//   "- OK"   |   "- ERRO"   |   "- ERRO: <reason on one line>" and "- ERRO"
// (the conversion then adds the duration of each phase it went through), writes the remembered
// settings after a success, and closes its log files. Its dated log file is opened in
// env.logFolder as it starts (unless the front end gave the log a file already), so every line is
// on disk as it comes. Neither throws.

// The server task's chain (RunInstallation) on the values: the archives are unpacked through
// SevenZipArchive reporting to env.progress, the application accounts set up on the new server.
// Remembered after a success: CamFB50, PortaFB50, InstanciaFB50, ArqFB50 (those the task has);
// after an uninstallation they are forgotten when they remembered the removed folder.
JobResult RunServerJob(const ServerJobValues& values, JobEnvironment& env, JobLog& log);

// The conversion (RunConversion) as `owner`, after the line
// "Conversão do banco de dados <path> (Firebird 2.5 / 3.0 na porta <old> para Firebird 5.0 na porta <new>)".
// Remembered after a success: CamFB25, PortaFB25, CamFB50, PortaFB50. The owner is not kept.
JobResult RunConversionJob(const ConversionJobValues& values, const DatabaseOwner& owner, JobEnvironment& env,
                           JobLog& log);

// The server task's extraction of one archive (the default of JobEnvironment::extract): unpacked
// through SevenZipArchive, reporting to `progress`; a failure's reason goes into `log` as
// "- ERRO: ...". Staged in `stagingDir` (when given), a failure's reason is raised instead: it is
// logged when the unpacking's step comes.
bool ExtractJobArchive(const JobProgress& progress, const std::string& destFolder, const RegularFile& archive,
                       JobLog& log, const std::string& stagingDir = {});

// Writes the remembered settings of a successful job (used by the jobs; for front ends that
// finish a job themselves).
void RememberServerJob(const HostConventions& host, const std::string& settingsFile, const ServerJobValues& values);
void RememberConversionJob(const HostConventions& host, const std::string& settingsFile,
                           const ConversionJobValues& values);

// The files a conversion of `values` leaves that exist now, in the order above, with their sizes.
std::vector<LeftoverFile> ConversionLeftovers(const HostConventions& host, const ConversionJobValues& values);
int64_t TotalSize(const std::vector<LeftoverFile>& files);
// Deletes them, one log line each: "Apagado - <path> (<size>)" or "- ERRO: Não foi possível apagar
// <path>: <reason>". True when every one is gone.
bool DeleteConversionLeftovers(const std::vector<LeftoverFile>& files, std::vector<std::string>& lines);
// Adds lines to the end of a job's log file after the job (kept private, rewritten whole),
// stamped as the job's own lines are there. The reason on failure, empty on success.
std::string AppendToJobLogFile(const std::string& path, const std::vector<std::string>& lines,
                               const std::string& newline);

// The end texts.
constexpr const char* kJobEndOk = "Processo Finalizado com Sucesso...";
constexpr const char* kJobEndFailed = "Processo Finalizado com Erros !!!";

}  // namespace bvd
