// The credentials file supplied with the program (who may read it, which users it names) and the
// server users set up from it.
#include <gtest/gtest.h>

#include "common/Files.h"
#include "common/IniText.h"
#include "firebird/ServerCredentials.h"
#include "firebird/ServerUsers.h"
#include "support/EnvGuard.h"
#include "support/PrivateFile.h"
#include "support/TempFolder.h"

#include <filesystem>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace bvd;
using bvdtest::EnvGuard;
using bvdtest::TempFolder;

namespace {

// The decoy SYSDBA in [Other] comes before the real section, so a reader that ignored section
// names would return its value. The mix of CR LF ends, a comment line, spaces around "=" and one
// key in lower case puts the parser's tolerance to work as well.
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

// Load refuses a file that others may read, so tests about the content must narrow its access
// rights after writing it.
void writePrivate(const std::string& path, const std::string& text) {
    writeFileBytes(path, text);
    bvdtest::makePrivate(path);
}

}  // namespace

TEST(ServerCredentials, ReadsTheSectionWithCaseInsensitiveUserNames) {
    TempFolder tmp;
    std::string path = tmp.file("cred.ini");
    writePrivate(path, kFull);
    ServerCredentials c = ServerCredentials::Load(path);
    EXPECT_EQ(c.password("SYSDBA"), "nineletrs");
    EXPECT_EQ(c.password("sysdba"), "nineletrs");
    // The file spells this key in lower case, so here the folding is needed on the stored name and
    // not just on the name asked for.
    EXPECT_EQ(c.password("BVQKOLT8"), "kolt");
    EXPECT_EQ(c.password("BVQANEXOS"), "anexos12345678");
    for (const auto& u : ServerCredentials::UserNames()) EXPECT_TRUE(c.has(u)) << u;
    // Vector equality also compares order and spelling: the accounts come in upper case, in this
    // order and without SYSDBA.
    EXPECT_EQ(ServerCredentials::ApplicationAccounts(),
              (std::vector<std::string>{"BVQKOLT8", "BVQZUD", "BVQMEK", "BVQJYD", "BVQANEXOS"}));
}

// Repeated sections and keys: the credentials follow the rule of every other INI file of the
// program (the first section of the name, the first definition of a key in it).
TEST(ServerCredentials, RepeatedSectionsAndKeysFollowTheProgramsIniRule) {
    struct Case {
        const char* name;
        std::string text;
        std::string sysdba;  // expected password of SYSDBA, empty: not defined
    };
    // The first definition wins even when it is useless: an empty SYSDBA is not replaced by the
    // later "segunda", and a key present only in the second section counts as undefined.
    // "[servercredentials]" is a repeat of the same section, since section names are compared
    // without case.
    const Case cases[] = {
        {"repeated key", "[ServerCredentials]\nSYSDBA=primeira\nSYSDBA=segunda\n", "primeira"},
        {"repeated key in another case", "[ServerCredentials]\nsysdba=primeira\nSysDba=segunda\n", "primeira"},
        {"repeated section", "[ServerCredentials]\nSYSDBA=primeira\n[ServerCredentials]\nSYSDBA=segunda\n", "primeira"},
        {"key only in the repeated section", "[ServerCredentials]\nBVQZUD=z\n[servercredentials]\nSYSDBA=segunda\n", ""},
        {"other section between", "[ServerCredentials]\nSYSDBA=primeira\n[Other]\nSYSDBA=outra\n", "primeira"},
        {"empty first definition", "[ServerCredentials]\nSYSDBA=\nSYSDBA=segunda\n", ""},
        {"with a byte-order mark", "\xEF\xBB\xBF[ServerCredentials]\r\nSYSDBA = primeira \r\n", "primeira"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Parse works on text in memory, so file access rights play no part in these cases.
        const ServerCredentials creds = ServerCredentials::Parse(c.text, "teste.ini");
        EXPECT_EQ(creds.has("SYSDBA"), !c.sysdba.empty());
        // password() throws for a user without a password, so it is asked only where one is
        // expected.
        if (!c.sysdba.empty()) EXPECT_EQ(creds.password("SYSDBA"), c.sysdba);
        // StripUtf8Bom edits its argument, hence the copy of the const case text.
        std::string text = c.text;
        StripUtf8Bom(text);
        // IniValue gives empty text for a missing key, which matches the empty expectation.
        // Holding both readers to the same value catches either one drifting from the shared rule.
        EXPECT_EQ(IniValue(text, ServerCredentials::Section, "SYSDBA"), c.sysdba) << "the settings' reading differs";
    }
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
    // The two failing users differ: BVQZUD has a key with no value, BVQMEK has no key. Both must
    // be reported as missing.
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
            // The password looked for belongs to SYSDBA, another user of the same file: an error
            // about one user must not quote the rest of the content.
            EXPECT_EQ(what.find("segredo1"), std::string::npos) << what;
        }
    }
}

