// The demo sandbox that scripts/run prepares: kit next to the executable, private credentials,
// and an old server holding the sample application database, then stopped again.
#include <QProcess>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "common/Files.h"
#include "common/Text.h"
#include "conversion/it_firebird_instance.h"
#include "firebird/FirebirdClient.h"
#include "firebird/ServerCredentials.h"
#include "firebird/ServerProbe.h"
#include "installation/ConfFiles.h"
#include "support/DemoKit.h"
#include "support/QtTestSupport.h"
#include "support/TcpListener.h"

namespace fs = std::filesystem;
using bvdtest::DemoSandbox;
using bvdtest::readEnvFile;
using bvdtest::TcpListener;
using bvdtest::shellQuoted;

namespace {

// Output of a shell command (its standard error too), bounded in time by `timeout`.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(("timeout 120 " + command + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

// Both archives of a kit store unpacked into `inst`, as the installation leaves them.
bool unpackKit(const fs::path& store, const fs::path& inst) {
    for (auto a : {"Firebird_50_Win64.zip", "ArqConfFB_50.zip"})
        if (std::system(("7zz x -y -bso0 -bsp0 -o" + shellQuoted(inst) + " " + shellQuoted(store / a) + " >/dev/null")
                            .c_str()) != 0)
            return false;
    return true;
}

// The kit built into <root>/store and unpacked into <root>/inst.
fs::path kitInstance(const fs::path& root) {
    const std::string build =
        std::string(BVDINST_SOURCE_DIR) + "/kit/build-kit.sh " + shellQuoted(root / "store") + " >/dev/null";
    if (std::system(build.c_str()) != 0 || !unpackKit(root / "store", root / "inst")) return {};
    return root / "inst";
}

int recordedPid(const fs::path& inst) {
    std::ifstream f(inst / "firebird.pid");
    int pid = 0;
    return (f >> pid) ? pid : 0;
}

}  // namespace

