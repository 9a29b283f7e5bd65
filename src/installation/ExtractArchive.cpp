#include "installation/ExtractArchive.h"

#include <archive.h>
#include <archive_entry.h>
#ifndef _WIN32
#include <dlfcn.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "common/Files.h"

namespace fs = std::filesystem;

namespace bvd {

namespace {

// libarchive is opened when the first archive is unpacked rather than at program start: it and the
// libraries it pulls in (XML, crypto, compression) cost every start of the wizard a few
// milliseconds, while most sessions unpack nothing.
#define BVD_ARCHIVE_FUNCTIONS(X) \
    X(entry_copy_pathname) \
    X(entry_clone) \
    X(entry_copy_pathname_w) \
    X(entry_filetype) \
    X(entry_free) \
    X(entry_atime) \
    X(entry_atime_is_set) \
    X(entry_atime_nsec) \
    X(entry_hardlink) \
    X(entry_mtime) \
    X(entry_mtime_is_set) \
    X(entry_mtime_nsec) \
    X(entry_pathname_w) \
    X(entry_pathname_utf8) \
    X(entry_perm) \
    X(entry_size) \
    X(entry_size_is_set) \
    X(error_string) \
    X(read_data_block) \
    X(read_free) \
    X(read_new) \
    X(read_next_header) \
    X(read_open_fd) \
    X(read_open_filename_w) \
    X(read_support_filter_all) \
    X(read_support_format_7zip) \
    X(write_close) \
    X(write_data_block) \
    X(write_disk_new) \
    X(write_disk_set_options) \
    X(write_finish_entry) \
    X(write_free) \
    X(write_header)

struct ArchiveLib {
#define BVD_ARCHIVE_FIELD(f) decltype(&::archive_##f) f = nullptr;
    BVD_ARCHIVE_FUNCTIONS(BVD_ARCHIVE_FIELD)
#undef BVD_ARCHIVE_FIELD
};

bool loadArchiveLib(const char* soname, ArchiveLib& lib, std::string& why) {
#ifdef _WIN32
    (void)soname;
    (void)why;
#define BVD_ARCHIVE_BIND(f) lib.f = &::archive_##f;
    BVD_ARCHIVE_FUNCTIONS(BVD_ARCHIVE_BIND)
#undef BVD_ARCHIVE_BIND
    return true;
#else
    void* h = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* e = dlerror();
        why = e ? e : soname;
        return false;
    }
    ArchiveLib found;
    bool complete = true;
#define BVD_ARCHIVE_BIND(f)                                                         \
    found.f = reinterpret_cast<decltype(found.f)>(dlsym(h, "archive_" #f));      \
    if (!found.f) {                                                                \
        why = std::string(soname) + ": archive_" #f " ausente";                    \
        complete = false;                                                          \
    }
    BVD_ARCHIVE_FUNCTIONS(BVD_ARCHIVE_BIND)
#undef BVD_ARCHIVE_BIND
    if (!complete) {
        dlclose(h);
        return false;
    }
    lib = found;
    return true;
#endif
}

// The loaded library; raises when it cannot be loaded (the installation then reports why).
const ArchiveLib& lib() {
    static ArchiveLib loadedLib;
    static std::string why;
    static const bool loaded = loadArchiveLib(BVDINST_LIBARCHIVE_SONAME, loadedLib, why);
    if (!loaded)
        throw std::runtime_error("Não foi possível carregar a biblioteca de descompactação (" +
                                 std::string(BVDINST_LIBARCHIVE_SONAME) + "): " + why);
    return loadedLib;
}

struct ReadCloser {
    void operator()(archive* a) const { lib().read_free(a); }
};
struct WriteCloser {
    void operator()(archive* a) const { lib().write_free(a); }
};
using ReadHandle = std::unique_ptr<archive, ReadCloser>;
using WriteHandle = std::unique_ptr<archive, WriteCloser>;

std::string errorText(archive* a, const char* fallback) {
    const char* s = lib().error_string(a);
    return s && *s ? std::string(s) : std::string(fallback);
}

// An archive open for reading; the file outlives the reader that uses it.
struct OpenArchive {
    std::unique_ptr<RegularFile> file;
    ReadHandle reader;
    explicit operator bool() const { return reader != nullptr; }
    archive* get() const { return reader.get(); }
};

// Opens the archive with the 7z reader only (every compression filter available). The archive is
// someone else's file: only a regular one reaches libarchive, and a FIFO never blocks on the way.
OpenArchive openSevenZip(const std::string& path, std::string& failure) {
    OpenArchive a;
    a.file = std::make_unique<RegularFile>(path);
    if (!a.file->ok()) {
        failure = a.file->failure();
        return a;
    }
    a.reader.reset(lib().read_new());
    if (!a.reader) {
        failure = "out of memory";
        return a;
    }
    if (lib().read_support_format_7zip(a.get()) != ARCHIVE_OK ||
        lib().read_support_filter_all(a.get()) < ARCHIVE_WARN) {
        failure = errorText(a.get(), "the 7z reader cannot be set up");
        a.reader.reset();
        return a;
    }
#ifdef _WIN32
    // The file cannot be renamed or replaced while a.file holds it open.
    int r = lib().read_open_filename_w(a.get(), toPath(path).wstring().c_str(), 1 << 20);
#else
    int r = lib().read_open_fd(a.get(), a.file->descriptor(), 1 << 20);
#endif
    if (r != ARCHIVE_OK) {
        failure = errorText(a.get(), "cannot open archive");
        a.reader.reset();
    }
    return a;
}

// The next entry: ARCHIVE_OK (warnings included), ARCHIVE_EOF, or ARCHIVE_FATAL with the reason.
int nextHeader(archive* a, archive_entry*& e, std::string& failure) {
    const int r = lib().read_next_header(a, &e);
    if (r == ARCHIVE_EOF) return ARCHIVE_EOF;
    if (r < ARCHIVE_WARN) {
        failure = errorText(a, "damaged archive");
        return ARCHIVE_FATAL;
    }
    return ARCHIVE_OK;
}

// The entry's name in UTF-8; empty when libarchive could not convert it (see Utf8Names).
std::string entryName(archive_entry* e) {
#ifdef _WIN32
    // The narrow name comes in the ANSI code page (an accented name is then no UTF-8 at all); the
    // wide one is the archive's own UTF-16.
    if (const wchar_t* w = lib().entry_pathname_w(e)) return narrowUtf8(w);
#endif
    const char* n = lib().entry_pathname_utf8(e);
    return n ? std::string(n) : std::string();
}

#ifndef _WIN32
// The 7z reader turns the archive's UTF-16 names into the character set of the calling thread's
// locale, and keeps no name at all for one that set cannot hold: under the C locale of a program
// that never calls setlocale, every accented name. While an extraction reads headers, its threads
// use the process locale with a UTF-8 character type (nothing changes when it already has one).
class Utf8Names {
public:
    Utf8Names() {
        if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return;
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
            locale_t base = duplocale(LC_GLOBAL_LOCALE);
            if (!base) return;
            locale_ = newlocale(LC_CTYPE_MASK, name, base);
            if (locale_) return;
            freelocale(base);
        }
    }
    ~Utf8Names() {
        if (locale_) freelocale(locale_);
    }
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;

    // Sets the locale for the calling thread until the returned guard ends.
    class Use {
    public:
        explicit Use(locale_t l) : previous_(l ? uselocale(l) : nullptr) {}
        ~Use() {
            if (previous_) uselocale(previous_);
        }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        locale_t previous_;
    };
    Use use() const { return Use(locale_); }

private:
    locale_t locale_ = nullptr;
};
#else
// On Windows the names are read through the wide accessor, which no locale affects.
struct Utf8Names {
    struct Use {
        ~Use() {}
    };
    Use use() const { return {}; }
};
#endif

// Path components of an entry name; 7z names may use either separator.
std::vector<std::string> components(const std::string& name) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : name) {
        if (c == '/' || c == '\\') {
            if (!cur.empty() && cur != ".") parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty() && cur != ".") parts.push_back(cur);
    return parts;
}

// An entry may only name a place under the destination: no absolute path, no drive, no "..".
bool safeEntryName(const std::string& name, const std::vector<std::string>& parts) {
    if (name.empty() || parts.empty()) return false;
    if (name[0] == '/' || name[0] == '\\') return false;
    if (name.size() >= 2 && name[1] == ':') return false;
    for (const auto& p : parts) {
        if (p == "..") return false;
        if (p.find(':') != std::string::npos) return false;  // drive or alternate stream on Windows
    }
    return true;
}

// True when a folder on the way from the destination to the entry is a symbolic link on disk.
// Folders already judged for an earlier entry are not looked at again.
bool passesThroughSymlink(const fs::path& base, const std::vector<std::string>& parts,
                          std::unordered_map<std::string, bool>& judged) {
    fs::path p = base;
    std::string key;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        p /= toPath(parts[i]);
        if (i) key += '/';
        key += parts[i];
        const auto [it, added] = judged.try_emplace(key, false);
        if (!added) {
            if (it->second) return true;
            continue;
        }
        std::error_code ec;
        auto st = fs::symlink_status(p, ec);
        if (ec || !fs::exists(st)) return false;  // the rest will be created by us
        if (fs::is_symlink(st)) return it->second = true;
    }
    return false;
}

