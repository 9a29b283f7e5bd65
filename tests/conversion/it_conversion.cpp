// The pre-conversion check and the conversion against real Firebird servers: an application
// database created on the "old" test server, converted through the wizard into the "new" one by
// the generated script with the real gfix and gbak.
#include "it_firebird_instance.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>

#include <algorithm>
#include <csignal>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>

#include "common/Files.h"
#include "common/HostConventions.h"
#include "common/Text.h"
#include "conversion/Conversion.h"
#include "conversion/ConversionProgress.h"
#include "conversion/ConversionTestValues.h"
#include "conversion/PreCheck.h"
#include "conversion/VerifyConversion.h"
#include "firebird/FirebirdClient.h"
#include "firebird/ServerCredentials.h"
#include "firebird/ServerUsers.h"
#include "installation/CommandRunner.h"
#include "machine/funcoesWin.h"
#include "support/QtTestSupport.h"
#include "support/WalkWizard.h"
#include "wizard/uPageConfFB25pFB50.h"
#include "wizard/uPageExecFB25pFB50.h"
#include "wizard/uPrinc.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace bvd;
using bvdtest::EnvGuard;
using bvdtest::ServerFolder;
using bvdtest::ensureApplication;

namespace {

// The values the validation makes of the conversion page's texts, on this host.
ConversionJobValues posixValues(const bvdtest::PageTexts& texts) {
    // Fixing the host to Posix makes the folder separator and the splitting of the database path
    // independent of the machine's default. The port texts go to ParsePort untrimmed, while the
    // paths are trimmed first.
    return bvdtest::valuesOf(HostConventions::Posix(), texts);
}

// Rows put into CLIENTES. A database with one VERSAO row therefore holds 3001 records in 2 tables,
// which is why the expected check lines say kRows + 1.
const int kRows = 3000;
// Value given to GEN_CLIENTES before the conversion and expected unchanged after it, so a restore
// that reset the sequence would be noticed.
const int kGenerator = 4711;

// The log without the lines that give the phases' durations (their values vary).
QStringList withoutDurations(const QStringList& log) {
    // Keeps the order of the remaining lines, so that the caller can compare the whole log with
    // one expected list. The dropped lines are checked apart, by their prefix and phase name.
    QStringList out;
    for (const QString& l : log)
        if (!l.startsWith(kDurationPrefix)) out << l;
    return out;
}

// Answers the wizard's boxes from a script and records them.
class Dialogs : public IDialogs {
public:
    // What the wizard showed or asked, in order. Tests compare these lists whole, so an extra box
    // is as much a failure as a missing one.
    QStringList infos, errors, inputsAsked;
    // Both queues are used up from the front, one entry per box. Running out means different
    // things: an input box then counts as cancelled, while a question fails the test.
    std::deque<QString> inputAnswers;
    std::deque<bool> questionAnswers;
    void information(QWidget*, const QString& text) override { infos << text; }
    bool question(QWidget*, const QString& text) override {
        if (!questionAnswers.empty()) {
            const bool answer = questionAnswers.front();
            questionAnswers.pop_front();
            return answer;
        }
        // A question nobody scripted is an error of the test or of the wizard. Answering false
        // lets the wizard go on, so that the failure is reported instead of the test hanging on a
        // box.
        ADD_FAILURE() << "unexpected question: " << text.toStdString();
        return false;
    }
    void error(QWidget*, const QString& text) override { errors << text; }
    bool inputText(QWidget*, const QString& caption, const QString& prompt, bool hidden, QString& value) override {
        // One entry per box, for example "Banco de Dados|Senha Proprietário:|oculto". The suffix
        // records that the wizard asked for the text to be hidden, so a password shown in the
        // clear changes the entry.
        inputsAsked << caption + "|" + prompt + (hidden ? "|oculto" : "");
        if (inputAnswers.empty()) {
            value.clear();
            return false;
        }
        value = inputAnswers.front();
        inputAnswers.pop_front();
        return true;
    }
    // The pickers act as if the user had cancelled: false, with the path left alone. Tests put
    // paths straight into the edit fields instead.
    bool pickFolder(QWidget*, const QString&, QString&) override { return false; }
    bool pickDatabaseFile(QWidget*, const QString&, QString&) override { return false; }
    void openUrl(const QString&) override {}
};

// State of the VERSAO table in a new database: rows with numbers, one row holding NULL, the table
// without rows, or no table at all. The check before the conversion answers differently to each.
enum class Versao { Number, Null, Empty, NoTable };

std::string slurp(const std::string& p) { return readFileBytes(p); }

// Maps each regular file's name to its full content, without going into subfolders. Two equal
// snapshots mean that no file was added, removed, renamed or changed by a single byte; comparing
// only the sizes of two maps checks just the number of files.
std::map<std::string, std::string> snapshot(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file()) files[e.path().filename().string()] = slurp(e.path().string());
    return files;
}

class ConversionIT : public ::testing::Test {
protected:
    void SetUp() override {
        BVD_NEED_SERVERS(servers.available(), "test servers not started (scripts/test-servers)");
        credentials = ServerCredentials::Load(servers.credentials);
        sysdba = credentials.password("SYSDBA");
        kolt = credentials.password("BVQKOLT8");
        // Needed before the first ensureAccount, which lists and adds users through this client.
        client = std::make_unique<FirebirdClient>();
        ensureAccount(servers.oldPort, servers.oldDir, "BVQKOLT8", kolt);
        // The 2.5 server is optional: an empty answer from firebird25Missing means that it can be
        // used, and only then is the account made there.
        if (bvdtest::firebird25Missing().empty()) ensureAccount(servers.old25Port, servers.old25Dir, "BVQKOLT8", kolt);
        std::vector<std::string> log;
        // The new server gets its accounts through the production routine rather than
        // ensureAccount. On failure the last log line is shown, since the routine writes its
        // reason there. The right to create databases is still granted separately below, because
        // the restore creates one under this account.
        ASSERT_TRUE(SetUpServerUsers(std::stoi(servers.newPort), credentials, log, {})) << (log.empty() ? "" : log.back());
        grantCreateDatabase(servers.newPort, servers.newDir, "BVQKOLT8");
        // TEMP belongs to the whole process, so the old value is kept for TearDown. Pointing it
        // into the test's own folder keeps the temporary files of one test apart from those of
        // others.
        savedTemp = getEnv("TEMP");
        setEnv("TEMP", folder.file("temp"));
        fs::create_directories(folder.file("temp"));
    }
    void TearDown() override {
        // An empty saved value is taken to mean that TEMP was not set, so the variable is removed
        // rather than left defined but empty.
        if (!savedTemp.empty()) setEnv("TEMP", savedTemp);
        else unsetEnv("TEMP");
        // What the script leaves in the shared servers' folders.
        for (const std::string& name : leftovers) {
            // The error code overload makes a missing file no error. That matters because every
            // name is tried in every server folder, although the script puts the working copy in
            // the old tools folder and the backup and restored file in the new one.
            std::error_code ec;
            fs::remove(servers.oldDir + "/" + name, ec);
            fs::remove(servers.newDir + "/" + name, ec);
            // Without a 2.5 server its folder is empty and there is nothing to clean. When there
            // is one, the files lie in its tools folder, not in its root.
            if (!servers.old25Dir.empty()) fs::remove(servers.old25().toolsDir() + "/" + name, ec);
        }
    }

    // The account exists on the server with this password and may create databases there.
    void ensureAccount(const std::string& port, const std::string& dir, const std::string& user,
                       const std::string& password) {
        // Works as SYSDBA over the network. An account the server already lists is not added again
        // and keeps the password it has; the right to create databases is granted either way.
        // Tests that need a certain password for a new account therefore use a random user name.
        const std::string server = "LOCALHOST/" + port;
        bool known = false;
        for (const auto& u : client->listUsers(server, "SYSDBA", sysdba)) known = known || sameChoice(u, user);
        if (!known) client->addUser(server, "SYSDBA", sysdba, user, password);
        grantCreateDatabase(port, dir, user);
    }
    void grantCreateDatabase(const std::string& port, const std::string& dir, const std::string& user) {
        // 2.5 has no such right: any account may create databases there.
        if (fileExists(dir + "/security2.fdb")) return;
        // Each version keeps its accounts in its own security database.
        std::string security = dir + "/security3.fdb";
        // The default is the 3.0 name, and a newer file found in the folder replaces it. The last
        // match wins: a folder with only security5.fdb next to the default ends with
        // security5.fdb.
        for (const char* name : {"/security5.fdb", "/security4.fdb"})
            if (fileExists(dir + name)) security = dir + name;
        // The right to create databases belongs to no application database: it is kept in the
        // security database, so that is the one to attach to, as SYSDBA.
        auto sec = client->attach("LOCALHOST/" + port + ":" + security, "SYSDBA", sysdba);
        try {
            sec->execute("GRANT CREATE DATABASE TO USER " + user);
        } catch (const FirebirdError&) {
            // already granted
        }
    }

