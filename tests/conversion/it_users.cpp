// Application accounts created on a real new server (private Firebird 4.0 instances) through the
// services interface.
#include "it_firebird_instance.h"

#include "common/Files.h"
#include "firebird/FirebirdClient.h"
#include "firebird/ServerCredentials.h"
#include "firebird/ServerUsers.h"

#include <algorithm>

using namespace bvd;
using bvdtest::PrivateInstance;
using bvdtest::randomLetters;

namespace {

// Names expected after a complete setup: SYSDBA and the five application accounts. No server
// listing order is assumed, so comparisons with this list go through sorted().
const std::vector<std::string> kAll{"SYSDBA", "BVQKOLT8", "BVQZUD", "BVQMEK", "BVQJYD", "BVQANEXOS"};

// Random passwords, drawn anew for every default-constructed object, while a copy keeps the values
// of its source. The same members fill the credentials text and serve for the later logins, so a
// login proves that the password travelled from that text to the server.
struct Accounts {
    std::string sysdba = randomLetters(9);
    std::string kolt = randomLetters(4);
    std::string zud = randomLetters(3);
    std::string mek = randomLetters(6);
    std::string jyd = randomLetters(6);
    std::string anexos = randomLetters(14, "abcdefghijklmnopqrstuvwxyz0123456789");

    // Each entry brings its own leading line break, so withMek=false removes the BVQMEK entry
    // whole: the key is absent, not present with an empty value.
    std::string ini(bool withMek = true) const {
        return "[ServerCredentials]\nSYSDBA=" + sysdba + "\nBVQKOLT8=" + kolt + "\nBVQZUD=" + zud +
               (withMek ? "\nBVQMEK=" + mek : std::string()) + "\nBVQJYD=" + jyd + "\nBVQANEXOS=" + anexos + "\n";
    }
    ServerCredentials credentials(bool withMek = true) const { return ServerCredentials::Parse(ini(withMek), "test"); }
};

// Takes its argument by value, so the constant kAll can be passed and stays as it is.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Whether `user` / `password` is accepted by the server (an attachment to the services manager
// authenticates the account).
bool logsIn(FirebirdClient& client, const std::string& server, const std::string& user, const std::string& password) {
    // The returned list is dropped; only whether the call throws counts. Any FirebirdError gives
    // false whatever its cause, so a false says something about the password only while the server
    // is known to answer.
    try {
        client.listUsers(server, user, password);
        return true;
    } catch (const FirebirdError&) {
        return false;
    }
}

// googletest builds a new fixture for each test, so every test has its own server and passwords
// and can alter both freely. Members are destroyed in reverse order: the client goes first, then
// the instance, whose destructor stops the server.
class ServerUsersIT : public ::testing::Test {
protected:
    void SetUp() override {
        // The macro returns from SetUp on a skip or a failure, and googletest then leaves out the
        // test body, so no test meets a null instance or client.
        BVD_NEED_SERVERS(!bvdtest::newServerFolder().empty(),
                         "no new server folder (BVDINST_TEST_FB50_DIR, from scripts/test-servers)");
        // The constructor reports a failed start through started() and not by an exception, hence
        // the assertion that follows.
        instance = std::make_unique<PrivateInstance>(acc.sysdba, bvdtest::FirebirdVersion::New);
        ASSERT_TRUE(instance->started()) << "private Firebird instance did not start";
        client = std::make_unique<FirebirdClient>();
    }
    // Lists with SYSDBA's password from acc, so it needs a running server that still accepts that
    // password.
    std::vector<std::string> users() { return client->listUsers(instance->server(), "SYSDBA", acc.sysdba); }

    Accounts acc;
    std::unique_ptr<PrivateInstance> instance;
    std::unique_ptr<FirebirdClient> client;
};

}  // namespace

