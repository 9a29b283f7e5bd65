// The job log's files: new, private (common/Files' PrivateFile), written line by line.
#include <filesystem>

#include "common/LocalTime.h"
#include "common/Files.h"
#include "common/Text.h"
#include "jobs/Jobs.h"

namespace bvd {

JobLog::JobLog(std::string newline) : newline_(std::move(newline)) {}

JobLog::~JobLog() = default;

// Listeners get lines as they were appended, without the time. Earlier lines are not replayed;
// lines() returns those.
void JobLog::addListener(Listener listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    listeners_.push_back(std::move(listener));
}

// These listeners get what the files get: the timed lines and the header lines.
void JobLog::addFileListener(Listener listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    fileListeners_.push_back(std::move(listener));
}

// append calls the clock with the mutex held, so a clock must not call back into the log.
void JobLog::setClock(Clock clock) {
    std::lock_guard<std::mutex> lock(mutex_);
    clock_ = std::move(clock);
}

// At 14:03:09 the title "Copiando" becomes "[14:03:09] Copiando", while "- OK: feito" stays as it
// is.
std::string JobLog::FileLine(const std::string& line, std::time_t when) {
    // A result belongs to the step above it; a title is when that step began.
    if (line.empty() || startsWith(line, "- ")) return line;
    return "[" + LocalTimeText(when, "%H:%M:%S") + "] " + line;
}

bool JobLog::hasHeader() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return headerLines_ != 0;
}

// headerLines_ counts the header lines at the front of fileLines_, so a second header goes after
// the first and before the job's own lines. A file opened later therefore starts with the headers,
// while one already open gets the new header after what it holds.
void JobLog::setHeader(const std::vector<std::string>& header) {
    std::vector<Listener> listeners;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fileLines_.insert(fileLines_.begin() + static_cast<std::ptrdiff_t>(headerLines_), header.begin(), header.end());
        headerLines_ += header.size();
        std::string bytes;
        for (const std::string& line : header) bytes += line + newline_;
        writeFiles(bytes);
        listeners = fileListeners_;
    }
    for (const auto& l : listeners)
        for (const std::string& line : header) l(line);
}

// The caller holds mutex_. The first attempt to open a file decides what filePath() and
// fileError() answer, whether it worked or not; later files leave both alone.
void JobLog::noteFirstFile(const std::string& path, const std::string& error) {
    if (anyFileOpened_) return;
    anyFileOpened_ = true;
    firstPath_ = path;
    firstError_ = error;
}

// Brings the new file up to date and registers it under one lock, so a line appended by another
// thread is neither missed nor written twice.
bool JobLog::adopt(std::unique_ptr<PrivateFile> file, std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string soFar;
    for (const std::string& line : fileLines_) soFar += line + newline_;
    if (!file->write(soFar)) {
        // Read before the close and the removal, which could replace the system's last error.
        error = lastSystemError();
        file->close();
        std::error_code ec;
        std::filesystem::remove(toPath(file->path()), ec);
        noteFirstFile({}, error);
        return false;
    }
    noteFirstFile(file->path(), {});
    files_.push_back(std::move(file));
    return true;
}

bool JobLog::openFile(const std::string& path, std::string& error) {
    error.clear();
    auto file = std::make_unique<PrivateFile>();
    if (const std::string why = file->create(path); !why.empty()) {
        error = file->nameTaken() ? "o arquivo já existe" : why;
        // Locked only on this path: adopt takes the same mutex itself, and it is not recursive.
        std::lock_guard<std::mutex> lock(mutex_);
        noteFirstFile({}, error);
        return false;
    }
    return adopt(std::move(file), error);
}

std::string JobLog::openDatedFile(const std::string& folder, std::time_t when, std::string& error) {
    error.clear();
    const std::string dir = trim(folder);
    auto failed = [&](std::string why) {
        error = std::move(why);
        std::lock_guard<std::mutex> lock(mutex_);
        noteFirstFile({}, error);
        return std::string();
    };
    if (dir.empty()) return failed("nenhuma pasta temporária definida (TEMP)");
    const std::string stem = "BvdInstFB_50_" + LocalTimeText(when, "%Y-%m-%d_%H-%M-%S");
    // The names tried are stem.log, stem_2.log and so on up to stem_100.log. Only a taken name
    // leads to the next one; another error ends the search at once.
    for (int n = 1; n <= 100; ++n) {
        std::string name = stem;
        if (n > 1) name += '_' + std::to_string(n);
        name += ".log";
        std::filesystem::path p = toPath(dir) / toPath(name);
        p.make_preferred();
        auto file = std::make_unique<PrivateFile>();
        if (const std::string why = file->create(fromPath(p)); !why.empty()) {
            if (file->nameTaken()) continue;  // a file or a link at the name: the next name
            return failed(why);
        }
        // Copied before the move, after which `file` no longer points to anything.
        const std::string path = file->path();
        return adopt(std::move(file), error) ? path : std::string();
    }
    return failed("todos os nomes \"" + stem + "*.log\" já existem");
}

// The caller holds mutex_. A file that fails is dropped and the others go on, so a log problem
// does not stop the job.
void JobLog::writeFiles(const std::string& bytes) {
    for (auto it = files_.begin(); it != files_.end();) {
        if ((*it)->write(bytes)) {
            ++it;
            continue;
        }
        // A file that cannot take the line (a full disk) is not left half written.
        const std::string why = lastSystemError();
        // Clearing the path keeps filePath() from naming a file that is about to be removed; the
        // reason moves to fileError().
        if ((*it)->path() == firstPath_) {
            firstPath_.clear();
            firstError_ = why;
        }
        (*it)->close();
        std::error_code ec;
        std::filesystem::remove(toPath((*it)->path()), ec);
        it = files_.erase(it);
    }
}

// Stores and writes the line under the lock, then calls copies of the listener lists without it. A
// listener may therefore use the log itself without a deadlock, but with several threads the calls
// may arrive in another order than the stored lines.
void JobLog::append(const std::string& line) {
    std::vector<Listener> listeners, fileListeners;
    std::string fileLine;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
        fileLine = FileLine(line, clock_ ? clock_() : std::time(nullptr));
        fileLines_.push_back(fileLine);
        writeFiles(fileLine + newline_);
        listeners = listeners_;
        fileListeners = fileListeners_;
    }
    for (const auto& l : fileListeners) l(fileLine);
    for (const auto& l : listeners) l(line);
}

std::vector<std::string> JobLog::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::string JobLog::filePath() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return firstPath_;
}

std::string JobLog::fileError() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return firstError_;
}

// Also true when the first attempt to open a file failed.
bool JobLog::hasFile() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return anyFileOpened_;
}

// Only the files go: filePath(), fileError() and hasFile() answer as before, and later lines still
// reach the listeners.
void JobLog::closeFiles() {
    std::lock_guard<std::mutex> lock(mutex_);
    files_.clear();
}

}  // namespace bvd