    // An application database on the old server, owned by `owner`, with VERSAO and kRows rows.
    std::string createDatabase(const std::string& subfolder, const std::string& name, Versao versao,
                               std::vector<int> numbers = {20511}, const std::string& owner = "BVQKOLT8",
                               const std::string& ownerPassword = "", const std::string& port = "") {
        // Returns the path without server or port, since the same path is opened later through
        // different servers. The server process creates the file, not the test, and may run under
        // another account, so the folder is opened to everybody.
        const std::string dir = folder.file(subfolder);
        fs::create_directories(dir);
        ::chmod(dir.c_str(), 0777);
        const std::string path = dir + "/" + name;
        // An empty port means the shared old server and an empty password the one of BVQKOLT8. The
        // creator becomes the owner of the database, which is the account the conversion must
        // later work with.
        auto db = client->createDatabase("LOCALHOST/" + (port.empty() ? servers.oldPort : port) + ":" + path, owner,
                                         ownerPassword.empty() ? kolt : ownerPassword);
        // Empty creates the table and inserts nothing, so it differs from NoTable only here. With
        // Number the rows go in one by one in the order given, since one case depends on which row
        // comes first.
        if (versao != Versao::NoTable) db->execute("CREATE TABLE VERSAO (NROSCRIPT INTEGER)");
        if (versao == Versao::Null) db->execute("INSERT INTO VERSAO VALUES (NULL)");
        if (versao == Versao::Number)
            for (int n : numbers) db->execute("INSERT INTO VERSAO VALUES (" + std::to_string(n) + ")");
        // The column has its own character set and every name ends in an accented word, so a
        // conversion that damaged the text would show up in a later LIKE query and not just in the
        // row count.
        db->execute("CREATE TABLE CLIENTES (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(60) CHARACTER SET WIN1252)");
        // One block run on the server inserts IDs 0 to 2999, which avoids 3000 round trips. The
        // IDs are without gaps, so a test that deletes those below 10 knows that exactly 10 rows
        // go.
        db->execute("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < " + std::to_string(kRows) +
                    ") DO BEGIN INSERT INTO CLIENTES VALUES (:I, 'Cliente ' || :I || ' ação'); I = I + 1; END END");
        db->execute("CREATE SEQUENCE GEN_CLIENTES");
        db->execute("SET GENERATOR GEN_CLIENTES TO " + std::to_string(kGenerator));
        return path;
    }

    // Returns -999 both when the query gives no row and when the value is NULL. No expected value
    // in these tests is -999, so either case fails the comparison with a number that is easy to
    // recognise.
    int64_t queryInt(const std::string& database, const std::string& user, const std::string& password,
                     const std::string& sql) {
        auto db = client->attach(database, user, password);
        auto row = db->queryFirstRowInt(sql);
        return row && *row ? **row : -999;
    }

    bool check(const std::string& camBD, const std::string& port, int& current, int& recommended, std::string& user,
               std::string& password, const PromptFn& prompt = nullptr) {
        // Only the database path and port matter to this check; the other page texts stay empty.
        // The credentials go in as a function, so a test can make loading them fail. Without a
        // prompt from the caller, any request for the owner is a failure, which holds the database
        // name to being one whose account is already known.
        return CheckDatabaseBeforeConversion(
            posixValues({camBD, "", port, "", ""}), [&] { return ServerCredentials::Load(servers.credentials); },
            prompt ? prompt : [](const std::string&, const std::string&, bool) -> std::string {
                ADD_FAILURE() << "no prompt expected";
                return "";
            },
            {}, user, password, current, recommended);
    }

    // Welcome -> "Sim" -> the conversion page with the fields filled -> "Avançar".
    void convertThroughWizard(TfrmPrinc& w, const std::string& camBD, std::string newDir = "",
                              std::string newPort = "", const bvdtest::OldServer* old = nullptr) {
        // The defaults are the shared servers; tests pass their own folder and port to bring in a
        // stopped server. A failed ASSERT below leaves only this helper, and the calling test goes
        // on, so its later expectations may fail as a consequence.
        const bvdtest::OldServer from = old ? *old : servers.old30();
        if (newDir.empty()) newDir = servers.newDir;
        if (newPort.empty()) newPort = servers.newPort;
        // The walk answers with an empty text when it reached the page after the question, and
        // otherwise with what went wrong.
        ASSERT_EQ(bvdtest::walkPastQuestion(w, "Sim"), "");
        ASSERT_EQ(w.pcPrinc->currentWidget(), w.pageFB25pFB50);
        // Typed before the page opens: it reads the servers' ports from the folders as it opens.
        w.pageConfFB25pFB50->edCamFB25->setText(QString::fromStdString(from.dir + "/"));
        w.pageConfFB25pFB50->edCamFB50->setText(QString::fromStdString(newDir + "/"));
        w.pageConfFB25pFB50->edCamBD->setText(QString::fromStdString(camBD));
        // This first click only opens the page with the fields.
        w.btnAvanca->click();
        ASSERT_EQ(w.pcPrinc->currentWidget(), w.pageConfFB25pFB50);
        // The test never types the ports. If these differ, the page has not read them from the
        // folders set above, and the conversion would talk to the wrong server.
        ASSERT_EQ(w.pageConfFB25pFB50->edPortaFB25->text().toStdString(), from.port);
        ASSERT_EQ(w.pageConfFB25pFB50->edPortaFB50->text().toStdString(), newPort);
        // Starts the check and, if it passes, the conversion. Callers look at the end page and the
        // log as soon as this returns, so they rely on the click running the job to its end.
        w.btnAvanca->click();
    }

    bvdtest::TestServers servers;
    ServerCredentials credentials;
    std::string sysdba, kolt, savedTemp;
    std::unique_ptr<FirebirdClient> client;
    ServerFolder folder{"bvd-conv"};
    // Bare file names. A test sets them before it starts a conversion, so that TearDown removes
    // the files from the shared folders even when an ASSERT ends the test early; a stale file
    // would otherwise meet the next test.
    std::vector<std::string> leftovers;
};

}  // namespace

TEST_F(ConversionIT, ScriptNumberDecidesWhetherTheConversionMayStart) {
    struct Case {
        Versao versao;
        std::vector<int> numbers;
        bool ok;
        int current, recommended;
    };
    // The rule is current >= recommended: 20511 and 20600 pass, 20510 does not. A NULL number
    // counts as 0 and still reports the recommended script, while a table without rows leaves both
    // numbers at -1, which the wizard turns into a different message.
    const std::vector<Case> cases = {
        {Versao::Number, {20511}, true, 20511, 20511},
        {Versao::Number, {20600}, true, 20600, 20511},
        {Versao::Number, {20510}, false, 20510, 20511},
        {Versao::Number, {20511, 100}, true, 20511, 20511},  // the first row counts
        {Versao::Null, {}, false, 0, 20511},
        {Versao::Empty, {}, false, -1, -1},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(i);
        const std::string path = createDatabase("caso" + std::to_string(i++), "KOLT2023.FDB", c.versao, c.numbers);
        // Values the check never gives, so that a result it forgot to write cannot pass for a
        // correct one.
        int current = 7, recommended = 7;
        std::string user = "x", password = "y";
        // The blanks around path and port are deliberate input, as a user might paste them. The
        // path is trimmed when the values are made, and the port text has to be accepted by
        // ParsePort as it is.
        EXPECT_EQ(check(" " + path + " ", " " + servers.oldPort + " ", current, recommended, user, password), c.ok);
        EXPECT_EQ(current, c.current);
        EXPECT_EQ(recommended, c.recommended);
        EXPECT_EQ(user, "BVQKOLT8");
        EXPECT_EQ(password, kolt);
    }
}

TEST_F(ConversionIT, CheckErrorsCarryTheServersText) {
    int current, recommended;
    std::string user, password;
    const std::string noTable = createDatabase("semtabela", "KOLT2023.FDB", Versao::NoTable);
    try {
        check(noTable, servers.oldPort, current, recommended, user, password);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        // The message is built from a fixed title, what was tried, and the server's error,
        // separated by carriage returns. Only the part up to the error is compared exactly; the
        // server's wording is checked just for the name of the missing table.
        const std::string prefix = std::string(kMsgScriptCheckFailed) +
                                   "\r\rTentativa: ler o número do script do banco de dados \"" + noTable +
                                   "\" no servidor Firebird 2.5 / 3.0 em LOCALHOST, porta " + servers.oldPort +
                                   ", com o usuário \"BVQKOLT8\".\r\rErro: \r";
        EXPECT_TRUE(startsWith(e.what(), prefix)) << e.what();
        EXPECT_NE(std::string(e.what()).find("VERSAO"), std::string::npos) << e.what();
    }

    // Wrong owner password in the credentials file: the connection message with the refusal.
    const std::string badIni = folder.file("ruim.ini");
    std::string ini = slurp(servers.credentials);
    // Adding one letter gives a password the server must refuse, while the rest of the file stays
    // usable. The shared credentials file itself is not touched, since the result is written to a
    // copy.
    ini = replaceAll(ini, "BVQKOLT8=" + kolt, "BVQKOLT8=" + kolt + "x");
    writeFileBytes(badIni, ini);
    ::chmod(badIni.c_str(), 0600);
    const std::string ok = createDatabase("bom", "KOLT2023.FDB", Versao::Number);
    // The message says what was tried (database, server, port, user) and what the answer likely
    // means, then the server's own text.
    const struct {
        // The first case reaches the server and is refused there; the second asks on port 1, where
        // no server listens. Each pairs the program's own explanation with a piece of the server's
        // text.
        std::string port, iniPath, meaning, serverText;
    } refusals[] = {
        {servers.oldPort, badIni, "O servidor em LOCALHOST, porta " + servers.oldPort + " recusou o usuário ou a senha.",
         "Your user name and password are not defined"},
        {"1", servers.credentials, "Nenhum servidor Firebird atende em LOCALHOST, porta 1: confira a porta",
         "Unable to complete network request"},
    };
    for (const auto& [port, iniPath, meaning, serverText] : refusals) {
        SCOPED_TRACE(port + " " + iniPath);
        try {
            // No prompt is given, because this database name has its account in the credentials
            // file. The loader reads the file of the case at hand, so the same good database is
            // refused with one file and merely unreachable with the other.
            CheckDatabaseBeforeConversion(posixValues({ok, "", port, "", ""}),
                                          [&] { return ServerCredentials::Load(iniPath); }, nullptr, {}, user,
                                          password, current, recommended);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            const std::string text = e.what();
            const std::string prefix = std::string(kMsgConnectionFailed) + "\r\rTentativa: abrir o banco de dados \"" +
                                       ok + "\" no servidor Firebird 2.5 / 3.0 em LOCALHOST, porta " + port +
                                       ", com o usuário \"BVQKOLT8\".\r" + meaning;
            EXPECT_TRUE(startsWith(text, prefix)) << text;
            // The server's text is looked for only from this marker on. Otherwise words in the
            // explanation above it could satisfy the search.
            const size_t original = text.find("\r\rErro: \r");
            ASSERT_NE(original, std::string::npos) << text;
            EXPECT_NE(text.find(serverText, original), std::string::npos) << text;
            // The variable holds the password the check has just used, so the wrong one is looked
            // for in the first case and the right one in the second.
            EXPECT_EQ(text.find(password), std::string::npos) << "no password in the message";
        }
        EXPECT_EQ(user, "BVQKOLT8");
        // A failed connection must leave -1 and not a number from an earlier call, since these
        // variables are reused by every case.
        EXPECT_EQ(current, -1);
    }

    // No credentials file: a clear error before any connection.
    try {
        CheckDatabaseBeforeConversion(
            posixValues({ok, "", servers.oldPort, "", ""}),
            [&] { return ServerCredentials::Load(folder.file("nao-existe.ini")); }, nullptr, {}, user, password,
            current, recommended);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        // The name of the missing file has to be in the message, so that the user can tell which
        // file to supply.
        EXPECT_NE(std::string(e.what()).find("nao-existe.ini"), std::string::npos) << e.what();
    }
}

