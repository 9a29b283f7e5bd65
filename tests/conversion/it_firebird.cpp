// The Firebird client against the shared "old" test server: attachments as a given user with the
// WIN1252 connection character set and dialect 3, the first row of a query read as an integer,
// and the errors the server gives.
#include "it_firebird_instance.h"

#include "firebird/FirebirdClient.h"

#include <clocale>

using namespace bvd;

namespace {

// The client converts file names with the process's character set, which it settles on first
// use. The wizard is a Qt 6 application, which always runs with a UTF-8 locale (Qt switches "C"
// to "C.UTF-8"); this process does the same before any test runs.
const bool kUtf8Locale = [] {
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    if (current && (std::string(current) == "C" || std::string(current) == "POSIX"))
        return std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    return true;
}();

// One client library serves the whole process (the first one loaded). The program loads the new
// server installation's own; so does this process, from the shared new server's folder, which
// lives as long as the test run (a private instance's folder goes with its test).
class NewServersClient : public ::testing::Environment {
public:
    void SetUp() override {
        const std::string folder = bvdtest::env("BVDINST_TEST_FB_NEW_DIR");
        if (folder.empty()) return;
        try {
            FirebirdClient client(folder);
        } catch (const FirebirdError& e) {
            FAIL() << e.what();
        }
    }
};
[[maybe_unused]] ::testing::Environment* const kNewServersClient =
    ::testing::AddGlobalTestEnvironment(new NewServersClient);

class FirebirdClientIT : public ::testing::Test {
protected:
    void SetUp() override {
        BVD_NEED_SERVERS(servers.available(), "test servers not started (scripts/test-servers)");
        sysdba = bvdtest::credentialValue(servers.credentials, "SYSDBA");
        ASSERT_FALSE(sysdba.empty()) << "no SYSDBA password in " << servers.credentials;
        client = std::make_unique<FirebirdClient>();
    }
    std::string database(const std::string& file) const {
        return "LOCALHOST/" + servers.oldPort + ":" + folder.file(file);
    }
    // A database with a VERSAO table holding `rows` (SQL literals, "NULL" allowed).
    void createVersao(const std::string& file, const std::vector<std::string>& rows) {
        auto db = client->createDatabase(database(file), "SYSDBA", sysdba, 8192);
        db->execute("CREATE TABLE VERSAO (NROSCRIPT INTEGER, OBS VARCHAR(20))");
        for (const auto& r : rows) db->execute("INSERT INTO VERSAO (NROSCRIPT) VALUES (" + r + ")");
    }

    bvdtest::TestServers servers;
    bvdtest::ServerFolder folder{"bvd-fbc"};
    std::string sysdba;
    std::unique_ptr<FirebirdClient> client;
};

const char* const kQuery = "SELECT NROSCRIPT AS SCRIPTDB FROM VERSAO";

}  // namespace

