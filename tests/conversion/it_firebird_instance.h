#pragma once
// Helpers for tests against real Firebird servers: the two shared test servers that
// scripts/test-servers starts (read from the environment), and private instances created,
// started and removed by the test itself through scripts/fb-instance.
//
// When BVDINST_REQUIRE_SERVERS=1 a missing server is a failure, otherwise the test is skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/EnvGuard.h"
#include "support/TcpListener.h"
#include "support/TempFolder.h"

namespace bvdtest {

inline std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

inline bool serversRequired() { return env("BVDINST_REQUIRE_SERVERS") == "1"; }

// Skips (or fails, when servers are required) the calling test with `why`.
#define BVD_NEED_SERVERS(available, why)                                        \
    do {                                                                        \
        if (!(available)) {                                                     \
            if (::bvdtest::serversRequired()) FAIL() << (why);                  \
            GTEST_SKIP() << (why);                                              \
        }                                                                       \
    } while (0)

inline std::string randomLetters(size_t n, const char* alphabet = "abcdefghijklmnopqrstuvwxyz") {
    static std::mt19937 rng{std::random_device{}()};
    std::string chars(alphabet);
    std::uniform_int_distribution<size_t> pick(0, chars.size() - 1);
    std::string s;
    for (size_t i = 0; i < n; ++i) s += chars[pick(rng)];
    return s;
}

// Whether something accepts a connection on 127.0.0.1:<port>.
inline bool portAccepts(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// A loopback port above 1024 nobody listens on (0 when none was found).
inline int freePort() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int port = freeLoopbackPort();
        if (port > 1024 && !portAccepts(port)) return port;
    }
    return 0;
}

// A test's temporary folder that a server running as another user than the test (a system
// service) may use.
class ServerFolder : public TempFolder {
public:
    explicit ServerFolder(const std::string& tag = "bvd-it") : TempFolder(tag) { openToEveryone(); }
};

// The shared "old" and "new" servers of scripts/test-servers.
struct TestServers {
    std::string oldPort = env("BVDINST_TEST_FB_OLD_PORT");
    std::string oldDir = env("BVDINST_TEST_FB_OLD_DIR");
    std::string newPort = env("BVDINST_TEST_FB_NEW_PORT");
    std::string newDir = env("BVDINST_TEST_FB_NEW_DIR");
    std::string credentials = env("BVDINST_CREDENTIALS");
    bool available() const {
        return !oldPort.empty() && !oldDir.empty() && !newPort.empty() && !newDir.empty() && !credentials.empty();
    }
};

inline std::string fbInstanceScript() { return std::string(BVDINST_SOURCE_DIR) + "/scripts/fb-instance"; }

inline std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline bool firebirdServerInstalled() { return std::filesystem::exists("/usr/sbin/firebird"); }

// The Firebird 4.0 folder the test servers' "new" instance was made from (scripts/firebird4).
inline std::string firebird4Folder() { return env("BVDINST_TEST_FB4_DIR"); }

enum class FirebirdVersion { V3, V4 };

// A Firebird instance of its own in a temporary folder (see scripts/fb-instance): 3.0 (the
// distribution's, an old server) or 4.0 (the test servers' folder, a new one), started on a free
// loopback port, with SYSDBA's password `sysdbaPassword`; stopped and removed at the end.
class PrivateInstance {
public:
    explicit PrivateInstance(const std::string& sysdbaPassword, FirebirdVersion version = FirebirdVersion::V3)
        : folder_("bvd-fbi"), v4_(version == FirebirdVersion::V4) {
        dir_ = folder_.file("instance");
        port_ = run(shellQuote(fbInstanceScript()) + " free-port");
        if (port_.empty() || (v4_ && firebird4Folder().empty())) return;
        // The password goes through stdin, never on a command line.
        std::string create = shellQuote(fbInstanceScript()) + " create " +
                             (v4_ ? "--fb4 " + shellQuote(firebird4Folder()) + " " : std::string()) +
                             shellQuote(dir_) + " " + port_;
        FILE* p = popen(create.c_str(), "w");
        if (!p) return;
        fputs((sysdbaPassword + "\n").c_str(), p);
        if (pclose(p) != 0) return;
        if (std::system((shellQuote(fbInstanceScript()) + " start " + shellQuote(dir_)).c_str()) != 0) return;
        started_ = true;
    }
    ~PrivateInstance() { stop(); }
    PrivateInstance(const PrivateInstance&) = delete;
    PrivateInstance& operator=(const PrivateInstance&) = delete;

    bool started() const { return started_; }
    const std::string& port() const { return port_; }
    const std::string& dir() const { return dir_; }
    std::string server() const { return "LOCALHOST/" + port_; }
    // A file name in a folder next to the instance, for databases of the test.
    std::string dataFile(const std::string& name) const { return folder_.file(name); }
    void stop() {
        if (started_) std::system((shellQuote(fbInstanceScript()) + " stop " + shellQuote(dir_)).c_str());
        started_ = false;
    }
    bool start() {
        if (!started_)
            started_ = std::system((shellQuote(fbInstanceScript()) + " start " + shellQuote(dir_)).c_str()) == 0;
        return started_;
    }
    // Runs SQL statements on the stopped instance's security database, embedded, as SYSDBA.
    bool runOnSecurityDatabase(const std::string& sql) const {
        std::string script = folder_.file("security.sql");
        std::ofstream(script) << sql;
        std::string command = "FIREBIRD=" + shellQuote(dir_) + " FIREBIRD_LOCK=" + shellQuote(dir_ + "/lock") +
                              " ISC_USER= ISC_PASSWORD= " + (v4_ ? shellQuote(dir_ + "/bin/isql") : "/usr/bin/isql-fb") +
                              " -q -bail -user SYSDBA -i " + shellQuote(script) + " " +
                              shellQuote(dir_ + (v4_ ? "/security4.fdb" : "/security3.fdb")) + " >/dev/null";
        bool ok = std::system(command.c_str()) == 0;
        std::filesystem::remove(script);
        return ok;
    }
    // Replaces the line that starts with `key` in the instance's firebird.conf.
    void setConf(const std::string& key, const std::string& value) const {
        std::string path = dir_ + "/firebird.conf";
        std::ifstream in(path);
        std::stringstream out;
        std::string line;
        while (std::getline(in, line)) out << (line.rfind(key + " =", 0) == 0 ? key + " = " + value : line) << "\n";
        in.close();
        std::ofstream(path) << out.str();
    }

private:
    static std::string run(const std::string& command) {
        std::string out;
        FILE* p = popen(command.c_str(), "r");
        if (!p) return out;
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        if (pclose(p) != 0) return {};
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }

    ServerFolder folder_;
    bool v4_;
    std::string dir_;
    std::string port_;
    bool started_ = false;
};

// The SYSDBA password of the shared servers' credentials file.
inline std::string credentialValue(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return {};
}

}  // namespace bvdtest