// A database already converted (on the new server's on-disk structure) given again: each old server
// refuses to open it, and the message says that it was converted, not just that it cannot be opened.
TEST_F(ConversionIT, DatabaseAlreadyConvertedIsNamedAsSuch) {
    // Creating the database directly on the new server gives a file with the new on-disk
    // structure, which is all the check can see of an earlier conversion. No conversion has to run
    // for this.
    const std::string converted = createDatabase("convertido", "KOLT2023.FDB", Versao::Number, {20511}, "BVQKOLT8",
                                                 kolt, servers.newPort);
    // The text depends on the server under test: minor version 1 is 13.1 of Firebird 5.0, and 0 is
    // 13.0 of Firebird 4.0.
    const std::string ods = servers.newOdsMinor() == 1 ? "13.1 (Firebird 5.0)" : "13.0 (Firebird 4.0)";
    std::vector<bvdtest::OldServer> olds = {servers.old30()};
    if (bvdtest::firebird25Missing().empty()) olds.push_back(servers.old25());
    for (const auto& old : olds) {
        SCOPED_TRACE("Firebird " + old.name);
        int current, recommended;
        std::string user, password;
        try {
            check(converted, old.port, current, recommended, user, password);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            const std::string text = e.what();
            EXPECT_TRUE(startsWith(text, std::string(kMsgConnectionFailed))) << text;
            EXPECT_NE(text.find("\rO banco de dados já foi convertido: o arquivo tem a estrutura em disco " + ods +
                                ", que o servidor Firebird 2.5 / 3.0 em LOCALHOST, porta " + old.port + " não abre."),
                      std::string::npos)
                << text;
        }
    }
    // Cut off after the exchange of files: the original is beside it under the script's name.
    const fs::path original = fs::path(converted).parent_path() / "KOLT2023ANTERIOR.FDB";
    // The content does not matter here: the message depends on a file of this name lying beside
    // the database. The temporary stream closes at the end of the statement, so the file is
    // complete before the check looks for it.
    std::ofstream(original) << "original";
    int current, recommended;
    std::string user, password;
    try {
        check(converted, servers.old30().port, current, recommended, user, password);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(" O banco de dados original, anterior à conversão, está em " +
                                             original.string() + "."),
                  std::string::npos)
            << e.what();
    }
    // Placed last, so that everything that needs only the 3.0 server has already been checked when
    // the lack of a 2.5 server is reported.
    BVD_NEED_SERVER_VERSION(bvdtest::firebird25Missing());
}