TEST_F(ServerUsersIT, NewInstanceGetsTheFiveAccountsAndASecondRunChangesNothing) {
    ASSERT_EQ(users(), std::vector<std::string>{"SYSDBA"});

    std::vector<std::string> log;
    EXPECT_TRUE(SetUpServerUsers(std::stoi(instance->port()), acc.credentials(), log, {}));
    // The streamed log.front() is evaluated only when the check fails, which is when the log has
    // an entry; an empty vector is never asked for its front.
    EXPECT_TRUE(log.empty()) << log.front();
    EXPECT_EQ(sorted(users()), sorted(kAll));
    EXPECT_TRUE(logsIn(*client, instance->server(), "BVQKOLT8", acc.kolt));
    EXPECT_TRUE(logsIn(*client, instance->server(), "BVQZUD", acc.zud));
    EXPECT_TRUE(logsIn(*client, instance->server(), "BVQMEK", acc.mek));
    EXPECT_TRUE(logsIn(*client, instance->server(), "BVQJYD", acc.jyd));
    EXPECT_TRUE(logsIn(*client, instance->server(), "BVQANEXOS", acc.anexos));
    // Counterpart of the logins above: it shows that the server compares passwords and does not
    // merely know the name.
    EXPECT_FALSE(logsIn(*client, instance->server(), "BVQZUD", "x" + acc.zud));

    // Someone changes BVQZUD's password on the server; a second run must keep that change.
    {
        // The database exists only to give the SQL statement an attachment. Its file lies in the
        // instance's temporary folder and is removed with it.
        auto db = client->createDatabase(instance->server() + ":" + instance->dataFile("ADMIN.FDB"), "SYSDBA",
                                         acc.sysdba);
        // Firebird keeps accounts per user manager plugin, so the statement names the one whose
        // account is to change.
        db->execute("ALTER USER BVQZUD PASSWORD 'mudou' USING PLUGIN Legacy_UserManager");
    }
    // Makes sure the change took hold before the second run. The new password has five letters and
    // the generated one three, so the two can't coincide.
    ASSERT_TRUE(logsIn(*client, instance->server(), "BVQZUD", "mudou"));

    EXPECT_TRUE(SetUpServerUsers(std::stoi(instance->port()), acc.credentials(), log, {}));
    EXPECT_TRUE(log.empty()) << log.front();
    EXPECT_EQ(sorted(users()), sorted(kAll));
    // Both directions are needed: the changed password still works and the one in the credentials
    // was not put back.
    EXPECT_TRUE(logsIn(*client, instance->server(), "BVQZUD", "mudou"));
    EXPECT_FALSE(logsIn(*client, instance->server(), "BVQZUD", acc.zud));
}

TEST_F(ServerUsersIT, AnExistingAccountIsLeftAsItIsAndTheOthersAreAdded) {
    // Known under a lower-case spelling and with another password.
    client->addUser(instance->server(), "SYSDBA", acc.sysdba, "bvqzud", "antiga");
    std::vector<std::string> log;
    EXPECT_TRUE(SetUpServerUsers(std::stoi(instance->port()), acc.credentials(), log, {}));
    EXPECT_TRUE(log.empty()) << log.front();
    // The account added as bvqzud appears once and in capitals, so setup has to recognise it as
    // BVQZUD instead of adding it again.
    EXPECT_EQ(sorted(users()), sorted(kAll));
    EXPECT_TRUE(logsIn(*client, instance->server(), "BVQZUD", "antiga"));
    EXPECT_TRUE(logsIn(*client, instance->server(), "BVQMEK", acc.mek));

    // A rejected add is an error, not a silent success.
    try {
        client->addUser(instance->server(), "SYSDBA", acc.sysdba, "BVQMEK", "outra");
        // ADD_FAILURE doesn't leave the test, so the final login check runs in either case.
        ADD_FAILURE() << "adding an existing account succeeded";
    } catch (const FirebirdError& e) {
        EXPECT_NE(std::string(e.what()).find("BVQMEK"), std::string::npos) << e.what();
    }
    // The refused add must not have replaced the password with the new one either.
    EXPECT_TRUE(logsIn(*client, instance->server(), "BVQMEK", acc.mek));
}

TEST_F(ServerUsersIT, WrongSysdbaPasswordLogsTheServersRefusalAndAddsNothing) {
    // Only the copy gets the bad password; acc keeps the right one, which users() needs at the
    // end.
    Accounts wrong = acc;
    // The extra letter goes in front: abcdefghi becomes zabcdefghi, and the first eight characters
    // differ. Put at the end it would change nothing that is read, and the login would succeed.
    wrong.sysdba = "z" + acc.sysdba;  // legacy authentication reads eight characters
    // The log starts with an entry to show that setup appends: the error has to land at index 1.
    std::vector<std::string> log{"Executa - Configuração Usuários"};
    EXPECT_FALSE(SetUpServerUsers(std::stoi(instance->port()), wrong.credentials(), log, {}));
    ASSERT_EQ(log.size(), 2u);
    // What was asked of which server, what the refusal means, then the server's words.
    const std::string server = "LOCALHOST/" + instance->port();
    // rfind with position 0 can match only at the start, so a result of 0 means that the entry
    // begins with this text.
    EXPECT_EQ(log[1].rfind("- ERRO: Não foi possível listar os usuários no serviço de usuários do servidor Firebird "
                           "5.0 (" + server + ":service_mgr, usuário SYSDBA). O servidor em LOCALHOST, porta " +
                               instance->port() + " recusou o usuário ou a senha. Erro do servidor: ",
                           0),
              0u)
        << log[1];
    EXPECT_NE(log[1].find("user name and password are not defined"), std::string::npos) << log[1];
    EXPECT_EQ(log[1].find(wrong.sysdba), std::string::npos) << "password in the log";
    EXPECT_EQ(users(), std::vector<std::string>{"SYSDBA"});
}

