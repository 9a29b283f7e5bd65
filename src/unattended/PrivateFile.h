#pragma once
// An output file only the running user can read and write (mode 0600; on Windows an access list of
// that user alone, not inherited from the folder). Every write goes straight to the system, so a
// process that dies leaves what was written so far.
#include <string>

namespace bvd {

class PrivateFile {
public:
    PrivateFile() = default;
    ~PrivateFile();
    PrivateFile(const PrivateFile&) = delete;
    PrivateFile& operator=(const PrivateFile&) = delete;

    // Creates `path` as a new file. With `replace`, a file (or link) of that name is removed first
    // (a link is never followed); without it an existing name fails. The reason on failure.
    std::string create(const std::string& path, bool replace);
    // Appends bytes; false once a write failed.
    bool write(const std::string& bytes);
    void close();
    bool isOpen() const;
    const std::string& path() const { return path_; }

private:
    std::string path_;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// Writes `bytes` as a private file at `path`: written beside it and moved over any file of that
// name, so a failure never leaves half a file. The reason on failure.
std::string WritePrivateFile(const std::string& path, const std::string& bytes);

}  // namespace bvd