// From each old server (2.5 and 3.0), by each route (the usual script and the service managers):
// the owner an application account; on 2.5 (legacy authentication) only the first 8 characters of
// its password count, which the test's passwords stay within.
TEST_F(ConversionIT, WizardConvertsACataloguedDatabaseWithTheFixedPageSize) {
    // Qt needs an application object before the first widget is created, and the wizard window
    // below is a widget.
    ensureApplication();
    Dialogs dialogs;
    {
        // The server job's account set-up (credentials file from BVDINST_CREDENTIALS): nothing
        // logged on success, the refusal logged on failure.
        std::vector<std::string> log;
        EXPECT_TRUE(SetUpServerUsers(std::stoi(servers.newPort), log, programFolder()));
        EXPECT_TRUE(log.empty());
        // Nothing answers on port 1, so this call must fail. It shares the log with the successful
        // call, which has to have left it empty for the count of one line to hold.
        EXPECT_FALSE(SetUpServerUsers(1, log, programFolder()));
        ASSERT_EQ(log.size(), 1u);
        EXPECT_TRUE(startsWith(log[0], "- ERRO: ")) << log[0];
    }
    leftovers = {"KOLT2023.FDB", "KOLT2023.FBK", "KOLT2023NOVO.FDB"};

    // The usual script and the one through the service managers (the setting in the settings
    // file next to the program) must end alike, from either old server.
    const std::string settings = folder.file("BvdInstFB_50_settings.ini");
    // The guard points the program to this settings file for the length of the test. The file is
    // rewritten in every pass before the wizard is created, so the route under test comes from the
    // settings, as it would for a user.
    EnvGuard settingsFile("BVDINST_SETTINGS", settings);
    const bool have25 = bvdtest::firebird25Missing().empty();
    struct Case {
        bvdtest::OldServer old;
        bool throughServiceManager;
    };
    // Each old server is paired with both routes: two cases with 3.0 alone, four when 2.5 is there
    // as well.
    std::vector<Case> cases = {{servers.old30(), false}, {servers.old30(), true}};
    if (have25) cases.insert(cases.end(), {{servers.old25(), false}, {servers.old25(), true}});
    for (const auto& [old, throughServiceManager] : cases) {
        SCOPED_TRACE("Firebird " + old.name + (throughServiceManager ? ", service managers" : ", remote protocol"));
        writeFileBytes(settings, std::string("[Settings]\nConversionParallelWorkers=2\nConvertThroughServiceManager=") +
                                     (throughServiceManager ? "1" : "0") + "\n");
        // The folder has a blank in its name, so a path the script failed to quote would break
        // here. The server name and the "-se" ending give each pass its own folder, and with it a
        // file count that starts from nothing.
        const std::string path = createDatabase(std::string("BRENVOLD/KOLT 8/ARQ2023-") + old.name +
                                                    (throughServiceManager ? "-se" : ""),
                                                "KOLT2023.FDB", Versao::Number, {20511}, "BVQKOLT8", kolt, old.port);
        const std::string dbFolder = fs::path(path).parent_path().string();
        // Stands where the script wants to put the original. The conversion must replace it, which
        // shows later: the file of this name has the original's size and the folder still holds
        // just two files.
        writeFileBytes(dbFolder + "/KOLT2023ANTERIOR.FDB", "de uma conversao antiga");
        // Each old server's default page size, which the catalogue's 16384 replaces.
        ASSERT_EQ(queryInt("LOCALHOST/" + old.port + ":" + path, "BVQKOLT8", kolt,
                           "SELECT MON$PAGE_SIZE FROM MON$DATABASE"),
                  old.odsMajor == 11 ? 4096 : 8192);
        ASSERT_EQ(queryInt("LOCALHOST/" + old.port + ":" + path, "BVQKOLT8", kolt,
                           "SELECT MON$ODS_MAJOR FROM MON$DATABASE"),
                  old.odsMajor);

        TfrmPrinc w(&dialogs, HostConventions::Posix());
        std::string atStart;
        // The hook wraps the page's own check. The file is read after it, because opening a
        // database through the server can change its header; a copy taken earlier would not be
        // what the conversion starts from.
        w.hooks.checkDatabase = [&](int& current, int& recommended) {
            bool ok = w.pageConfFB25pFB50->CheckDatabaseBeforeConversion(current, recommended);
            atStart = slurp(path);  // the database as the conversion finds it
            return ok;
        };
        convertThroughWizard(w, path, "", "", &old);

        EXPECT_TRUE(dialogs.infos.isEmpty()) << dialogs.infos.join(" / ").toStdString();
        EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join(" / ").toStdString();
        EXPECT_TRUE(dialogs.inputsAsked.isEmpty());
        EXPECT_EQ(w.pcPrinc->currentWidget(), w.pageFim);
        EXPECT_EQ(w.pageFim->lbMsgFim->text(), QString("Processo Finalizado com Sucesso..."));
        // The log names the database, the servers, and where the previous database went, then the
        // check of its rows.
        // Through the service managers the 5.0 server restores with the workers it allows.
        QStringList parallel;
        // Two workers are asked for in the settings, and the line is expected only where a
        // parallel restore is possible. On the other passes the list stays empty and adds nothing
        // to the expected log.
        if (throughServiceManager && servers.newOdsMinor() == 1)
            parallel << "Restauração com 2 processos paralelos (MaxParallelWorkers = 2)";
        // Compares the log from the first line to the last, so a step that is missing, repeated or
        // out of order fails. Each step name is followed by its own "- OK", and the one at the
        // very end closes the job.
        EXPECT_EQ(withoutDurations(w.jobLog),
                  QStringList({QString::fromStdString("Conversão do banco de dados " + path +
                                                      " (Firebird 2.5 / 3.0 na porta " + old.port +
                                                      " para Firebird 5.0 na porta " + servers.newPort + ")"),
                               "Local / Caminho Físico do Banco de Dados", "- OK", "Preparando Execução"}) +
                      parallel +
                      QStringList({"- OK", "Existe Preparação", "- OK", "Executa Preparação", "- OK", "Retorno Execução", "- OK",
                               QString::fromStdString("Banco de dados convertido: " + path + " (Firebird 5.0, porta " +
                                                      servers.newPort + ")"),
                               QString::fromStdString("O banco de dados anterior foi renomeado para: " + dbFolder +
                                                      "/KOLT2023ANTERIOR.FDB"),
                               "Verifica - Registros das tabelas",
                               QString("- OK: 2 tabelas, %1 registros, 1 gerador").arg(kRows + 1), "- OK"}));
        // The log ends with each phase's duration, in the script's order.
        ASSERT_GE(w.jobLog.size(), kConversionPhaseCount);
        for (int p = 0; p < kConversionPhaseCount; ++p) {
            // Reads the last lines of the log in phase order. With n phases, p = 0 is line size -
            // n and p = n - 1 the very last one.
            const QString line = w.jobLog[w.jobLog.size() - kConversionPhaseCount + p];
            EXPECT_TRUE(line.startsWith(QString(kDurationPrefix) +
                                        QString::fromUtf8(ConversionPhaseName(static_cast<ConversionPhase>(p))) + ": "))
                << line.toStdString();
        }
        // The owner's account lived only for the job.
        EXPECT_TRUE(w.pageConfFB25pFB50->takeOwner().user().empty());

        // The database folder: the converted database and the old one, whole (the check after
        // the script opened it through the old server, which rewrites its header page's counters).
        ASSERT_FALSE(atStart.empty());
        // Only the sizes can be compared, since the later check changes header counters but not
        // the length. It also rules out the small stale file written above.
        EXPECT_EQ(slurp(dbFolder + "/KOLT2023ANTERIOR.FDB").size(), atStart.size());
        // Opening it through the old server shows more than its size does: the file kept is still
        // in the old structure and readable, so the user could go back to it.
        EXPECT_EQ(queryInt("LOCALHOST/" + old.port + ":" + dbFolder + "/KOLT2023ANTERIOR.FDB", "BVQKOLT8", kolt,
                           "SELECT COUNT(*) FROM CLIENTES"),
                  kRows);
        const std::string converted = "LOCALHOST/" + servers.newPort + ":" + path;
        EXPECT_EQ(queryInt(converted, "BVQKOLT8", kolt, "SELECT MON$ODS_MAJOR FROM MON$DATABASE"), 13);
        EXPECT_EQ(queryInt(converted, "BVQKOLT8", kolt, "SELECT MON$ODS_MINOR FROM MON$DATABASE"),
                  servers.newOdsMinor());
        EXPECT_EQ(queryInt(converted, "BVQKOLT8", kolt, "SELECT MON$PAGE_SIZE FROM MON$DATABASE"), 16384);
        EXPECT_EQ(queryInt(converted, "BVQKOLT8", kolt, "SELECT COUNT(*) FROM CLIENTES"), kRows);
        EXPECT_EQ(queryInt(converted, "BVQKOLT8", kolt, "SELECT NROSCRIPT FROM VERSAO"), 20511);
        // Counts the names that still end in the accented word. Fewer than kRows would mean that
        // rows arrived with their text damaged, which a plain count cannot see.
        EXPECT_EQ(queryInt(converted, "BVQKOLT8", kolt, "SELECT COUNT(*) FROM CLIENTES WHERE NOME LIKE '% ação'"),
                  kRows);
        // The system column is padded with blanks, hence the TRIM. The owner must survive, since a
        // restore under another account would make that account the owner.
        EXPECT_EQ(queryInt(converted, "BVQKOLT8", kolt,
                           "SELECT IIF(TRIM(MON$OWNER) = 'BVQKOLT8', 1, 0) FROM MON$DATABASE"),
                  1);
        // Exactly the converted database and the original under its new name: any temporary copy
        // left by the last step would be a third file.
        EXPECT_EQ(snapshot(dbFolder).size(), 2u);

        // Working copy in the old tools folder (gfix has written its header), backup and restored
        // file in the new folder.
        EXPECT_EQ(slurp(old.toolsDir() + "/KOLT2023.FDB").size(), atStart.size());
        EXPECT_TRUE(fileExists(servers.newDir + "/KOLT2023.FBK"));
        EXPECT_TRUE(fileExists(servers.newDir + "/KOLT2023NOVO.FDB"));
        // The end page: the check of rows, and those three files with their sizes, which a
        // verified conversion offers to delete; deleting them leaves the database folder alone.
        EXPECT_EQ(w.pageFim->lbConferenciaFim->text(),
                  QString("Registros conferidos: 2 tabelas, %1 registros, 1 gerador").arg(kRows + 1));
        // These lie in the tools folder of the old server and in the folder of the new one,
        // outside the database folder. That is why deleting them cannot touch either database.
        const std::vector<std::string> left = {old.toolsDir() + "/KOLT2023.FDB", servers.newDir + "/KOLT2023.FBK",
                                               servers.newDir + "/KOLT2023NOVO.FDB"};
        const QString listed = w.pageFim->lbArqTempFim->text();
        int64_t total = 0;
        for (const std::string& file : left) {
            // The sizes have to be taken now, before the button deletes the files, as they are
            // needed for each listed line and for the total on the button.
            const auto size = static_cast<int64_t>(fs::file_size(file));
            total += size;
            EXPECT_TRUE(listed.contains(QString::fromStdString(file + " (" + TFuncoesWin::FormatBytes(size) + ")")))
                << listed.toStdString();
        }
        // isHidden asks whether the button itself was hidden, whereas isVisible would also be
        // false when the window around it is not shown.
        ASSERT_FALSE(w.pageFim->btnApagarArqTemp->isHidden());
        EXPECT_EQ(w.pageFim->btnApagarArqTemp->text().toStdString(),
                  "Apagar arquivos temporários da conversão (" + TFuncoesWin::FormatBytes(total) + ")");
        // One answer for one confirmation. A second question would find the queue empty and fail
        // the test.
        dialogs.questionAnswers = {true};
        w.pageFim->btnApagarArqTemp->click();
        for (const std::string& file : left) {
            EXPECT_FALSE(fs::exists(file)) << file;
            // The size in the log line is left out of the comparison; the opening bracket after
            // the name makes sure that the whole file name was matched.
            const QString deleted = QString::fromStdString("Apagado - " + file + " (");
            EXPECT_TRUE(std::any_of(w.jobLog.begin(), w.jobLog.end(), [&](const QString& l) { return l.startsWith(deleted); }))
                << file;
        }
        // The deletion happens after the job has ended, so this makes sure that it is also added
        // to the log file on disk and not just to the list in memory.
        EXPECT_TRUE(slurp(w.jobLogFile.toStdString()).find("Apagado - " + left[2]) != std::string::npos);
        EXPECT_EQ(snapshot(dbFolder).size(), 2u);

        const std::string work = w.pageExecFB25pFB50->workFolder().toStdString();
        // The script leaves exactly one of two markers: ok.txt after success, erro.txt after a
        // failure. Both are tested, because finding the good one alone would not rule out the
        // other.
        EXPECT_TRUE(fileExists(work + "ok.txt"));
        EXPECT_FALSE(fileExists(work + "erro.txt"));
        const std::string script = slurp(work + "ExecFB25toFB50.sh");
        // The route chosen in the settings must show in the generated script, or both passes would
        // prove the same route twice.
        EXPECT_EQ(script.find(":service_mgr") != std::string::npos, throughServiceManager);
        EXPECT_EQ(script.find("BVQKOLT8"), std::string::npos);
        EXPECT_EQ(script.find(kolt), std::string::npos);
        // Firebird's tools can take the account from these two variables. They must be gone from
        // this process after the job, just as neither the user nor the password may be written
        // into the script.
        EXPECT_EQ(getEnv("ISC_USER"), "");
        EXPECT_EQ(getEnv("ISC_PASSWORD"), "");
    }
    BVD_NEED_SERVER_VERSION(bvdtest::firebird25Missing());
}

