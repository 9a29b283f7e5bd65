// Unpacks one 7z archive with the wizard's extractor, with progress handlers attached as the
// wizard attaches them (counting events instead of painting). Usage:
//   extract_bench [--checked] <archive> <dest>
// --checked: as the installation does, the archive is opened once and checked against the
// BvdInstFB_50_archives.sha256 of its folder while it is unpacked through the same handle into a
// staging folder inside the destination; the staged files are moved into place once it matched.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <string>

#include "common/Files.h"
#include "installation/ArchiveCheck.h"
#include "installation/ExtractArchive.h"
#include "installation/ProgressScale.h"

int main(int argc, char** argv) {
    const bool checked = argc == 4 && std::string(argv[1]) == "--checked";
    if (checked) ++argv;
    if (argc != (checked ? 4 : 3)) {
        std::fprintf(stderr, "usage: extract_bench [--checked] <archive> <destination folder>\n");
        return 2;
    }
    bvd::SevenZipArchive z;
    long long files = 0, events = 0, total = 0;
    int32_t max = 0, position = 0;
    z.onPreProgress = [&](int64_t m) {
        total = m;
        max = bvd::ProgressMaximum(m);
    };
    z.onExtractFile = [&](const std::string&, int64_t) { ++files; };
    z.onProgress = [&](const std::string&, int64_t arc, int64_t) {
        ++events;
        position = bvd::ProgressPosition(max, total, arc);
    };
    try {
        bool ok;
        if (checked) {
            const std::string archive = argv[1];
            const size_t slash = archive.find_last_of('/');
            const std::string folder = slash == std::string::npos ? "" : archive.substr(0, slash + 1);
            const std::string dest = std::string(argv[2]) + "/";
            const std::string staging = dest + ".staging";
            const bvd::RegularFile file(archive, bvd::RegularFile::Open::Pinned);
            z.stagingDir = staging;
            const auto r = bvd::CheckArchive(folder.empty() ? "./" : folder, archive.substr(folder.size()), file, {},
                                             [&] { ok = bvd::ExtractArchive(z, dest, file); });
            if (r.kind != bvd::ArchiveCheckResult::Checked) {
                bvd::RemoveStaged(staging);
                std::fprintf(stderr, "check failed: %s\n", r.text.c_str());
                return 1;
            }
            if (ok) bvd::CommitStaged(staging, dest);
        } else {
            ok = bvd::ExtractArchive(z, argv[2], argv[1]);
        }
        if (!ok) {
            std::fprintf(stderr, "extraction failed: %s\n", z.lastFailure().c_str());
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    if (std::getenv("EXTRACT_BENCH_VERBOSE"))
        std::fprintf(stderr, "%lld files, %lld bytes, %lld progress events, final position %d of %d\n", files, total,
                     events, position, max);
    return position == max ? 0 : 1;
}
