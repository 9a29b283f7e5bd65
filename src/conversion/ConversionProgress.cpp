#include "conversion/ConversionProgress.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "common/Files.h"

namespace fs = std::filesystem;

namespace bvd {

namespace {

// Usual share of each phase in the script's time (copy, checks, backup, restore, exchange), in
// percent, from the bench database on both routes: the copies are short, the restore is the
// longest, the five gfix passes and the backup take most of the rest.
const int kWeights[kConversionPhaseCount] = {3, 24, 25, 45, 3};
// A backup's size against its database's, and a restored database's against its backup's, as
// the bench database gives them; only the time left uses them.
constexpr double kBackupPerOriginal = 0.63;
constexpr double kRestoredPerBackup = 1.7;
// A restore goes on after its file stopped growing (indexes, commit): about this share of its time.
constexpr double kRestoreTail = 0.22;
// Below this share of a phase its own rate says too little.
constexpr double kMeasurableFraction = 0.05;
// The finished phases' rate is worth more than the one under way from this share on.
constexpr double kTrustedShare = 0.10;

double share(int phase) { return kWeights[phase] / 100.0; }

int percentOf(uint64_t part, uint64_t whole, int cap) {
    if (whole == 0) return 0;
    const double p = 100.0 * static_cast<double>(part) / static_cast<double>(whole);
    return std::clamp(static_cast<int>(p), 0, cap);
}

struct FileState {
    bool present = false;
    uint64_t size = 0;
    std::int64_t mtime = 0;
};

FileState stateOf(const std::string& path) {
    FileState s;
    std::error_code ec;
    const fs::path p = toPath(path);
    const auto status = fs::status(p, ec);
    if (ec || !fs::is_regular_file(status)) return s;
    s.size = fs::file_size(p, ec);
    if (ec) return s;
    s.mtime = static_cast<std::int64_t>(fs::last_write_time(p, ec).time_since_epoch().count());
    s.present = !ec;
    return s;
}

}  // namespace

const char* ConversionPhaseName(ConversionPhase phase) {
    switch (phase) {
    case ConversionPhase::WorkingCopy: return "Cópia de trabalho";
    case ConversionPhase::Checks: return "Verificação";
    case ConversionPhase::Backup: return "Cópia de segurança";
    case ConversionPhase::Restore: return "Restauração";
    case ConversionPhase::Exchange: return "Troca de arquivos";
    }
    return "";
}

PhaseAndPercent PhaseFromDisk(const DiskSample& s, uint64_t originalSize) {
    // The last copy into the database folder, or the original renamed away: the files are being
    // exchanged (the order of copy and rename differs between the hosts' scripts).
    if (s.lastCopy || !s.originalPresent)
        return {ConversionPhase::Exchange, s.lastCopy && s.restored ? percentOf(*s.lastCopy, *s.restored, 99) : 0};
    // Sizes measured against the original's; a phase ends only when the next one's file appears.
    if (s.restored) return {ConversionPhase::Restore, percentOf(*s.restored, originalSize, 99)};
    if (s.backup) return {ConversionPhase::Backup, percentOf(*s.backup, originalSize, 99)};
    if (s.workingCopy && originalSize > 0 && *s.workingCopy >= originalSize) return {ConversionPhase::Checks, 0};
    return {ConversionPhase::WorkingCopy, s.workingCopy ? percentOf(*s.workingCopy, originalSize, 99) : 0};
}

int OverallPercent(ConversionPhase phase, int percent) {
    int total = 0, done = 0;
    for (int i = 0; i < kConversionPhaseCount; ++i) {
        total += kWeights[i];
        if (i < static_cast<int>(phase)) done += kWeights[i] * 100;
    }
    done += kWeights[static_cast<int>(phase)] * std::clamp(percent, 0, 100);
    return done / total;
}

double ConversionTimeLeft::phaseFraction(ConversionPhase phase, const DiskSample& d) {
    auto fraction = [](std::optional<uint64_t> part, double whole) {
        if (!part || whole <= 0) return -1.0;
        return std::min(0.99, static_cast<double>(*part) / whole);
    };
    switch (phase) {
    case ConversionPhase::WorkingCopy: return fraction(d.workingCopy, static_cast<double>(originalSize_));
    case ConversionPhase::Checks: return -1;
    case ConversionPhase::Backup: return fraction(d.backup, kBackupPerOriginal * static_cast<double>(originalSize_));
    case ConversionPhase::Restore: {
        const double backup = backupSize_ ? static_cast<double>(backupSize_) : kBackupPerOriginal * static_cast<double>(originalSize_);
        const double grown = fraction(d.restored, kRestoredPerBackup * backup);
        return grown < 0 ? grown : grown * (1 - kRestoreTail);
    }
    case ConversionPhase::Exchange: return fraction(d.lastCopy, d.restored ? static_cast<double>(*d.restored) : 0);
    }
    return -1;
}

double ConversionTimeLeft::add(double elapsed, ConversionPhase phase, const DiskSample& disk) {
    const int now = static_cast<int>(phase);
    if (phase_ < 0) phase_ = now;
    if (now > phase_) {
        finishedSeconds_ += std::max(0.0, elapsed - phaseStart_);
        for (int i = phase_; i < now; ++i) finishedShare_ += share(i);
        phase_ = now;
        phaseStart_ = elapsed;
    }
    if (disk.backup && phase_ <= static_cast<int>(ConversionPhase::Restore)) backupSize_ = std::max(backupSize_, *disk.backup);
    if (now < phase_) return -1;  // an event from behind the phase under way
    const double inPhase = std::max(0.0, elapsed - phaseStart_);
    const double f = phaseFraction(phase, disk);
    double whole;  // this phase's time, projected
    if (f >= kMeasurableFraction && inPhase > 0)
        whole = inPhase / f;
    else if (finishedShare_ >= kTrustedShare)
        whole = std::max(inPhase, finishedSeconds_ / finishedShare_ * share(now));
    else if (f < 0 && finishedShare_ > 0)
        whole = inPhase;  // a phase the files cannot measure: as if it ended now
    else
        return -1;
    double future = 0;
    for (int i = now + 1; i < kConversionPhaseCount; ++i) future += share(i);
    // Seconds per unit of usual share, from everything seen so far.
    const double rate = (finishedSeconds_ + whole) / (finishedShare_ + share(now));
    return std::max(0.0, whole - inPhase) + rate * future;
}

ConversionWatcher::ConversionWatcher(ConversionFiles files, ConversionProgressFn onEvent,
                                     std::chrono::milliseconds interval)
    : files_(std::move(files)), onEvent_(std::move(onEvent)), interval_(interval),
      phaseStart_(kConversionPhaseCount), phaseEnd_(kConversionPhaseCount) {
    start_ = lastEvent_ = std::chrono::steady_clock::now();
    // A file's time may lag the clock by the file system's granularity.
    startFileTime_ = fs::file_time_type::clock::now() - std::chrono::seconds(2);
    phaseStart_[0] = start_;
    originalSize_ = stateOf(files_.original).size;
    timeLeft_ = ConversionTimeLeft(originalSize_);
    // What an earlier run left under the script's names counts once the script replaced it.
    for (Stale* s : {&workingCopy_, &backup_, &restored_}) {
        s->path = s == &workingCopy_ ? files_.workingCopy : s == &backup_ ? files_.backup : files_.restored;
        const FileState st = stateOf(s->path);
        s->present = st.present;
        s->size = st.size;
        s->mtime = st.mtime;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        advanceTo(ConversionPhase::WorkingCopy, 0, true, lastDisk_);
    }
    thread_ = std::thread([this] { run(); });
}

ConversionWatcher::~ConversionWatcher() { finish(false); }

std::optional<uint64_t> ConversionWatcher::sizeIfFresh(Stale& s) {
    const FileState st = stateOf(s.path);
    if (!st.present) {
        s.cleared = true;
        return std::nullopt;
    }
    if (s.present && !s.cleared && st.size == s.size && st.mtime == s.mtime) return std::nullopt;
    s.cleared = true;
    return st.size;
}

void ConversionWatcher::sample() {
    DiskSample d;
    d.workingCopy = sizeIfFresh(workingCopy_);
    d.backup = sizeIfFresh(backup_);
    d.restored = sizeIfFresh(restored_);
    d.originalPresent = stateOf(files_.original).present;
    std::error_code ec;
    for (fs::directory_iterator it(toPath(files_.databaseFolder), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = fromPath(it->path().filename());
        if (name.size() <= files_.lastCopyPrefix.size() || name.compare(0, files_.lastCopyPrefix.size(), files_.lastCopyPrefix) != 0)
            continue;
        std::error_code sizeError;
        const uint64_t size = it->file_size(sizeError);
        // Only a copy made after the watch began.
        if (sizeError || it->last_write_time(sizeError) < startFileTime_ || sizeError) continue;
        d.lastCopy = std::max<uint64_t>(d.lastCopy.value_or(0), size);
    }
    const PhaseAndPercent p = PhaseFromDisk(d, originalSize_);
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_) return;
    advanceTo(p.phase, p.percent, std::chrono::steady_clock::now() - lastEvent_ >= std::chrono::milliseconds(900), d);
}

void ConversionWatcher::advanceTo(ConversionPhase phase, int percent, bool always, const DiskSample& disk) {
    const auto now = std::chrono::steady_clock::now();
    const int target = static_cast<int>(phase);
    lastDisk_ = disk;
    auto emit = [&](int ph, int pct) {
        ConversionProgressEvent e;
        e.phase = static_cast<ConversionPhase>(ph);
        e.percent = pct;
        e.overallPercent = OverallPercent(e.phase, pct);
        e.elapsedSeconds = std::chrono::duration<double>(now - start_).count();
        e.disk = disk;
        if (e.overallPercent >= 100)
            e.secondsLeft = 0;
        else if (pct < 100) {
            e.secondsLeft = timeLeft_.add(e.elapsedSeconds, e.phase, disk);
            lastLeft_ = {e.secondsLeft, e.elapsedSeconds};
        } else if (lastLeft_.first >= 0) {  // a phase reported done: the next one's start follows at once
            e.secondsLeft = std::max(0.0, lastLeft_.first - (e.elapsedSeconds - lastLeft_.second));
        }
        lastEvent_ = now;
        if (onEvent_) onEvent_(e);
    };
    if (target > phase_) {
        if (percent_ < 100) emit(phase_, 100);
        phaseEnd_[phase_] = now;
        for (int i = phase_ + 1; i < target; ++i) {
            phaseStart_[i] = phaseEnd_[i] = now;
            emit(i, 100);
        }
        phase_ = target;
        phaseStart_[phase_] = now;
        percent_ = percent;
        emit(phase_, percent_);
    } else if (target == phase_ && percent > percent_) {
        percent_ = percent;
        emit(phase_, percent_);
    } else if (always) {
        emit(phase_, std::max(percent_, 0));
    }
}

void ConversionWatcher::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        lock.unlock();
        sample();
        lock.lock();
        wake_.wait_for(lock, interval_, [this] { return stopping_; });
    }
}