TEST_F(ConversionIT, WizardAsksForTheOwnerOfAnUncataloguedDatabase) {
    ensureApplication();
    // A new random name means that the account is really added with the random password below.
    // Eight letters stay within what legacy authentication looks at.
    const std::string owner = "DONO" + upperAZ(bvdtest::randomLetters(4));
    const std::string ownerPassword = bvdtest::randomLetters(8);
    ensureAccount(servers.oldPort, servers.oldDir, owner, ownerPassword);
    // The same owner is needed on both sides: the old server for the backup and the new one for
    // the restore, which creates the database under this account.
    ensureAccount(servers.newPort, servers.newDir, owner, ownerPassword);
    // There is no VERSAO table here and the conversion must still go through, so the script number
    // is not demanded of a database the program does not know.
    const std::string path = createDatabase("outro", "MYDATA.FDB", Versao::NoTable, {}, owner, ownerPassword);
    leftovers = {"MYDATA.FDB", "MYDATA.FBK", "MYDATANOVO.FDB"};

    Dialogs dialogs;
    // Used in the order of the boxes: first the user, then the password. The blanks around the
    // name must not keep the login from working.
    dialogs.inputAnswers = {QString::fromStdString(" " + owner + " "), QString::fromStdString(ownerPassword)};
    TfrmPrinc w(&dialogs, HostConventions::Posix());
    convertThroughWizard(w, path);

    EXPECT_EQ(dialogs.inputsAsked, QStringList({"Banco de Dados|Usuário Proprietário:",
                                                "Banco de Dados|Senha Proprietário:|oculto"}));
    EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join(" / ").toStdString();
    EXPECT_EQ(w.pageFim->lbMsgFim->text(), QString("Processo Finalizado com Sucesso..."));
    const std::string converted = "LOCALHOST/" + servers.newPort + ":" + path;
    // 8192 is the old server's default page size, kept because nothing asks for another. The
    // missing -PAGE option in the script below confirms that it was not set to this value on
    // purpose.
    EXPECT_EQ(queryInt(converted, owner, ownerPassword, "SELECT MON$PAGE_SIZE FROM MON$DATABASE"), 8192);
    EXPECT_EQ(queryInt(converted, owner, ownerPassword, "SELECT COUNT(*) FROM CLIENTES"), kRows);
    EXPECT_EQ(queryInt(converted, owner, ownerPassword, "SELECT IIF(MON$OWNER = CURRENT_USER, 1, 0) FROM MON$DATABASE"),
              1);
    const std::string script = slurp(w.pageExecFB25pFB50->workFolder().toStdString() + "ExecFB25toFB50.sh");
    EXPECT_EQ(script.find("-PAGE"), std::string::npos);
    // Names and passwords typed by the user are held to the same rule as those from the
    // credentials file: neither may end up in the script on disk.
    EXPECT_EQ(script.find(owner), std::string::npos);
    EXPECT_EQ(script.find(ownerPassword), std::string::npos);
    EXPECT_TRUE(fileExists(fs::path(path).parent_path().string() + "/MYDATAANTERIOR.FDB"));
}

TEST_F(ConversionIT, WizardReportsTheCheckOutcome) {
    ensureApplication();
    // Each case fills either info or error, never both. The information text is compared whole,
    // the error just by its beginning, because the server's own words follow.
    struct Case {
        Versao versao;
        std::vector<int> numbers;
        QString info;    // information box, or
        QString error;   // start of the error box
    };
    const std::vector<Case> cases = {
        {Versao::Number, {20510}, "Banco de dados com scripts inferiores ao recomendado. Verifique!\r\r"
                                  "Script atual: 20510\rScript recomendado: 20511", ""},
        {Versao::Null, {}, "Banco de dados com scripts inferiores ao recomendado. Verifique!\r\r"
                           "Script atual: 0\rScript recomendado: 20511", ""},
        {Versao::Empty, {}, "Não foi possível efetuar conexão com o banco de dados. Verifique!", ""},
        {Versao::NoTable, {}, "", QString(kMsgScriptCheckFailed) + "\r\rTentativa: ler o número do script do banco de dados"},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(i);
        const std::string path = createDatabase("msg" + std::to_string(i++), "KOLT2023.FDB", c.versao, c.numbers);
        // Taken before the wizard opens the database. Only the number of files is compared at the
        // end, since opening it for the check may already change bytes in the file.
        const auto before = snapshot(fs::path(path).parent_path().string());
        Dialogs dialogs;
        TfrmPrinc w(&dialogs, HostConventions::Posix());
        convertThroughWizard(w, path);
        EXPECT_EQ(w.pcPrinc->currentWidget(), w.pageConfFB25pFB50) << "stays on the page";
        if (!c.info.isEmpty()) {
            EXPECT_EQ(dialogs.infos, QStringList{c.info});
            EXPECT_TRUE(dialogs.errors.isEmpty());
        } else {
            ASSERT_EQ(dialogs.errors.size(), 1);
            EXPECT_TRUE(dialogs.errors[0].startsWith(c.error)) << dialogs.errors[0].toStdString();
        }
        // An empty log shows that the job never began: the check stopped the wizard on its page,
        // so there is nothing to undo.
        EXPECT_TRUE(w.jobLog.isEmpty());
        EXPECT_EQ(snapshot(fs::path(path).parent_path().string()).size(), before.size());
    }
}

// The old server stops between the check and the run: the backup fails, the script leaves its
// failure marker and the database folder stays exactly as it was.
TEST_F(ConversionIT, OldServerStoppedAfterTheCheckLeavesTheDatabaseUntouched) {
    // A server of the test's own, which can be stopped without taking the shared one away from the
    // other tests.
    bvdtest::PrivateInstance old(sysdba);
    ASSERT_TRUE(old.started());
    ensureAccount(old.port(), old.dir(), "BVQKOLT8", kolt);
    const std::string path = createDatabase("parado", "KOLT2023.FDB", Versao::Number, {20511}, "BVQKOLT8", kolt,
                                            old.port());
    const std::string dbFolder = fs::path(path).parent_path().string();
    // The working copy is not listed, as it goes to the private server's folder. Only the files in
    // the shared new folder need removing.
    leftovers = {"KOLT2023.FBK", "KOLT2023NOVO.FDB"};

    int current, recommended;
    std::string user, password;
    // Has to come before the stop: it fills in the user and password for the run, and it proves
    // that the database was fine while the server was up.
    ASSERT_TRUE(check(path, old.port(), current, recommended, user, password));
    old.stop();
    // Taken after the server has stopped, when nothing else writes to the file. This is what
    // allows the comparison at the end to be byte for byte.
    const auto before = snapshot(dbFolder);

    std::string work;
    std::vector<std::string> log;
    const ConversionJobValues fields =
        posixValues({path, old.dir() + "/", old.port(), servers.newDir + "/", servers.newPort});
    // RunConversion is called directly, without the wizard, and gets the routine that runs the
    // script as an argument. This one is the real runner; other tests put their own in its place
    // to cause failures at a chosen moment.
    EXPECT_FALSE(RunConversion(HostConventions::Posix(), work, fields, user, password, log,
                               [](const std::string& p, const std::string& a) { return RunCommandAndWait(p, a); }));
    // The script has no console here: why it failed is in the log, in gbak's own words.
    const auto at = std::find(log.begin(), log.end(), "Retorno Execução");
    // The line after a step's name is its outcome. Both assertions are needed before reading it,
    // since the step may be missing or may be the last line of the log.
    ASSERT_NE(at, log.end());
    ASSERT_NE(at + 1, log.end());
    EXPECT_EQ(*(at + 1), "- ERRO: A conversão não foi concluída. Últimas linhas da saída do script (" + work +
                             "saida.txt):");
    // The script's output is copied into the log indented by four blanks, so this matches a line
    // written by gbak itself and not one by the program.
    EXPECT_TRUE(std::any_of(at + 2, log.end(), [](const std::string& l) {
        return startsWith(l, "    gbak") && l.find("Unable to complete network request") != std::string::npos;
    })) << joinLines(log, "\n");
    EXPECT_TRUE(fileExists(work + "saida.txt"));
    EXPECT_EQ(snapshot(dbFolder), before);
    EXPECT_TRUE(fileExists(work + "erro.txt"));
    EXPECT_FALSE(fileExists(work + "ok.txt"));
    // Comes after the last look at the markers and saida.txt, which lie in this folder.
    CleanWorkFolder(HostConventions::Posix(), work);
}

