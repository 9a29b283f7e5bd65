#pragma once
// Inside the extractor: writes the judged entries below the destination.
#include <archive_entry.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "installation/ExtractArchiveLibrary.h"
#include "installation/ExtractArchiveNames.h"

namespace bvd::extraction {

// On Linux every folder on the way is opened relative to its parent with O_NOFOLLOW, so no link is
// ever followed, whenever it appeared; a file in the way is replaced, never written through. The
// folders of the previous entry stay open (archives list their files folder by folder), so most
// files cost one openat. On Windows: libarchive's disk writer with full paths and its guards
// against ".." and links on the way (the names are judged before as well).
// Failures to write raise std::runtime_error naming the file as `shown`.
class EntryWriter {
public:
    EntryWriter(const std::filesystem::path& base, const std::string& shownBase);
    ~EntryWriter();
    EntryWriter(const EntryWriter&) = delete;
    EntryWriter& operator=(const EntryWriter&) = delete;

    void folder(const PlannedEntry& entry, archive_entry* e, const std::string& shown);
    // `shown` must outlive the file's data() and endFile() calls.
    void beginFile(const PlannedEntry& entry, archive_entry* e, const std::string& shown);
    void data(const void* buff, size_t len, int64_t offset);
    void endFile();
    // Ends the extraction (folder times last, deepest first, once nothing more is written into them).
    void finish(const std::string& shownBase);

private:
    const std::string* shown_ = nullptr;
#ifndef _WIN32
    struct FolderTimes {
        std::vector<std::string> parts;
        std::array<struct timespec, 2> times;
    };
    struct OpenFolder {
        std::string name;
        int fd;
    };
    static bool entryTimes(archive_entry* e, struct timespec* times);
    int openFolder(const std::vector<std::string>& parts, size_t depth, unsigned perm, const std::string& shown);
    void truncateOpen(size_t keep);
    void closeFile();

    int baseFd_ = -1;
    std::vector<OpenFolder> open_;
    int file_ = -1;
    bool hasTimes_ = false;
    struct timespec times_[2] {};
    std::vector<FolderTimes> folderTimes_;
#else
    void header(const PlannedEntry& entry, archive_entry* e, const std::string& shown);
    void finishEntry(const std::string& shown);

    std::filesystem::path base_;
    WriteHandle w_;
#endif
};

}  // namespace bvd::extraction
