/*
 * Gives the program access to files, folders and environment variables with UTF-8 names on Windows
 * and POSIX. RegularFile opens and checks a file once in its constructor, notes a refusal in
 * failure_, and reads through that same handle, so the file that was checked is the one that is
 * read; readFileBytes builds on it. Writing has two routes: writeFileBytes overwrites in place,
 * while WritePrivateFile fills a new PrivateFile under a temporary name and renames it. Failures
 * that are worded by lastSystemError() depend on the system's error code, so clean-up in between
 * has to preserve it.
 */
#include "common/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#include <sddl.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace bvd {

// The char8_t string type is what makes fs::path take the bytes as UTF-8 whatever the host's
// narrow encoding; fromPath is the way back.
fs::path toPath(const std::string& utf8) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string fromPath(const fs::path& p) {
    auto u8 = p.u8string();
    return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
}

// A missing file, a link to nothing and a status that cannot be read all give false.
bool fileExists(const std::string& path) {
    std::error_code ec;
    auto st = fs::status(toPath(path), ec);
    return !ec && fs::exists(st) && !fs::is_directory(st);
}

bool folderExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(toPath(path), ec);
}

// The answer comes from a fresh look at the folder, because create_directories also returns false
// when the folder was already there. An existing folder therefore counts as success.
bool createFolders(const std::string& path) {
    std::error_code ec;
    fs::create_directories(toPath(path), ec);
    return folderExists(path);
}

#ifdef _WIN32
namespace {

// Closes the handle at the end of the scope, so the exceptions thrown in writeFileBytes do not
// leak it.
struct HandleCloser {
    HANDLE h;
    ~HandleCloser() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

// A handle is usable when it names a file on disk: not a device, pipe, folder or reparse point.
bool isPlainDiskFile(HANDLE h, bool refuseReparse) {
    if (GetFileType(h) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) return false;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    // The attribute shows up only on a handle opened with FILE_FLAG_OPEN_REPARSE_POINT; otherwise
    // a link has already been followed and the handle is its target's.
    return !(refuseReparse && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT));
}

}  // namespace

RegularFile::RegularFile(const std::string& path, Open how) : path_(path) {
    // Renaming or deleting needs a share mode this handle does not give; a pinned file not even
    // writing, and its reparse point itself is opened so that a link is seen and refused.
    const bool pinned = how == Open::Pinned;
    handle_ = CreateFileW(toPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | (pinned ? 0 : FILE_SHARE_WRITE),
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | (pinned ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
                          nullptr);
    // A file refused after opening keeps its handle until the destructor; it is failure_ that
    // makes ok() false and stops the reads.
    if (handle_ == INVALID_HANDLE_VALUE)
        failure_ = "Não foi possível abrir o arquivo \"" + path + "\"";
    else if (!isPlainDiskFile(handle_, pinned))
        failure_ = "O caminho \"" + path + "\" não é um arquivo comum";
}

size_t RegularFile::readAt(int64_t offset, void* buffer, size_t size) const {
    if (!ok()) throw std::runtime_error(failure_);
    OVERLAPPED at{};
    // The 64-bit offset travels in two halves: 0x100000005 becomes Offset 5 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    DWORD got = 0;
    // The cap of 1 GiB keeps the count within a DWORD. A larger request comes back short, so the
    // caller has to go on from the new offset.
    const DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    if (!ReadFile(handle_, buffer, want, &got, &at)) {
        // With an explicit offset at or past the end, ReadFile fails with this code instead of
        // reading zero bytes; it is the normal end, not an error.
        if (GetLastError() == ERROR_HANDLE_EOF) return 0;
        throw std::runtime_error("Erro ao ler o arquivo \"" + path_ + "\"");
    }
    return got;
}

int64_t RegularFile::size() const {
    LARGE_INTEGER n{};
    if (!ok() || !GetFileSizeEx(handle_, &n)) return -1;
    return n.QuadPart;
}

RegularFile::~RegularFile() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

bool RegularFile::ownedBy(FileOwner) const { return true; }

std::string RegularFile::readAll() {
    if (!ok()) throw std::runtime_error(failure_);
    std::string out;
    char buf[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(handle_, buf, sizeof buf, &got, nullptr))
            throw std::runtime_error("Erro ao ler o arquivo \"" + path_ + "\"");
        if (got == 0) break;
        out.append(buf, got);
    }
    return out;
}