namespace {

// Runs the script as RunCommandAndWait does, but with a limit on the size of every file it and its
// tools write (0: none), and with a deadline.
bool runScriptLimited(const std::string& script, rlim_t fileSizeLimit) {
    // The limit has to be set in a child process, because it could not be raised again in the test
    // process without privileges. True means only that the script ended in time: its exit status
    // is not passed on, and RunConversion must learn of a failure by other means.
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        if (fileSizeLimit) {
            rlimit limit{fileSizeLimit, fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG, as on a full disk
        }
        // Keeps the slash, so a script in the root folder gives "/". Both the limit and the
        // ignored signal survive execl and pass on to every tool the script starts. The exit below
        // is reached only when the folder or the shell could not be used, and keeps the child from
        // running the rest of the test.
        const std::string folder = script.substr(0, script.rfind('/') + 1);
        if (::chdir(folder.c_str()) == 0) ::execl("/bin/sh", "sh", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (int waited = 0; waited < 1200; ++waited) {
        int status = 0;
        // With WNOHANG the call returns 0 while the script is still running, and the process
        // number once it has ended. 1200 rounds of 100 ms make the 120 seconds.
        if (::waitpid(pid, &status, WNOHANG) == pid) return true;
        ::usleep(100 * 1000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ADD_FAILURE() << "the conversion script did not end within 120 s";
    return false;
}

}  // namespace

// The converted file reaches the database's name only whole: a last copy that fails part-way (the
// file-size limit standing for a full disk) leaves the database folder exactly as it was.
TEST_F(ConversionIT, FailedLastCopyLeavesTheOriginalUnderItsName) {
    const std::string path = createDatabase("limite", "KOLT2023.FDB", Versao::Number, {20511});
    const std::string dbFolder = fs::path(path).parent_path().string();
    leftovers = {"KOLT2023.FDB", "KOLT2023.FBK", "KOLT2023NOVO.FDB"};
    // A leftover from an earlier conversion, which a failed run must also keep. Being part of the
    // snapshot, it shows whether the script removed it too early.
    writeFileBytes(dbFolder + "/KOLT2023ANTERIOR.FDB", "de uma conversao antiga");
    const auto before = snapshot(dbFolder);
    // The working copy and the backup fit; the restored database (16384-byte pages) does not.
    const rlim_t limit = fs::file_size(path) + 8192;

    std::string work;
    std::vector<std::string> log;
    const ConversionJobValues fields =
        posixValues({path, servers.oldDir + "/", servers.oldPort, servers.newDir + "/", servers.newPort});
    // The limit binds the script and its tools, not the servers, which are separate processes. So
    // the server can write a restored file larger than the limit, and the copy made by the script
    // is what fails.
    EXPECT_FALSE(RunConversion(HostConventions::Posix(), work, fields, "BVQKOLT8", kolt, log,
                               [&](const std::string& p, const std::string&) { return runScriptLimited(p, limit); }));
    // Checks the premise of the test. Were the restored file small enough, the copy would succeed
    // and the test would no longer say anything about a failure part-way.
    ASSERT_GT(fs::file_size(servers.newDir + "/KOLT2023NOVO.FDB"), limit) << "the last copy must hit the limit";
    // Comparing inside EXPECT_TRUE prints just the message on a mismatch, instead of the bytes of
    // whole databases.
    EXPECT_TRUE(snapshot(dbFolder) == before) << "database folder changed";
    EXPECT_TRUE(fileExists(work + "erro.txt"));
    // The system's text for the EFBIG error. It proves that the run failed for the intended reason
    // and not at some earlier step.
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
        return l.find("File too large") != std::string::npos;
    })) << joinLines(log, "\n");
    CleanWorkFolder(HostConventions::Posix(), work);
}

// A server that runs under its own account must still open the converted database: it takes the
// original's mode, owner and group.
TEST_F(ConversionIT, ConvertedDatabaseKeepsTheOriginalsModeOwnerAndGroup) {
    const std::string path = createDatabase("direitos", "KOLT2023.FDB", Versao::Number, {20511});
    const std::string dbFolder = fs::path(path).parent_path().string();
    leftovers = {"KOLT2023.FDB", "KOLT2023.FBK", "KOLT2023NOVO.FDB"};
    // Only root may give a file to another user. As root the test picks ids that differ from its
    // own, so an owner that was not carried over shows; otherwise it uses its own ids and mainly
    // the mode is put to the test.
    const bool root = ::geteuid() == 0;
    const uid_t owner = root ? 4242 : ::geteuid();
    const gid_t group = root ? 4343 : ::getegid();
    ASSERT_EQ(::chown(path.c_str(), owner, group), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0660), 0);

    std::string work;
    std::vector<std::string> log;
    const ConversionJobValues fields = posixValues({path, servers.oldDir + "/", servers.oldPort, servers.newDir + "/", servers.newPort});
    ASSERT_TRUE(RunConversion(HostConventions::Posix(), work, fields, "BVQKOLT8", kolt, log,
                              [&](const std::string& p, const std::string&) { return runScriptLimited(p, 0); }))
        << joinLines(log, "\n");
    struct stat converted {}, kept {};
    ASSERT_EQ(::stat(path.c_str(), &converted), 0);
    ASSERT_EQ(::stat((dbFolder + "/KOLT2023ANTERIOR.FDB").c_str(), &kept), 0);
    // Different inodes mean that the converted database is a new file and not the original
    // rewritten, so its rights must have been set on purpose. The original keeps its own inode
    // under the new name.
    EXPECT_NE(converted.st_ino, kept.st_ino);
    // The mask removes the file type, which st_mode carries as well, and leaves the permission
    // bits with setuid, setgid and sticky.
    EXPECT_EQ(converted.st_mode & 07777, 0660u);
    EXPECT_EQ(converted.st_uid, owner);
    EXPECT_EQ(converted.st_gid, group);
    EXPECT_EQ(snapshot(dbFolder).size(), 2u) << "no temporary copy left behind";
    CleanWorkFolder(HostConventions::Posix(), work);
}

// A new server that is stopped, or a port on which none listens, is found before anything runs.
TEST_F(ConversionIT, NewServerNotAnsweringIsRefusedBeforeAnythingIsTouched) {
    ensureApplication();
    // Started first and stopped at once: that leaves a real folder and a real port, which the page
    // can read, with nobody answering there.
    bvdtest::PrivateInstance stopped(sysdba, bvdtest::FirebirdVersion::New);
    ASSERT_TRUE(stopped.started());
    stopped.stop();
    const std::string path = createDatabase("semnovo", "KOLT2023.FDB", Versao::Number, {20511});
    const std::string dbFolder = fs::path(path).parent_path().string();

    Dialogs dialogs;
    TfrmPrinc w(&dialogs, HostConventions::Posix());
    std::map<std::string, std::string> before;
    // The database is opened by the check, so the snapshot is taken after it. From here on not one
    // byte may change, which the comparison at the end can then demand.
    w.hooks.checkDatabase = [&](int& current, int& recommended) {
        bool ok = w.pageConfFB25pFB50->CheckDatabaseBeforeConversion(current, recommended);
        before = snapshot(dbFolder);  // the folder as the conversion finds it
        return ok;
    };
    convertThroughWizard(w, path, stopped.dir(), stopped.port());
    EXPECT_EQ(w.pageFim->lbMsgFim->text(), QString("Processo Finalizado com Erros !!!"));
    // The log ends at the preparation step: its error gives the port and what to look at, and the
    // final "- ERRO" closes the job. No step that runs the script may appear.
    EXPECT_EQ(w.jobLog, QStringList({QString::fromStdString("Conversão do banco de dados " + path +
                                                          " (Firebird 2.5 / 3.0 na porta " + servers.oldPort +
                                                          " para Firebird 5.0 na porta " + stopped.port() + ")"),
                                   "Local / Caminho Físico do Banco de Dados", "- OK", "Preparando Execução",
                                   QString::fromStdString("- ERRO: O servidor Firebird 5.0 não responde na porta " +
                                                          stopped.port() +
                                                          ". Verifique se o servidor está em execução e se a porta "
                                                          "está correta."),
                                   "- ERRO"}));
    EXPECT_FALSE(before.empty());
    EXPECT_TRUE(snapshot(dbFolder) == before) << "database folder changed";
    EXPECT_FALSE(fileExists(servers.oldDir + "/KOLT2023.FDB")) << "no working copy made";
    EXPECT_FALSE(fileExists(w.pageExecFB25pFB50->workFolder().toStdString() + "ExecFB25toFB50.sh"));
}

// Both routes fail alike when the new server stops once the checks have passed or when the restore
// cannot write its file: the failure marker, false, and the database folder as it was.
TEST_F(ConversionIT, FailuresAfterTheChecksEndAlikeOnBothRoutes) {
    bvdtest::PrivateInstance fresh(sysdba, bvdtest::FirebirdVersion::New);
    ASSERT_TRUE(fresh.started());
    ensureAccount(fresh.port(), fresh.dir(), "BVQKOLT8", kolt);
    // The new server is private here, so only the working copy lands in a shared folder.
    leftovers = {"KOLT2023.FDB"};
    for (const bool throughServiceManager : {false, true}) {
        for (const std::string failure : {"new server stops", "restore cannot write"}) {
            SCOPED_TRACE(failure + (throughServiceManager ? " (service managers)" : ""));
            // The failure that stops the server leaves it down for the next pass, so each pass
            // starts it again; in the other passes it is still running.
            ASSERT_TRUE(fresh.start());
            // The route and the first letters of the failure make the folder name, such as
            // "falha-0-new" or "falha-1-res", so no pass finds the database of another.
            const std::string path = createDatabase(
                "falha-" + std::to_string(throughServiceManager) + "-" + failure.substr(0, 3), "KOLT2023.FDB",
                Versao::Number);
            const std::string dbFolder = fs::path(path).parent_path().string();
            std::error_code ec;
            // The previous pass may have left a folder under this name instead of a file, which
            // only remove_all can clear. Without it the obstacle would still be there for a pass
            // that is meant to fail for the other reason.
            fs::remove_all(fresh.dir() + "/KOLT2023NOVO.FDB", ec);
            fs::remove(fresh.dir() + "/KOLT2023.FBK", ec);
            // A folder where the restored file goes: the server cannot create the database.
            if (failure == "restore cannot write") fs::create_directories(fresh.dir() + "/KOLT2023NOVO.FDB/x");
            const auto before = snapshot(dbFolder);

            ConversionOptions options;
            options.throughServiceManager = throughServiceManager;
            options.checkServiceManager = ServiceManagerCheck({});
            std::string work;
            std::vector<std::string> log;
            const ConversionJobValues fields =
                posixValues({path, servers.oldDir + "/", servers.oldPort, fresh.dir() + "/", fresh.port()});
            const bool ok = RunConversion(
                HostConventions::Posix(), work, fields, "BVQKOLT8", kolt, log,
                [&](const std::string& p, const std::string& a) {
                    // The runner is called only after RunConversion's own checks have passed.
                    // Stopping the server here therefore hits exactly the gap between the checks
                    // and the script.
                    if (failure == "new server stops") fresh.stop();
                    return RunCommandAndWait(p, a);
                },
                options);
            EXPECT_FALSE(ok);
            const auto at = std::find(log.begin(), log.end(), "Retorno Execução");
            ASSERT_NE(at, log.end()) << joinLines(log, "\n");
            ASSERT_NE(at + 1, log.end());
            EXPECT_TRUE(startsWith(*(at + 1), "- ERRO: A conversão não foi concluída.")) << *(at + 1);
            EXPECT_EQ(snapshot(dbFolder), before);
            EXPECT_TRUE(fileExists(work + "erro.txt"));
            EXPECT_FALSE(fileExists(work + "ok.txt"));
            // Tells the moment of the failure: the backup had already been written, so it was the
            // restore that failed and not an earlier step.
            EXPECT_TRUE(fileExists(fresh.dir() + "/KOLT2023.FBK")) << "the backup was made";
            EXPECT_EQ(slurp(work + "ExecFB25toFB50.sh").find(":service_mgr") != std::string::npos,
                      throughServiceManager);
            CleanWorkFolder(HostConventions::Posix(), work);
            fs::remove_all(fresh.dir() + "/KOLT2023NOVO.FDB", ec);
        }
    }
}

