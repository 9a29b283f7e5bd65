#pragma once
// File-system access with UTF-8 path texts on both hosts (on Windows std::string paths would
// otherwise go through the ANSI code page).
#include <cstdint>
#include <filesystem>
#include <string>

namespace bvd {

std::filesystem::path toPath(const std::string& utf8);
std::string fromPath(const std::filesystem::path& p);

bool fileExists(const std::string& path);       // a regular file (or anything not a folder)
bool folderExists(const std::string& path);     // symbolic links followed
// Creates the folder with all missing parents; false on any error, never throws.
bool createFolders(const std::string& path);
// Who may own a file the program reads but did not write.
enum class FileOwner {
    Anyone,
    User,        // the running user
    UserOrRoot,  // the running user or the administrator (root)
};

// A file the program did not write, opened for reading only once it proved to be a regular file
// (links to one followed), without blocking on a FIFO or a device. A library that takes a name
// rather than a descriptor then meets the file that was checked: on Windows the open handle
// forbids renaming or deleting it meanwhile; on POSIX the descriptor is handed over where the
// library takes one (descriptor()).
class RegularFile {
public:
    // Follow: a link at the name is followed to a regular file. Pinned (an archive that is checked
    // and then unpacked): a link at the name is refused, and on Windows no one may write, rename or
    // delete the file while it is open.
    enum class Open { Follow, Pinned };
    explicit RegularFile(const std::string& path, Open how = Open::Follow);  // never throws: see ok()
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    bool ok() const { return failure_.empty(); }
    // Why it was refused, in Portuguese with the path; empty when ok().
    const std::string& failure() const { return failure_; }
    // The rest of the file. Throws std::runtime_error on a read error.
    std::string readAll();
    // Up to `size` bytes at `offset`, without moving the file's position, so that readers of one
    // handle do not disturb each other; 0 at the end. Throws std::runtime_error on a read error.
    size_t readAt(int64_t offset, void* buffer, size_t size) const;
    int64_t size() const;  // -1 when unknown
    const std::string& path() const { return path_; }
    // Whether its owner is acceptable (only POSIX knows owners this way: true on Windows).
    bool ownedBy(FileOwner owner) const;
#ifdef _WIN32
    void* handle() const { return handle_; }
#else
    int descriptor() const { return fd_; }
    unsigned mode() const { return mode_; }  // permission bits
#endif

private:
    std::string path_;
    std::string failure_;
#ifdef _WIN32
    void* handle_;
#else
    int fd_ = -1;
    unsigned mode_ = 0;
    unsigned owner_ = 0;
#endif
};

// Whole file as bytes. Only a regular file is read (links to one followed); a FIFO, device or
// folder is refused without blocking, and so is a file whose owner is not `owner`. Throws
// std::runtime_error on failure.
std::string readFileBytes(const std::string& path, FileOwner owner = FileOwner::Anyone);
// Creates or overwrites a regular file. A link at that name is refused, never followed, and so is
// anything else that is not a regular file. Throws std::runtime_error on failure.
void writeFileBytes(const std::string& path, const std::string& bytes);

// A new file only the running user can read and write: mode 0600 on POSIX (whatever the umask);
// on Windows an access list of that user alone, not inherited from the folder. It is never a file
// that was there already, nor reached through a link left at its name. Every write goes straight
// to the system, so a process that dies leaves what was written so far.
class PrivateFile {
public:
    PrivateFile() = default;
    ~PrivateFile();
    PrivateFile(const PrivateFile&) = delete;
    PrivateFile& operator=(const PrivateFile&) = delete;

    // Creates `path` as a new file. Without `replace` a name that is taken fails (nameTaken());
    // with it, a file or link of that name is removed first (a link is never followed) and a
    // folder is refused. The reason on failure, empty on success.
    std::string create(const std::string& path, bool replace = false);
    // Whether the last create() failed because a file or link had the name.
    bool nameTaken() const { return nameTaken_; }
    // Appends bytes; false once a write failed (lastSystemError() tells why).
    bool write(const std::string& bytes);
    // Waits until what was written is on the disk itself (fsync / FlushFileBuffers).
    bool sync();
    void close();
    bool isOpen() const;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool nameTaken_ = false;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// The system's reason for the last failed call (errno; GetLastError on Windows), in its words.
std::string lastSystemError();

// Writes `bytes` as a private file at `path`: written beside it and moved over any file of that
// name, so a failure never leaves half a file. The reason on failure.
std::string WritePrivateFile(const std::string& path, const std::string& bytes);

// Environment variable, empty when undefined.
std::string getEnv(const std::string& name);
void setEnv(const std::string& name, const std::string& value);
void unsetEnv(const std::string& name);

// Folder of the running executable, with its trailing separator.
std::string programFolder();

#ifdef _WIN32
// UTF-8 <-> UTF-16 for the Windows wide-character calls.
std::wstring widenUtf8(const std::string& s);
std::string narrowUtf8(const std::wstring& w);
#endif

}  // namespace bvd