void ConversionWatcher::finish(bool succeeded) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (finished_) return;
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    if (succeeded) advanceTo(ConversionPhase::Exchange, 100, false, lastDisk_);
    phaseEnd_[phase_] = std::chrono::steady_clock::now();
    finished_ = true;
}

std::vector<std::pair<ConversionPhase, double>> ConversionWatcher::phaseDurations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::pair<ConversionPhase, double>> out;
    for (int i = 0; i <= phase_ && i < kConversionPhaseCount; ++i)
        out.emplace_back(static_cast<ConversionPhase>(i),
                         std::max(0.0, std::chrono::duration<double>(phaseEnd_[i] - phaseStart_[i]).count()));
    return out;
}

std::vector<std::string> ConversionProgressLines::add(const ConversionProgressEvent& e) {
    const int phase = static_cast<int>(e.phase), decile = std::clamp(e.percent, 0, 100) / 10;
    if (phase == phase_ && decile <= decile_) return {};
    phase_ = phase;
    decile_ = decile;
    std::string line = "Etapa " + std::to_string(phase + 1) + " de " + std::to_string(kConversionPhaseCount) + " (" +
                       ConversionPhaseName(e.phase) + "): " + std::to_string(e.percent) + "%";
    if (e.secondsLeft > 0) line += " - tempo restante estimado " + FormatDuration(e.secondsLeft);
    return {line};
}

std::vector<std::string> PhaseDurationLines(const std::vector<std::pair<ConversionPhase, double>>& durations) {
    std::vector<std::string> lines;
    for (const auto& [phase, seconds] : durations)
        lines.push_back(std::string(kDurationPrefix) + ConversionPhaseName(phase) + ": " + FormatDuration(seconds));
    return lines;
}

std::string FormatDuration(double seconds) {
    const long long s = seconds <= 0 ? 0 : static_cast<long long>(seconds + 0.5);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
    return buffer;
}

}  // namespace bvd