void writeFileBytes(const std::string& path, const std::string& bytes) {
    // Opening the reparse point itself (not its target) lets a link be seen and refused.
    HandleCloser f{CreateFileW(toPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
    if (f.h == INVALID_HANDLE_VALUE) throw std::runtime_error("Não foi possível criar o arquivo \"" + path + "\"");
    if (!isPlainDiskFile(f.h, true))
        throw std::runtime_error("O caminho \"" + path + "\" não é um arquivo comum (link ou dispositivo)");
    // OPEN_ALWAYS keeps the old content, so a refused file is left untouched. The new handle
    // stands at position 0, so this cuts the file to nothing.
    if (!SetEndOfFile(f.h)) throw std::runtime_error("Erro ao gravar o arquivo \"" + path + "\"");
    size_t done = 0;
    while (done < bytes.size()) {
        // A string can be longer than a DWORD can count, so it goes out in pieces of up to 1 MiB:
        // 2.5 MiB takes three full writes. A write of zero bytes is an error, or the loop would
        // never end.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
        DWORD put = 0;
        if (!WriteFile(f.h, bytes.data() + done, chunk, &put, nullptr) || put == 0)
            throw std::runtime_error("Erro ao gravar o arquivo \"" + path + "\"");
        done += put;
    }
}
#else
namespace {

// Closes the descriptor at the end of the scope; a negative one is skipped, which writeFileBytes
// uses once it has closed the file itself.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

RegularFile::RegularFile(const std::string& path, Open how) : path_(path) {
    // Non-blocking open: a FIFO or a device at this name must not stall us before it is refused.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (how == Open::Pinned ? O_NOFOLLOW : 0));
    if (fd_ < 0) {
        failure_ = "Não foi possível abrir o arquivo \"" + path + "\"";
        return;
    }
    // The check is made on the open descriptor, not on the name, so replacing the file afterwards
    // does not change what was checked.
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        failure_ = "O caminho \"" + path + "\" não é um arquivo comum";
        return;
    }
    // The mask drops the file-type bits: 0100644 becomes 0644.
    mode_ = st.st_mode & 07777;
    owner_ = st.st_uid;
    // O_NONBLOCK was needed for the open alone; a regular file gets its ordinary blocking mode
    // back.
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
}

RegularFile::~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

size_t RegularFile::readAt(int64_t offset, void* buffer, size_t size) const {
    if (!ok()) throw std::runtime_error(failure_);
    for (;;) {
        // A call interrupted by a signal before reading anything is repeated. A short count is
        // handed on as it is, and 0 means the end.
        const ssize_t got = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw std::runtime_error("Erro ao ler o arquivo \"" + path_ + "\"");
        return static_cast<size_t>(got);
    }
}

int64_t RegularFile::size() const {
    struct stat st {};
    if (!ok() || ::fstat(fd_, &st) != 0) return -1;
    return st.st_size;
}

// Compares the owner noted at opening with the effective user. Ask only after ok(): owner_ stays
// 0, the id of root, when the constructor gave up early.
bool RegularFile::ownedBy(FileOwner owner) const {
    switch (owner) {
        case FileOwner::Anyone: return true;
        case FileOwner::User: return owner_ == ::geteuid();
        case FileOwner::UserOrRoot: return owner_ == ::geteuid() || owner_ == 0;
    }
    return false;
}

std::string RegularFile::readAll() {
    if (!ok()) throw std::runtime_error(failure_);
    std::string out;
    char buf[65536];
    // Reads until read() returns 0 instead of trusting a size, so files that report size 0, as
    // many under /proc do, are still read whole.
    for (;;) {
        const ssize_t got = ::read(fd_, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw std::runtime_error("Erro ao ler o arquivo \"" + path_ + "\"");
        if (got == 0) break;
        out.append(buf, static_cast<size_t>(got));
    }
    return out;
}

void writeFileBytes(const std::string& path, const std::string& bytes) {
    // A link at this name is refused (O_NOFOLLOW), and so is anything but a regular file, before
    // it is truncated or written.
    struct stat st {};
    // lstat looks at the name itself, so a device or FIFO is refused without being opened. A
    // missing name passes, as the open creates it. The name can change before the open, which is
    // why the descriptor is checked again below.
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw std::runtime_error("O caminho \"" + path + "\" não é um arquivo comum (link ou dispositivo)");
    // O_TRUNC is left out on purpose of order: the content must survive until fstat has confirmed
    // a regular file, and ftruncate empties it after that. The umask narrows the 0666 of a new
    // file.
    FdCloser f{::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666)};
    if (f.fd < 0) {
        // ELOOP is how O_NOFOLLOW reports a link at the name.
        if (errno == ELOOP)
            throw std::runtime_error("O caminho \"" + path + "\" não é um arquivo comum (link ou dispositivo)");
        throw std::runtime_error("Não foi possível criar o arquivo \"" + path + "\"");
    }
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw std::runtime_error("O caminho \"" + path + "\" não é um arquivo comum (link ou dispositivo)");
    if (::ftruncate(f.fd, 0) != 0) throw std::runtime_error("Erro ao gravar o arquivo \"" + path + "\"");
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(f.fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) throw std::runtime_error("Erro ao gravar o arquivo \"" + path + "\"");
        done += static_cast<size_t>(put);
    }
    // Closed by hand because close() can report a write error that was held back until then.
    // Setting fd to -1 keeps FdCloser from closing the same number again, when it might already
    // belong to another file.
    if (::close(f.fd) != 0) {
        f.fd = -1;
        throw std::runtime_error("Erro ao gravar o arquivo \"" + path + "\"");
    }
    f.fd = -1;
}
#endif

// The constructor does not throw, so its refusal becomes an exception here. The owner is checked
// after ok() and before any content is read.
std::string readFileBytes(const std::string& path, FileOwner owner) {
    RegularFile f(path);
    if (!f.ok()) throw std::runtime_error(f.failure());
    if (!f.ownedBy(owner)) throw std::runtime_error("O arquivo \"" + path + "\" pertence a outro usuário");
    return f.readAll();
}

// Call it straight after the failure: any system call in between may replace the code.
std::string lastSystemError() {
#ifdef _WIN32
    return std::system_category().message(static_cast<int>(GetLastError()));
#else
    return std::strerror(errno);
#endif
}

namespace {

#ifdef _WIN32
// "D:P(A;;FA;;;<user>)": full access for the running user, nothing inherited from the folder.
std::wstring ownerOnlyDescriptor() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    // The system writes a TOKEN_USER followed by the SID it points to, so the buffer is larger
    // than the structure and aligned for it, and the SID is valid only as long as the buffer.
    alignas(TOKEN_USER) char buffer[256];
    DWORD size = 0;
    const bool got = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    // CloseHandle may change the last error, so it is saved and put back for the message create()
    // builds when this returns an empty text.
    const DWORD e = GetLastError();
    CloseHandle(token);
    SetLastError(e);
    if (!got) return {};
    LPWSTR sid = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) return {};
    std::wstring text = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
    LocalFree(sid);
    return text;
}
#endif

}  // namespace

