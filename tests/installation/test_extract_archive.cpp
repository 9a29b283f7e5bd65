// Archive extraction against real 7z archives made at test time (7zz, or libarchive's own 7z
// writer for entries 7zz refuses to store).
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "common/Files.h"
#include "installation/ExtractArchive.h"
#include "installation/ProgressScale.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;
using namespace bvd;
using bvdtest::TempFolder;

namespace {

void writeFile(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string readFile(const fs::path& p) { return readFileBytes(p.string()); }

// 7zz run inside `folder`, storing the given relative names.
void sevenZip(const fs::path& archivePath, const fs::path& folder, const std::string& names,
              const std::string& options = "") {
    std::string cmd = "cd '" + folder.string() + "' && 7zz a -t7z -bso0 -bsp0 " + options + " '" +
                      archivePath.string() + "' " + names;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// A 7z archive written by libarchive, for entries (paths, links) that 7zz will not store.
struct CraftedEntry {
    std::string name;
    std::string data;
    std::string symlinkTo;
    unsigned type = 0;  // AE_IF* for other kinds of entries
};
void craft7z(const fs::path& archivePath, const std::vector<CraftedEntry>& entries) {
    archive* a = archive_write_new();
    archive_write_set_format_7zip(a);
    ASSERT_EQ(archive_write_open_filename(a, archivePath.c_str()), ARCHIVE_OK);
    for (const auto& c : entries) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, c.name.c_str());
        if (!c.symlinkTo.empty()) {
            archive_entry_set_filetype(e, AE_IFLNK);
            archive_entry_set_symlink(e, c.symlinkTo.c_str());
            archive_entry_set_perm(e, 0777);
        } else if (c.type != 0) {
            archive_entry_set_filetype(e, c.type);
            archive_entry_set_perm(e, 0644);
            if (c.type == AE_IFCHR || c.type == AE_IFBLK) archive_entry_set_rdev(e, ::makedev(1, 3));
        } else {
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_perm(e, 0644);
            archive_entry_set_size(e, static_cast<la_int64_t>(c.data.size()));
        }
        ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK) << c.name;
        if (!c.data.empty()) archive_write_data(a, c.data.data(), c.data.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
}

// A 7z archive written byte by byte (stored data, plain header), for declared sizes that no
// writer would produce. `sizes` are the declared unpacked sizes of the entries f0, f1, ...;
// `data` is the stored stream.
uint32_t crc32(const std::string& bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}
std::string number7z(uint64_t v) {  // the format's variable-length number, always in 9 bytes
    std::string out(1, '\xFF');
    for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}
std::string handMade7z(const std::vector<uint64_t>& sizes, const std::string& data) {
    uint64_t folderSize = 0;
    for (uint64_t s : sizes) folderSize += s;  // wraps on purpose when the sizes do
    std::string h;
    h += '\x01';                                                          // header
    h += '\x04';                                                          // main streams
    h += '\x06' + number7z(0) + number7z(1) + '\x09' + number7z(data.size()) + '\x00';  // pack info
    h += '\x07';                                                          // unpack info
    h += '\x0B' + number7z(1) + '\x00' + number7z(1) + '\x01' + '\x00';  // one folder, one copy coder
    h += '\x0C' + number7z(folderSize) + '\x00';
    h += '\x08' + std::string("\x0D") + number7z(sizes.size()) + '\x09';  // substreams
    for (size_t i = 0; i + 1 < sizes.size(); ++i) h += number7z(sizes[i]);
    h += '\x00';
    h += '\x00';                                                          // end of main streams
    std::string names;
    for (size_t i = 0; i < sizes.size(); ++i) {
        for (char c : "f" + std::to_string(i)) names += std::string(1, c) + '\0';
        names += std::string(2, '\0');
    }
    h += '\x05' + number7z(sizes.size()) + '\x11' + number7z(names.size() + 1) + '\x00' + names + '\x00';
    h += '\x00';                                                          // end of header
    std::string start;
    auto le = [&](uint64_t v, int n) {
        for (int i = 0; i < n; ++i) start += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    le(data.size(), 8);
    le(h.size(), 8);
    le(crc32(h), 4);
    std::string out("7z\xBC\xAF\x27\x1C\x00\x04", 8);
    const uint32_t startCrc = crc32(start);
    for (int i = 0; i < 4; ++i) out += static_cast<char>((startCrc >> (8 * i)) & 0xFF);
    return out + start + data + h;
}

struct Recorder {
    std::vector<std::pair<std::string, int64_t>> files;
    std::vector<int64_t> pre;
    struct Progress {
        std::string file;
        int64_t arc, pos;
    };
    std::vector<Progress> progress;
    void bind(SevenZipArchive& z) {
        z.onExtractFile = [this](const std::string& f, int64_t s) { files.emplace_back(f, s); };
        z.onPreProgress = [this](int64_t m) { pre.push_back(m); };
        z.onProgress = [this](const std::string& f, int64_t a, int64_t p) { progress.push_back({f, a, p}); };
    }
};

fs::path emptyFolder(const fs::path& p) {
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

// `entries` packed anew at `arch`, and an empty destination folder `dest` for them.
fs::path craftCase(const fs::path& arch, const std::vector<CraftedEntry>& entries, const fs::path& dest) {
    fs::remove(arch);
    craft7z(arch, entries);
    return emptyFolder(dest);
}

size_t countFiles(const fs::path& p) {
    size_t n = 0;
    for (auto it = fs::recursive_directory_iterator(p); it != fs::recursive_directory_iterator(); ++it) ++n;
    return n;
}

}  // namespace

TEST(ExtractArchive, UnpacksEveryEntryWithPathsOverwritesAndReportsProgress) {
    TempFolder src, dst;
    std::string big(300000, '\0');
    std::mt19937 rng(7);
    for (auto& c : big) c = static_cast<char>(rng());
    const std::string conf = "# conf\nRemoteServicePort = 3050\n", script = "#!/bin/sh\nexit 0\n";
    writeFile(src.path() / "firebird.conf", conf);
    writeFile(src.path() / "intl" / "fbintl.conf", "intl\n");
    writeFile(src.path() / "lib" / "data.bin", big);
    writeFile(src.path() / "empty.txt", "");
    writeFile(src.path() / "install_service.sh", script);
    fs::permissions(src.path() / "install_service.sh", fs::perms::owner_exec, fs::perm_options::add);
    fs::create_directories(src.path() / "lock");
    const fs::path arch = src.path() / "Firebird_50_Win64.zip";  // a 7z archive whatever its name says
    sevenZip(arch, src.path(), "firebird.conf intl lib empty.txt install_service.sh lock");

    writeFile(dst.path() / "firebird.conf", "old content that must go\n");
    writeFile(dst.path() / "keep.txt", "stays");

    SevenZipArchive z;
    Recorder rec;
    rec.bind(z);
    const std::string dest = dst.folder() + "/";
    ASSERT_TRUE(ExtractArchive(z, dest, arch.string())) << z.lastFailure();

    EXPECT_EQ(readFile(dst.path() / "firebird.conf"), "# conf\nRemoteServicePort = 3050\n");
    EXPECT_EQ(readFile(dst.path() / "intl" / "fbintl.conf"), "intl\n");
    EXPECT_EQ(readFile(dst.path() / "lib" / "data.bin"), big);
    EXPECT_EQ(readFile(dst.path() / "keep.txt"), "stays");
    EXPECT_TRUE(fs::exists(dst.path() / "empty.txt"));
    EXPECT_EQ(fs::file_size(dst.path() / "empty.txt"), 0u);
    EXPECT_TRUE(fs::is_directory(dst.path() / "lock"));
    EXPECT_NE(fs::status(dst.path() / "install_service.sh").permissions() & fs::perms::owner_exec, fs::perms::none);

    const int64_t total = static_cast<int64_t>(conf.size() + 5 + big.size() + script.size());
    ASSERT_EQ(rec.pre, std::vector<int64_t>{total});
    std::map<std::string, int64_t> sizes(rec.files.begin(), rec.files.end());
    EXPECT_EQ(rec.files.size(), 5u);  // regular files only, each once
    EXPECT_EQ(sizes[dest + "firebird.conf"], static_cast<int64_t>(conf.size()));
    EXPECT_EQ(sizes[dest + "intl/fbintl.conf"], 5);
    EXPECT_EQ(sizes[dest + "lib/data.bin"], 300000);
    EXPECT_EQ(sizes[dest + "empty.txt"], 0);

    // Positions only grow; every file ends at its size; the archive ends at the total.
    ASSERT_FALSE(rec.progress.empty());
    int64_t lastArc = 0;
    std::map<std::string, int64_t> lastPos;
    for (const auto& p : rec.progress) {
        EXPECT_GE(p.arc, lastArc);
        EXPECT_GE(p.pos, lastPos[p.file]);
        lastArc = p.arc;
        lastPos[p.file] = p.pos;
    }
    EXPECT_EQ(lastArc, total);
    for (const auto& [file, size] : sizes) EXPECT_EQ(lastPos.at(file), size) << file;
}

// 7z names are UTF-16; libarchive turns them into the thread's locale characters. A program that
// never calls setlocale runs in "C", where an accented name has no such form.
TEST(ExtractArchive, AccentedNamesDoNotDependOnTheProcessLocale) {
    TempFolder src, work;
    writeFile(src.path() / "a\xC3\xA7\xC3\xA3o.txt", "a");
    writeFile(src.path() / "configura\xC3\xA7\xC3\xA3o" / "\xC3\xADndice.conf", "b");
    const fs::path arch = work.path() / "acentos.7z";
    const std::string cmd = "cd '" + src.folder() + "' && LC_ALL=C.UTF-8 7zz a -t7z -bso0 -bsp0 '" + arch.string() + "' .";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

    const std::string before = std::setlocale(LC_ALL, nullptr);
    for (const char* locale : {"C", "C.UTF-8"}) {
        ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << locale;
        TempFolder dst;
        SevenZipArchive z;
        Recorder rec;
        rec.bind(z);
        const bool ok = ExtractArchive(z, dst.folder() + "/", arch.string());
        std::setlocale(LC_ALL, before.c_str());
        ASSERT_TRUE(ok) << locale << ": " << z.lastFailure();
        EXPECT_EQ(readFile(dst.path() / "a\xC3\xA7\xC3\xA3o.txt"), "a") << locale;
        EXPECT_EQ(readFile(dst.path() / "configura\xC3\xA7\xC3\xA3o" / "\xC3\xADndice.conf"), "b") << locale;
        std::map<std::string, int64_t> sizes(rec.files.begin(), rec.files.end());
        EXPECT_EQ(sizes.count(dst.folder() + "/configura\xC3\xA7\xC3\xA3o/\xC3\xADndice.conf"), 1u) << locale;
    }
}

TEST(ExtractArchive, MissingNonSevenZipAndDamagedArchivesGiveFalse) {
    TempFolder src, dst;
    std::string payload(200000, 'x');
    std::mt19937 rng(3);
    for (auto& c : payload) c = static_cast<char>('a' + rng() % 26);
    writeFile(src.path() / "a.txt", payload);
    sevenZip(src.path() / "good.7z", src.path(), "a.txt");
    const std::string good = readFile(src.path() / "good.7z");

    // Data damaged in the middle of the packed stream (headers intact): CRC failure while unpacking.
    std::string damaged = good;
    for (size_t i = 100; i < 400; ++i) damaged[i] = static_cast<char>(damaged[i] ^ 0x5a);
    writeFile(src.path() / "damaged.7z", damaged);
    writeFile(src.path() / "truncated.7z", good.substr(0, good.size() / 2));
    writeFile(src.path() / "text.zip", "this is not an archive\n");
    ASSERT_EQ(std::system(("cd '" + src.folder() + "' && 7zz a -tzip -bso0 -bsp0 real.zip a.txt").c_str()), 0);

    for (const char* name : {"missing.7z", "damaged.7z", "truncated.7z", "text.zip", "real.zip"}) {
        SevenZipArchive z;
        const std::string archive = (src.path() / name).string();
        EXPECT_FALSE(ExtractArchive(z, dst.folder() + "/", archive)) << name;
        // For the log: which archive, where, what it likely means, then the library's own words.
        const std::string text = ExtractFailureText(z, dst.folder() + "/", archive);
        EXPECT_EQ(text.rfind("Não foi possível descompactar \"" + archive + "\" na pasta \"" + dst.folder() +
                                 "/\": o arquivo está incompleto, danificado ou não é um arquivo 7z",
                             0),
                  0u)
            << text;
        const std::string lead = "Erro da biblioteca de descompactação: ";
        ASSERT_NE(text.find(lead), std::string::npos) << text;
        EXPECT_EQ(text.substr(text.find(lead) + lead.size()), z.lastFailure()) << text;
        EXPECT_FALSE(z.lastFailure().empty()) << name;
    }
}

#ifndef _WIN32
TEST(ExtractArchive, LibraryIsOpenedByNameWithEveryFunctionItUses) {
    EXPECT_EQ(ArchiveLibraryLoadError(BVDINST_LIBARCHIVE_SONAME), "");
    // A library that is not there gives the loader's reason, naming it; one that lacks the
    // functions (here the C library) is refused as well.
    EXPECT_NE(ArchiveLibraryLoadError("libbvdinst-no-such-archive.so.0").find("libbvdinst-no-such-archive.so.0"),
              std::string::npos);
    EXPECT_NE(ArchiveLibraryLoadError("libc.so.6").find("ausente"), std::string::npos);
}
#endif

TEST(ExtractArchive, EntriesLeavingTheDestinationRefuseTheWholeArchive) {
    TempFolder work;
    const fs::path outside = work.path() / "outside";
    fs::create_directories(outside);
    const std::vector<std::vector<CraftedEntry>> cases = {
        {{"ok.txt", "fine", ""}, {"../evil.txt", "bad", ""}},
        {{"ok.txt", "fine", ""}, {"sub/../../evil.txt", "bad", ""}},
        {{"ok.txt", "fine", ""}, {(outside / "evil.txt").string(), "bad", ""}},
        {{"ok.txt", "fine", ""}, {"link", "", outside.string()}, {"link/evil.txt", "bad", ""}},
    };
    int i = 0;
    for (const auto& entries : cases) {
        const fs::path arch = work.path() / ("crafted" + std::to_string(i++) + ".7z");
        craft7z(arch, entries);
        const fs::path dst = emptyFolder(work.path() / "dest");
        SevenZipArchive z;
        Recorder rec;
        rec.bind(z);
        EXPECT_FALSE(ExtractArchive(z, dst.string() + "/", arch.string())) << entries.back().name;
        EXPECT_EQ(z.lastFailure().rfind("unsafe entry", 0) == 0 || z.lastFailure().find("link") != std::string::npos,
                  true)
            << z.lastFailure();
        EXPECT_EQ(countFiles(dst), 0u) << "nothing written for " << entries.back().name;
        EXPECT_FALSE(fs::exists(work.path() / "evil.txt"));
        EXPECT_FALSE(fs::exists(outside / "evil.txt"));
        EXPECT_TRUE(rec.files.empty());
    }
}

// A link of the destination where the archive has a folder, on the way to a file or as a folder
// entry of its own: false with the reason, before anything is written.
TEST(ExtractArchive, ExistingLinkInTheDestinationIsNotFollowed) {
    TempFolder work;
    const fs::path outside = work.path() / "outside";
    fs::create_directories(outside);
    const std::vector<std::vector<CraftedEntry>> cases = {
        {{"firebird.conf", "x", ""}, {"intl/fbintl.conf", "x", ""}},
        {{"firebird.conf", "x", ""}, {"intl", "", "", AE_IFDIR}},
        {{"firebird.conf", "x", ""}, {"intl", "", "", AE_IFDIR}, {"intl/fbintl.conf", "x", ""}},
    };
    for (const auto& entries : cases) {
        const fs::path dst = craftCase(work.path() / "a.7z", entries, work.path() / "dest");
        fs::create_directory_symlink(outside, dst / "intl");
        SevenZipArchive z;
        bool result = true;
        EXPECT_NO_THROW(result = ExtractArchive(z, dst.string() + "/", (work.path() / "a.7z").string())) << entries.back().name;
        EXPECT_FALSE(result) << entries.back().name;
        EXPECT_EQ(z.lastFailure().rfind("unsafe entry: intl", 0), 0u) << z.lastFailure();
        EXPECT_TRUE(fs::is_empty(outside)) << entries.back().name;
        EXPECT_FALSE(fs::exists(dst / "firebird.conf")) << "refused before anything is written";
    }
}

TEST(ExtractArchive, ErrorsDuringExtractionAreRaisedWithTheStandardText) {
    TempFolder work;
    writeFile(work.path() / "a.txt", "abc");
    sevenZip(work.path() / "a.7z", work.path(), "a.txt");
    SevenZipArchive z;
    z.onExtractFile = [](const std::string&, int64_t) { throw std::runtime_error("disco cheio"); };
    try {
        ExtractArchive(z, (work.path() / "d").string() + "/", (work.path() / "a.7z").string());
        FAIL() << "no error raised";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Ocorreram problemas!!!\rErro: Ao descompactar \"" +
                                             (work.path() / "a.7z").string() + "\" na pasta \"" +
                                             (work.path() / "d").string() + "/\": disco cheio");
    }

    // A destination that cannot be written is an error, not a silent failure, and says which file,
    // what that likely means, then the system's words. A folder without write permission stops
    // only a user who is not root; a regular file standing where a folder should be stops anyone.
    writeFile(work.path() / "arquivo", "x");
    std::vector<fs::path> unwritable = {work.path() / "arquivo" / "dest"};
    if (::geteuid() != 0) {
        fs::create_directories(work.path() / "ro");
        fs::permissions(work.path() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
        unwritable.push_back(work.path() / "ro");
    }
    for (const fs::path& dest : unwritable) {
        SevenZipArchive z2;
        try {
            ExtractArchive(z2, dest.string() + "/", (work.path() / "a.7z").string());
            ADD_FAILURE() << "no error raised for " << dest;
        } catch (const std::runtime_error& e) {
            const std::string text = e.what();
            EXPECT_EQ(text.rfind("Ocorreram problemas!!!\rErro: Ao descompactar \"" + (work.path() / "a.7z").string() +
                                     "\" na pasta \"" + dest.string() + "/\": Não foi possível gravar \"",
                                 0),
                      0u)
                << text;
            EXPECT_NE(text.find("A pasta de destino não permite gravação a este usuário"), std::string::npos) << text;
            const size_t system = text.find("Erro do sistema: ");
            ASSERT_NE(system, std::string::npos) << text;
            EXPECT_GT(text.size(), system + 20) << text;
        }
    }
    if (fs::exists(work.path() / "ro")) fs::permissions(work.path() / "ro", fs::perms::owner_all);

    // A name part longer than the file system takes is the archive's fault: the message says so
    // instead of blaming the destination.
    const std::string longPart(256, 'a');
    for (const std::string& name : {longPart, "intl/" + longPart + "/fbintl.conf"}) {
        const fs::path arch = work.path() / "longo.7z";
        const fs::path dest = craftCase(arch, {{"ok.txt", "x", ""}, {name, "y", ""}}, work.path() / "longo");
        SevenZipArchive z3;
        try {
            ExtractArchive(z3, dest.string() + "/", arch.string());
            ADD_FAILURE() << "no error raised for " << name;
        } catch (const std::runtime_error& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find("\": o nome de um arquivo ou pasta do arquivo compactado é longo demais para o sistema de "
                                "arquivos (mais de 255 bytes numa parte do caminho). Erro do sistema: "),
                      std::string::npos)
                << text;
            EXPECT_EQ(text.find("não permite gravação"), std::string::npos) << text;
        }
    }
}

// More than 2,147,483,647 bytes unpacked: a file of zeros keeps the archive small.
TEST(ExtractArchive, ArchiveAboveThe32BitRangeScalesTheTotalBar) {
    TempFolder work;
    const int64_t bigSize = 2147483647LL + 4096 * 3;
    {
        fs::create_directories(work.path() / "src");
        std::ofstream(work.path() / "src" / "big.bin");
        fs::resize_file(work.path() / "src" / "big.bin", static_cast<uintmax_t>(bigSize));
        writeFile(work.path() / "src" / "small.txt", "small");
    }
    sevenZip(work.path() / "big.7z", work.path() / "src", "big.bin small.txt", "-mx1");
    SevenZipArchive z;
    int64_t total = -1;
    int32_t max = -1, fileMax = -1;
    int64_t fileTotal = -1;
    int32_t lastPos = 0, lastFilePos = 0;
    bool monotonic = true;
    z.onPreProgress = [&](int64_t m) {
        total = m;
        max = ProgressMaximum(m);
    };
    z.onExtractFile = [&](const std::string&, int64_t s) {
        fileTotal = s;
        fileMax = ProgressMaximum(s);
        lastFilePos = 0;
    };
    z.onProgress = [&](const std::string&, int64_t arc, int64_t pos) {
        int32_t p = ProgressPosition(max, total, arc);
        int32_t fp = ProgressPosition(fileMax, fileTotal, pos);
        if (p < lastPos || fp < lastFilePos || p > max || fp > fileMax) monotonic = false;
        lastPos = p;
        lastFilePos = fp;
    };
    ASSERT_TRUE(ExtractArchive(z, (work.path() / "out").string() + "/", (work.path() / "big.7z").string()))
        << z.lastFailure();
    EXPECT_EQ(total, bigSize + 5);
    EXPECT_EQ(max, 2147483647);
    EXPECT_TRUE(monotonic);
    EXPECT_EQ(lastPos, 2147483647);  // full at the end
    EXPECT_EQ(fs::file_size(work.path() / "out" / "big.bin"), static_cast<uintmax_t>(bigSize));
    EXPECT_EQ(readFile(work.path() / "out" / "small.txt"), "small");
}

// Links, FIFOs and devices are refused for the whole archive, before anything is
// written (a FIFO named firebird.conf would stall every later step that reads it).
TEST(ExtractArchive, OnlyRegularFilesAndFoldersAreExtracted) {
    TempFolder work;
    const fs::path outside = work.path() / "outside.conf";
    writeFile(outside, "keep");
    const std::vector<std::pair<const char*, CraftedEntry>> cases = {
        {"symlink", {"firebird.conf", "", outside.string()}},
        {"relative symlink", {"firebird.conf", "", "../outside.conf"}},
        {"FIFO", {"firebird.conf", "", "", AE_IFIFO}},
        {"character device", {"firebird.conf", "", "", AE_IFCHR}},
        {"block device", {"firebird.conf", "", "", AE_IFBLK}},
        {"socket", {"firebird.conf", "", "", AE_IFSOCK}},
    };
    for (const auto& [what, hostile] : cases) {
        const fs::path arch = work.path() / "hostile.7z";
        const fs::path dst = craftCase(arch, {{"ok.txt", "fine", ""}, hostile, {"z.txt", "after", ""}}, work.path() / "dest");
        SevenZipArchive z;
        Recorder rec;
        rec.bind(z);
        EXPECT_FALSE(ExtractArchive(z, dst.string() + "/", arch.string())) << what;
        EXPECT_NE(z.lastFailure().find("firebird.conf"), std::string::npos) << what << ": " << z.lastFailure();
        EXPECT_EQ(countFiles(dst), 0u) << what << ": nothing written";
        EXPECT_TRUE(rec.files.empty() && rec.pre.empty()) << what;
        EXPECT_EQ(readFile(outside), "keep") << what;
    }
}

// Decompression starts while the headers are still being judged. A refusal then, with the decoder
// far ahead (more decompressed than the hand-over holds), still writes nothing and returns.
TEST(ExtractArchive, RefusalWhileTheDecoderIsAheadWritesNothing) {
    TempFolder work;
    const std::string big(24u << 20, 'x');
    const std::vector<std::vector<CraftedEntry>> cases = {
        {{"big.bin", big, ""}, {"../evil.txt", "bad", ""}},
        {{"big.bin", big, ""}, {"firebird.conf", "", "/etc/passwd"}},
        {{"big.bin", big, ""}, {"big.bin/x", "clash", ""}},
    };
    for (const auto& entries : cases) {
        const fs::path arch = work.path() / "ahead.7z";
        const fs::path dst = craftCase(arch, entries, work.path() / "dest");
        SevenZipArchive z;
        Recorder rec;
        rec.bind(z);
        EXPECT_FALSE(ExtractArchive(z, dst.string() + "/", arch.string())) << entries.back().name;
        EXPECT_FALSE(z.lastFailure().empty()) << entries.back().name;
        EXPECT_EQ(countFiles(dst), 0u) << entries.back().name << ": nothing written";
        EXPECT_TRUE(rec.files.empty() && rec.pre.empty()) << entries.back().name;
        EXPECT_FALSE(fs::exists(work.path() / "evil.txt"));
    }
}

// A name that is a file in one entry and a folder in another ends the extraction as false with
// the reason, before anything is written (never as an error of the destination).
TEST(ExtractArchive, EntriesClashingOverFileAndFolderEndAsFalse) {
    TempFolder work;
    const std::vector<std::vector<CraftedEntry>> cases = {
        {{"a", "file", ""}, {"a/b", "under a file", ""}},
        {{"a/b", "first", ""}, {"a", "file over a folder", ""}},
        {{"x/a/b/c", "deep", ""}, {"x/a", "file over a folder", ""}},
        {{"a", "", "", AE_IFDIR}, {"a", "file named as a folder", ""}},
    };
    for (const auto& entries : cases) {
        const fs::path arch = work.path() / "clash.7z";
        const fs::path dst = craftCase(arch, entries, work.path() / "dest");
        SevenZipArchive z;
        bool result = true;
        EXPECT_NO_THROW(result = ExtractArchive(z, dst.string() + "/", arch.string())) << entries.back().name;
        EXPECT_FALSE(result) << entries.back().name;
        EXPECT_NE(z.lastFailure().find("clashes"), std::string::npos) << z.lastFailure();
        EXPECT_EQ(countFiles(dst), 0u) << entries.back().name;
    }
}

// Declared sizes are summed with an overflow check: a negative size or a sum beyond 64 bits is a
// damaged archive, refused before the progress total is given out.
TEST(ExtractArchive, DeclaredSizesThatCannotBeRealAreADamagedArchive) {
    TempFolder work;
    const uint64_t big = uint64_t(1) << 62;
    struct Case { const char* what; std::vector<uint64_t> sizes; std::string data; bool ok; };
    const std::vector<Case> cases = {
        {"sane sizes (control)", {3, 4}, "abcdefg", true},
        {"two entries of 2^62", {big, big}, "", false},
        {"2^63-1 and one more", {uint64_t(INT64_MAX), 1}, "", false},
        {"negative as 64 bits", {uint64_t(-5), 5}, "", false},
    };
    for (const auto& c : cases) {
        const fs::path arch = work.path() / "sizes.7z";
        writeFile(arch, handMade7z(c.sizes, c.data));
        const fs::path dst = work.path() / "dest";
        fs::remove_all(dst);
        SevenZipArchive z;
        Recorder rec;
        rec.bind(z);
        bool result = !c.ok;
        EXPECT_NO_THROW(result = ExtractArchive(z, dst.string() + "/", arch.string())) << c.what;
        EXPECT_EQ(result, c.ok) << c.what << ": " << z.lastFailure();
        for (int64_t m : rec.pre) EXPECT_GE(m, 0) << c.what;
        if (c.ok) {
            EXPECT_EQ(rec.pre, std::vector<int64_t>{7});
            EXPECT_EQ(readFile(dst / "f0"), "abc");
            EXPECT_EQ(readFile(dst / "f1"), "defg");
        } else {
            EXPECT_TRUE(rec.pre.empty()) << c.what;
        }
    }
}

// A file of the old installation is replaced, not written through: a hard link to a file outside
// keeps that file as it was. Times and the execute bit come from the archive.
TEST(ExtractArchive, OverwriteReplacesFilesAndKeepsTimesFromTheArchive) {
    TempFolder work;
    writeFile(work.path() / "src" / "bin" / "firebird.conf", "new\n");
    const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    fs::last_write_time(work.path() / "src" / "bin" / "firebird.conf", stamp);
    sevenZip(work.path() / "a.7z", work.path() / "src", "bin");

    const fs::path dst = work.path() / "dest", outside = work.path() / "outside.conf";
    writeFile(outside, "outside\n");
    fs::create_directories(dst / "bin");
    fs::create_hard_link(outside, dst / "bin" / "firebird.conf");
    SevenZipArchive z;
    ASSERT_TRUE(ExtractArchive(z, dst.string() + "/", (work.path() / "a.7z").string())) << z.lastFailure();
    EXPECT_EQ(readFile(dst / "bin" / "firebird.conf"), "new\n");
    EXPECT_EQ(readFile(outside), "outside\n");
    const auto kept = fs::last_write_time(dst / "bin" / "firebird.conf");
    EXPECT_LT(std::chrono::abs(kept - stamp), std::chrono::seconds(2));
}

// Staged, the extraction writes below its private folder only (the events name the destination);
// CommitStaged then moves it into place: files replaced (a hard link's other name keeps its
// bytes), folders merged, a link that appeared in the way replaced rather than followed, times kept.
// A staged extraction that fails leaves neither its folder nor a change.
TEST(ExtractArchive, StagedEntriesReachTheDestinationOnlyWhenCommitted) {
    TempFolder work;
    writeFile(work.path() / "src" / "bin" / "firebird.conf", "new\n");
    writeFile(work.path() / "src" / "bin" / "fbclient", "client\n");
    writeFile(work.path() / "src" / "doc" / "leia-me.txt", "doc\n");
    const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    fs::last_write_time(work.path() / "src" / "bin" / "firebird.conf", stamp);
    sevenZip(work.path() / "a.7z", work.path() / "src", "bin doc");

    const fs::path dst = work.path() / "dest", outside = work.path() / "outside.conf";
    const fs::path outsideFolder = work.path() / "outside";
    const fs::path staging = dst / ".staging";
    writeFile(outside, "outside\n");
    fs::create_directories(dst / "bin");
    fs::create_directories(outsideFolder);
    fs::create_hard_link(outside, dst / "bin" / "firebird.conf");
    writeFile(dst / "bin" / "guardado.txt", "kept\n");

    SevenZipArchive z;
    Recorder rec;
    rec.bind(z);
    z.stagingDir = staging.string();
    ASSERT_TRUE(ExtractArchive(z, dst.string() + "/", (work.path() / "a.7z").string())) << z.lastFailure();
    ASSERT_EQ(rec.files.size(), 3u);
    for (const auto& [name, size] : rec.files)
        EXPECT_EQ(name.rfind(dst.string() + "/", 0), 0u) << name << " is not named below the destination";
    EXPECT_EQ(readFile(staging / "bin" / "fbclient"), "client\n");
    EXPECT_EQ(readFile(dst / "bin" / "firebird.conf"), "outside\n");
    EXPECT_FALSE(fs::exists(dst / "bin" / "fbclient"));
    EXPECT_FALSE(fs::exists(dst / "doc"));

    fs::create_directory_symlink(outsideFolder, dst / "doc");
    CommitStaged(staging.string(), dst.string() + "/");
    EXPECT_FALSE(fs::exists(fs::symlink_status(staging)));
    EXPECT_EQ(readFile(dst / "bin" / "firebird.conf"), "new\n");
    EXPECT_EQ(readFile(dst / "bin" / "fbclient"), "client\n");
    EXPECT_EQ(readFile(dst / "bin" / "guardado.txt"), "kept\n");
    EXPECT_EQ(readFile(outside), "outside\n");
    EXPECT_FALSE(fs::is_symlink(dst / "doc"));
    EXPECT_EQ(readFile(dst / "doc" / "leia-me.txt"), "doc\n");
    EXPECT_TRUE(fs::is_empty(outsideFolder));
    EXPECT_LT(std::chrono::abs(fs::last_write_time(dst / "bin" / "firebird.conf") - stamp), std::chrono::seconds(2));

    // A folder in the way of a file cannot be replaced: raised, naming both folders.
    z.stagingDir = staging.string();
    ASSERT_TRUE(ExtractArchive(z, dst.string() + "/", (work.path() / "a.7z").string())) << z.lastFailure();
    fs::remove(dst / "bin" / "fbclient");
    writeFile(dst / "bin" / "fbclient" / "x", "in the way\n");
    try {
        CommitStaged(staging.string(), dst.string() + "/");
        ADD_FAILURE() << "a folder in the way of a file was replaced";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Ocorreram problemas!!!\rErro: Não foi possível mover os arquivos "
                                              "descompactados de \"" + staging.string() + "\" para \"" +
                                                  dst.string() + "/\": ",
                                              0),
                  0u)
            << e.what();
    }
    RemoveStaged(staging.string());
    EXPECT_FALSE(fs::exists(fs::symlink_status(staging)));

    // Data damaged past its first file: the extraction fails once the staging folder holds files;
    // it goes with them.
    std::string payload(200000, 'x');
    std::mt19937 rng(5);
    for (auto& c : payload) c = static_cast<char>('a' + rng() % 26);
    writeFile(work.path() / "big" / "a.txt", "first\n");
    writeFile(work.path() / "big" / "b.txt", payload);
    sevenZip(work.path() / "big.7z", work.path() / "big", "a.txt b.txt", "-ms=off");
    std::string damaged = readFile(work.path() / "big.7z");
    for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 300; ++i) damaged[i] = static_cast<char>(damaged[i] ^ 0x5a);
    writeFile(work.path() / "damaged.7z", damaged);
    const fs::path fresh = emptyFolder(work.path() / "fresh");
    z.stagingDir = (fresh / ".staging").string();
    EXPECT_FALSE(ExtractArchive(z, fresh.string() + "/", (work.path() / "damaged.7z").string()));
    EXPECT_TRUE(fs::is_empty(fresh));
}
