/*
 * Checks how the server's credentials file is found, read and refused, and how a missing file or
 * client library is reported. The tests put real files into throw-away folders and hand the paths
 * to ServerCredentials, SetUpServerUsers or FirebirdClient. Where the default path matters,
 * BVDINST_CREDENTIALS is cleared under a guard that puts the old value back. Error texts are
 * checked for what they must name and for the passwords they must not contain. The permission and
 * library order cases run on POSIX only, the latter in child processes.
 */
#include <gtest/gtest.h>

#include "common/Files.h"
#include "conversion/FirebirdClient.h"
#include "conversion/ServerCredentials.h"
#include "conversion/ServerUsers.h"

#include <filesystem>
#include <random>

#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace bvd;

namespace {

// Owns one folder for the length of a test and deletes it with its contents at the end. remove()
// is public and const so that a process leaving through exit(), where destructors of locals do not
// run, can call it through a const pointer.
class TempFolder {
public:
    TempFolder() {
        std::random_device rd;
        // The random number keeps apart folders that exist side by side, such as the four in one
        // library test and those its child processes make for themselves.
        path_ = std::filesystem::temp_directory_path() / ("bvd-cred-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() { remove(); }
    void remove() const {
        // The overload with an error code does not throw on a file system error, which matters
        // because the destructor calls this. A folder already removed is no error either, so
        // calling it twice does no harm.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return fromPath(path_ / toPath(name)); }
    std::string folder() const { return fromPath(path_); }

private:
    std::filesystem::path path_;
};

// Each oddity here is something the parser must cope with: a comment line, CRLF ends, blanks
// around an equals sign, a key in lower case, and a SYSDBA entry in another section placed before
// the real one.
const char* const kFull =
    "; supplied with the program\r\n"
    "[Other]\r\nSYSDBA=notthisone\r\n"
    "[ServerCredentials]\r\n"
    "SYSDBA = nineletrs\r\n"
    "bvqkolt8=kolt\r\n"
    "BVQZUD=zud\r\n"
    "BVQMEK=meksen\r\n"
    "BVQJYD=jydsen\r\n"
    "BVQANEXOS=anexos12345678\r\n";

// Load refuses a file that group or others may read or change, and the usual umask would leave it
// readable by them, so the mode is narrowed after writing.
void writePrivate(const std::string& path, const std::string& text) {
    writeFileBytes(path, text);
#ifndef _WIN32
    ::chmod(path.c_str(), 0600);
#endif
}

// Must be built before the test touches the variable, since the constructor saves the value to
// restore. An empty saved value means unset: a variable that was set but empty comes back unset.
class EnvGuard {
public:
    explicit EnvGuard(const std::string& name) : name_(name), old_(getEnv(name)) {}
    ~EnvGuard() {
        if (old_.empty()) unsetEnv(name_);
        else setEnv(name_, old_);
    }

private:
    std::string name_, old_;
};

}  // namespace

TEST(ServerCredentials, ReadsTheSectionWithCaseInsensitiveUserNames) {
    TempFolder tmp;
    std::string path = tmp.file("cred.ini");
    writePrivate(path, kFull);
    ServerCredentials c = ServerCredentials::Load(path);
    // Getting "nineletrs" and not "notthisone" proves that the entry under [Other] is passed over
    // although it comes first.
    EXPECT_EQ(c.password("SYSDBA"), "nineletrs");
    EXPECT_EQ(c.password("sysdba"), "nineletrs");
    EXPECT_EQ(c.password("BVQKOLT8"), "kolt");
    EXPECT_EQ(c.password("BVQANEXOS"), "anexos12345678");
    // A name added to UserNames() needs a line in kFull too, or this loop fails.
    for (const auto& u : ServerCredentials::UserNames()) EXPECT_TRUE(c.has(u)) << u;
    // The vectors are compared in order, so this fixes the sequence of the accounts as well as the
    // absence of SYSDBA among them.
    EXPECT_EQ(ServerCredentials::ApplicationAccounts(),
              (std::vector<std::string>{"BVQKOLT8", "BVQZUD", "BVQMEK", "BVQJYD", "BVQANEXOS"}));
}

TEST(ServerCredentials, MissingFileOrUserIsAClearErrorNamingNoPassword) {
    TempFolder tmp;
    std::string missing = tmp.file("nao-existe.ini");
    try {
        ServerCredentials::Load(missing);
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("não encontrado"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }

    std::string path = tmp.file("parcial.ini");
    // Two ways of having no password: BVQZUD has a line with an empty value, BVQMEK has no line at
    // all. Both must count as missing, while the file itself still loads.
    writePrivate(path, "[ServerCredentials]\nSYSDBA=segredo1\nBVQZUD=\n");
    ServerCredentials c = ServerCredentials::Load(path);
    for (const char* user : {"BVQZUD", "BVQMEK"}) {
        EXPECT_FALSE(c.has(user));
        try {
            c.password(user);
            FAIL() << "expected an error for " << user;
        } catch (const std::runtime_error& e) {
            std::string what = e.what();
            EXPECT_NE(what.find(user), std::string::npos) << what;
            // SYSDBA's password was read from the same file, so a message that quoted the file's
            // contents would show it here.
            EXPECT_EQ(what.find("segredo1"), std::string::npos) << what;
        }
    }
}

TEST(ServerCredentials, PathFromEnvironmentElseNextToTheProgram) {
    EnvGuard guard("BVDINST_CREDENTIALS");
    unsetEnv("BVDINST_CREDENTIALS");
#ifdef _WIN32
    // The folder may come with or without its trailing separator; both forms must give the same
    // path, with exactly one separator before the file name.
    EXPECT_EQ(ServerCredentials::DefaultPath("C:\\Prog\\"), "C:\\Prog\\BvdInstFB_50_credentials.ini");
    EXPECT_EQ(ServerCredentials::DefaultPath("C:\\Prog"), "C:\\Prog\\BvdInstFB_50_credentials.ini");
#else
    EXPECT_EQ(ServerCredentials::DefaultPath("/opt/bvd/"), "/opt/bvd/BvdInstFB_50_credentials.ini");
    EXPECT_EQ(ServerCredentials::DefaultPath("/opt/bvd"), "/opt/bvd/BvdInstFB_50_credentials.ini");
#endif
    setEnv("BVDINST_CREDENTIALS", "/elsewhere/c.ini");
    // The variable's value is the whole path: neither the program's folder nor the usual file name
    // is added to it.
    EXPECT_EQ(ServerCredentials::DefaultPath("/opt/bvd/"), "/elsewhere/c.ini");
}

#ifndef _WIN32
TEST(ServerCredentials, RefusedWhenGroupOrOthersMayReadOrChangeIt) {
    TempFolder tmp;
    std::string path = tmp.file("cred.ini");
    writeFileBytes(path, kFull);
    // The first four modes each add a single permission to the owner's: group read, others read,
    // group write, others write. Any one of them must be enough for a refusal.
    for (mode_t mode : {0640, 0604, 0620, 0602, 0644}) {
        ::chmod(path.c_str(), mode);
        try {
            ServerCredentials::Load(path);
            FAIL() << "mode " << std::oct << mode << " accepted";
        } catch (const std::runtime_error& e) {
            std::string what = e.what();
            EXPECT_NE(what.find("outros"), std::string::npos) << what;
            EXPECT_EQ(what.find("nineletrs"), std::string::npos) << what;
        }
    }
    // 0400 shows that the rule looks at group and others, and does not ask for exactly 0600.
    for (mode_t mode : {0600, 0400}) {
        ::chmod(path.c_str(), mode);
        EXPECT_EQ(ServerCredentials::Load(path).password("SYSDBA"), "nineletrs") << std::oct << mode;
    }
}
#endif

TEST(ServerUsers, MissingCredentialsFileIsLoggedNotThrown) {
    TempFolder tmp;
    EnvGuard guard("BVDINST_CREDENTIALS");
    unsetEnv("BVDINST_CREDENTIALS");
    // The log starts with one line, so a size of 2 afterwards proves that the error was appended
    // and the earlier line kept.
    std::vector<std::string> log{"Executa - Configuração Usuários"};
    EXPECT_FALSE(SetUpServerUsers("3555", log, tmp.folder()));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].rfind("- ERRO: Arquivo de credenciais do servidor não encontrado", 0), 0u) << log[1];
}

#ifdef _WIN32
// No Firebird client is installed in the Windows test environment: the library is looked for next
// to the program, then by the system, and its absence is a clear error, not a crash.
TEST(FirebirdClientLibrary, MissingFbclientDllIsAClearError) {
    TempFolder tmp;
    try {
        FirebirdClient client(tmp.folder());
        FAIL() << "loaded " << client.libraryPath();
    } catch (const FirebirdError& e) {
        std::string what = e.what();
        EXPECT_EQ(what.rfind("Não foi possível carregar a biblioteca cliente do Firebird (fbclient.dll).", 0), 0u)
            << what;
    }

    std::vector<std::string> log;
    // The credentials are parsed from text, so no file is involved and the failure below can only
    // come from the client library.
    ServerCredentials creds = ServerCredentials::Parse("[ServerCredentials]\nSYSDBA=x\n", "t");
    EXPECT_FALSE(SetUpServerUsers("3555", creds, log, {tmp.folder()}));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("- ERRO: Não foi possível carregar a biblioteca cliente do Firebird", 0), 0u) << log[0];
}
#endif

#ifndef _WIN32
// The preferred folders' libraries win over the system's, in their order (the server
// installation's own, then the one next to the program). The choice is made once per process, so
// each case runs in a fresh process of its own.
TEST(FirebirdClientLibrary, PreferredFoldersInOrderThenTheSystems) {
    const std::string system = "/usr/lib/x86_64-linux-gnu/libfbclient.so.2";
    if (!fileExists(system)) GTEST_SKIP() << "no system Firebird client (" << system << ")";
    const std::string oldStyle = GTEST_FLAG_GET(death_test_style);
    // In this style each EXPECT_EXIT starts the test program anew and runs this test again up to
    // that statement, so no library has been chosen yet in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The flag is global to the test program; a destructor puts it back on every way out of the
    // test, including a failed assertion that returns early.
    struct Restore {
        std::string style;
        ~Restore() { GTEST_FLAG_SET(death_test_style, style); }
    } restore{oldStyle};
    TempFolder withLibrary, second, broken, empty;
    // Links to the system's library can really be loaded, yet have paths of their own, so
    // libraryPath() tells which folder was chosen.
    std::filesystem::create_symlink(system, toPath(withLibrary.file("libfbclient.so.2")));
    std::filesystem::create_symlink(system, toPath(second.file("libfbclient.so.2")));
    writeFileBytes(broken.file("libfbclient.so.2"), "not a library");

    // The statement runs in a fresh process that made folders of its own and leaves through
    // exit(), which skips their destructors: it removes them itself.
    auto loads = [&](const ClientFolders& folders, const std::string& expected) {
        // The path is compared before the folders go, and the result reaches the parent process
        // only as the exit code, 0 for a match.
        const bool ok = FirebirdClient(folders).libraryPath() == expected;
        for (const TempFolder* t : {&withLibrary, &second, &broken, &empty}) t->remove();
        std::exit(ok ? 0 : 1);
    };
    const std::string first = withLibrary.file("libfbclient.so.2");
    EXPECT_EXIT(loads({withLibrary.folder()}, first), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(loads({withLibrary.folder(), second.folder()}, first), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(loads({empty.folder(), withLibrary.folder()}, first), ::testing::ExitedWithCode(0), "");
    // The empty folder name and the file that is no library must both be passed over without an
    // error, leaving the third folder's library.
    EXPECT_EXIT(loads({"", broken.folder(), second.folder()}, second.file("libfbclient.so.2")),
                ::testing::ExitedWithCode(0), "");
    // With nothing usable in the preferred folders the bare file name is expected, which leaves
    // the search to the system's loader.
    EXPECT_EXIT(loads({broken.folder()}, "libfbclient.so.2"), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(loads({empty.folder()}, "libfbclient.so.2"), ::testing::ExitedWithCode(0), "");
}
#endif