TEST(ServerCredentials, PathFromEnvironmentElseNextToTheProgram) {
    EnvGuard guard("BVDINST_CREDENTIALS");
    unsetEnv("BVDINST_CREDENTIALS");
#ifdef _WIN32
    // A folder with or without its final separator must give the same path, with one separator
    // before the file name.
    EXPECT_EQ(ServerCredentials::DefaultPath("C:\\Prog\\"), "C:\\Prog\\BvdInstFB_50_credentials.ini");
    EXPECT_EQ(ServerCredentials::DefaultPath("C:\\Prog"), "C:\\Prog\\BvdInstFB_50_credentials.ini");
#else
    EXPECT_EQ(ServerCredentials::DefaultPath("/opt/bvd/"), "/opt/bvd/BvdInstFB_50_credentials.ini");
    EXPECT_EQ(ServerCredentials::DefaultPath("/opt/bvd"), "/opt/bvd/BvdInstFB_50_credentials.ini");
#endif
    // The variable holds the whole file path: neither the program's folder nor the usual file name
    // is added to it.
    setEnv("BVDINST_CREDENTIALS", "/elsewhere/c.ini");
    EXPECT_EQ(ServerCredentials::DefaultPath("/opt/bvd/"), "/elsewhere/c.ini");
}

#ifndef _WIN32
TEST(ServerCredentials, RefusedWhenGroupOrOthersMayReadOrChangeIt) {
    TempFolder tmp;
    std::string path = tmp.file("cred.ini");
    writeFileBytes(path, kFull);
    // Each mode opens the file in its own way: 0640 group read, 0604 others read, 0620 group
    // write, 0602 others write, 0644 both reads. Write access without read is refused too, since
    // whoever can write can replace the passwords.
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
    // The same file is read once its mode is narrowed, which shows that the mode alone caused the
    // refusals. 0400 passes because loading needs no write permission.
    for (mode_t mode : {0600, 0400}) {
        ::chmod(path.c_str(), mode);
        EXPECT_EQ(ServerCredentials::Load(path).password("SYSDBA"), "nineletrs") << std::oct << mode;
    }
}
#endif

#ifndef _WIN32
// Whoever owns the file may make it readable again: only the running user's and root's count.
// Giving a file away takes root, as the program usually runs on the server.
TEST(ServerCredentials, RefusedWhenOwnedByAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    TempFolder tmp;
    const std::string path = tmp.file("cred.ini");
    writePrivate(path, kFull);
    struct Case {
        uid_t owner;
        bool accepted;
    };
    // The test runs as root, so here the running user and root are both uid 0; the next test tells
    // the two apart.
    for (const Case& c : {Case{4242, false}, Case{65534, false}, Case{0, true}}) {
        ASSERT_EQ(::chown(path.c_str(), c.owner, 0), 0);
        ::chmod(path.c_str(), 0600);  // chown may clear bits
        try {
            // A wrong refusal throws out of this line and fails in the catch block; a wrong
            // acceptance goes on to the next line and fails there.
            EXPECT_EQ(ServerCredentials::Load(path).password("SYSDBA"), "nineletrs") << c.owner;
            EXPECT_TRUE(c.accepted) << "owner " << c.owner << " accepted";
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            EXPECT_FALSE(c.accepted) << what;
            // The mode is 0600 at this point, so the message must blame the owner and not the
            // access rights.
            EXPECT_NE(what.find("pertence a outro usuário"), std::string::npos) << what;
            EXPECT_EQ(what.find("nineletrs"), std::string::npos) << what;
        }
    }
}