// Names compared for clashes the way the destination's file system compares them.
std::string clashKey(std::string joined) {
#ifdef _WIN32
    for (char& c : joined)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
#endif
    return joined;
}

// What the first pass learnt of one entry; the second pass must meet the same entries.
struct PlannedEntry {
    std::string name;                // as the archive gives it
    std::vector<std::string> parts;  // path components under the destination
    bool folder = false;
    int64_t size = 0;
};

int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t r;
    return __builtin_add_overflow(a, b, &r) ? INT64_MAX : r;
}

[[noreturn]] void writeFailure(const std::string& shown, const std::string& why) {
    throw std::runtime_error("Não foi possível gravar \"" + shown +
                             "\". A pasta de destino não permite gravação a este usuário, o disco está cheio ou o "
                             "arquivo está em uso (um servidor Firebird em execução nessa pasta). Erro do sistema: " +
                             why);
}

#ifndef _WIN32
// Writes entries below the destination through descriptors: every folder on the way is opened
// relative to its parent with O_NOFOLLOW, so no link is ever followed, whenever it appeared; a file
// in the way is replaced, never written through. The folders of the previous entry stay open
// (archives list their files folder by folder), so most files cost one openat.
class EntryWriter {
public:
    EntryWriter(const fs::path& base, const std::string& shownBase) {
        std::error_code ec;
        fs::create_directories(base, ec);  // the destination itself is the user's choice
        baseFd_ = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (baseFd_ < 0) writeFailure(shownBase, std::strerror(errno));
    }
    ~EntryWriter() {
        closeFile();
        truncateOpen(0);
        if (baseFd_ >= 0) ::close(baseFd_);
    }
    EntryWriter(const EntryWriter&) = delete;
    EntryWriter& operator=(const EntryWriter&) = delete;