TEST_F(ServerUsersIT, AnErrorAtTheThirdAccountKeepsTheFirstTwoAndStops) {
    std::vector<std::string> log;
    // Accounts are handled in the order BVQKOLT8, BVQZUD, BVQMEK. The missing third password ends
    // the run, so BVQJYD and BVQANEXOS are not created although their passwords are present, and
    // the first two are not rolled back.
    EXPECT_FALSE(SetUpServerUsers(std::stoi(instance->port()), acc.credentials(/*withMek=*/false), log, {}));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("- ERRO: ", 0), 0u) << log[0];
    EXPECT_NE(log[0].find("BVQMEK"), std::string::npos) << log[0];
    EXPECT_EQ(sorted(users()), sorted(std::vector<std::string>{"SYSDBA", "BVQKOLT8", "BVQZUD"}));
}

TEST_F(ServerUsersIT, AServerThatListsNoAccountGetsNone) {
    // SYSDBA authenticates through Srp while the user manager (legacy) holds no account at all.
    instance->stop();
    // Has to precede the SQL below, since the embedded isql reads this configuration and must find
    // Srp among the user managers. The legacy one stays first and thus remains the default.
    instance->setConf("UserManager", "Legacy_UserManager, Srp");
    // PLG$USERS is the legacy manager's table; the Srp account just created is stored elsewhere
    // and survives the DELETE.
    ASSERT_TRUE(instance->runOnSecurityDatabase("CREATE OR ALTER USER SYSDBA PASSWORD '" + acc.sysdba +
                                                "' USING PLUGIN Srp;\nDELETE FROM PLG$USERS;\nCOMMIT;\n"));
    // With its legacy row gone, SYSDBA can log in only through Srp. The setting takes effect at
    // the start that follows.
    instance->setConf("AuthServer", "Srp");
    ASSERT_TRUE(instance->start());
    // Proves two things at once: SYSDBA is let in, and the list is empty instead of the call
    // failing.
    ASSERT_TRUE(users().empty());

    std::vector<std::string> log;
    // An empty list is not read as five missing accounts: setup reports success, logs nothing and
    // adds nothing.
    EXPECT_TRUE(SetUpServerUsers(std::stoi(instance->port()), acc.credentials(), log, {}));
    EXPECT_TRUE(log.empty()) << log.front();
    EXPECT_TRUE(users().empty());
}

TEST_F(ServerUsersIT, ServerNotRunningIsLoggedAsAnError) {
    std::string port = instance->port();
    instance->stop();
    std::vector<std::string> log;
    EXPECT_FALSE(SetUpServerUsers(std::stoi(port), acc.credentials(), log, {}));
    ASSERT_EQ(log.size(), 1u);
    // The message must tell an absent server from a refused login, though both fail at the same
    // step, the listing.
    EXPECT_EQ(log[0].rfind("- ERRO: Não foi possível listar os usuários no serviço de usuários do servidor Firebird "
                           "5.0 (LOCALHOST/" + port + ":service_mgr, usuário SYSDBA). Nenhum servidor Firebird atende "
                           "em LOCALHOST, porta " + port + ": ",
                           0),
              0u)
        << log[0];
    EXPECT_NE(log[0].find("Erro do servidor: Unable to complete network request"), std::string::npos) << log[0];
}

TEST_F(ServerUsersIT, CredentialsFileFromTheEnvironment) {
    // The form the wizard calls: credentials file located like in production.
    bvdtest::ServerFolder folder("bvd-cred");
    std::string path = folder.file("cred.ini");
    writeFileBytes(path, acc.ini());
    ::chmod(path.c_str(), 0600);
    // The environment belongs to the whole process and other tests read this variable, so its
    // value is kept and put back after each call.
    std::string old = getEnv("BVDINST_CREDENTIALS");
    setEnv("BVDINST_CREDENTIALS", path);
    std::vector<std::string> log;
    // The result is held in a variable so that the environment is restored before any check. This
    // overload reads the credentials itself.
    bool ok = SetUpServerUsers(std::stoi(instance->port()), log, folder.path());
    if (old.empty()) unsetEnv("BVDINST_CREDENTIALS");
    else setEnv("BVDINST_CREDENTIALS", old);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(log.empty()) << log.front();
    EXPECT_EQ(sorted(users()), sorted(kAll));

    // Readable by others: refused before anything reaches the server.
    PrivateInstance other(acc.sysdba, bvdtest::FirebirdVersion::New);
    // A fresh instance is needed because the first already has all accounts, and an unwanted add
    // would not show there.
    ASSERT_TRUE(other.started());
    ::chmod(path.c_str(), 0644);
    setEnv("BVDINST_CREDENTIALS", path);
    log.clear();
    ok = SetUpServerUsers(std::stoi(other.port()), log, folder.path());
    if (old.empty()) unsetEnv("BVDINST_CREDENTIALS");
    else setEnv("BVDINST_CREDENTIALS", old);
    EXPECT_FALSE(ok);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("outros"), std::string::npos) << log[0];
    EXPECT_EQ(client->listUsers(other.server(), "SYSDBA", acc.sysdba), std::vector<std::string>{"SYSDBA"});
}
