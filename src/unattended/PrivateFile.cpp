/*
 * Creates files that only the running user can open and writes bytes to them unbuffered, through a
 * Windows handle or a POSIX descriptor. That handle or descriptor is the sole open/closed state:
 * create() sets it, write() returns false without it, and close() resets it, so closing twice does
 * no harm. WritePrivateFile runs the whole sequence on a temporary name and then renames the
 * result into place.
 */
#include "unattended/PrivateFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/Files.h"

#ifdef _WIN32
#include <windows.h>
#include <sddl.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace bvd {

namespace {

#ifdef _WIN32
std::string lastErrorText() {
    return std::system_category().message(static_cast<int>(GetLastError()));
}

// "D:P(A;;FA;;;<user>)": full access for the running user, nothing inherited from the folder.
std::wstring ownerOnlyDescriptor() {
    HANDLE token = nullptr;
    // Any step that fails returns an empty text, which create() reports as an error instead of
    // making a file with the folder's permissions.
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    // The call stores the SID behind the structure that points to it, so the buffer must be larger
    // than TOKEN_USER and aligned for it.
    alignas(TOKEN_USER) char buffer[256];
    DWORD size = 0;
    const bool got = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    CloseHandle(token);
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
    // An object can be reused: a file left open by an earlier create() is closed first.
    close();
    path_ = path;
#ifdef _WIN32
    const std::wstring wide = widenUtf8(path);
    if (replace) {
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return "\"" + path + "\" é uma pasta";
        if (attributes != INVALID_FILE_ATTRIBUTES && !DeleteFileW(wide.c_str())) return lastErrorText();
    }
    const std::wstring sddl = ownerOnlyDescriptor();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (sddl.empty() ||
        !ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return "não foi possível montar as permissões do arquivo: " + lastErrorText();
    SECURITY_ATTRIBUTES sa{sizeof sa, descriptor, FALSE};
    // CREATE_NEW fails if the name has come back since the deletion; opening an existing file
    // would ignore the access list. Others may read while it is open, not write or delete.
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    // Read before LocalFree, which may change the last error.
    const std::string error = h == INVALID_HANDLE_VALUE ? lastErrorText() : std::string();
    LocalFree(descriptor);
    if (h == INVALID_HANDLE_VALUE) return error;
    handle_ = h;
    return {};
#else
    if (replace) {
        std::error_code ec;
        // Looks at the link itself: a link to a folder is unlinked, not refused as a folder, and a
        // dangling link still counts as existing.
        const auto status = std::filesystem::symlink_status(toPath(path), ec);
        if (!ec && std::filesystem::is_directory(status)) return "\"" + path + "\" é uma pasta";
        if (!ec && std::filesystem::exists(status) && ::unlink(path.c_str()) != 0) return std::strerror(errno);
    }
    // The mode applies only to a file this call creates, hence O_EXCL.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return std::strerror(errno);
    return {};
#endif
}

bool PrivateFile::write(const std::string& bytes) {
#ifdef _WIN32
    if (!handle_) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        if (!WriteFile(handle_, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written, nullptr) ||
            written == 0)
            return false;
        done += written;
    }
    return true;
#else
    if (fd_ < 0) return false;
    size_t done = 0;
    // A write may be partial: if 4 of 10 bytes went out, the next call starts at byte 4 with 6
    // left. Empty input succeeds without a call.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        // A signal arrived before anything was written, so the same bytes are tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
#endif
}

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
    const std::string temp = path + ".tmp";
    PrivateFile file;
    // Replacing clears a temporary file left by an earlier run.
    std::string error = file.create(temp, true);
    if (error.empty() && !file.write(bytes)) error = "falha na gravação";
    // Closed before the rename, which Windows refuses while this handle is open.
    file.close();
    std::error_code ec;
    if (error.empty()) {
        std::filesystem::rename(toPath(temp), toPath(path), ec);
        if (ec) error = ec.message();
    }
    // This reuses `ec`, but `error` already holds the first reason.
    if (!error.empty()) std::filesystem::remove(toPath(temp), ec);
    return error;
}

}  // namespace bvd