// The fast path is refused before anything is touched when a service manager does not accept the
// owner; the log says which server and gives its words.
TEST_F(ConversionIT, ServiceManagerRouteIsRefusedWhenAServerCannotServeIt) {
    // An account known to the old server alone. It lets the owner pass the first service manager
    // and be refused by the second, which the wrong password of the other case never reaches.
    const std::string oldOnly = "DONO" + upperAZ(bvdtest::randomLetters(4));
    const std::string oldOnlyPassword = bvdtest::randomLetters(8);
    ensureAccount(servers.oldPort, servers.oldDir, oldOnly, oldOnlyPassword);
    const std::string path = createDatabase("recusa", "KOLT2023.FDB", Versao::Number);
    const std::string dbFolder = fs::path(path).parent_path().string();
    const auto before = snapshot(dbFolder);
    struct Case {
        std::string oldPort, newPort, user, password;
        std::string inLog;
    };
    const std::vector<Case> cases = {
        {servers.oldPort, servers.newPort, "BVQKOLT8", "senha-errada-zq7",
         "servidor Firebird 2.5 / 3.0 (LOCALHOST/" + servers.oldPort + ":service_mgr) com o usuário"},
        {servers.oldPort, servers.newPort, oldOnly, oldOnlyPassword,
         "servidor Firebird 5.0 (LOCALHOST/" + servers.newPort + ":service_mgr) com o usuário"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inLog);
        ConversionOptions options;
        options.throughServiceManager = true;
        options.checkServiceManager = ServiceManagerCheck({});
        std::string work;
        std::vector<std::string> log;
        const ConversionJobValues fields =
            posixValues({path, servers.oldDir + "/", c.oldPort, servers.newDir + "/", c.newPort});
        // The runner fails the test if it is called at all, since the refusal has to come before
        // the script. It answers true, so a run that wrongly got this far would not be mistaken
        // for the expected refusal.
        EXPECT_FALSE(RunConversion(HostConventions::Posix(), work, fields, c.user, c.password, log,
                                   [](const std::string&, const std::string&) -> bool {
                                       ADD_FAILURE() << "nothing may run";
                                       return true;
                                   },
                                   options));
        // The fourth line must be the refusal and the last one. The count is asserted first
        // because the lines below read log[3] directly.
        ASSERT_EQ(log.size(), 4u);
        EXPECT_NE(log[3].find(c.inLog), std::string::npos) << log[3];
        // 18 is the length of "Erro do servidor: ", so the line must be longer than the position
        // where the server's own words begin.
        EXPECT_GT(log[3].size(), log[3].find("Erro do servidor: ") + 18) << "the server's own text follows";
        if (c.password.size() >= 8) {
            EXPECT_EQ(log[3].find(c.password), std::string::npos);
        }
        EXPECT_FALSE(fileExists(work + "ExecFB25toFB50.sh"));
        EXPECT_EQ(snapshot(dbFolder), before);
        CleanWorkFolder(HostConventions::Posix(), work);
    }
}

// After the script the rows of every table and the generators of the original (kept as
// …ANTERIOR, read through the old server) and of the converted database (through the new one)
// are compared, on both routes; a difference fails the job and leaves both files as they are.
// Meanwhile the script's progress goes through every phase in order, each up to 100 %.
// Both databases are counted at the same time: whichever of the two cannot be opened, the check
// ends with the server's text naming it, and nothing else.
TEST_F(ConversionIT, CheckThatCannotOpenADatabaseSaysWhich) {
    const std::string original = createDatabase("original", "KOLT2023.FDB", Versao::Number);
    // Not converted but created separately on the new server with the same content, which is
    // enough for the comparison: 2 tables, 3001 records and 1 generator on both sides.
    const std::string copy = createDatabase("convertido", "KOLT2023.FDB", Versao::Number, {20511}, "BVQKOLT8", "",
                                            servers.newPort);
    // The folder is never created, so neither server can open the path. The two failing cases use
    // it first as the original and then as the converted database.
    const std::string missing = folder.file("ausente") + "/NAOEXISTE.FDB";
    struct Case {
        std::string original, converted, expected;
    };
    // The third value is either the complete good line or, for a failure, the path that the error
    // has to contain.
    const std::vector<Case> cases = {
        {"LOCALHOST/" + servers.oldPort + ":" + original, "LOCALHOST/" + servers.newPort + ":" + copy,
         "- OK: 2 tabelas, " + std::to_string(kRows + 1) + " registros, 1 gerador"},
        {"LOCALHOST/" + servers.oldPort + ":" + missing, "LOCALHOST/" + servers.newPort + ":" + copy, missing},
        {"LOCALHOST/" + servers.oldPort + ":" + original, "LOCALHOST/" + servers.newPort + ":" + missing, missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.original + " / " + c.converted);
        std::vector<std::string> log;
        const bool ok = VerifyConvertedDatabase({servers.newDir}, c.original, c.converted, "BVQKOLT8", kolt, log);
        // One line for the step and one for the outcome. Even with both databases being counted at
        // the same time, a failure may not add a second error.
        ASSERT_EQ(log.size(), 2u) << joinLines(log, "\n");
        EXPECT_EQ(log[0], kVerifyStep);
        // rfind with position 0 tests just the beginning of the text, so this tells the good case
        // from the two with a path.
        if (c.expected.rfind("- OK", 0) == 0) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(log[1], c.expected);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(log[1].rfind("- ERRO: Não foi possível comparar os registros do banco de dados original com os "
                                   "do convertido: ",
                                   0),
                      0u)
                << log[1];
            EXPECT_NE(log[1].find(c.expected), std::string::npos) << log[1];
        }
    }
}

