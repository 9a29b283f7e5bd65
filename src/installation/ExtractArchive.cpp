#include "installation/ExtractArchive.h"

#include <archive.h>
#include <archive_entry.h>
#ifndef _WIN32
#include <dlfcn.h>
#endif

#include <climits>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <unordered_map>
#include <stdexcept>
#include <system_error>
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
    X(entry_copy_pathname_w) \
    X(entry_filetype) \
    X(entry_hardlink) \
    X(entry_pathname) \
    X(entry_pathname_utf8) \
    X(entry_size) \
    X(entry_size_is_set) \
    X(error_string) \
    X(read_data_block) \
    X(read_free) \
    X(read_new) \
    X(read_next_header) \
    X(read_open_filename) \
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

// Opens the archive with the 7z reader only (every compression filter available).
ReadHandle openSevenZip(const std::string& path, std::string& failure) {
    ReadHandle a(lib().read_new());
    lib().read_support_format_7zip(a.get());
    lib().read_support_filter_all(a.get());
#ifdef _WIN32
    int r = lib().read_open_filename_w(a.get(), toPath(path).wstring().c_str(), 1 << 20);
#else
    int r = lib().read_open_filename(a.get(), path.c_str(), 1 << 20);
#endif
    if (r != ARCHIVE_OK) {
        failure = errorText(a.get(), "cannot open archive");
        return nullptr;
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

std::string entryName(archive_entry* e) {
    const char* n = lib().entry_pathname_utf8(e);
    if (!n) n = lib().entry_pathname(e);
    return n ? std::string(n) : std::string();
}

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

std::string joinParts(const std::vector<std::string>& parts, size_t count, char sep) {
    std::string s;
    for (size_t i = 0; i < count; ++i) {
        if (i) s += sep;
        s += parts[i];
    }
    return s;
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
bool passesThroughSymlink(const fs::path& base, const std::vector<std::string>& parts) {
    fs::path p = base;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        p /= toPath(parts[i]);
        std::error_code ec;
        auto st = fs::symlink_status(p, ec);
        if (ec || !fs::exists(st)) return false;  // the rest will be created by us
        if (fs::is_symlink(st)) return true;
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
    std::string name;      // as the archive gives it
    std::string relative;  // components joined with '/'
    bool folder = false;
    int64_t size = 0;
};

int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t r;
    return __builtin_add_overflow(a, b, &r) ? INT64_MAX : r;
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

    // The destination without symbolic links, so that the writer's symlink guard only judges
    // what lies under it.
    std::error_code ec;
    fs::path base = fs::weakly_canonical(toPath(dest), ec);
    if (ec) base = fs::absolute(toPath(dest), ec);
    base = base.lexically_normal();

    // First pass over the headers only (no data is decompressed): the total to unpack, and the
    // refusal, before anything is written, of any entry that is not a plain file or folder, that
    // would land outside the destination, or that clashes with another entry.
    int64_t total = 0;
    std::vector<PlannedEntry> plan;
    {
        ReadHandle a = openSevenZip(szFileName, lastFailure_);
        if (!a) return CannotOpen;
        std::unordered_map<std::string, bool> seen;  // relative name -> is a folder
        archive_entry* e = nullptr;
        for (;;) {
            const int r = nextHeader(a.get(), e, lastFailure_);
            if (r == ARCHIVE_EOF) break;
            if (r != ARCHIVE_OK) return Damaged;
            PlannedEntry entry;
            entry.name = entryName(e);
            const auto parts = components(entry.name);
            if (!safeEntryName(entry.name, parts) || passesThroughSymlink(base, parts)) {
                lastFailure_ = "unsafe entry: " + entry.name;
                return UnsafeEntry;
            }
            const auto type = lib().entry_filetype(e);
            if ((type != AE_IFREG && type != AE_IFDIR) || lib().entry_hardlink(e) != nullptr) {
                lastFailure_ = "entry that is not a file or folder: " + entry.name;
                return UnsafeEntry;
            }
            entry.folder = type == AE_IFDIR;
            entry.relative = joinParts(parts, parts.size(), '/');
            // Every folder on the way must not be a file of the archive, and a name may not be
            // both a file and a folder.
            for (size_t i = 1; i <= parts.size(); ++i) {
                const bool folder = i < parts.size() || entry.folder;
                const auto [it, added] = seen.try_emplace(clashKey(joinParts(parts, i, '/')), folder);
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

    ReadHandle a = openSevenZip(szFileName, lastFailure_);
    if (!a) return CannotOpen;

    WriteHandle w(lib().write_disk_new());
    // Entry names are checked above for absolute paths (the writer gets full paths, so its own
    // NOABSOLUTEPATHS check cannot be used); ".." and links on the way stay refused by it as well.
    lib().write_disk_set_options(w.get(), ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS);

    if (onPreProgress) onPreProgress(total);

    std::string displayBase = dest;
    if (!displayBase.empty() && displayBase.back() != '/' && displayBase.back() != '\\') displayBase += displaySep;

    int64_t posArc = 0;
    size_t index = 0;
    archive_entry* e = nullptr;
    for (;; ++index) {
        int r = nextHeader(a.get(), e, lastFailure_);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) return Damaged;
        // The checks of the first pass hold only for the same entries: an archive replaced in
        // between is refused.
        const auto type = lib().entry_filetype(e);
        if (index >= plan.size() || plan[index].name != entryName(e) ||
            type != (plan[index].folder ? AE_IFDIR : AE_IFREG) || lib().entry_hardlink(e) != nullptr) {
            lastFailure_ = "archive changed during the extraction";
            return Damaged;
        }
        const PlannedEntry& entry = plan[index];
        fs::path target = base / toPath(entry.relative);
#ifdef _WIN32
        lib().entry_copy_pathname_w(e, target.wstring().c_str());
#else
        lib().entry_copy_pathname(e, target.c_str());  // file names are bytes here: no locale step
#endif
        const bool regular = !entry.folder;
        std::string shown = displayBase + entry.relative;
        if (displaySep != '/')
            for (char& c : shown)
                if (c == '/') c = displaySep;

        r = lib().write_header(w.get(), e);
        if (r < ARCHIVE_WARN)
            throw std::runtime_error("Não foi possível gravar \"" + shown + "\": " + errorText(w.get(), "erro"));
        if (regular && onExtractFile) onExtractFile(shown, entry.size);

        int64_t posFile = 0;
        bool reported = false;
        if (regular && lib().entry_size(e) > 0) {
            const void* buff = nullptr;
            size_t len = 0;
            la_int64_t offset = 0;
            for (;;) {
                r = lib().read_data_block(a.get(), &buff, &len, &offset);
                if (r == ARCHIVE_EOF) break;
                if (r < ARCHIVE_WARN) {
                    lastFailure_ = errorText(a.get(), "damaged archive");
                    return Damaged;
                }
                if (len == 0) continue;
                if (lib().write_data_block(w.get(), buff, len, offset) < ARCHIVE_WARN)
                    throw std::runtime_error("Não foi possível gravar \"" + shown + "\": " +
                                             errorText(w.get(), "erro"));
                posFile = saturatingAdd(posFile, static_cast<int64_t>(len));
                posArc = saturatingAdd(posArc, static_cast<int64_t>(len));
                if (onProgress) onProgress(shown, posArc, posFile);
                reported = true;
            }
        }
        if (lib().write_finish_entry(w.get()) < ARCHIVE_WARN)
            throw std::runtime_error("Não foi possível gravar \"" + shown + "\": " + errorText(w.get(), "erro"));
        if (regular && !reported && onProgress) onProgress(shown, posArc, posFile);
    }
    if (index != plan.size()) {
        lastFailure_ = "archive changed during the extraction";
        return Damaged;
    }
    if (lib().write_close(w.get()) < ARCHIVE_WARN)
        throw std::runtime_error(errorText(w.get(), "erro ao concluir a extração"));
    return Ok;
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
        throw std::runtime_error(std::string("Ocorreram problemas!!!") + "\r" + "Erro: " + e.what());
    }
}

}  // namespace bvd