TEST_F(FirebirdClientIT, FirstRowAsIntegerValueNullOrNoRow) {
    struct {
        const char* file;
        std::vector<std::string> rows;
        std::optional<std::optional<int64_t>> expected;
    } cases[] = {
        {"KOLT2023.FDB", {"20511"}, std::optional<int64_t>(20511)},
        {"KOLT2022.FDB", {"20510"}, std::optional<int64_t>(20510)},
        {"KOLT2021.FDB", {"NULL"}, std::optional<int64_t>()},
        {"KOLT2020.FDB", {}, std::nullopt},
        {"KOLT2019.FDB", {"20400", "20511", "NULL"}, std::optional<int64_t>(20400)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        createVersao(c.file, c.rows);
        auto db = client->attach(database(c.file), "SYSDBA", sysdba, "WIN1252", 3);
        ASSERT_TRUE(db->connected());
        EXPECT_EQ(db->queryFirstRowInt(kQuery), c.expected);
        // Reading changes nothing: the same answer again.
        EXPECT_EQ(db->queryFirstRowInt(kQuery), c.expected);
        db->detach();
        EXPECT_FALSE(db->connected());
        EXPECT_THROW(db->queryFirstRowInt(kQuery), FirebirdError);
    }
}

TEST_F(FirebirdClientIT, OtherColumnTypesAreConvertedByTheServer) {
    auto db = client->createDatabase(database("TIPOS.FDB"), "SYSDBA", sysdba);
    EXPECT_EQ(db->queryFirstRowInt("SELECT CAST('20511' AS VARCHAR(10)) FROM RDB$DATABASE"),
              std::optional<int64_t>(20511));
    EXPECT_EQ(db->queryFirstRowInt("SELECT CAST(9000000000 AS BIGINT), 1 FROM RDB$DATABASE"),
              std::optional<int64_t>(9000000000LL));
    EXPECT_EQ(db->queryFirstRowInt("SELECT CAST(-7 AS SMALLINT) FROM RDB$DATABASE"), std::optional<int64_t>(-7));
    try {
        db->queryFirstRowInt("SELECT 'abc' FROM RDB$DATABASE");
        ADD_FAILURE() << "a text that is no number was read as a number";
    } catch (const FirebirdError& e) {
        EXPECT_NE(std::string(e.what()).find("conversion error"), std::string::npos) << e.what();
    }
}

TEST_F(FirebirdClientIT, ServerErrorsCarryTheServersText) {
    createVersao("KOLT2023.FDB", {"20511"});

    // Wrong password.
    try {
        // Legacy authentication compares the first eight characters only.
        client->attach(database("KOLT2023.FDB"), "SYSDBA", "x" + sysdba);
        ADD_FAILURE() << "attached with a wrong password";
    } catch (const FirebirdError& e) {
        std::string what = e.what();
        EXPECT_NE(what.find("Your user name and password are not defined"), std::string::npos) << what;
        EXPECT_EQ(what.find(sysdba), std::string::npos) << "password in the error";
    }
    // A file the server does not have.
    try {
        client->attach(database("NAOEXISTE.FDB"), "SYSDBA", sysdba);
        ADD_FAILURE() << "attached a missing file";
    } catch (const FirebirdError& e) {
        EXPECT_NE(std::string(e.what()).find("NAOEXISTE.FDB"), std::string::npos) << e.what();
    }
    // A database without the table of the query.
    auto db = client->attach(database("KOLT2023.FDB"), "SYSDBA", sysdba);
    try {
        db->queryFirstRowInt("SELECT NROSCRIPT AS SCRIPTDB FROM VERSAO_X");
        ADD_FAILURE() << "query on a missing table succeeded";
    } catch (const FirebirdError& e) {
        std::string what = e.what();
        EXPECT_NE(what.find("Table unknown"), std::string::npos) << what;
        EXPECT_NE(what.find("VERSAO_X"), std::string::npos) << what;
    }
    // The attachment stays usable after a failed query.
    EXPECT_EQ(db->queryFirstRowInt(kQuery), std::optional<int64_t>(20511));
}

TEST_F(FirebirdClientIT, NoServerOnThePortIsAnError) {
    bvdtest::PrivateInstance gone("qualquer");
    ASSERT_TRUE(gone.started());
    std::string port = gone.port();
    gone.stop();
    try {
        client->attach("LOCALHOST/" + port + ":" + folder.file("X.FDB"), "SYSDBA", sysdba);
        ADD_FAILURE() << "attached to a stopped server";
    } catch (const FirebirdError& e) {
        EXPECT_NE(std::string(e.what()).find("network request"), std::string::npos) << e.what();
    }
    EXPECT_THROW(client->listUsers("LOCALHOST/" + port, "SYSDBA", sysdba), FirebirdError);
}

TEST_F(FirebirdClientIT, ApplicationOwnerAndNonAsciiFolder) {
    // A database in a folder with Portuguese letters, opened as an application account the way
    // the pre-conversion check opens it.
    // The credentials file's password: other tests may use the account on this server too.
    std::string owner = "BVQZUD", ownerPassword = bvdtest::credentialValue(servers.credentials, owner);
    ASSERT_FALSE(ownerPassword.empty());
    std::string server = "LOCALHOST/" + servers.oldPort;
    bool had = false;
    for (const auto& u : client->listUsers(server, "SYSDBA", sysdba)) had = had || u == owner;
    if (had) {
        auto admin = client->createDatabase(database("ADMIN.FDB"), "SYSDBA", sysdba);
        admin->execute("ALTER USER BVQZUD PASSWORD '" + ownerPassword + "' USING PLUGIN Legacy_UserManager");
    } else {
        client->addUser(server, "SYSDBA", sysdba, owner, ownerPassword);
    }
    ASSERT_TRUE(kUtf8Locale);
    std::filesystem::create_directories(folder.file("Conversão Ação"));
    ::chmod(folder.file("Conversão Ação").c_str(), 0777);
    std::string path = database("Conversão Ação/ZUD.FDB");
    {
        auto db = client->createDatabase(path, "SYSDBA", sysdba);
        db->execute("CREATE TABLE T (C VARCHAR(10) CHARACTER SET WIN1252)");
        db->execute("INSERT INTO T VALUES ('x')");
        db->execute("GRANT SELECT ON T TO USER BVQZUD");
    }
    EXPECT_TRUE(std::filesystem::exists(folder.file("Conversão Ação/ZUD.FDB")));
    auto db = client->attach(path, owner, ownerPassword, "WIN1252", 3);
    EXPECT_EQ(db->queryFirstRowInt("SELECT COUNT(*) FROM T"), std::optional<int64_t>(1));
    EXPECT_EQ(db->queryFirstRowInt("SELECT MON$SQL_DIALECT FROM MON$DATABASE"), std::optional<int64_t>(3));
    EXPECT_EQ(db->queryFirstRowInt("SELECT COUNT(*) FROM MON$ATTACHMENTS A JOIN RDB$CHARACTER_SETS C "
                                   "ON C.RDB$CHARACTER_SET_ID = A.MON$CHARACTER_SET_ID "
                                   "WHERE A.MON$ATTACHMENT_ID = CURRENT_CONNECTION "
                                   "AND C.RDB$CHARACTER_SET_NAME = 'WIN1252'"),
              std::optional<int64_t>(1));
    EXPECT_EQ(db->queryFirstRowInt("SELECT IIF(CURRENT_USER = 'BVQZUD', 1, 0) FROM RDB$DATABASE"),
              std::optional<int64_t>(1));
}