// The kit's security database is its own: none of the system's accounts (nor the schema's SYSDBA
// with its well-known password) reaches the archives.
TEST(DemoKit, SecurityDatabaseHoldsNoAccount) {
    bvdtest::ServerFolder root("bvd-it-kitsec");
    const fs::path inst = kitInstance(root.path());
    ASSERT_FALSE(inst.empty());
    const fs::path db = inst / (fs::exists(inst / "security5.fdb") ? "security5.fdb" : "security4.fdb");
    ASSERT_TRUE(fs::exists(db));
    EXPECT_EQ(fs::status(db).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    fs::create_directories(fs::path(root.path()) / "lock");
    // Each database read embedded by its own server version's isql.
    auto accounts = [&](const fs::path& file, const char* table, const std::string& isql = "isql-fb") {
        std::string name = table;  // "$" is left to isql by the shell
        name.replace(name.find('$'), 1, "\\$");
        const std::string out = run("sh -c \"echo 'SELECT COUNT(*) FROM " + name +
                                    ";' | FIREBIRD_LOCK=" + shellQuoted(fs::path(root.path()) / "lock") + " " + isql +
                                    " -q -user SYSDBA " + shellQuoted(file) + "\"");
        // The count is the only number in the output.
        const auto digits = out.find_first_of("0123456789");
        return digits == std::string::npos ? -1 : std::atoi(out.c_str() + digits);
    };
    const std::string own = "FIREBIRD=" + shellQuoted(inst) + " " + shellQuoted(inst / "bin" / "isql");
    EXPECT_EQ(accounts(db, "PLG$USERS", own), 0);
    EXPECT_EQ(accounts(db, "PLG$SRP", own), 0) << "the table exists, empty";
    // The system's database does hold accounts: the test would see a copy of it.
    const fs::path system = "/var/lib/firebird/3.0/system/security3.fdb";
    std::error_code ec;
    if (fs::copy_file(system, fs::path(root.path()) / "system.fdb", ec) && !ec) {
        EXPECT_GT(accounts(fs::path(root.path()) / "system.fdb", "PLG$SRP") +
                      accounts(fs::path(root.path()) / "system.fdb", "PLG$USERS"),
                  0);
    }
}

// A start that loses its race (the first server ends before it accepts connections) is retried:
// the script still ends with the folder's server accepting connections. The port is held, bound
// but not listening, so that the first server waits in its bind long enough to be ended.
TEST(DemoKit, ServiceScriptRetriesAFailedStart) {
    bvdtest::ensureApplication();
    bvdtest::ServerFolder root("bvd-it-kitstart");
    const fs::path inst = kitInstance(root.path());
    ASSERT_FALSE(inst.empty());
    const int port = bvdtest::freePort();
    ASSERT_NE(port, 0);
    bvd::ReplaceConfLine(bvd::HostConventions::Posix(), (inst / "firebird.conf").string(), "RemoteServicePort",
                         "RemoteServicePort = " + std::to_string(port));
    struct Stop {
        fs::path inst;
        ~Stop() {
            if (std::system(("timeout 60 /bin/sh '" + (inst / "uninstall_service.sh").string() + "' demo >/dev/null").c_str()) != 0)
                std::fprintf(stderr, "uninstall_service.sh failed\n");
        }
    } stop{inst};

    int blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);  // not inherited by the script
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

    QProcess script;
    script.start("/bin/sh", {QString::fromStdString((inst / "install_service.sh").string()), "demo"});
    ASSERT_TRUE(script.waitForStarted(10000));
    int first = 0;
    for (int i = 0; i < 100 && first == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        first = recordedPid(inst);
    }
    ASSERT_NE(first, 0) << "no server started within 10 s";
    ::kill(first, SIGKILL);
    ::close(blocker);

    ASSERT_TRUE(script.waitForFinished(120000)) << "the script's own bound is 5 tries of 20 s";
    const std::string err = script.readAllStandardError().toStdString();
    EXPECT_EQ(script.exitCode(), 0) << err;
    EXPECT_NE(err.find("tentativa 1 de 5"), std::string::npos) << err;
    EXPECT_TRUE(bvd::ServerAnswers(port));
    const int second = recordedPid(inst);
    EXPECT_NE(second, 0);
    EXPECT_NE(second, first);
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(second) + "/exe", ec), fs::canonical(inst) / "bin" / "firebird");
}

TEST(DemoKit, PreparesTheOldServerWithTheSampleDatabaseAndStopsIt) {
    DemoSandbox sandbox("bvd_it_demo");
    const fs::path &exe = sandbox.exe, &demo = sandbox.demo;
    ASSERT_EQ(std::system((sandbox.start + " >/dev/null").c_str()), 0);
    // Quick and unchanged when run again.
    ASSERT_EQ(std::system((sandbox.start + " >/dev/null").c_str()), 0);

    auto env = readEnvFile(demo / "env");
    EXPECT_EQ(env["PROGRAMFILES"], (demo / "ProgramFiles").string());
    EXPECT_EQ(env["BVDINST_CREDENTIALS"], (exe / "BvdInstFB_50_credentials.ini").string());
    EXPECT_EQ(fs::status(exe / "BvdInstFB_50_credentials.ini").permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);
    for (auto f : {"Download_Firebird_50_x64", "Download_Firebird_50_x32", "Download_ArqConfFB_50"})
        EXPECT_TRUE(fs::exists(exe / f)) << f;
    const std::string port = env["BVDINST_DEMO_OLD_PORT"];
    ASSERT_FALSE(port.empty());
    // The old installation looks like one to the conversion page: server and port in firebird.conf.
    EXPECT_TRUE(fs::exists(demo / "old" / "firebird"));

    {
        auto cred = bvd::ServerCredentials::Load(env["BVDINST_CREDENTIALS"]);
        bvd::FirebirdClient client;
        auto att = client.attach("LOCALHOST/" + port + ":" + env["BVDINST_DEMO_DATABASE"], "BVQKOLT8",
                                 cred.password("BVQKOLT8"));
        auto v = att->queryFirstRowInt("SELECT NROSCRIPT AS SCRIPTDB FROM VERSAO");
        ASSERT_TRUE(v.has_value() && v->has_value());
        EXPECT_EQ(**v, 20511);
    }

    ASSERT_EQ(std::system(sandbox.stop.c_str()), 0);
    EXPECT_FALSE(fs::exists(demo / "old" / "firebird.pid"));
}

