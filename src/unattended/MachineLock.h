#pragma once
// One run of the program at work per machine. POSIX: flock on a lock file shared by every user
// (BVDINST_LOCK names another file, for tests); Windows: the named mutex "Global\BvdInstFB_50"
// (BVDINST_LOCK names another). The system releases either when the process ends, however it ends.
#include <string>

namespace bvd {

class MachineLock {
public:
    MachineLock() = default;
    ~MachineLock();
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;

    enum class Result { Acquired, Busy, Failed };
    // Takes the lock without waiting. On Failed, `error` says why.
    Result tryAcquire(std::string& error);
    void release();
    bool held() const;

    // Where the lock lives: the file (POSIX) or the mutex's name (Windows).
    static std::string Name();

private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

}  // namespace bvd