    void folder(const PlannedEntry& entry, archive_entry* e, const std::string& shown) {
        openFolder(entry.parts, entry.parts.size(), lib().entry_perm(e), shown);
        struct timespec times[2];
        if (entryTimes(e, times)) folderTimes_.push_back({entry.parts, {times[0], times[1]}});
    }

    void beginFile(const PlannedEntry& entry, archive_entry* e, const std::string& shown) {
        const int dir = openFolder(entry.parts, entry.parts.size() - 1, 0777, shown);
        const char* name = entry.parts.back().c_str();
        const mode_t mode = lib().entry_perm(e) & 0777;
        for (int attempt = 0; attempt < 2; ++attempt) {
            file_ = ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (file_ >= 0 || errno != EEXIST || attempt == 1) break;
            // Replaced, not overwritten: a hard link or a link of the old installation keeps its target.
            struct stat st {};
            if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
                writeFailure(shown, "já existe uma pasta com este nome");
            if (::unlinkat(dir, name, 0) != 0 && errno != ENOENT) writeFailure(shown, std::strerror(errno));
        }
        if (file_ < 0) writeFailure(shown, std::strerror(errno));
        hasTimes_ = entryTimes(e, times_);
        shown_ = &shown;
    }

    void data(const void* buff, size_t len, int64_t offset) {
        const char* p = static_cast<const char*>(buff);
        while (len > 0) {
            const ssize_t put = ::pwrite(file_, p, len, offset);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) writeFailure(*shown_, std::strerror(put < 0 ? errno : ENOSPC));
            p += put;
            len -= static_cast<size_t>(put);
            offset += put;
        }
    }

    void endFile() {
        if (hasTimes_ && ::futimens(file_, times_) != 0) writeFailure(*shown_, std::strerror(errno));
        const int fd = file_;
        file_ = -1;
        if (::close(fd) != 0) writeFailure(*shown_, std::strerror(errno));
    }

    // Folder times last, deepest first, once nothing more is written into them.
    void finish(const std::string& shownBase) {
        std::stable_sort(folderTimes_.begin(), folderTimes_.end(),
                         [](const FolderTimes& a, const FolderTimes& b) { return a.parts.size() > b.parts.size(); });
        for (const auto& f : folderTimes_) {
            const int fd = openFolder(f.parts, f.parts.size(), 0777, shownBase);
            ::futimens(fd, f.times.data());
        }
    }

