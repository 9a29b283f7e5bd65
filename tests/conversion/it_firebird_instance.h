#pragma once
// Helpers for tests against real Firebird servers: the two shared test servers that
// scripts/test-servers starts (read from the environment), and private instances created,
// started and removed by the test itself through scripts/fb-instance.
//
// When BVDINST_REQUIRE_SERVERS=1 a missing server is a failure, otherwise the test is skipped. The
// Firebird 2.5 and 5.0 servers come from archives beside the clone: without them the tests that need
// them are skipped with the reason scripts/test-servers wrote, unless BVDINST_REQUIRE_FB25_FB50=1.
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

// Skips (or fails, when these servers are required) a test that needs a Firebird 2.5 or 5.0 server
// that the test servers could not have: `missing` is the reason they wrote, empty when it is there.
#define BVD_NEED_SERVER_VERSION(missing)                                                     \
    do {                                                                                     \
        const std::string why_ = (missing);                                                  \
        if (!why_.empty()) {                                                                 \
            if (::bvdtest::env("BVDINST_REQUIRE_FB25_FB50") == "1") FAIL() << why_;          \
            GTEST_SKIP() << why_;                                                            \
        }                                                                                    \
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

// Why the test servers have no Firebird 2.5 / no real 5.0 (empty when they have it).
inline std::string firebird25Missing() {
    if (!env("BVDINST_TEST_FB_OLD25_PORT").empty()) return {};
    const std::string why = env("BVDINST_TEST_FB25_MISSING");
    return why.empty() ? "no Firebird 2.5 test server (scripts/test-servers)" : why;
}
inline std::string firebird50Missing() {
    if (env("BVDINST_TEST_FB_NEW_VERSION") == "5.0") return {};
    const std::string why = env("BVDINST_TEST_FB50_MISSING");
    return why.empty() ? "the new test server is not Firebird 5.0 (scripts/test-servers)" : why;
}

// One old server a conversion starts from: its on-disk structure and the folder its tools (and the
// conversion's working copy) are in, as the conversion takes it: an installation's bin/ when it has one.
struct OldServer {
    std::string name;  // "2.5", "3.0"
    std::string port, dir;
    int odsMajor;
    std::string toolsDir() const {
        return std::filesystem::is_directory(dir + "/bin") ? dir + "/bin" : dir;
    }
};

// The shared "old" (3.0, and 2.5 when it could be had) and "new" (5.0) servers of scripts/test-servers.
struct TestServers {
    std::string oldPort = env("BVDINST_TEST_FB_OLD_PORT");
    std::string oldDir = env("BVDINST_TEST_FB_OLD_DIR");
    std::string old25Port = env("BVDINST_TEST_FB_OLD25_PORT");
    std::string old25Dir = env("BVDINST_TEST_FB_OLD25_DIR");
    std::string newPort = env("BVDINST_TEST_FB_NEW_PORT");
    std::string newDir = env("BVDINST_TEST_FB_NEW_DIR");
    std::string credentials = env("BVDINST_CREDENTIALS");
    bool available() const {
        return !oldPort.empty() && !oldDir.empty() && !newPort.empty() && !newDir.empty() && !credentials.empty();
    }
    OldServer old30() const { return {"3.0", oldPort, oldDir, 12}; }
    OldServer old25() const { return {"2.5", old25Port, old25Dir, 11}; }
    // The new server's on-disk structure: 13.1 on 5.0 (13.0 where 4.0 stands in for it).
    int newOdsMinor() const { return env("BVDINST_TEST_FB_NEW_VERSION") == "5.0" ? 1 : 0; }
};

inline std::string fbInstanceScript() { return std::string(BVDINST_SOURCE_DIR) + "/scripts/fb-instance"; }

inline std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline bool firebirdServerInstalled() { return std::filesystem::exists("/usr/sbin/firebird"); }

// The Firebird 5.0 folder (4.0 where it stands in) the test servers' "new" instance was made from
// (scripts/firebird 5.0), and the 2.5 folder of the "old25" one (scripts/firebird 2.5).
inline std::string newServerFolder() { return env("BVDINST_TEST_FB50_DIR"); }
inline std::string firebird25Folder() { return env("BVDINST_TEST_FB25_DIR"); }

// V3: the distribution's 3.0 (an old server); New: the test servers' 5.0 folder (the new one).
enum class FirebirdVersion { V3, New };

// A Firebird instance of its own in a temporary folder (see scripts/fb-instance), started on a free
// loopback port, with SYSDBA's password `sysdbaPassword`; stopped and removed at the end.
class PrivateInstance {
public:
    explicit PrivateInstance(const std::string& sysdbaPassword, FirebirdVersion version = FirebirdVersion::V3)
        : folder_("bvd-fbi"), newServer_(version == FirebirdVersion::New) {
        dir_ = folder_.file("instance");
        port_ = run(shellQuote(fbInstanceScript()) + " free-port");
        if (port_.empty() || (newServer_ && newServerFolder().empty())) return;
        // The password goes through stdin, never on a command line.
        std::string create = shellQuote(fbInstanceScript()) + " create " +
                             (newServer_ ? "--server " + shellQuote(newServerFolder()) + " " : std::string()) +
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
                              " ISC_USER= ISC_PASSWORD= " + (newServer_ ? shellQuote(dir_ + "/bin/isql") : "/usr/bin/isql-fb") +
                              " -q -bail -user SYSDBA -i " + shellQuote(script) + " " +
                              shellQuote(securityDatabase()) + " >/dev/null";
        bool ok = std::system(command.c_str()) == 0;
        std::filesystem::remove(script);
        return ok;
    }
    // The instance's own security database (security5.fdb, security4.fdb, security3.fdb).
    std::string securityDatabase() const {
        for (const char* name : {"/security5.fdb", "/security4.fdb"})
            if (std::filesystem::exists(dir_ + name)) return dir_ + name;
        return dir_ + "/security3.fdb";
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
    bool newServer_;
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
