/*
 * Creates, checks and deletes folders that are known by their file-system identity and not just by
 * their name. createOwnFolder records the identity under the folder's path in a registry that
 * lasts as long as the process; isOwnFolder and removeOwnFolder look at the object now at that
 * path and compare it with the record. Without a record both do nothing for the caller, even if
 * the folder exists. A mutex guards the registry, not the file-system steps made between its uses.
 */
#include "conversion/OwnFolder.h"

#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "common/Files.h"
#include "common/HostConventions.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace bvd {

namespace {

// Volume serial and file index on Windows, device and inode on POSIX. Both parts must match, since
// an index is unique only within its volume.
struct Identity {
    unsigned long long volume = 0, index = 0;
    bool operator==(const Identity&) const = default;
};

std::mutex registryMutex;
// Call this only with registryMutex held. The function-local static builds the map at its first
// use, whatever the order in which other statics are initialised.
std::map<std::string, Identity>& registry() {
    static std::map<std::string, Identity> folders;
    return folders;
}

void remember(const std::string& key, const Identity& id) {
    std::lock_guard lock(registryMutex);
    registry()[key] = id;
}

// Copies the identity out under the lock, so the caller keeps no reference into the map that a
// later forget would invalidate.
bool remembered(const std::string& key, Identity& id) {
    std::lock_guard lock(registryMutex);
    auto it = registry().find(key);
    if (it == registry().end()) return false;
    id = it->second;
    return true;
}

void forget(const std::string& key) {
    std::lock_guard lock(registryMutex);
    registry().erase(key);
}

#ifdef _WIN32

// The object at `path` itself (a reparse point is opened, not its target).
bool identityOf(const std::wstring& path, Identity& id, DWORD& attributes) {
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder at all.
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!ok) return false;
    id.volume = info.dwVolumeSerialNumber;
    // The cast comes before the shift because moving a 32-bit value by 32 bits is undefined; high
    // 1 and low 2 give 0x100000002.
    id.index = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    attributes = info.dwFileAttributes;
    return true;
}

bool isPlainFolder(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

void emptyFolder(const std::wstring& folder) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    // The entries are gathered and the search handle closed first, so nothing is deleted while the
    // listing runs and no handle of ours keeps the folder from going away.
    std::vector<std::pair<std::wstring, DWORD>> entries;
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") entries.emplace_back(folder + L"\\" + name, entry.dwFileAttributes);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    for (const auto& [path, attributes] : entries) {
        // DeleteFileW refuses a read-only file, so the attribute has to go first.
        if (attributes & FILE_ATTRIBUTE_READONLY)
            SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
        // RemoveDirectoryW takes only an empty folder, hence the recursion before it. Failures are
        // not reported here; they show when the top folder cannot be removed.
        if (isPlainFolder(attributes)) {
            emptyFolder(path);
            RemoveDirectoryW(path.c_str());
        } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            RemoveDirectoryW(path.c_str());  // a junction or folder link: the link goes, its target stays
        } else {
            DeleteFileW(path.c_str());
        }
    }
}

#else

bool identityOf(const std::string& path, Identity& id, struct stat& st) {
    // lstat looks at a link itself, so the callers' S_ISDIR test turns a link down even when it
    // points to a folder.
    if (::lstat(path.c_str(), &st) != 0) return false;
    id.volume = static_cast<unsigned long long>(st.st_dev);
    id.index = static_cast<unsigned long long>(st.st_ino);
    return true;
}

// Empties the folder open as `fd`. unlinkat removes a link itself; sub-folders are opened with
// O_NOFOLLOW relative to their parent, so no path is ever resolved through a link.
void emptyFolder(int fd) {
    // closedir also closes the descriptor it reads from; the copy leaves fd open for the unlinkat
    // and openat calls below.
    int listFd = ::dup(fd);
    if (listFd < 0) return;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return;
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    for (const auto& name : names) {
        // Each entry is first tried as a file. A folder answers EISDIR on Linux and EPERM under
        // POSIX, and only those two go on to be emptied and removed; after another error the entry
        // is left where it is.
        if (::unlinkat(fd, name.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM)) continue;
        int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) continue;
        emptyFolder(sub);
        ::close(sub);
        ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    }
}

