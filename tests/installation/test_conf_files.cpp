#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/Files.h"
#include "common/HostConventions.h"
#include "common/Text.h"
#include "installation/ConfFiles.h"

using namespace bvd;
namespace fs = std::filesystem;

namespace {

// A fresh folder per test, removed afterwards.
class ConfFolder : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / (std::string("bvdinst-conf-") + info->test_suite_name() + "-" + info->name());
        std::error_code ec;
        fs::remove_all(dir, ec);
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
    }
    std::string file(const std::string& name) const { return fromPath(dir / name); }
    std::string folder() const { return fromPath(dir) + static_cast<char>(fs::path::preferred_separator); }
    std::string write(const std::string& name, const std::string& bytes) const {
        writeFileBytes(file(name), bytes);
        return file(name);
    }
    fs::path dir;
};

}  // namespace

TEST_F(ConfFolder, ReadConfValueCases) {
    struct Case { const char* what; std::string content, key, expected; };
    const std::vector<Case> cases = {
        {"only a commented port", "#RemoteServicePort = 3050\n", "RemoteServicePort", ""},
        {"trailing comment", "RemoteServicePort = 3555   # porta\r\n", "RemoteServicePort", "3555"},
        {"any letter case", "remoteserviceport=3056\n", "RemoteServicePort", "3056"},
        {"key trimmed and in any case", "RemoteServicePort=3056\n", "  REMOTESERVICEPORT ", "3056"},
        {"inner spaces removed", "AuthServer = Legacy_Auth, Srp\n", "AuthServer", "Legacy_Auth,Srp"},
        {"first active line wins", "#ServerMode = Super\r\nServerMode = Classic\r\nServerMode = Super\r\n", "ServerMode", "Classic"},
        {"substring test, not start of line", "  xRemoteServicePort = 1\n", "RemoteServicePort", "1"},
        {"comment mark only after spaces removed", "   # ServerMode = Super\nServerMode=SuperClassic", "ServerMode", "SuperClassic"},
        {"tab is not removed", "\tServerMode = Classic\n", "ServerMode", "Classic"},
        {"key absent", "WireCrypt = Disabled\n", "ServerMode", ""},
        {"empty value", "ServerMode =\n", "ServerMode", ""},
        {"utf-8 mark before a comment", "\xEF\xBB\xBF#RemoteServicePort = 3050\nRemoteServicePort = 3051\n", "RemoteServicePort", "3051"},
        {"utf-16 le file", std::string("\xFF\xFE", 2) + utf8ToUtf16("RemoteServicePort = 3052\r\n", false), "RemoteServicePort", "3052"},
    };
    for (const auto& c : cases) {
        std::string f = write("firebird.conf", c.content);
        EXPECT_EQ(ReadConfValue(f, c.key), c.expected) << c.what;
        EXPECT_EQ(ReadConfValue("  " + f + "  ", c.key), c.expected) << c.what << " (file name trimmed)";
    }
}

TEST_F(ConfFolder, ReadConfValueOfMissingFileIsEmpty) {
    EXPECT_EQ(ReadConfValue(file("nao-existe.conf"), "RemoteServicePort"), "");
    EXPECT_EQ(ReadConfValue(folder(), "RemoteServicePort"), "");
    EXPECT_EQ(ReadConfValue("", "RemoteServicePort"), "");
}
