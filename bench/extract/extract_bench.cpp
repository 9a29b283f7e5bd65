// Unpacks one 7z archive with the wizard's extractor, with progress handlers attached as the
// wizard attaches them (counting events instead of painting). Usage: extract_bench <archive> <dest>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "installation/ExtractArchive.h"
#include "installation/ProgressScale.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: extract_bench <archive> <destination folder>\n");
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
        if (!bvd::ExtractArchive(z, argv[2], argv[1])) {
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