private:
    struct FolderTimes {
        std::vector<std::string> parts;
        std::array<struct timespec, 2> times;
    };

    static bool entryTimes(archive_entry* e, struct timespec* times) {
        if (!lib().entry_mtime_is_set(e)) return false;
        times[1].tv_sec = lib().entry_mtime(e);
        times[1].tv_nsec = lib().entry_mtime_nsec(e);
        if (lib().entry_atime_is_set(e)) {
            times[0].tv_sec = lib().entry_atime(e);
            times[0].tv_nsec = lib().entry_atime_nsec(e);
        } else {
            times[0] = times[1];
        }
        return true;
    }

    // The folder of the first `depth` components, made when missing; its descriptor stays open.
    int openFolder(const std::vector<std::string>& parts, size_t depth, unsigned perm, const std::string& shown) {
        size_t same = 0;
        while (same < depth && same < open_.size() && open_[same].name == parts[same]) ++same;
        truncateOpen(same);
        for (size_t i = same; i < depth; ++i) {
            const int parent = i == 0 ? baseFd_ : open_[i - 1].fd;
            const char* name = parts[i].c_str();
            int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT) {
                const mode_t mode = ((i + 1 == depth ? perm : 0777) & 0777) | 0700;
                if (::mkdirat(parent, name, mode) != 0 && errno != EEXIST) writeFailure(shown, std::strerror(errno));
                fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
            if (fd < 0) {
                const int why = errno;
                writeFailure(shown, why == ELOOP || why == ENOTDIR ? "o caminho passa por um link ou arquivo"
                                                                  : std::strerror(why));
            }
            open_.push_back({parts[i], fd});
        }
        return depth == 0 ? baseFd_ : open_[depth - 1].fd;
    }

    void truncateOpen(size_t keep) {
        while (open_.size() > keep) {
            ::close(open_.back().fd);
            open_.pop_back();
        }
    }

    void closeFile() {
        if (file_ >= 0) ::close(file_);
        file_ = -1;
    }

    struct OpenFolder {
        std::string name;
        int fd;
    };
    int baseFd_ = -1;
    std::vector<OpenFolder> open_;
    int file_ = -1;
    bool hasTimes_ = false;
    struct timespec times_[2] {};
    const std::string* shown_ = nullptr;
    std::vector<FolderTimes> folderTimes_;
};
#else
// Windows: libarchive's disk writer with full paths and its guards against ".." and links on the
// way (the names are checked above as well).
class EntryWriter {
public:
    EntryWriter(const fs::path& base, const std::string& shownBase) : base_(base), w_(lib().write_disk_new()) {
        if (!w_) writeFailure(shownBase, "sem memória");
        if (lib().write_disk_set_options(w_.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                       ARCHIVE_EXTRACT_SECURE_SYMLINKS) != ARCHIVE_OK)
            writeFailure(shownBase, errorText(w_.get(), "opções de gravação recusadas"));
    }
    void folder(const PlannedEntry& entry, archive_entry* e, const std::string& shown) { header(entry, e, shown); }
    void beginFile(const PlannedEntry& entry, archive_entry* e, const std::string& shown) {
        header(entry, e, shown);
        shown_ = &shown;
    }
    void data(const void* buff, size_t len, int64_t offset) {
        if (lib().write_data_block(w_.get(), buff, len, offset) < ARCHIVE_WARN)
            writeFailure(*shown_, errorText(w_.get(), "erro"));
    }
    void endFile() { finishEntry(*shown_); }
    void finish(const std::string&) {
        if (lib().write_close(w_.get()) < ARCHIVE_WARN)
            throw std::runtime_error(errorText(w_.get(), "erro ao concluir a extração"));
    }

private:
    void header(const PlannedEntry& entry, archive_entry* e, const std::string& shown) {
        fs::path target = base_;
        for (const auto& p : entry.parts) target /= toPath(p);
        lib().entry_copy_pathname_w(e, target.wstring().c_str());
        if (lib().write_header(w_.get(), e) < ARCHIVE_WARN) writeFailure(shown, errorText(w_.get(), "erro"));
        if (entry.folder) finishEntry(shown);
    }
    void finishEntry(const std::string& shown) {
        if (lib().write_finish_entry(w_.get()) < ARCHIVE_WARN) writeFailure(shown, errorText(w_.get(), "erro"));
    }
    fs::path base_;
    WriteHandle w_;
    const std::string* shown_ = nullptr;
};
#endif