PrivateFile::~PrivateFile() { close(); }

std::string PrivateFile::create(const std::string& path, bool replace) {
    // One object can create several files in turn: the earlier one is closed and nameTaken_ reset
    // before anything can fail.
    close();
    path_ = path;
    nameTaken_ = false;
#ifdef _WIN32
    const std::wstring wide = widenUtf8(path);
    if (replace) {
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return "\"" + path + "\" é uma pasta";
        if (attributes != INVALID_FILE_ATTRIBUTES && !DeleteFileW(wide.c_str())) return lastSystemError();
    }
    const std::wstring sddl = ownerOnlyDescriptor();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (sddl.empty() ||
        !ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return "não foi possível montar as permissões do arquivo: " + lastSystemError();
    SECURITY_ATTRIBUTES sa{sizeof sa, descriptor, FALSE};
    // CREATE_NEW fails on any name that is taken; the reparse point itself is never opened through.
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // Read before LocalFree can change it; it decides nameTaken_ and is then restored for
    // lastSystemError().
    const DWORD e = GetLastError();
    LocalFree(descriptor);
    if (h == INVALID_HANDLE_VALUE) {
        nameTaken_ = e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS;
        SetLastError(e);
        return lastSystemError();
    }
    handle_ = h;
    return {};
#else
    if (replace) {
        std::error_code ec;
        // symlink_status does not follow links, so a link to a folder is unlinked below and only a
        // real folder is refused.
        const auto status = fs::symlink_status(toPath(path), ec);
        if (!ec && fs::is_directory(status)) return "\"" + path + "\" é uma pasta";
        if (!ec && fs::exists(status) && ::unlink(path.c_str()) != 0) return lastSystemError();
    }
    // O_EXCL fails on any taken name, even a link to nothing, and also if the name reappears after
    // the unlink above. Passing 0600 here leaves no moment at which others could open the file.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        nameTaken_ = errno == EEXIST;
        return lastSystemError();
    }
    // The mode asked for is only ever narrowed by the umask; set it exactly, so that the owner
    // can always write it.
    if (::fchmod(fd_, 0600) != 0) {
        // Closing and unlinking can both change errno, so the reason for the failed fchmod is kept
        // across them.
        const int e = errno;
        close();
        ::unlink(path.c_str());
        errno = e;
        return lastSystemError();
    }
    return {};
#endif
}

