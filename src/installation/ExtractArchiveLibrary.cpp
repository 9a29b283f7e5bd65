#include "installation/ExtractArchiveLibrary.h"

#ifndef _WIN32
#include <dlfcn.h>
#include <langinfo.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "installation/ExtractArchive.h"

namespace bvd {
namespace extraction {

namespace {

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

}  // namespace

const ArchiveLib& lib() {
    static ArchiveLib loadedLib;
    static std::string why;
    static const bool loaded = loadArchiveLib(BVDINST_LIBARCHIVE_SONAME, loadedLib, why);
    if (!loaded)
        throw std::runtime_error("Não foi possível carregar a biblioteca de descompactação (" +
                                 std::string(BVDINST_LIBARCHIVE_SONAME) + "): " + why);
    return loadedLib;
}

std::string errorText(archive* a, const char* fallback) {
    const char* s = lib().error_string(a);
    return s && *s ? std::string(s) : std::string(fallback);
}

namespace {

constexpr size_t kBlock = 1 << 20;

la_ssize_t readBlock(archive* a, void* data, const void** buffer) {
    auto* c = static_cast<FileCursor*>(data);
    try {
        const size_t got = c->file->readAt(c->offset, c->block.get(), kBlock);
        c->offset += static_cast<int64_t>(got);
        *buffer = c->block.get();
        return static_cast<la_ssize_t>(got);
    } catch (const std::exception&) {
        lib().set_error(a, EIO, "read error: %s", c->file->path().c_str());
        return ARCHIVE_FATAL;
    }
}

la_int64_t seekTo(archive*, void* data, la_int64_t offset, int whence) {
    auto* c = static_cast<FileCursor*>(data);
    const int64_t size = c->file->size();
    int64_t to = offset;
    if (whence == SEEK_CUR) to += c->offset;
    else if (whence == SEEK_END) to += size;
    if (to < 0 || size < 0) return ARCHIVE_FATAL;
    c->offset = to;
    return to;
}

la_int64_t skipBy(archive* a, void* data, la_int64_t request) {
    auto* c = static_cast<FileCursor*>(data);
    const int64_t size = c->file->size();
    const int64_t left = size > c->offset ? size - c->offset : 0;
    const int64_t n = request < left ? request : left;
    return seekTo(a, data, n, SEEK_CUR) < 0 ? 0 : n;
}

}  // namespace

OpenArchive openSevenZip(const RegularFile& file, std::string& failure) {
    OpenArchive a;
    if (!file.ok()) {
        failure = file.failure();
        return a;
    }
    a.cursor = std::make_unique<FileCursor>();
    a.cursor->file = &file;
    a.cursor->block = std::make_unique<char[]>(kBlock);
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
    lib().read_set_callback_data(a.get(), a.cursor.get());
    lib().read_set_read_callback(a.get(), readBlock);
    lib().read_set_seek_callback(a.get(), seekTo);
    lib().read_set_skip_callback(a.get(), skipBy);
    if (lib().read_open1(a.get()) != ARCHIVE_OK) {
        failure = errorText(a.get(), "cannot open archive");
        a.reader.reset();
    }
    return a;
}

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
#ifdef _WIN32
    // The narrow name comes in the ANSI code page (an accented name is then no UTF-8 at all); the
    // wide one is the archive's own UTF-16.
    if (const wchar_t* w = lib().entry_pathname_w(e)) return narrowUtf8(w);
#endif
    const char* n = lib().entry_pathname_utf8(e);
    return n ? std::string(n) : std::string();
}

#ifndef _WIN32
Utf8Names::Utf8Names() {
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return;
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
        locale_t base = duplocale(LC_GLOBAL_LOCALE);
        if (!base) return;
        locale_ = newlocale(LC_CTYPE_MASK, name, base);
        if (locale_) return;
        freelocale(base);
    }
}

Utf8Names::~Utf8Names() {
    if (locale_) freelocale(locale_);
}
#endif

}  // namespace extraction

std::string ArchiveLibraryLoadError(const char* soname) {
    extraction::ArchiveLib probe;
    std::string why;
    return extraction::loadArchiveLib(soname, probe, why) ? std::string() : why;
}

}  // namespace bvd
