// The extraction in two passes over the archive: the first judges every header before anything is
// written (ExtractArchiveNames), the second decompresses on a thread of its own
// (ExtractArchivePipeline) while this one writes (ExtractArchiveWriter) and raises the events.
// libarchive is loaded on demand (ExtractArchiveLibrary).
#include "installation/ExtractArchive.h"

#include <climits>
#include <memory>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#endif

#include "common/Files.h"
#include "installation/ExtractArchiveLibrary.h"
#include "installation/ExtractArchiveNames.h"
#include "installation/ExtractArchivePipeline.h"
#include "installation/ExtractArchiveWriter.h"

namespace fs = std::filesystem;

namespace bvd {

using namespace extraction;

namespace {

int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t r;
    return __builtin_add_overflow(a, b, &r) ? INT64_MAX : r;
}

// First pass over the headers only (no data is decompressed): the total to unpack, and the
// refusal, before anything is written, of any entry that is not a plain file or folder, that
// would land outside the destination, or that clashes with another entry.
int judgeHeaders(const RegularFile& file, const fs::path& base, std::vector<PlannedEntry>& plan,
                 int64_t& total, std::string& failure) {
    OpenArchive headers = openSevenZip(file, failure);
    if (!headers) return SevenZipArchive::CannotOpen;
    std::unordered_map<std::string, bool> seen;    // relative name -> is a folder
    std::unordered_map<std::string, bool> judged;  // folder on disk -> is a link
    archive_entry* e = nullptr;
    for (;;) {
        const int r = nextHeader(headers.get(), e, failure);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) return SevenZipArchive::Damaged;
        PlannedEntry entry;
        entry.name = entryName(e);
        if (entry.name.empty()) {
            failure = "entry name cannot be read: " + errorText(headers.get(), "no name");
            return SevenZipArchive::Damaged;
        }
        entry.parts = components(entry.name);
        const auto type = lib().entry_filetype(e);
        entry.folder = type == AE_IFDIR;
        if (!safeEntryName(entry.name, entry.parts) || passesThroughSymlink(base, entry.parts, entry.folder, judged)) {
            failure = "unsafe entry: " + entry.name;
            return SevenZipArchive::UnsafeEntry;
        }
        if ((type != AE_IFREG && type != AE_IFDIR) || lib().entry_hardlink(e) != nullptr) {
            failure = "entry that is not a file or folder: " + entry.name;
            return SevenZipArchive::UnsafeEntry;
        }
        // Every folder on the way must not be a file of the archive, and a name may not be
        // both a file and a folder.
        std::string key;
        for (size_t i = 0; i < entry.parts.size(); ++i) {
            if (i) key += '/';
            key += entry.parts[i];
            const bool folder = i + 1 < entry.parts.size() || entry.folder;
            const auto [it, added] = seen.try_emplace(clashKey(key), folder);
            if (!added && it->second != folder) {
                failure = "entry clashes with a file or folder of the same name: " + entry.name;
                return SevenZipArchive::Damaged;
            }
        }
        if (!entry.folder && lib().entry_size_is_set(e)) {
            entry.size = lib().entry_size(e);
            if (entry.size < 0 || __builtin_add_overflow(total, entry.size, &total)) {
                failure = "declared size cannot be real: " + entry.name;
                return SevenZipArchive::Damaged;
            }
        }
        plan.push_back(std::move(entry));
    }
    return SevenZipArchive::Ok;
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
    std::unique_ptr<RegularFile> opened;
    if (!source) opened = std::make_unique<RegularFile>(szFileName);
    const RegularFile& file = source ? *source : *opened;
    const Utf8Names names;
    const auto namesHere = names.use();
    OpenArchive a = openSevenZip(file, lastFailure_);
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

    int64_t total = 0;
    std::vector<PlannedEntry> plan;
    if (const int judged = judgeHeaders(file, base, plan, total, lastFailure_); judged != Ok) return judged;

    std::string displayBase = dest;
    if (!displayBase.empty() && displayBase.back() != '/' && displayBase.back() != '\\') displayBase += displaySep;
    // Staged: written below a fresh private folder, which goes again unless all went well.
    struct Staging {
        std::string dir;
        bool keep = false;
        ~Staging() {
            if (!keep && !dir.empty()) RemoveStaged(dir);
        }
    } staging{stagingDir};
    if (!staging.dir.empty()) RemoveStaged(staging.dir);
    EntryWriter writer(staging.dir.empty() ? base : toPath(staging.dir), displayBase);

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
                staging.keep = true;
                return Ok;
        }
    }
}

namespace {

void moveOne(const fs::path& from, const fs::path& to, bool folder) {
#ifdef _WIN32
    // A folder moves only where nothing is (replacing is for files alone).
    if (!MoveFileExW(from.c_str(), to.c_str(), folder ? 0 : MOVEFILE_REPLACE_EXISTING))
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category());
#else
    (void)folder;
    fs::rename(from, to);
#endif
}

// Everything below `from` into `to`, which is a real folder.
void moveInto(const fs::path& from, const fs::path& to) {
    for (const fs::directory_entry& e : fs::directory_iterator(from)) {
        const fs::path target = to / e.path().filename();
        std::error_code ec;
        const fs::file_status there = fs::symlink_status(target, ec);
        const bool folderThere = fs::is_directory(there) && !fs::is_symlink(there);
        if (e.is_directory() && !e.is_symlink() && folderThere) {
            moveInto(e.path(), target);
            // The folder keeps the time the archive gave it, as an unstaged extraction leaves it.
            const auto when = fs::last_write_time(e.path(), ec);
            if (!ec) fs::last_write_time(target, when, ec);
            continue;
        }
        // A link in the way is replaced, never followed; a folder in the way of a file is an error.
        const bool folder = e.is_directory() && !e.is_symlink();
        if (fs::is_symlink(there) || (folder && fs::exists(there))) fs::remove(target);
        moveOne(e.path(), target, folder);
    }
}

}  // namespace

void CommitStaged(const std::string& stagingDir, const std::string& destFolder) {
    const fs::path from = toPath(stagingDir);
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(from, ec))) return;
    try {
        const fs::path to = toPath(destFolder);
        fs::create_directories(to);
        moveInto(from, to);
    } catch (const std::exception& e) {
        // Worded as the extraction's own errors: what is in the way is the same.
        throw std::runtime_error(std::string("Ocorreram problemas!!!") + "\r" + "Erro: " +
                                 "Não foi possível mover os arquivos descompactados de \"" + stagingDir +
                                 "\" para \"" + destFolder + "\": " + e.what());
    }
    RemoveStaged(stagingDir);
}

void RemoveStaged(const std::string& stagingDir) {
    std::error_code ec;
    fs::remove_all(toPath(stagingDir), ec);
}

bool ExtractArchive(SevenZipArchive& archive, const std::string& destFolder, const RegularFile& opened) {
    archive.source = &opened;
    struct Forget {
        SevenZipArchive& a;
        ~Forget() { a.source = nullptr; }
    } forget{archive};
    return ExtractArchive(archive, destFolder, opened.path());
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