// The system may take fewer bytes than offered, so the loop goes on from `done`: if 60 of 100 are
// taken, the next call offers the other 40. After false, part of the bytes may be in the file.
bool PrivateFile::write(const std::string& bytes) {
    if (!isOpen()) return false;
    size_t done = 0;
    while (done < bytes.size()) {
#ifdef _WIN32
        DWORD put = 0;
        if (!WriteFile(handle_, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &put, nullptr) ||
            put == 0)
            return false;
#else
        const ssize_t put = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
#endif
        done += static_cast<size_t>(put);
    }
    return true;
}

bool PrivateFile::sync() {
    if (!isOpen()) return false;
#ifdef _WIN32
    return FlushFileBuffers(handle_) != 0;
#else
    return ::fsync(fd_) == 0;
#endif
}

// May be called repeatedly: the field returns to its empty value, null or -1, which isOpen()
// tests. create() and the destructor rely on this.
void PrivateFile::close() {
#ifdef _WIN32
    if (handle_) CloseHandle(handle_);
    handle_ = nullptr;
#else
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
#endif
}

bool PrivateFile::isOpen() const {
#ifdef _WIN32
    return handle_ != nullptr;
#else
    return fd_ >= 0;
#endif
}

std::string WritePrivateFile(const std::string& path, const std::string& bytes) {
    // The temporary file sits in the target's folder, so the rename stays within one file system.
    // Creating it with `replace` clears one left by an interrupted run.
    const std::string temp = path + ".tmp";
    PrivateFile file;
    std::string error = file.create(temp, true);
    if (error.empty() && !file.write(bytes)) error = "falha na gravação";
    // Must come before the rename: on Windows the open handle does not share deletion, so the file
    // could not be renamed.
    file.close();
    std::error_code ec;
    if (error.empty()) {
        fs::rename(toPath(temp), toPath(path), ec);
        if (ec) error = ec.message();
    }
    // `error` already holds its text, so `ec` can be reused; a failed removal is not reported.
    if (!error.empty()) fs::remove(toPath(temp), ec);
    return error;
}

#ifdef _WIN32
// The first call measures, the second converts. Passing the length keeps a terminator out of the
// result, and the empty string returns early because the system call rejects a length of 0.
// narrowUtf8 works the same way.
std::wstring widenUtf8(const std::string& s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}
std::string narrowUtf8(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

std::string getEnv(const std::string& name) {
    std::wstring wname = widenUtf8(name);
    // This length includes the terminator, while the second call's does not: for "abc" they are 4
    // and 3, and the resize drops the extra character.
    DWORD len = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (len == 0) return {};
    std::wstring buf(len, L'\0');
    DWORD got = GetEnvironmentVariableW(wname.c_str(), buf.data(), len);
    buf.resize(got);
    return narrowUtf8(buf);
}
// Changes the process environment that getEnv reads; the C runtime keeps its own copy, so
// std::getenv does not see the change.
void setEnv(const std::string& name, const std::string& value) {
    SetEnvironmentVariableW(widenUtf8(name).c_str(), widenUtf8(value).c_str());
}
void unsetEnv(const std::string& name) { SetEnvironmentVariableW(widenUtf8(name).c_str(), nullptr); }

std::string programFolder() {
    std::wstring buf(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    buf.resize(n);
    std::string p = narrowUtf8(buf);
    // The cut comes after the last separator, so C:\app\x.exe keeps the backslash behind "app".
    auto pos = p.find_last_of("\\/");
    return pos == std::string::npos ? std::string() : p.substr(0, pos + 1);
}
#else
std::string getEnv(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return v ? std::string(v) : std::string();
}
// The final 1 lets a variable that is already set be overwritten, as on Windows.
void setEnv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }
void unsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }

std::string programFolder() {
    std::error_code ec;
    // This link names the running executable: /opt/app/x gives "/opt/app/", and a program in the
    // root folder gives "/" without a second slash. If the link cannot be read, the result is
    // empty.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    std::string p = fromPath(exe.parent_path());
    return p.empty() || p.back() == '/' ? p : p + "/";
}
#endif

}  // namespace bvd