// What the decompressing thread hands over: an entry's header (a copy of libarchive's, with what
// the writer checks against the first pass), a block of its data, its end, or the end of the archive.
struct EntryCopyFree {
    void operator()(archive_entry* e) const { lib().entry_free(e); }
};
struct Chunk {
    enum Kind { Entry, Data, EndFile, Done, Failed } kind;
    explicit Chunk(Kind k) : kind(k) {}
    size_t index = 0;  // Entry: its place in the archive; Done: the number of entries
    std::unique_ptr<archive_entry, EntryCopyFree> entry;
    std::string name;
    bool plain = false;  // a regular file or a folder, not a hard link
    std::vector<char> bytes;
    int64_t offset = 0;
    std::string failure;
};

// Bounded hand-over between the two threads. Chunks go over in batches, so that the decoder, the
// busier of the two, wakes the writer once per batch rather than once per chunk; data buffers come
// back for reuse.
class ChunkQueue {
public:
    // Producer side. False when the consumer gave up (the producer then stops).
    bool push(Chunk&& c) {
        const bool last = c.kind == Chunk::Done || c.kind == Chunk::Failed;
        batchBytes_ += cost(c);
        batch_.push_back(std::move(c));
        if (!last && batchBytes_ < kBatchBytes && batch_.size() < kBatchChunks) return true;
        std::unique_lock<std::mutex> lock(m_);
        notFull_.wait(lock, [&] { return cancelled_ || inFlight_ < kLimit; });
        if (cancelled_) return false;
        inFlight_ += batchBytes_;
        for (auto& b : batch_) q_.push_back(std::move(b));
        batch_.clear();
        batchBytes_ = 0;
        notEmpty_.notify_one();
        return true;
    }
    // Consumer side.
    Chunk pop() {
        if (taken_.empty()) {
            std::unique_lock<std::mutex> lock(m_);
            notEmpty_.wait(lock, [&] { return !q_.empty(); });
            taken_.swap(q_);
            for (const auto& c : taken_) inFlight_ -= cost(c);
            notFull_.notify_one();
        }
        Chunk c = std::move(taken_.front());
        taken_.pop_front();
        return c;
    }
    void cancel() {
        std::lock_guard<std::mutex> lock(m_);
        cancelled_ = true;
        notFull_.notify_all();
    }
    std::vector<char> buffer() {
        std::lock_guard<std::mutex> lock(m_);
        if (spare_.empty()) return {};
        std::vector<char> b = std::move(spare_.back());
        spare_.pop_back();
        return b;
    }
    void recycle(std::vector<char>&& b) {
        std::lock_guard<std::mutex> lock(m_);
        if (spare_.size() < 256) spare_.push_back(std::move(b));
    }

private:
    // Memory a chunk holds: an entry's copy of the header weighs about a kilobyte, which is what
    // counts when an archive holds many tiny files.
    static size_t cost(const Chunk& c) { return c.bytes.size() + (c.kind == Chunk::Entry ? 1024 : 64); }

