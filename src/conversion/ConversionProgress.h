#pragma once
// Where a running conversion script is, read from the files it leaves on disk (the script's text
// is fixed and reports nothing itself): the working copy's size against the original's, the
// backup file's growth, the restored database's growth, the last copy into the database folder.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bvd {

// In the order the script runs them.
enum class ConversionPhase { WorkingCopy, Checks, Backup, Restore, Exchange };
constexpr int kConversionPhaseCount = 5;

// "Cópia de trabalho", "Verificação", "Cópia de segurança", "Restauração", "Troca de arquivos".
const char* ConversionPhaseName(ConversionPhase phase);

// What the files say at one moment, for a script that found the original at `originalSize`
// bytes. `present` tells which of the script's own files count (a file left by an earlier run
// counts only once it was deleted or changed). Pure: the watcher and the tests use it.
struct DiskSample {
    std::optional<uint64_t> workingCopy, backup, restored, lastCopy;
    bool originalPresent = true;
};

struct ConversionProgressEvent {
    ConversionPhase phase = ConversionPhase::WorkingCopy;
    int percent = 0;         // of this phase, 0..100 (a phase the files cannot measure stays 0 until it ends)
    int overallPercent = 0;  // of the whole script, phases weighted by their usual share of the time
    double secondsLeft = -1; // estimate for the whole script; negative while there is too little to go by
    double elapsedSeconds = 0;  // since the script began
    DiskSample disk;            // the sizes the event was read from (for logs of the estimate)
};
using ConversionProgressFn = std::function<void(const ConversionProgressEvent&)>;

// The files one run of the script works on (full paths).
struct ConversionFiles {
    std::string original;        // the database in its folder
    std::string workingCopy;     // its copy in the old server's folder
    std::string backup;          // <name>.FBK in the new server's folder
    std::string restored;        // <name>NOVO.FDB in the new server's folder
    std::string databaseFolder;  // where the last copy goes under "<name>NOVO.<something>"
    std::string lastCopyPrefix;  // "<name>NOVO."
};

struct PhaseAndPercent {
    ConversionPhase phase;
    int percent;
};
PhaseAndPercent PhaseFromDisk(const DiskSample& sample, uint64_t originalSize);

// Share of the whole script done when `phase` is at `percent`, 0..100, by the phases' usual
// shares of the time (before there is an estimate).
int OverallPercent(ConversionPhase phase, int percent);

// The script's time left, from what each phase has done: the phase under way by its own bytes
// (working copy and last copy against their source, the backup against the size a backup of the
// original usually has, the restored database against the size the backup's restore usually
// reaches) and its elapsed time; the phases to come by their usual share of the time, scaled by
// how long the phases so far took against theirs. The checks cannot be measured: while they run
// they count as ending now, so the estimate grows with them. Pure: fed with (time, phase, sizes).
class ConversionTimeLeft {
public:
    explicit ConversionTimeLeft(uint64_t originalSize) : originalSize_(originalSize) {}
    // Seconds left for the script, or a negative value while there is too little to go by.
    double add(double elapsedSeconds, ConversionPhase phase, const DiskSample& disk);

private:
    // Share of the phase under way done, 0..1, or negative where the files cannot tell.
    double phaseFraction(ConversionPhase phase, const DiskSample& disk);

    uint64_t originalSize_;
    uint64_t backupSize_ = 0;  // the backup's final size, known once the restore began
    int phase_ = -1;
    double phaseStart_ = 0;
    double finishedSeconds_ = 0;  // time the finished phases took
    double finishedShare_ = 0;    // their usual share
};

// Watches the files while the script runs, on a thread of its own: an event at every change of
// phase or percent and at least once a second (the estimate moves), phases only forward, and a
// phase that ends is reported at 100 % before the next one starts. finish(true) reports every
// phase still open at 100 %; finish(false) stops where it is. The callback runs on the watcher's
// thread (and, at finish, on the caller's).
class ConversionWatcher {
public:
    ConversionWatcher(ConversionFiles files, ConversionProgressFn onEvent,
                      std::chrono::milliseconds interval = std::chrono::milliseconds(250));
    ~ConversionWatcher();
    ConversionWatcher(const ConversionWatcher&) = delete;
    ConversionWatcher& operator=(const ConversionWatcher&) = delete;

    void finish(bool succeeded);
    // Seconds each phase took (phases never reached: none), valid after finish().
    std::vector<std::pair<ConversionPhase, double>> phaseDurations() const;

private:
    struct Stale {
        std::string path;
        bool present = false;
        uint64_t size = 0;
        std::int64_t mtime = 0;
        bool cleared = false;
    };
    void run();
    void sample();
    void advanceTo(ConversionPhase phase, int percent, bool always, const DiskSample& disk);
    std::optional<uint64_t> sizeIfFresh(Stale& s);

    ConversionFiles files_;
    ConversionProgressFn onEvent_;
    std::chrono::milliseconds interval_;
    uint64_t originalSize_ = 0;
    std::chrono::steady_clock::time_point start_, lastEvent_;
    std::filesystem::file_time_type startFileTime_;
    Stale workingCopy_, backup_, restored_;
    ConversionTimeLeft timeLeft_{0};
    DiskSample lastDisk_;
    std::pair<double, double> lastLeft_{-1, 0};  // the last estimate and when it was made
    int phase_ = 0, percent_ = -1;
    std::vector<std::chrono::steady_clock::time_point> phaseStart_, phaseEnd_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false, finished_ = false;
    std::thread thread_;
};

// The lines a command-line front end prints for a stream of events: one when a phase starts and
// one each time its percent reaches the next multiple of ten.
class ConversionProgressLines {
public:
    std::vector<std::string> add(const ConversionProgressEvent& event);

private:
    int phase_ = -1, decile_ = -1;
};

// "00:03:12"
std::string FormatDuration(double seconds);

// "Duração - Restauração: 00:02:41", one line per phase, for the end of a job's log.
constexpr const char* kDurationPrefix = "Duração - ";
std::vector<std::string> PhaseDurationLines(const std::vector<std::pair<ConversionPhase, double>>& durations);

}  // namespace bvd
