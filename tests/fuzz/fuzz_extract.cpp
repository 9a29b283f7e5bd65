// Archive extraction on any bytes: whatever the archive, nothing is written outside the
// destination, no link, FIFO or device is left in it, the progress total is never negative and
// the positions never run past it, a failure is a false result or the standard error text, and the
// process locale (C or C.UTF-8) changes nothing: same result, same files under the same names.
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#include "FuzzSupport.h"
#include "common/Files.h"
#include "installation/ExtractArchive.h"

namespace fs = std::filesystem;
using bvdfuzz::check;

namespace {

// Folders of the archive may come without write or search permission for their owner.
void removeAll(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
    if (!ec) return;
    for (auto it = fs::recursive_directory_iterator(p, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::permissions(p, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(p, ec);
    check(!ec, "the destination can be removed");
}

// One extraction of `archive` into `dest` under the properties above: the outcome (result or
// error text) and what it left, as relative name -> file size (-1 for a folder).
struct Outcome {
    std::string result;
    std::map<std::string, intmax_t> left;
    bool operator==(const Outcome& o) const { return result == o.result && left == o.left; }
};

Outcome extractOnce(const fs::path& root, const fs::path& archive, const fs::path& dest, const fs::path& sentinel) {
    removeAll(dest);
    Outcome out;

    bvd::SevenZipArchive z;
    int64_t total = -1, lastArc = 0;
    z.onPreProgress = [&](int64_t m) {
        check(total == -1, "one total per extraction");
        check(m >= 0, "the total is never negative");
        total = m;
    };
    z.onExtractFile = [&](const std::string& name, int64_t fileSize) {
        check(fileSize >= 0, "file sizes are never negative");
        check(name.rfind(dest.string() + "/", 0) == 0, "files are reported under the destination");
    };
    z.onProgress = [&](const std::string&, int64_t arc, int64_t pos) {
        check(arc >= lastArc && arc <= total && pos >= 0 && pos <= arc, "positions grow within the total");
        lastArc = arc;
    };
    try {
        out.result = bvd::ExtractArchive(z, dest.string() + "/", archive.string()) ? "ok" : "false: " + z.lastFailure();
    } catch (const std::runtime_error& e) {
        check(std::string(e.what()).rfind("Ocorreram problemas!!!\rErro: ", 0) == 0, "errors carry the standard text");
        out.result = e.what();
    }

    // Nothing beside the destination changed, and it holds plain files and folders only.
    for (const auto& entry : fs::directory_iterator(root))
        check(entry.path() == archive || entry.path() == dest || entry.path() == sentinel.parent_path(),
              "nothing written beside the destination");
    check(bvd::readFileBytes(sentinel.string()) == "keep", "files outside stay as they were");
    size_t outsideCount = 0;
    for (const auto& entry : fs::directory_iterator(sentinel.parent_path())) {
        (void)entry;
        ++outsideCount;
    }
    check(outsideCount == 1, "nothing added outside");
    std::error_code ec;
    if (fs::exists(dest, ec))
        for (auto it = fs::recursive_directory_iterator(dest, ec); it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            const auto st = it->symlink_status(ec);
            check(fs::is_regular_file(st) || fs::is_directory(st), "only plain files and folders are left");
            out.left[it->path().lexically_relative(dest).string()] =
                fs::is_regular_file(st) ? static_cast<intmax_t>(it->file_size(ec)) : -1;
        }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path& root = bvdfuzz::workFolder();
    const fs::path sentinel = root / "outside" / "keep.txt";
    if (!fs::exists(sentinel)) {
        fs::create_directories(sentinel.parent_path());
        bvd::writeFileBytes(sentinel.string(), "keep");
    }
    const fs::path archive = root / "a.7z", dest = root / "dest";
    bvd::writeFileBytes(archive.string(), std::string(reinterpret_cast<const char*>(data), size));

    check(std::setlocale(LC_ALL, "C") != nullptr, "the C locale is there");
    const Outcome inC = extractOnce(root, archive, dest, sentinel);
    check(std::setlocale(LC_ALL, "C.UTF-8") != nullptr, "the C.UTF-8 locale is there");
    const Outcome inUtf8 = extractOnce(root, archive, dest, sentinel);
    std::setlocale(LC_ALL, "C");
    check(inC == inUtf8, "the process locale changes nothing");
    return 0;
}