    static constexpr size_t kLimit = 8u << 20;  // memory decompressed ahead of the writer
    static constexpr size_t kBatchBytes = 256u << 10;
    static constexpr size_t kBatchChunks = 256;
    std::mutex m_;
    std::condition_variable notFull_, notEmpty_;
    std::deque<Chunk> q_;
    std::vector<std::vector<char>> spare_;
    size_t inFlight_ = 0;
    bool cancelled_ = false;
    std::vector<Chunk> batch_;  // the producer's only
    size_t batchBytes_ = 0;
    std::deque<Chunk> taken_;  // the consumer's only
};

#ifdef __linux__
// Private anonymous mappings of 2 MB or more, as [start, end).
std::vector<std::pair<uintptr_t, uintptr_t>> largeAnonymousMappings() {
    std::vector<std::pair<uintptr_t, uintptr_t>> found;
    std::string text;
    try {
        text = readFileBytes("/proc/self/maps");
    } catch (const std::exception&) {
        return found;
    }
    for (size_t pos = 0; pos < text.size();) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        const std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        unsigned long start = 0, end = 0, inode = 0;
        char perms[8] = {};
        int pathAt = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx %7s %*x %*s %lu %n", &start, &end, perms, &inode, &pathAt) < 4)
            continue;
        const bool unnamed =
            pathAt == 0 || line.find_first_not_of(' ', static_cast<size_t>(pathAt)) == std::string::npos;
        if (inode == 0 && unnamed && std::strcmp(perms, "rw-p") == 0 && end - start >= (2u << 20))
            found.emplace_back(start, end);
    }
    return found;
}

// liblzma allocates its dictionary (up to tens of MB, read at scattered places for every match)
// on the first data read. On huge pages the decoder spends far less on address translation: the
// large mappings that this first read created are advised so. Only a hint; nothing depends on it.
template <typename Read>
int withHugePagesForNewBuffers(Read read) {
    const auto before = largeAnonymousMappings();
    const int r = read();
    for (const auto& m : largeAnonymousMappings())
        if (std::find(before.begin(), before.end(), m) == before.end())
            ::madvise(reinterpret_cast<void*>(m.first), m.second - m.first, MADV_HUGEPAGE);
    return r;
}
#endif

// The decompressing side of the second pass. It starts while the first pass still judges the
// headers: nothing it hands over is written before that judgement, and the writer checks every
// entry against the first pass, so an archive replaced in between is refused.
void readEntries(archive* a, ChunkQueue& queue) {
    auto fail = [&](std::string why) {
        Chunk c(Chunk::Failed);
        c.failure = std::move(why);
        queue.push(std::move(c));
    };
    archive_entry* e = nullptr;
    bool firstData = true;
    for (size_t index = 0;; ++index) {
        std::string failure;
        const int r = nextHeader(a, e, failure);
        if (r == ARCHIVE_EOF) {
            Chunk done(Chunk::Done);
            done.index = index;
            queue.push(std::move(done));
            return;
        }
        if (r != ARCHIVE_OK) return fail(failure);
        const auto type = lib().entry_filetype(e);
        Chunk header(Chunk::Entry);
        header.index = index;
        header.name = entryName(e);
        header.plain = (type == AE_IFREG || type == AE_IFDIR) && lib().entry_hardlink(e) == nullptr;
        header.entry.reset(lib().entry_clone(e));
        if (!header.entry) return fail("out of memory");
        if (!queue.push(std::move(header))) return;
        if (type != AE_IFREG) continue;
        if (lib().entry_size(e) > 0) {
            const void* buff = nullptr;
            size_t len = 0;
            la_int64_t offset = 0;
            for (;;) {
                int d;
#ifdef __linux__
                if (firstData)
                    d = withHugePagesForNewBuffers([&] { return lib().read_data_block(a, &buff, &len, &offset); });
                else
#endif
                    d = lib().read_data_block(a, &buff, &len, &offset);
                firstData = false;
                if (d == ARCHIVE_EOF) break;
                if (d < ARCHIVE_WARN) return fail(errorText(a, "damaged archive"));
                if (len == 0) continue;
                Chunk data(Chunk::Data);
                data.bytes = queue.buffer();
                data.bytes.assign(static_cast<const char*>(buff), static_cast<const char*>(buff) + len);
                data.offset = offset;
                if (!queue.push(std::move(data))) return;
            }
        }
        if (!queue.push(Chunk(Chunk::EndFile))) return;
    }
}

}  // namespace

