#pragma once
// Shared by the fuzz targets: a private work folder per process and a check that aborts with a
// message (libFuzzer then keeps the input that broke the property).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace bvdfuzz {

inline void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

// A fresh folder for this process, removed at exit.
inline const std::filesystem::path& workFolder() {
    static const std::filesystem::path folder = [] {
        std::string t = (std::filesystem::temp_directory_path() / "bvd-fuzz-XXXXXX").string();
        if (!::mkdtemp(t.data())) std::abort();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(workFolder(), ec);
        });
        return std::filesystem::path(t);
    }();
    return folder;
}

}  // namespace bvdfuzz
