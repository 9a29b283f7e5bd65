#pragma once
// A fresh folder of one test under the system's temporary folder, removed with everything in it.
// Portable: the core tests use it on Linux and in their Windows build under Wine.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

#include "common/Files.h"

namespace bvdtest {

class TempFolder {
public:
    // `tag` starts the folder's name, so that a folder left behind tells which test made it.
    explicit TempFolder(const std::string& tag = "bvd-test") {
        static std::atomic<unsigned> counter{0};
        std::random_device random;
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string name = tag + "-" + std::to_string(stamp % 1000000007) + "-" +
                                     std::to_string(random() % 100000) + "-" + std::to_string(counter++);
            path_ = std::filesystem::temp_directory_path() / bvd::toPath(name);
            std::error_code ec;
            if (std::filesystem::create_directory(path_, ec) && !ec) return;
        }
        throw std::runtime_error("no temporary folder could be made for " + tag);
    }
    ~TempFolder() { remove(); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Removes the folder now (the destructor then has nothing left to do).
    void remove() const {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }

    // Lets every user in (POSIX mode 0777): a server running as another user (a system service)
    // reads and writes there.
    void openToEveryone() const {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::all, ec);
    }

    const std::filesystem::path& path() const { return path_; }
    // The folder, and a name inside it ("a/b.txt"), as the program's UTF-8 text with the
    // platform's separators.
    std::string folder() const { return bvd::fromPath(path_); }
    std::string file(const std::string& name) const {
        return bvd::fromPath((path_ / bvd::toPath(name)).make_preferred());
    }
    // Creates the file `name` (and the folders on its way) holding `bytes`; its path as file() says.
    std::string write(const std::string& name, const std::string& bytes = "x") const {
        const std::string p = file(name);
        std::filesystem::create_directories(bvd::toPath(p).parent_path());
        bvd::writeFileBytes(p, bytes);
        return p;
    }
    // Creates the folder `name` with its parents; its path as file() says.
    std::string makeFolder(const std::string& name) const {
        const std::string p = file(name);
        std::filesystem::create_directories(bvd::toPath(p));
        return p;
    }

private:
    std::filesystem::path path_;
};

}  // namespace bvdtest