int SevenZipArchive::Extract() {
    lastFailure_.clear();
    const std::string dest = extrBaseDir;
    const char displaySep =
#ifdef _WIN32
        '\\';
#else
        '/';
#endif

    // The destination without symbolic links, so that only what lies under it is judged.
    std::error_code ec;
    fs::path base = fs::weakly_canonical(toPath(dest), ec);
    if (ec) base = fs::absolute(toPath(dest), ec);
    base = base.lexically_normal();

    // The second pass decompresses on a thread of its own from the start, while this one judges
    // the headers and then writes the files and raises the events: the decoder's CPU work, the
    // judging and the system's work of writing overlap.
    const Utf8Names names;
    const auto namesHere = names.use();
    OpenArchive a = openSevenZip(szFileName, lastFailure_);
    if (!a) return CannotOpen;
    ChunkQueue queue;
    std::thread reader([&] {
        const auto namesThere = names.use();
        try {
            readEntries(a.get(), queue);
        } catch (const std::exception& e) {
            Chunk c(Chunk::Failed);
            c.failure = e.what();
            queue.push(std::move(c));
        }
    });
    struct Joiner {
        ChunkQueue& q;
        std::thread& t;
        ~Joiner() {
            q.cancel();
            t.join();
        }
    } joiner{queue, reader};

    // First pass over the headers only (no data is decompressed): the total to unpack, and the
    // refusal, before anything is written, of any entry that is not a plain file or folder, that
    // would land outside the destination, or that clashes with another entry.
    int64_t total = 0;
    std::vector<PlannedEntry> plan;
    {
        OpenArchive headers = openSevenZip(szFileName, lastFailure_);
        if (!headers) return CannotOpen;
        std::unordered_map<std::string, bool> seen;    // relative name -> is a folder
        std::unordered_map<std::string, bool> judged;  // folder on disk -> is a link
        archive_entry* e = nullptr;
        for (;;) {
            const int r = nextHeader(headers.get(), e, lastFailure_);
            if (r == ARCHIVE_EOF) break;
            if (r != ARCHIVE_OK) return Damaged;
            PlannedEntry entry;
            entry.name = entryName(e);
            if (entry.name.empty()) {
                lastFailure_ = "entry name cannot be read: " + errorText(headers.get(), "no name");
                return Damaged;
            }
            entry.parts = components(entry.name);
            if (!safeEntryName(entry.name, entry.parts) || passesThroughSymlink(base, entry.parts, judged)) {
                lastFailure_ = "unsafe entry: " + entry.name;
                return UnsafeEntry;
            }
            const auto type = lib().entry_filetype(e);
            if ((type != AE_IFREG && type != AE_IFDIR) || lib().entry_hardlink(e) != nullptr) {
                lastFailure_ = "entry that is not a file or folder: " + entry.name;
                return UnsafeEntry;
            }
            entry.folder = type == AE_IFDIR;
            // Every folder on the way must not be a file of the archive, and a name may not be
            // both a file and a folder.
            std::string key;
            for (size_t i = 0; i < entry.parts.size(); ++i) {
                if (i) key += '/';
                key += entry.parts[i];
                const bool folder = i + 1 < entry.parts.size() || entry.folder;
                const auto [it, added] = seen.try_emplace(clashKey(key), folder);
                if (!added && it->second != folder) {
                    lastFailure_ = "entry clashes with a file or folder of the same name: " + entry.name;
                    return Damaged;
                }
            }
            if (!entry.folder && lib().entry_size_is_set(e)) {
                entry.size = lib().entry_size(e);
                if (entry.size < 0 || __builtin_add_overflow(total, entry.size, &total)) {
                    lastFailure_ = "declared size cannot be real: " + entry.name;
                    return Damaged;
                }
            }
            plan.push_back(std::move(entry));
        }
    }

    std::string displayBase = dest;
    if (!displayBase.empty() && displayBase.back() != '/' && displayBase.back() != '\\') displayBase += displaySep;
    EntryWriter writer(base, displayBase);

    if (onPreProgress) onPreProgress(total);

    int64_t posArc = 0, posFile = 0;
    bool reported = false;
    const PlannedEntry* entry = nullptr;
    std::string shown;
    for (;;) {
        Chunk c = queue.pop();
        switch (c.kind) {
            case Chunk::Entry:
                // The checks of the first pass hold only for the same entries.
                if (c.index >= plan.size() || plan[c.index].name != c.name || !c.plain ||
                    plan[c.index].folder != (lib().entry_filetype(c.entry.get()) == AE_IFDIR)) {
                    lastFailure_ = "archive changed during the extraction";
                    return Damaged;
                }
                entry = &plan[c.index];
                shown = displayBase;
                for (size_t i = 0; i < entry->parts.size(); ++i) {
                    if (i) shown += displaySep;
                    shown += entry->parts[i];
                }
                if (entry->folder) {
                    writer.folder(*entry, c.entry.get(), shown);
                    break;
                }
                writer.beginFile(*entry, c.entry.get(), shown);
                if (onExtractFile) onExtractFile(shown, entry->size);
                posFile = 0;
                reported = false;
                break;
            case Chunk::Data:
                writer.data(c.bytes.data(), c.bytes.size(), c.offset);
                posFile = saturatingAdd(posFile, static_cast<int64_t>(c.bytes.size()));
                posArc = saturatingAdd(posArc, static_cast<int64_t>(c.bytes.size()));
                queue.recycle(std::move(c.bytes));
                if (onProgress) onProgress(shown, posArc, posFile);
                reported = true;
                break;
            case Chunk::EndFile:
                writer.endFile();
                if (!reported && onProgress) onProgress(shown, posArc, posFile);
                break;
            case Chunk::Failed:
                lastFailure_ = c.failure;
                return Damaged;
            case Chunk::Done:
                if (c.index != plan.size()) {
                    lastFailure_ = "archive changed during the extraction";
                    return Damaged;
                }
                writer.finish(displayBase);
                return Ok;
        }
    }
}

std::string ArchiveLibraryLoadError(const char* soname) {
    ArchiveLib probe;
    std::string why;
    return loadArchiveLib(soname, probe, why) ? std::string() : why;
}

bool ExtractArchive(SevenZipArchive& archive, const std::string& destFolder, const std::string& archivePath) {
    try {
        archive.extrBaseDir = destFolder;
        archive.szFileName = archivePath;
        return archive.Extract() == SevenZipArchive::Ok;
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("Ocorreram problemas!!!") + "\r" + "Erro: " + "Ao descompactar \"" +
                                 archivePath + "\" na pasta \"" + destFolder + "\": " + e.what());
    }
}

std::string ExtractFailureText(const SevenZipArchive& archive, const std::string& destFolder,
                               const std::string& archivePath) {
    const std::string why = archive.lastFailure().empty() ? std::string("sem detalhe") : archive.lastFailure();
    return "Não foi possível descompactar \"" + archivePath + "\" na pasta \"" + destFolder +
           "\": o arquivo está incompleto, danificado ou não é um arquivo 7z (baixe-o novamente), ou contém um "
           "caminho fora da pasta de destino. Erro da biblioteca de descompactação: " + why;
}

}  // namespace bvd