TEST_F(ConversionIT, ConversionIsCheckedTableByTableAndReportsItsProgress) {
    leftovers = {"KOLT2023.FDB", "KOLT2023.FBK", "KOLT2023NOVO.FDB"};
    struct Case {
        bool throughServiceManager, tamper, verify;
    };
    // Both routes, each with an untouched and a tampered database, then one case with the check
    // switched off. That last one asks for tampering too, but its hook is never called.
    const std::vector<Case> cases = {
        {false, false, true}, {true, false, true}, {false, true, true}, {true, true, true}, {false, true, false},
    };
    // Deletes the IDs 0 to 9, so the converted database has 2990 rows against 3000 in the
    // original.
    const int deleted = 10;
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(i) + (c.throughServiceManager ? " service managers" : " remote protocol") +
                     (c.tamper ? " tampered" : "") + (c.verify ? "" : " VerifyConversion=0"));
        const std::string path = createDatabase("verifica" + std::to_string(i++), "KOLT2023.FDB", Versao::Number);
        const std::string dbFolder = fs::path(path).parent_path().string();
        const std::string converted = "LOCALHOST/" + servers.newPort + ":" + path;

        ConversionOptions options;
        options.throughServiceManager = c.throughServiceManager;
        options.checkServiceManager = ServiceManagerCheck({servers.newDir});
        options.clientFolders = {servers.newDir};
        options.verify = c.verify;
        // Called between the end of the script and the comparison, the only moment at which a
        // difference can be planted: the converted database is already in place and has not been
        // counted yet.
        options.beforeVerify = [&] {
            if (c.tamper)
                client->attach(converted, "BVQKOLT8", kolt)
                    ->execute("DELETE FROM CLIENTES WHERE ID < " + std::to_string(deleted));
        };
        // The options hold a pointer to this vector, so it has to stay alive until RunConversion
        // has returned.
        std::vector<std::pair<ConversionPhase, double>> phaseDurations;
        options.phaseDurations = &phaseDurations;
        // The callback and the evaluation below both take this lock, so events may arrive from a
        // thread other than the test's.
        std::mutex eventsMutex;
        std::vector<ConversionProgressEvent> events;
        options.onProgress = [&](const ConversionProgressEvent& e) {
            std::lock_guard<std::mutex> lock(eventsMutex);
            events.push_back(e);
        };
        std::string work;
        std::vector<std::string> log;
        const ConversionJobValues fields =
            posixValues({path, servers.oldDir + "/", servers.oldPort, servers.newDir + "/", servers.newPort});
        const bool ok = RunConversion(HostConventions::Posix(), work, fields, "BVQKOLT8", kolt, log,
                                      [](const std::string& p, const std::string& a) { return RunCommandAndWait(p, a); },
                                      options);
        if (!c.verify && c.tamper) {
            // Without the check nothing stands between the script's marker and success.
            EXPECT_TRUE(ok);
            // The step's name must be missing as well: a check that was skipped may not look in
            // the log like one that passed.
            EXPECT_EQ(std::find(log.begin(), log.end(), kVerifyStep), log.end()) << joinLines(log, "\n");
        }

        const auto step = std::find(log.begin(), log.end(), kVerifyStep);
        if (c.verify) {
            EXPECT_EQ(ok, !c.tamper);
            ASSERT_NE(step, log.end()) << joinLines(log, "\n");
            ASSERT_NE(step + 1, log.end());
            // The error names the table with both counts, here 3000 against 2990. VERSAO is equal
            // on both sides and is not mentioned.
            EXPECT_EQ(*(step + 1),
                      c.tamper ? "- ERRO: O banco de dados convertido não tem os mesmos registros que o original: "
                                 "CLIENTES (original " + std::to_string(kRows) + ", convertido " +
                                     std::to_string(kRows - deleted) +
                                     "). Os dois arquivos foram mantidos como estão para análise."
                               : "- OK: 2 tabelas, " + std::to_string(kRows + 1) + " registros, 1 gerador");
        }
        // Both files as the script left them: the original on the old server's on-disk structure
        // with every row, the converted one on the new server's with its rows (less the deleted).
        const std::string kept = "LOCALHOST/" + servers.oldPort + ":" + dbFolder + "/KOLT2023ANTERIOR.FDB";
        // 12 is the on-disk structure of Firebird 3.0. Read through the old server, it shows that
        // the original was moved and not upgraded.
        EXPECT_EQ(queryInt(kept, "BVQKOLT8", kolt, "SELECT MON$ODS_MAJOR FROM MON$DATABASE"), 12);
        EXPECT_EQ(queryInt(kept, "BVQKOLT8", kolt, "SELECT COUNT(*) FROM CLIENTES"), kRows);
        EXPECT_EQ(queryInt(converted, "BVQKOLT8", kolt, "SELECT MON$ODS_MAJOR FROM MON$DATABASE"), 13);
        // (The hook runs only before the check.)
        EXPECT_EQ(queryInt(converted, "BVQKOLT8", kolt, "SELECT COUNT(*) FROM CLIENTES"),
                  c.tamper && c.verify ? kRows - deleted : kRows);
        // GEN_ID with a step of 0 reads the generator without advancing it, so the query itself
        // does not alter the result.
        EXPECT_EQ(queryInt(converted, "BVQKOLT8", kolt, "SELECT GEN_ID(GEN_CLIENTES, 0) FROM RDB$DATABASE"),
                  kGenerator);

        // Each phase's duration, in the script's order, for the end of the log.
        std::vector<std::string> durations;
        // Cuts each line at the first ": ", which leaves the phase name and drops the time, as
        // that differs from run to run.
        for (const auto& l : PhaseDurationLines(phaseDurations)) durations.push_back(l.substr(0, l.find(": ")));
        EXPECT_EQ(durations, (std::vector<std::string>{"Duração - Cópia de trabalho", "Duração - Verificação",
                                                       "Duração - Cópia de segurança", "Duração - Restauração",
                                                       "Duração - Troca de arquivos"}));

        // Progress: phases only forward, none skipped, each one's percent never falling and
        // ending at 100; the last event is the last phase at 100 %.
        std::lock_guard<std::mutex> lock(eventsMutex);
        ASSERT_FALSE(events.empty());
        int phase = 0, percent = 0;
        // -1 marks a phase without an event, so a phase that never reported cannot pass for one
        // that ended at 100.
        std::vector<int> lastPercent(kConversionPhaseCount, -1);
        EXPECT_EQ(events.front().phase, ConversionPhase::WorkingCopy);
        for (const auto& e : events) {
            const int p = static_cast<int>(e.phase);
            // The enum's numbers give the order. From phase 0 only 0 or 1 may follow: going back
            // or jumping to 2 stops the test, and with it the reading of lastPercent for phases
            // that were never seen.
            ASSERT_TRUE(p == phase || p == phase + 1) << "phase " << phase << " -> " << p;
            if (p == phase + 1) {
                // Checked at the change of phase, when the last percent of the phase just left is
                // final. The new phase then starts again from 0, so its first low value does not
                // count as a step back.
                EXPECT_EQ(lastPercent[phase], 100) << ConversionPhaseName(static_cast<ConversionPhase>(phase));
                percent = 0;
            }
            EXPECT_GE(e.percent, percent);
            EXPECT_LE(e.percent, 100);
            phase = p;
            percent = lastPercent[p] = e.percent;
        }
        EXPECT_EQ(events.back().phase, ConversionPhase::Exchange);
        EXPECT_EQ(events.back().percent, 100);
        EXPECT_EQ(events.back().overallPercent, 100);
        CleanWorkFolder(HostConventions::Posix(), work);
    }
}

// Through the service managers a new server of 5.0 is asked for parallel workers on the restore,
// capped by its MaxParallelWorkers (read from the server itself); one worker asked, or a server that
// allows one, gives the single restore, the latter with a warning. The rows are checked each time.
TEST_F(ConversionIT, ServiceManagerRestoreAsksTheNewServerForParallelWorkers) {
    // Asked before anything is created, since parallel restore through the service manager needs a
    // 5.0 server in every case of this test.
    BVD_NEED_SERVER_VERSION(bvdtest::firebird50Missing());
    bvdtest::PrivateInstance capped(sysdba, bvdtest::FirebirdVersion::New);
    ASSERT_TRUE(capped.started());
    capped.stop();
    // Firebird reads its configuration when it starts, so the server is stopped for the change and
    // started again before it is asked for its limit.
    capped.setConf("MaxParallelWorkers", "1");
    ASSERT_TRUE(capped.start());
    ensureAccount(capped.port(), capped.dir(), "BVQKOLT8", kolt);
    leftovers = {"KOLT2023.FDB", "KOLT2023.FBK", "KOLT2023NOVO.FDB"};
    struct Case {
        int requested;
        std::string newDir, newPort;
        std::vector<std::string> lines;  // between "Preparando Execução" and its "- OK"
        std::string option;              // in the restore line, or "" for none
    };
    // The number used is the smaller of the request and the server's limit: 4 asked with a limit
    // of 2 gives 2, and 4 with a limit of 1 gives 1 and a warning. When only 1 is asked there is
    // no line at all, because nothing was reduced.
    const std::vector<Case> cases = {
        {4, servers.newDir, servers.newPort, {"Restauração com 2 processos paralelos (MaxParallelWorkers = 2)"}, "-par 2 "},
        {1, servers.newDir, servers.newPort, {}, ""},
        {4, capped.dir(), capped.port(),
         {"Restauração com 1 processos paralelos (MaxParallelWorkers = 1)",
          "Aviso: MaxParallelWorkers = 1 no firebird.conf do servidor Firebird 5.0 limita a restauração a 1 processo; "
          "para usar 4 (ConversionParallelWorkers), aumente MaxParallelWorkers e reinicie o servidor."},
         ""},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.requested) + " asked of " + c.newDir);
        const std::string path = createDatabase("paralelo" + std::to_string(i++), "KOLT2023.FDB", Versao::Number);
        ConversionOptions options;
        options.throughServiceManager = true;
        options.checkServiceManager = ServiceManagerCheck({c.newDir});
        options.clientFolders = {c.newDir};
        options.parallelWorkers = c.requested;
        // The number of workers is found by asking the server through this probe. Its scratch
        // database in the server's folder must be gone afterwards, which the loop over the folder
        // checks.
        options.probeParallelism = ParallelismProbe({c.newDir});
        options.verify = true;
        std::string work;
        std::vector<std::string> log;
        const ConversionJobValues fields =
            posixValues({path, servers.oldDir + "/", servers.oldPort, c.newDir + "/", c.newPort});
        EXPECT_TRUE(RunConversion(HostConventions::Posix(), work, fields, "BVQKOLT8", kolt, log,
                                  [](const std::string& p, const std::string& a) { return RunCommandAndWait(p, a); },
                                  options))
            << joinLines(log, "\n");
        const auto prepare = std::find(log.begin(), log.end(), "Preparando Execução");
        ASSERT_NE(prepare, log.end());
        const auto ok = std::find(prepare, log.end(), "- OK");
        // The range is empty when "- OK" follows the step directly, which is what the case with
        // one worker expects.
        EXPECT_EQ(std::vector<std::string>(prepare + 1, ok), c.lines);
        EXPECT_NE(std::find(log.begin(), log.end(),
                            "- OK: 2 tabelas, " + std::to_string(kRows + 1) + " registros, 1 gerador"),
                  log.end())
            << joinLines(log, "\n");
        const std::string script = slurp(work + "ExecFB25toFB50.sh");
        // With no option expected, "-par " must not occur anywhere. Otherwise its first occurrence
        // has to be the expected one: for "-par 2 " a script with another number gives a different
        // position and fails.
        EXPECT_EQ(script.find("-par "), c.option.empty() ? std::string::npos : script.find(c.option));
        // The first "-REP " must be followed at once by the option and "-se ", as in "-REP -par 2
        // -se ", or by "-se " alone when there is none.
        EXPECT_EQ(script.find("-REP " + c.option + "-se "), script.find("-REP ")) << "the option goes to the restore";
        // The scratch database that answered the question is gone.
        for (const auto& e : fs::directory_iterator(c.newDir))
            EXPECT_FALSE(startsWith(e.path().filename().string(), "BVDINST_PARALELO_")) << e.path();
        std::error_code ec;
        // Clears the new server's folder after each case, so that the next one cannot take an old
        // backup for its own. TearDown does not know the private server's folder.
        for (const std::string& name : leftovers) fs::remove(c.newDir + "/" + name, ec);
        CleanWorkFolder(HostConventions::Posix(), work);
    }
}
