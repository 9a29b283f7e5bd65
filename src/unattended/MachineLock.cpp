#include "unattended/MachineLock.h"

#include <cerrno>
#include <cstring>

#include "common/Files.h"
#include "common/Text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace bvd {

MachineLock::~MachineLock() { release(); }

std::string MachineLock::Name() {
    const std::string fromEnv = trim(getEnv("BVDINST_LOCK"));
    if (!fromEnv.empty()) return fromEnv;
#ifdef _WIN32
    return "Global\\BvdInstFB_50";
#else
    // The machine's lock folder, which every user may write (sticky, as /tmp).
    return folderExists("/run/lock") ? "/run/lock/BvdInstFB_50.lock" : "/tmp/BvdInstFB_50.lock";
#endif
}

MachineLock::Result MachineLock::tryAcquire(std::string& error) {
    error.clear();
    if (held()) return Result::Acquired;
#ifdef _WIN32
    const std::wstring name = widenUtf8(Name());
    HANDLE h = CreateMutexW(nullptr, FALSE, name.c_str());
    if (!h) {
        // Created by another user with an access list that keeps us out: someone else's run.
        if (GetLastError() == ERROR_ACCESS_DENIED) return Result::Busy;
        error = "não foi possível criar a trava \"" + Name() + "\" (erro " + std::to_string(GetLastError()) + ")";
        return Result::Failed;
    }
    const DWORD wait = WaitForSingleObject(h, 0);
    // An abandoned mutex (its holder ended without releasing it) is ours now.
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
        handle_ = h;
        return Result::Acquired;
    }
    CloseHandle(h);
    if (wait == WAIT_TIMEOUT) return Result::Busy;
    error = "não foi possível obter a trava \"" + Name() + "\"";
    return Result::Failed;
#else
    const std::string path = Name();
    // Readable by all so that every user's run can lock it; a link is never followed.
    // Opened without O_CREAT when it exists: in a sticky folder the kernel may refuse O_CREAT on
    // another user's file (protected_regular).
    int fd = -1;
    for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT) break;
        const mode_t old = ::umask(0);
        fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        ::umask(old);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        error = "não foi possível abrir a trava \"" + path + "\": " + std::strerror(errno);
        return Result::Failed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = "a trava \"" + path + "\" não é um arquivo comum";
        return Result::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK) return Result::Busy;
        error = "não foi possível obter a trava \"" + path + "\": " + std::strerror(e);
        return Result::Failed;
    }
    fd_ = fd;
    return Result::Acquired;
#endif
}

void MachineLock::release() {
#ifdef _WIN32
    if (handle_) {
        ReleaseMutex(handle_);
        CloseHandle(handle_);
    }
    handle_ = nullptr;
#else
    if (fd_ >= 0) ::close(fd_);  // closing the descriptor drops the flock
    fd_ = -1;
#endif
}

bool MachineLock::held() const {
#ifdef _WIN32
    return handle_ != nullptr;
#else
    return fd_ >= 0;
#endif
}

}  // namespace bvd
