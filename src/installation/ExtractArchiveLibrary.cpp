#include "installation/ExtractArchiveLibrary.h"

#ifndef _WIN32
#include <dlfcn.h>
#include <langinfo.h>
#endif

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
