#pragma once
// The demo sandbox of scripts/demo-kit for the integration tests (Linux): the kit next to "exe",
// the old server with the sample database under "demo", and what the script leaves in demo/env.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>

namespace bvdtest {

// A path in single quotes for a shell command line.
inline std::string shellQuoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// The KEY=value lines of an env file (demo/env, the test servers' env).
inline std::map<std::string, std::string> readEnvFile(const std::filesystem::path& p) {
    std::map<std::string, std::string> out;
    std::ifstream f(p);
    std::string line;
    while (std::getline(f, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

// A demo sandbox in a temporary folder named after `name` and this process: its start and stop
// commands, bounded in time. Whatever fails, its servers are stopped (by their recorded pids) and
// the files go with it.
struct DemoSandbox {
    std::filesystem::path root, exe, demo;
    std::string start, stop;

    explicit DemoSandbox(const std::string& name)
        : root(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()))),
          exe(root / "exe"), demo(root / "demo") {
        std::filesystem::remove_all(root);
        const std::string script = std::string(BVDINST_SOURCE_DIR) + "/scripts/demo-kit";
        const std::string prefix = "env BVDINST_DEMO_DIR=" + shellQuoted(demo) + " timeout ";
        start = prefix + "300 '" + script + "' " + shellQuoted(exe);
        stop = prefix + "120 '" + script + "' stop " + shellQuoted(exe);
    }
    ~DemoSandbox() {
        if (std::system((stop + " >/dev/null").c_str()) != 0) std::fprintf(stderr, "demo-kit stop failed\n");
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    DemoSandbox(const DemoSandbox&) = delete;
    DemoSandbox& operator=(const DemoSandbox&) = delete;

    // What the last start left in demo/env (PROGRAMFILES, BVDINST_CREDENTIALS, the old port...).
    std::map<std::string, std::string> env() const { return readEnvFile(demo / "env"); }
};

}  // namespace bvdtest