// "Install, close, start again, convert": the demo starts again the instance the wizard installed
// in it, and a port another program took meanwhile (the old server's, the instance's) is replaced
// by a free one instead of leaving that server stopped.
TEST(DemoKit, RestartsTheInstalledServerAndMovesOffTakenPorts) {
    DemoSandbox sandbox("bvd_it_demo_restart");
    const fs::path &exe = sandbox.exe, &demo = sandbox.demo;
    const std::string &start = sandbox.start, &stop = sandbox.stop;
    ASSERT_EQ(std::system((start + " >/dev/null").c_str()), 0);
    const std::string oldPort = readEnvFile(demo / "env")["BVDINST_DEMO_OLD_PORT"];
    ASSERT_FALSE(oldPort.empty());

    // An instance as the wizard leaves it under the demo's ProgramFiles, started by its script.
    const fs::path inst = demo / "ProgramFiles" / "Firebird" / "Firebird_Brenvold_5_0";
    ASSERT_TRUE(unpackKit(exe / "kit-store", inst));
    const std::string instPort = std::to_string(bvdtest::freePort());
    bvd::ReplaceConfLine(bvd::HostConventions::Posix(), (inst / "firebird.conf").string(), "RemoteServicePort",
                         "RemoteServicePort = " + instPort);
    ASSERT_EQ(std::system(("timeout 120 /bin/sh " + shellQuoted(inst / "install_service.sh") +
                           " Firebird_50_Brenvold >/dev/null")
                              .c_str()),
              0);
    ASSERT_TRUE(bvd::ServerAnswers(std::stoi(instPort)));

    ASSERT_EQ(std::system(stop.c_str()), 0);
    EXPECT_FALSE(bvd::ServerAnswers(std::stoi(oldPort), 500));
    EXPECT_FALSE(bvd::ServerAnswers(std::stoi(instPort), 500));

    {
        // Programs holding the ports: listening on every address, never answering.
        TcpListener takesOld("0.0.0.0", std::stoi(oldPort)), takesInst("0.0.0.0", std::stoi(instPort));
        ASSERT_TRUE(takesOld.ok() && takesInst.ok());
        const std::string out = run(start);
        EXPECT_NE(out.find("port " + oldPort + " is taken"), std::string::npos) << out;
        const auto env = readEnvFile(demo / "env");
        const std::string newOld = env.at("BVDINST_DEMO_OLD_PORT");
        ASSERT_NE(newOld, oldPort) << out;  // never attach to the program holding the port
        {
            auto cred = bvd::ServerCredentials::Load(env.at("BVDINST_CREDENTIALS"));
            bvd::FirebirdClient client;
            auto att = client.attach("LOCALHOST/" + newOld + ":" + env.at("BVDINST_DEMO_DATABASE"), "BVQKOLT8",
                                     cred.password("BVQKOLT8"));
            EXPECT_TRUE(att->connected());
        }
        const std::string newInst = bvd::ReadConfValue((inst / "firebird.conf").string(), "RemoteServicePort");
        EXPECT_NE(newInst, instPort) << out;
        EXPECT_TRUE(bvd::ServerAnswers(std::stoi(newInst))) << out;
        const int pid = recordedPid(inst);
        std::error_code ec;
        EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec), fs::canonical(inst) / "bin" / "firebird");

        ASSERT_EQ(std::system(stop.c_str()), 0);
        EXPECT_FALSE(bvd::ServerAnswers(std::stoi(newOld), 500));
        EXPECT_FALSE(bvd::ServerAnswers(std::stoi(newInst), 500));
    }
}