#endif

}  // namespace

OwnFolderResult createOwnFolder(const std::string& folder) {
    // The key is the same with or without a trailing separator. On POSIX this matters beyond the
    // lookup: lstat on a path that ends in a slash would follow a link.
    const std::string key = HostConventions::Native().withoutTrailingSeparators(folder);
    if (key.empty()) return OwnFolderResult::Failed;
    Identity id;
#ifdef _WIN32
    const std::wstring wide = widenUtf8(key);
    // Creating the folder is itself the test for a free name; looking first would leave a gap in
    // which someone else could take it.
    if (!CreateDirectoryW(wide.c_str(), nullptr)) {
        const DWORD err = GetLastError();
        return err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS ? OwnFolderResult::Taken
                                                                         : OwnFolderResult::Failed;
    }
    DWORD attributes = 0;
    if (!identityOf(wide, id, attributes) || !isPlainFolder(attributes)) return OwnFolderResult::Failed;
#else
    // The umask can only take bits away from 0700, so group and others get no access from the
    // start.
    if (::mkdir(key.c_str(), 0700) != 0) return errno == EEXIST ? OwnFolderResult::Taken : OwnFolderResult::Failed;
    struct stat st {};
    if (!identityOf(key, id, st) || !S_ISDIR(st.st_mode)) return OwnFolderResult::Failed;
#endif
    // Reached only when the new folder's identity was read; a Failed result above records nothing.
    remember(key, id);
    return OwnFolderResult::Created;
}

bool isOwnFolder(const std::string& folder) {
    const std::string key = HostConventions::Native().withoutTrailingSeparators(folder);
    Identity expected, actual;
    if (!remembered(key, expected)) return false;
#ifdef _WIN32
    DWORD attributes = 0;
    return identityOf(widenUtf8(key), actual, attributes) && isPlainFolder(attributes) && actual == expected;
#else
    struct stat st {};
    // The identity alone is not enough here, as owner and mode can change after mkdir: a folder
    // now at 0770 gives false although it is still the same object.
    return identityOf(key, actual, st) && S_ISDIR(st.st_mode) && actual == expected && st.st_uid == ::geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
#endif
}

void removeOwnFolder(const std::string& folder) {
    const std::string key = HostConventions::Native().withoutTrailingSeparators(folder);
    Identity expected, actual;
    if (!remembered(key, expected)) return;
#ifdef _WIN32
    const std::wstring wide = widenUtf8(key);
    DWORD attributes = 0;
    bool gone = true;
    if (identityOf(wide, actual, attributes) && isPlainFolder(attributes) && actual == expected) {
        emptyFolder(wide);
        gone = RemoveDirectoryW(wide.c_str()) != 0;
    }
#else
    const auto slash = key.rfind('/');
    // "/tmp/x" splits into "/tmp" and "x", "/x" into "/" and "x", and a bare "x" is looked up in
    // the current folder.
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : key.substr(0, slash);
    const std::string name = slash == std::string::npos ? key : key.substr(slash + 1);
    int parentFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) return;
    // The folder is compared and emptied through this one descriptor, so swapping what the name
    // points to after the comparison cannot turn the emptying on another folder.
    int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    // Stays true when no matching folder was found to remove; only a failed removal of our own
    // folder makes it false and keeps the record.
    bool gone = true;
    if (fd >= 0 && ::fstat(fd, &st) == 0) {
        actual = {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
        if (actual == expected) {
            emptyFolder(fd);
            gone = ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0;
        }
    }
    if (fd >= 0) ::close(fd);
    ::close(parentFd);
#endif
    // Deleted, or no longer the folder we made: either way nothing of ours is left at that name.
    // A folder that could not be emptied stays ours for the next attempt.
    if (gone) forget(key);
}

}  // namespace bvd