// The same judgement for a user who is not root: run in a child that drops to another uid.
TEST(ServerCredentials, OwnerIsJudgedAgainstTheRunningUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing the running user needs root";
    TempFolder tmp;
    const std::string own = tmp.file("own.ini"), root = tmp.file("root.ini"), other = tmp.file("other.ini");
    for (const auto& [path, owner] : {std::pair{own, 4242}, std::pair{root, 0}, std::pair{other, 4343}}) {
        writePrivate(path, kFull);
        ::chmod(path.c_str(), 0644);  // readable by the child; the mode is judged apart
        ASSERT_EQ(::chown(path.c_str(), owner, 0), 0);
    }
    ::chmod(tmp.folder().c_str(), 0755);
    // Dropping from root with setuid cannot be undone, and the test process still needs its rights
    // afterwards, so a child does it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once the uid is dropped, the process may no longer change its
        // group. Exit code 10 sets a failed drop apart from a failed judgement, which gives 1.
        if (::setgid(4242) != 0 || ::setuid(4242) != 0) ::_exit(10);
        // RegularFile is asked directly because Load would refuse mode 0644 before the owner could
        // matter. For uid 4242, UserOrRoot accepts own.ini and root.ini but not other.ini (4343),
        // while User accepts own.ini and not root.ini. The result travels as an exit code, as a
        // failed expectation in the child would not reach the parent; _exit also skips the exit
        // handlers and output buffers copied from it.
        RegularFile a(own), b(root), c(other);
        ::_exit(a.ownedBy(FileOwner::UserOrRoot) && b.ownedBy(FileOwner::UserOrRoot) &&
                        !c.ownedBy(FileOwner::UserOrRoot) && a.ownedBy(FileOwner::User) &&
                        !b.ownedBy(FileOwner::User)
                    ? 0
                    : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED is tested first; a child
    // killed by a signal fails here too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}
#endif

// The access rights of the file itself are read: one open to everyone is refused, the same file
// made private again is read. On Windows this goes through the file's access list.
TEST(ServerCredentials, FileOpenToEveryoneIsRefusedAndPrivateAgainIsRead) {
    TempFolder tmp;
    const std::string path = tmp.file("cred.ini");
    writeFileBytes(path, kFull);
    // With true the helper opens the file to everyone, despite its name.
    bvdtest::makePrivate(path, true);
    try {
        ServerCredentials::Load(path);
        // ADD_FAILURE, unlike FAIL, does not leave the test, so the private half below still runs.
        ADD_FAILURE() << "a file everyone may read was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("lido ou alterado por outros"), std::string::npos) << e.what();
    }
    bvdtest::makePrivate(path);
    EXPECT_EQ(ServerCredentials::Load(path).password("SYSDBA"), "nineletrs");
}

// The Windows judgement over the access list as GetSecurityInfo gives it (Wine keeps none of its
// own, so the decision is checked here on every platform).
TEST(ServerCredentials, AccessListLetsOnlyOwnerAdministratorsAndSystemIn) {
    const std::string owner = "S-1-5-21-1-2-3-1001";
    // The fields are, in order: allowance or denial, the account's SID, the rights mask, and
    // whether the entry is inherit-only.
    const AccessEntry ownerFull{true, owner, 0x001F01FF, false};
    const AccessEntry admins{true, "S-1-5-32-544", 0x001F01FF, false};
    const AccessEntry system{true, "S-1-5-18", 0x001F01FF, false};
    const AccessEntry usersRead{true, "S-1-5-32-545", 0x001200A9, false};  // Users: read and execute
    const AccessEntry everyoneGenericRead{true, "S-1-1-0", 0x80000000, false};
    // Whoever may change the list can grant themselves read access, so this right alone makes the
    // file open.
    const AccessEntry otherWriteDac{true, "S-1-5-21-1-2-3-1002", 0x00040000, false};
    const AccessEntry otherAttributes{true, "S-1-5-21-1-2-3-1002", 0x00000080, false};  // read attributes
    const AccessEntry usersInheritOnly{true, "S-1-5-32-545", 0x001200A9, true};
    const AccessEntry everyoneDenied{false, "S-1-1-0", 0x001F01FF, false};
    struct Case {
        const char* what;
        bool hasList;
        std::vector<AccessEntry> entries;
        bool open;
    };
    // An empty list and a missing one are opposites: the first grants nobody anything, the second
    // grants everyone everything. Denials are not subtracted from allowances, so Users reading
    // counts as open even after Everyone is denied.
    const std::vector<Case> cases = {
        {"owner, Administrators, SYSTEM", true, {ownerFull, admins, system}, false},
        {"owner only", true, {ownerFull}, false},
        {"empty list: nobody", true, {}, false},
        {"no list: everyone", false, {}, true},
        {"Users may read (a file left as inherited)", true, {ownerFull, admins, system, usersRead}, true},
        {"Everyone GENERIC_READ", true, {ownerFull, everyoneGenericRead}, true},
        {"another user may change the list", true, {ownerFull, otherWriteDac}, true},
        {"another user sees only attributes", true, {ownerFull, otherAttributes}, false},
        {"inherit-only entry does not apply to the file", true, {ownerFull, usersInheritOnly}, false},
        {"a denial does not make an allowance safe", true, {everyoneDenied, ownerFull, usersRead}, true},
        {"a denial alone lets nobody in", true, {ownerFull, everyoneDenied}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AccessListOpenToOthers(c.hasList, c.entries, owner), c.open) << c.what;
}

TEST(ServerUsers, MissingCredentialsFileIsLoggedNotThrown) {
    TempFolder tmp;
    EnvGuard guard("BVDINST_CREDENTIALS");
    // With the variable set, the file it names would be used in place of the one looked for in the
    // empty temporary folder.
    unsetEnv("BVDINST_CREDENTIALS");
    // The log starts with one line, so the checks below also show that the error is appended and
    // earlier lines stay.
    std::vector<std::string> log{"Executa - Configuração Usuários"};
    EXPECT_FALSE(SetUpServerUsers(3555, log, tmp.folder()));
    // An assertion that stops the test, because log[1] does not exist if nothing was added.
    ASSERT_EQ(log.size(), 2u);
    // rfind with position 0 matches only at the start, so whatever follows the fixed text is left
    // free.
    EXPECT_EQ(log[1].rfind("- ERRO: Arquivo de credenciais do servidor não encontrado", 0), 0u) << log[1];
}
