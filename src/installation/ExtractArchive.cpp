#include "installation/ExtractArchive.h"

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <memory>
#include <set>
#include <system_error>
#include <vector>

#include "common/Files.h"

namespace fs = std::filesystem;

namespace bvd {

namespace {

struct ReadCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
    void operator()(archive* a) const { archive_write_free(a); }
};
using ReadHandle = std::unique_ptr<archive, ReadCloser>;
using WriteHandle = std::unique_ptr<archive, WriteCloser>;

std::string errorText(archive* a, const char* fallback) {
    const char* s = archive_error_string(a);
    return s && *s ? std::string(s) : std::string(fallback);
}

// Opens the archive with the 7z reader only (every compression filter available).
ReadHandle openSevenZip(const std::string& path, std::string& failure) {
    ReadHandle a(archive_read_new());
    archive_read_support_format_7zip(a.get());
    archive_read_support_filter_all(a.get());
#ifdef _WIN32
    int r = archive_read_open_filename_w(a.get(), toPath(path).wstring().c_str(), 1 << 20);
#else
    int r = archive_read_open_filename(a.get(), path.c_str(), 1 << 20);
#endif
    if (r != ARCHIVE_OK) {
        failure = errorText(a.get(), "cannot open archive");
        return nullptr;
    }
    return a;
}

std::string entryName(archive_entry* e) {
    const char* n = archive_entry_pathname_utf8(e);
    if (!n) n = archive_entry_pathname(e);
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
    // refusal of any entry that would land outside the destination, before anything is written.
    int64_t total = 0;
    {
        ReadHandle a = openSevenZip(szFileName, lastFailure_);
        if (!a) return CannotOpen;
        std::set<std::string> links;
        archive_entry* e = nullptr;
        for (;;) {
            int r = archive_read_next_header(a.get(), &e);
            if (r == ARCHIVE_EOF) break;
            if (r < ARCHIVE_WARN) {
                lastFailure_ = errorText(a.get(), "damaged archive");
                return Damaged;
            }
            std::string name = entryName(e);
            auto parts = components(name);
            if (!safeEntryName(name, parts) || archive_entry_hardlink(e) != nullptr ||
                passesThroughSymlink(base, parts)) {
                lastFailure_ = "unsafe entry: " + name;
                return UnsafeEntry;
            }
            for (size_t i = 1; i < parts.size(); ++i) {
                if (links.count(joinParts(parts, i, '/'))) {
                    lastFailure_ = "entry through a link of the archive: " + name;
                    return UnsafeEntry;
                }
            }
            if (archive_entry_filetype(e) == AE_IFLNK) links.insert(joinParts(parts, parts.size(), '/'));
            if (archive_entry_filetype(e) == AE_IFREG && archive_entry_size_is_set(e))
                total += archive_entry_size(e);
        }
    }

    ReadHandle a = openSevenZip(szFileName, lastFailure_);
    if (!a) return CannotOpen;

    WriteHandle w(archive_write_disk_new());
    // Entry names are checked above for absolute paths (the writer gets full paths, so its own
    // NOABSOLUTEPATHS check cannot be used); ".." and links on the way stay refused by it as well.
    archive_write_disk_set_options(w.get(), ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS);

    if (onPreProgress) onPreProgress(total);

    std::string displayBase = dest;
    if (!displayBase.empty() && displayBase.back() != '/' && displayBase.back() != '\\') displayBase += displaySep;

    int64_t posArc = 0;
    archive_entry* e = nullptr;
    for (;;) {
        int r = archive_read_next_header(a.get(), &e);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) {
            lastFailure_ = errorText(a.get(), "damaged archive");
            return Damaged;
        }
        const std::string name = entryName(e);
        const auto parts = components(name);
        if (!safeEntryName(name, parts)) {  // links on the way: checked above, and by the writer
            lastFailure_ = "unsafe entry: " + name;
            return UnsafeEntry;
        }
        fs::path target = base;
        for (const auto& p : parts) target /= toPath(p);
#ifdef _WIN32
        archive_entry_copy_pathname_w(e, target.wstring().c_str());
#else
        archive_entry_copy_pathname(e, target.c_str());  // file names are bytes here: no locale step
        if (archive_entry_filetype(e) == AE_IFLNK) {
            const char* t = archive_entry_symlink_utf8(e);
            if (t) archive_entry_copy_symlink(e, t);
        }
#endif
        const bool regular = archive_entry_filetype(e) == AE_IFREG;
        const std::string shown = displayBase + joinParts(parts, parts.size(), displaySep);
        const int64_t size = archive_entry_size_is_set(e) ? archive_entry_size(e) : 0;

        r = archive_write_header(w.get(), e);
        if (r < ARCHIVE_WARN)
            throw std::runtime_error("Não foi possível gravar \"" + shown + "\": " + errorText(w.get(), "erro"));
        if (regular && onExtractFile) onExtractFile(shown, size);

        int64_t posFile = 0;
        bool reported = false;
        if (regular && archive_entry_size(e) > 0) {
            const void* buff = nullptr;
            size_t len = 0;
            la_int64_t offset = 0;
            for (;;) {
                r = archive_read_data_block(a.get(), &buff, &len, &offset);
                if (r == ARCHIVE_EOF) break;
                if (r < ARCHIVE_WARN) {
                    lastFailure_ = errorText(a.get(), "damaged archive");
                    return Damaged;
                }
                if (len == 0) continue;
                if (archive_write_data_block(w.get(), buff, len, offset) < ARCHIVE_WARN)
                    throw std::runtime_error("Não foi possível gravar \"" + shown + "\": " +
                                             errorText(w.get(), "erro"));
                posFile += static_cast<int64_t>(len);
                posArc += static_cast<int64_t>(len);
                if (onProgress) onProgress(shown, posArc, posFile);
                reported = true;
            }
        }
        if (archive_write_finish_entry(w.get()) < ARCHIVE_WARN)
            throw std::runtime_error("Não foi possível gravar \"" + shown + "\": " + errorText(w.get(), "erro"));
        if (regular && !reported && onProgress) onProgress(shown, posArc, posFile);
    }
    if (archive_write_close(w.get()) < ARCHIVE_WARN)
        throw std::runtime_error(errorText(w.get(), "erro ao concluir a extração"));
    return Ok;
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
