#pragma once
// A fresh folder under the system's temporary folder for one test, removed afterwards.
#include <atomic>
#include <filesystem>
#include <string>

#include "common/Files.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace bvdtest {

class JobsTempFolder {
public:
    explicit JobsTempFolder(const std::string& tag) {
        static std::atomic<int> n{0};
#ifdef _WIN32
        const long pid = static_cast<long>(::_getpid());
#else
        const long pid = static_cast<long>(::getpid());
#endif
        root_ = std::filesystem::temp_directory_path() /
                ("bvd_jobs_" + tag + "_" + std::to_string(pid) + "_" + std::to_string(n++));
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
    }
    ~JobsTempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    const std::filesystem::path& root() const { return root_; }
    // root/relative as a UTF-8 text with the platform's separators.
    std::string path(const std::string& relative = {}) const {
        auto p = relative.empty() ? root_ : root_ / bvd::toPath(relative);
        return bvd::fromPath(p.make_preferred());
    }
    // Creates root/relative (with its folders) holding `bytes`; its path.
    std::string file(const std::string& relative, const std::string& bytes = "x") const {
        const std::string p = path(relative);
        std::filesystem::create_directories(bvd::toPath(p).parent_path());
        bvd::writeFileBytes(p, bytes);
        return p;
    }
    std::string folder(const std::string& relative) const {
        std::filesystem::create_directories(root_ / bvd::toPath(relative));
        return path(relative);
    }

private:
    std::filesystem::path root_;
};

}  // namespace bvdtest
