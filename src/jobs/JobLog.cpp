// The job log's files: new, private, written line by line.
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/Files.h"
#include "common/Text.h"
#include "jobs/Jobs.h"

#ifdef _WIN32
#include <windows.h>
#include <sddl.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace bvd {

namespace {

// Why the last call failed, for the end page ("... na pasta temporária \"<pasta>\": <motivo>").
std::string lastErrorText() {
#ifdef _WIN32
    return std::system_category().message(static_cast<int>(GetLastError()));
#else
    return std::strerror(errno);
#endif
}

bool alreadyThere() {
#ifdef _WIN32
    const DWORD e = GetLastError();
    return e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS;
#else
    return errno == EEXIST;
#endif
}

}  // namespace

// One log file, open for appending.
struct JobLog::File {
    std::string path;
#ifdef _WIN32
    HANDLE h = INVALID_HANDLE_VALUE;
#else
    int fd = -1;
#endif

    // Creates the file as a new one (never one that is there, nor a link someone left at the name),
    // readable and writable by the user alone: the log names servers, folders and users.
    bool create() {
#ifdef _WIN32
        // An access list of the running user alone, not inherited from the folder.
        HANDLE token = nullptr;
        std::wstring sddl;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            alignas(TOKEN_USER) char buffer[256];
            DWORD size = 0;
            if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
                LPWSTR sid = nullptr;
                if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
                    sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
                    LocalFree(sid);
                }
            }
            CloseHandle(token);
        }
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (sddl.empty() ||
            !ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
            return false;
        SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), sd, FALSE};
        h = CreateFileW(toPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        const DWORD e = GetLastError();
        LocalFree(sd);
        SetLastError(e);
        return h != INVALID_HANDLE_VALUE;
#else
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        // The mode asked for is cut by the umask only; a umask can never widen it, but say it
        // plainly.
        if (::fchmod(fd, 0600) != 0) {
            const int e = errno;
            close();
            ::unlink(path.c_str());
            errno = e;
            return false;
        }
        return true;
#endif
    }

    bool write(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
#ifdef _WIN32
            DWORD put = 0;
            if (!WriteFile(h, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &put, nullptr) || put == 0)
                return false;
#else
            const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
#endif
            done += static_cast<size_t>(put);
        }
        return true;
    }

    bool isOpen() const {
#ifdef _WIN32
        return h != INVALID_HANDLE_VALUE;
#else
        return fd >= 0;
#endif
    }

    void close() {
#ifdef _WIN32
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
#else
        if (fd >= 0) ::close(fd);
        fd = -1;
#endif
    }

    ~File() { close(); }
};

JobLog::JobLog(std::string newline) : newline_(std::move(newline)) {}

JobLog::~JobLog() = default;

void JobLog::addListener(Listener listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    listeners_.push_back(std::move(listener));
}

void JobLog::noteFirstFile(const std::string& path, const std::string& error) {
    if (anyFileOpened_) return;
    anyFileOpened_ = true;
    firstPath_ = path;
    firstError_ = error;
}

bool JobLog::adopt(std::unique_ptr<File> file, std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string soFar;
    for (const std::string& line : lines_) soFar += line + newline_;
    if (!file->write(soFar)) {
        error = lastErrorText();
        file->close();
        std::error_code ec;
        std::filesystem::remove(toPath(file->path), ec);
        noteFirstFile({}, error);
        return false;
    }
    noteFirstFile(file->path, {});
    files_.push_back(std::move(file));
    return true;
}

bool JobLog::openFile(const std::string& path, std::string& error) {
    error.clear();
    auto file = std::make_unique<File>();
    file->path = path;
    if (!file->create()) {
        error = alreadyThere() ? "o arquivo já existe" : lastErrorText();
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
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &when);
#else
    localtime_r(&when, &local);
#endif
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
    const std::string stem = std::string("BvdInstFB_50_") + stamp;
    for (int n = 1; n <= 100; ++n) {
        std::string name = stem;
        if (n > 1) name += '_' + std::to_string(n);
        name += ".log";
        std::filesystem::path p = toPath(dir) / toPath(name);
        p.make_preferred();
        auto file = std::make_unique<File>();
        file->path = fromPath(p);
        if (!file->create()) {
            if (alreadyThere()) continue;  // a file or a link at the name: the next name
            return failed(lastErrorText());
        }
        const std::string path = file->path;
        return adopt(std::move(file), error) ? path : std::string();
    }
    return failed("todos os nomes \"" + stem + "*.log\" já existem");
}

void JobLog::append(const std::string& line) {
    std::vector<Listener> listeners;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
        const std::string bytes = line + newline_;
        for (auto it = files_.begin(); it != files_.end();) {
            if ((*it)->write(bytes)) {
                ++it;
                continue;
            }
            // A file that cannot take the line (a full disk) is not left half written.
            const std::string why = lastErrorText();
            if ((*it)->path == firstPath_) {
                firstPath_.clear();
                firstError_ = why;
            }
            (*it)->close();
            std::error_code ec;
            std::filesystem::remove(toPath((*it)->path), ec);
            it = files_.erase(it);
        }
        listeners = listeners_;
    }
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

bool JobLog::hasFile() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return anyFileOpened_;
}

void JobLog::closeFiles() {
    std::lock_guard<std::mutex> lock(mutex_);
    files_.clear();
}

}  // namespace bvd
