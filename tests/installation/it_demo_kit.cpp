// The demo sandbox that scripts/run prepares: kit next to the executable, private credentials,
// and an old server holding the sample application database, then stopped again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "common/Files.h"
#include "common/Text.h"
#include "conversion/FirebirdClient.h"
#include "conversion/ServerCredentials.h"

namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> readEnvFile(const fs::path& p) {
    std::map<std::string, std::string> out;
    std::ifstream f(p);
    std::string line;
    while (std::getline(f, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

}  // namespace

TEST(DemoKit, PreparesTheOldServerWithTheSampleDatabaseAndStopsIt) {
    const fs::path root = fs::temp_directory_path() / ("bvd_it_demo_" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path exe = root / "exe", demo = root / "demo";
    const std::string script = std::string(BVDINST_SOURCE_DIR) + "/scripts/demo-kit";
    const std::string prefix = "BVDINST_DEMO_DIR='" + demo.string() + "' ";
    // Whatever fails below, the demo's server is stopped (by its recorded pid) and the files go.
    struct Cleanup {
        std::string stop;
        fs::path root;
        ~Cleanup() {
            if (std::system(stop.c_str()) != 0) std::fprintf(stderr, "demo-kit stop failed\n");
            std::error_code ec;
            fs::remove_all(root, ec);
        }
    } cleanup{prefix + "'" + script + "' stop '" + exe.string() + "'", root};
    ASSERT_EQ(std::system((prefix + "'" + script + "' '" + exe.string() + "' >/dev/null").c_str()), 0);
    // Quick and unchanged when run again.
    ASSERT_EQ(std::system((prefix + "'" + script + "' '" + exe.string() + "' >/dev/null").c_str()), 0);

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

    ASSERT_EQ(std::system((prefix + "'" + script + "' stop '" + exe.string() + "'").c_str()), 0);
    EXPECT_FALSE(fs::exists(demo / "old" / "firebird.pid"));
}
