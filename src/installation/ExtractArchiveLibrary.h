#pragma once
// Inside the extractor (ExtractArchive*.cpp only): libarchive loaded on demand, the archive opened
// for reading, and the entry names as UTF-8.
#include <archive.h>
#include <archive_entry.h>
#ifndef _WIN32
#include <locale.h>
#endif

#include <memory>
#include <string>

#include "common/Files.h"

namespace bvd::extraction {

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
    X(read_open1) \
    X(read_set_callback_data) \
    X(read_set_read_callback) \
    X(read_set_seek_callback) \
    X(read_set_skip_callback) \
    X(read_support_filter_all) \
    X(read_support_format_7zip) \
    X(set_error) \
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

// The loaded library; raises when it cannot be loaded (the installation then reports why).
const ArchiveLib& lib();

struct ReadCloser {
    void operator()(archive* a) const { lib().read_free(a); }
};
struct WriteCloser {
    void operator()(archive* a) const { lib().write_free(a); }
};
using ReadHandle = std::unique_ptr<archive, ReadCloser>;
using WriteHandle = std::unique_ptr<archive, WriteCloser>;

// libarchive's reason for the last failure of `a`, else `fallback`.
std::string errorText(archive* a, const char* fallback);

// Where one reader is in the archive file: every reader of one handle reads at its own offset.
struct FileCursor {
    const RegularFile* file = nullptr;
    int64_t offset = 0;
    std::unique_ptr<char[]> block;
};

// An archive open for reading; the file outlives the reader that uses it.
struct OpenArchive {
    std::unique_ptr<FileCursor> cursor;
    ReadHandle reader;
    explicit operator bool() const { return reader != nullptr; }
    archive* get() const { return reader.get(); }
};

// Opens the archive with the 7z reader only (every compression filter available), reading through
// `file`, which is never opened again by name: what was checked of it is what is unpacked.
OpenArchive openSevenZip(const RegularFile& file, std::string& failure);

// The next entry: ARCHIVE_OK (warnings included), ARCHIVE_EOF, or ARCHIVE_FATAL with the reason.
int nextHeader(archive* a, archive_entry*& e, std::string& failure);

// The entry's name in UTF-8; empty when libarchive could not convert it (see Utf8Names).
std::string entryName(archive_entry* e);

#ifndef _WIN32
// The 7z reader turns the archive's UTF-16 names into the character set of the calling thread's
// locale, and keeps no name at all for one that set cannot hold: under the C locale of a program
// that never calls setlocale, every accented name. While an extraction reads headers, its threads
// use the process locale with a UTF-8 character type (nothing changes when it already has one).
class Utf8Names {
public:
    Utf8Names();
    ~Utf8Names();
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

}  // namespace bvd::extraction
