// The server task from the wizard, for real: the demo kit's download programs and 7z archives, the
// instance's own server started by its scripts on a free port, the application accounts created
// through the services interface; then reconfiguration and uninstallation of that instance.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "common/Files.h"
#include "common/Interruption.h"
#include "common/Journal.h"
#include "common/SettingsFile.h"
#include "common/Text.h"
#include "common/Text.h"
#include "conversion/it_firebird_instance.h"
#include "firebird/FirebirdClient.h"
#include "firebird/ServerCredentials.h"
#include "firebird/ServerProbe.h"
#include "firebird/ServerUsers.h"
#include "installation/ConfFiles.h"
#include "installation/ExtractArchive.h"
#include "installation/Installation.h"
#include "jobs/Jobs.h"
#include "support/JobLogLines.h"
#include "support/QtTestSupport.h"
#include "support/RecordingDialogs.h"
#include "ui/uDialogs.h"
#include "wizard/uPageExecFB50_Inst.h"
#include "wizard/uPrinc.h"

namespace fs = std::filesystem;
using bvdtest::withOk;

// Readable failure output for Qt texts.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

using bvdtest::ensureApplication;
using bvdtest::freePort;
using bvdtest::EnvGuard;
using bvdtest::portAccepts;
using bvd::joinLines;

namespace {

// The generator is seeded once per process and keeps its state between calls, so successive calls
// give different texts. Only a to z come out, which need no quoting in a path, a shell command or
// an ini value.
std::string randomText(size_t n) {
    static std::mt19937 rng(std::random_device{}());
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + rng() % 26);
    return s;
}

// Gives 0 when the file is missing or does not begin with a number. processAlive takes 0 as not
// running, so callers need no check of their own.
int recordedPid(const fs::path& inst) {
    std::ifstream f(inst / "firebird.pid");
    int pid = 0;
    return (f >> pid) ? pid : 0;
}

// Signal 0 only asks whether the process exists. The guard on pid matters: kill with 0 or a
// negative number addresses process groups, and would succeed for the test's own group.
bool processAlive(int pid) {
    if (pid <= 0 || ::kill(pid, 0) != 0) return false;
    std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(st, line);
    // A zombie still answers signal 0, so the state letter decides. The program name stands in
    // parentheses and may hold a ')' itself, hence the search from the end: in "812 (firebird) S
    // 1" the letter S is two places after the last ')'.
    auto p = line.rfind(')');
    return p != std::string::npos && line.size() > p + 2 && line[p + 2] != 'Z';
}

// Joins two lists of log lines. It lets a test wrap only the steps that passed in withOk and add
// the failing step and its undoing as they are written.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Gives each test its own folder tree, kit, credentials and environment, and the wizard's window
// on top of them. Tests drive the job either through the window (runTask, then log()) or directly
// (runJob, then lastLog); both work on the same `inst`. The enum of the same name is
// bvd::ServerTask, so tests qualify it.
class ServerTask : public ::testing::Test {
protected:
    // `inst` is where the server goes. SetUp only names it and leaves its creation to the job, so
    // a test can check that an undone installation leaves no such folder.
    fs::path root, prog, inst;
    std::string credentials;
    // Held as members so that the variables stay set for the whole test, not just for SetUp.
    // envCred also gives back the value it replaced, which the tests against the shared test
    // servers need.
    std::unique_ptr<EnvGuard> envCred, envProg, envPf, envTemp, envRegistry, envSettings;
    bvdtest::RecordingDialogs dialogs;
    // Holds a pointer to `dialogs`, which is declared before it and therefore outlives it.
    std::unique_ptr<TfrmPrinc> frm;

    // Prepares the files first, then the environment that points to them, and the window last. A
    // fatal failure here skips the test body, but TearDown still runs, with whatever was made so
    // far.
    void SetUp() override {
        ensureApplication();
        // The process id and random letters keep apart runs that share the temporary folder, at
        // the same time or left over from an earlier one.
        root = fs::temp_directory_path() / ("bvd_it_inst_" + std::to_string(::getpid()) + "_" + randomText(6));
        prog = root / "prog";
        inst = root / "pf" / "Firebird" / "Firebird_Brenvold_5_0";
        fs::create_directories(prog);
        // Writes the archives and their public key into `store` and the download programs into
        // `prog`. The output is dropped, so a failure shows only the command line.
        const std::string build = std::string(BVDINST_SOURCE_DIR) + "/kit/build-kit.sh '" + (root / "store").string() +
                                  "' '" + prog.string() + "' >/dev/null";
        ASSERT_EQ(std::system(build.c_str()), 0) << build;
        // Download programs fetch from the store next to them.
        fs::create_directory_symlink(root / "store", prog / "kit-store");
        // The archives are checked against the kit's signed manifest with the kit's public key.
        const std::string key = bvd::splitLines(bvd::readFileBytes((root / "store" / "kit-minisign.pub").string())).at(1);
        {
            std::ofstream settings(root / "settings.ini");
            // The key is the second line of the minisign public key file; the first is its
            // comment. With a key from another kit the integrity steps could not pass.
            settings << "[Settings]\nArchivePublicKey=" << key << "\n";
        }
        envSettings = std::make_unique<EnvGuard>("BVDINST_SETTINGS", (root / "settings.ini").string());

        credentials = (root / "credentials.ini").string();
        {
            // The inner block closes the stream, so the file is complete before its mode is
            // changed and a variable names it.
            std::ofstream c(credentials);
            c << "[ServerCredentials]\nSYSDBA=" << randomText(8) << "\n";
            // The five application accounts the job has to create. Their passwords are new in each
            // test, so a login that works later shows that this test's file was used.
            for (auto u : {"BVQKOLT8", "BVQZUD", "BVQMEK", "BVQJYD", "BVQANEXOS"}) c << u << "=" << randomText(8) << "\n";
        }
        // The stream creates the file with the mode the umask gives; `replace` sets exactly read
        // and write for the owner, whatever it was.
        fs::permissions(credentials, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
        envCred = std::make_unique<EnvGuard>("BVDINST_CREDENTIALS", credentials);
        // Folders go to the program with their final slash, the same form runJob passes. File
        // names are put straight after it, as in the "Arquivo não encontrado" line a test expects.
        envProg = std::make_unique<EnvGuard>("BVDINST_PROGRAM_FOLDER", prog.string() + "/");
        envPf = std::make_unique<EnvGuard>("PROGRAMFILES", (root / "pf").string());
        fs::create_directories(root / "temp");  // the settings file of a successful job goes here
        envTemp = std::make_unique<EnvGuard>("TEMP", (root / "temp").string());
        envRegistry = std::make_unique<EnvGuard>("BVDINST_INSTANCE_REGISTRY", (root / "registry").string());
        // Comes after every guard, so whatever the window reads from the environment, now or
        // later, is the test's own.
        frm = std::make_unique<TfrmPrinc>(&dialogs, bvd::HostConventions::Posix());
    }

    // Runs after a failed assertion too, so it assumes nothing: the window may not exist, the
    // folder may be gone and the server may have ended already.
    void TearDown() override {
        frm.reset();
        // Whatever happened, no server of ours stays behind: stop it by its recorded pid.
        const int pid = recordedPid(inst);
        // After an uninstallation or an undone installation there is no pid file, recordedPid
        // gives 0 and nothing is signalled.
        if (processAlive(pid)) {
            ::kill(pid, SIGTERM);
            // Gives the server up to 5 s (50 waits of 100 ms) to close its databases by itself
            // before SIGKILL ends it.
            for (int i = 0; i < 50 && processAlive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (processAlive(pid)) ::kill(pid, SIGKILL);
        }
        // With an error code the removal does not throw, so leftovers cannot turn a passed test
        // into a failed one.
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // findText gives -1 for a text the list lacks, which is reported with the text looked for. The
    // assertion leaves only this function, and runTask goes on with the choice unchanged.
    static void choose(QComboBox* cb, const QString& text) {
        const int i = cb->findText(text);
        ASSERT_GE(i, 0) << text.toStdString();
        cb->setCurrentIndex(i);
    }

    // From the welcome page (or the end page) through the server settings to the end page.
    void runTask(const QString& task, int port, const QString& arch = "Super",
                 const QString& instance = "Firebird_50_Brenvold") {
        // After a job the window stands on its end page; going back from there leads to the
        // welcome page. This is what lets one test run several tasks in the same window.
        if (frm->pcPrinc->currentWidget() == frm->pageFim) frm->btnVoltar->click();
        ASSERT_EQ(frm->pcPrinc->currentWidget(), frm->pageIni);
        frm->btnAvanca->click();
        choose(frm->pageFB50->cbFB50, "Não");
        frm->btnAvanca->click();
        choose(frm->pageFB50_Inst->cbFB50_Inst, task);
        frm->btnAvanca->click();
        ASSERT_EQ(frm->pcPrinc->currentWidget(), frm->pageConfFB50_Inst);
        // Typed without the final slash. The job adds it, which is why logs and remembered
        // settings show the folder with "/" at the end while the kit's registry has it without.
        frm->pageConfFB50_Inst->edCamFB50_Inst->setText(QString::fromStdString(inst.string()));
        frm->pageConfFB50_Inst->edNomeInstanciaFB50_Inst->setText(instance);
        // Which fields the page shows depends on the task, so the port and the architecture are
        // filled in only where a user could do it. For a task that hides them the arguments have
        // no effect.
        if (TfrmPrinc::isShown(frm->pageConfFB50_Inst->edPortaFB50_Inst))
            frm->pageConfFB50_Inst->edPortaFB50_Inst->setText(QString::number(port));
        if (TfrmPrinc::isShown(frm->pageConfFB50_Inst->cbArqFB50_Inst))
            choose(frm->pageConfFB50_Inst->cbArqFB50_Inst, arch);
        // This click runs the whole job: the end page is expected as soon as it returns. If the
        // settings were refused instead, the window would stay where it is, and the recorded
        // messages say why.
        frm->btnAvanca->click();
        ASSERT_EQ(frm->pcPrinc->currentWidget(), frm->pageFim) << dialogs.messages.join("\n").toStdString();
    }

    // The window adds to this list job after job. A test that compares the whole log of a second
    // task clears frm->jobLog before it.
    std::vector<std::string> log() const {
        std::vector<std::string> out;
        for (const auto& l : frm->jobLog) out.push_back(l.toStdString());
        return out;
    }
    // The kit's registry has one file per instance, its first line being the folder. A missing
    // file leaves the line empty, so "" means not registered.
    std::string registered(const std::string& instance) const {
        std::ifstream f(root / "registry" / instance);
        std::string line;
        std::getline(f, line);
        return line;
    }
    // Reads the settings file a successful job leaves in the test's TEMP folder; each call reads
    // it anew, so it shows the latest job.
    std::string remembered(const char* key) const {
        return bvd::SettingsFile((root / "temp" / "BvdInstFB_50.ini").string(), "\n").read("CONFIG", key);
    }
    // The dated copy of `name` the reconfiguration kept, empty when none.
    std::string keptCopy(const std::string& name) const {
        // The dot keeps "firebird.conf" itself from matching. The folder's order is not defined,
        // so the answer is certain only while there is a single copy of that name.
        for (const auto& e : fs::directory_iterator(inst))
            if (e.path().filename().string().rfind(name + ".", 0) == 0) return e.path().filename().string();
        return {};
    }
    std::string conf(const std::string& key) const { return bvd::ReadConfValue((inst / "firebird.conf").string(), key); }

    // The server task through the job, as the command line runs it; its log in lastLog.
    std::vector<std::string> lastLog;
    // Runs one job without the window and returns its result even when beforeStep throws: the
    // tests rely on RunServerJob turning that into a result that is not ok. Each call replaces
    // lastLog, so read it before the next one.
    bvd::JobResult runJob(bvd::ServerTask task, int port,
                          std::function<void(const std::string&)> beforeStep = nullptr) {
        bvd::ServerJobValues v;
        v.task = task;
        v.folder = inst.string() + "/";
        v.port = port;
        v.instanceName = "Firebird_50_Brenvold";
        // An uninstallation has no architecture to set; the window likewise fills that field only
        // where it is shown.
        v.architecture = task == bvd::ServerTask::Uninstall ? "" : "Super";
        bvd::JobEnvironment env = bvd::JobEnvironmentFor(bvd::HostConventions::Posix(), prog.string() + "/");
        env.logFolder.clear();
        env.settingsFile.clear();
        // Called with the title of each step before the step runs. An empty function, the default,
        // lets the job run through; stopAt supplies one that stops it.
        env.beforeStep = std::move(beforeStep);
        bvd::JobLog log("\n");
        const bvd::JobResult r = bvd::RunServerJob(v, env, log);
        lastLog = log.lines();
        return r;
    }

    // Asks the server itself, logged in as SYSDBA, so it needs one running on `port` that knows
    // this test's credentials.
    std::vector<std::string> users(int port) const {
        auto cred = bvd::ServerCredentials::Load(credentials);
        bvd::FirebirdClient client(prog.string() + "/");
        return client.listUsers("LOCALHOST/" + std::to_string(port), "SYSDBA", cred.password("SYSDBA"));
    }
};

// The part of the chain that installing and reconfiguring share, as titles without their results.
// The service is started and checked, gets its accounts, is removed and started again, and only
// then does user_alter run, followed by the same check. These are 21 titles; with the 15 an
// installation has before them they make the 36 of "Etapa 12 de 36".
std::vector<std::string> configureSteps(int port) {
    const std::string check = "Verifica - Servidor na porta " + std::to_string(port);
    return {"firebird.conf - AuthServer", "firebird.conf - AuthClient", "firebird.conf - UserManager",
            "firebird.conf - DataTypeCompatibility", "firebird.conf - WireCrypt", "firebird.conf - RemoteServicePort",
            "firebird.conf - ServerMode", "firebird.conf - Resultado Calculadora",
            "databases.conf - Resultado Calculadora", "Existe - user_add.sh", "Existe - user_add.txt",
            "Executa - user_add FB", "Executa - install_service FB", check, "Executa - Configuração Usuários",
            "Executa - uninstall_service FB", "Executa - install_service FB", "Existe - user_alter.sh",
            "Existe - user_alter.txt", "Executa - user_alter FB", check};
}

// Kept as a list of single titles because withOk puts a result after each one, so the callers name
// them one by one.
const std::vector<std::string> kChecks = {"Verifica - Arquivo de credenciais",
                                          "Verifica - Biblioteca cliente do Firebird",
                                          "Verifica - Serviço da instalação"};

// Seconds since `start`.
double since(std::chrono::steady_clock::time_point start) {
    // The steady clock does not follow changes of the system time, so the limits checked against
    // it hold.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Takes one instance through its whole life in a single window, each stage starting from what the
// one before left. The later stages compare with the ports and process ids kept from the earlier
// ones, so the order cannot be changed.
TEST_F(ServerTask, InstallReconfigureAndUninstallARealInstance) {
    const int port = freePort();
    ASSERT_NE(port, 0);

    // --- Instalar Win64 ---
    // While an archive unpacks, the running page names the step with its number in the chain.
    QStringList stepsWhileUnpacking;
    auto watch = QObject::connect(frm->pageExecFB50_Inst->ProgressBarTot, &QProgressBar::valueChanged, [&] {
        const QString step = frm->pageExecFB50_Inst->lbEtapaFB50_Inst->toolTip();
        // The bar moves many times within one step, so a title is kept only when it differs from
        // the last one. A step that came back later would be listed again and fail the comparison.
        if (stepsWhileUnpacking.isEmpty() || stepsWhileUnpacking.back() != step) stepsWhileUnpacking << step;
    });
    runTask("Instalar Win64", port);
    // The slot writes to a local list, and the reconfiguration below also moves this bar; without
    // disconnecting, its steps would be added too.
    QObject::disconnect(watch);
    ASSERT_EQ(frm->pageFim->lbMsgFim->text(), "Processo Finalizado com Sucesso...")
        << frm->jobLog.join("\n").toStdString() << dialogs.messages.join("\n").toStdString();
    // The archives unpack while they are checked (into their staging folders): the 12th and 13th
    // titles of the chain below; their "Descompacta" steps only move the files into place.
    EXPECT_EQ(stepsWhileUnpacking, (QStringList{"Etapa 12 de 36: Verifica - Integridade - Firebird_50_Win64.zip",
                                                "Etapa 13 de 36: Verifica - Integridade - ArqConfFB_50.zip"}));
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join("\n").toStdString();
    // The whole log is compared, line by line, so a step that is added, dropped or moved fails
    // here. Before the download programs run, their presence, the port, the credentials, the
    // client library, the service and the place have been checked.
    std::vector<std::string> expected = withOk({"Verifica - Porta " + std::to_string(port),
                                                "Existe - Download_Firebird_50_x64", "Existe - Download_ArqConfFB_50",
                                                kChecks[0], kChecks[1], kChecks[2],
                                                "Verifica - Local da instalação - " + inst.string() + "/",
                                                "Executa - Download_Firebird_50_x64", "Executa - Download_ArqConfFB_50",
                                                "Existe - Firebird_50_Win64.zip", "Existe - ArqConfFB_50.zip",
                                                "Verifica - Integridade - Firebird_50_Win64.zip",
                                                "Verifica - Integridade - ArqConfFB_50.zip",
                                                "Descompacta - Firebird_50_Win64.zip", "Descompacta - ArqConfFB_50.zip"});
    for (const auto& l : withOk(configureSteps(port))) expected.push_back(l);
    // The result of the job as a whole, after the result of its last step.
    expected.push_back("- OK");
    EXPECT_EQ(log(), expected);

    EXPECT_TRUE(portAccepts(port));
    EXPECT_EQ(registered("Firebird_50_Brenvold"), inst.string()) << "the kit's registry knows the instance";
    // Kept to show later that the reconfiguration ended this very process and did not just start
    // another beside it.
    const int pid = recordedPid(inst);
    EXPECT_TRUE(processAlive(pid));
    EXPECT_EQ(conf("AuthServer"), "Legacy_Auth,Srp,Win_Sspi");
    EXPECT_EQ(conf("AuthClient"), "Legacy_Auth,Srp,Win_Sspi");
    EXPECT_EQ(conf("UserManager"), "Legacy_UserManager");
    EXPECT_EQ(conf("DataTypeCompatibility"), "2.5");
    EXPECT_EQ(conf("WireCrypt"), "Disabled");
    EXPECT_EQ(conf("RemoteServicePort"), std::to_string(port));
    EXPECT_EQ(conf("ServerMode"), "Super");
    // The steps "Existe - user_add.sh" and the like found these files, so their absence now shows
    // that the job deleted them after use.
    for (auto f : {"user_add.sh", "user_add.txt", "user_alter.sh", "user_alter.txt"})
        EXPECT_FALSE(fs::exists(inst / f)) << f;
    for (auto f : {"firebird", "gbak", "gfix", "libfbclient.so.2", "intl/libfbintl.so", "install_service.sh",
                   "uninstall_service.sh"})
        EXPECT_TRUE(fs::exists(inst / f)) << f;
    {
        // Looks for each name and not for an exact list, because the order in which the server
        // lists them does not matter.
        auto u = users(port);
        for (auto name : {"SYSDBA", "BVQKOLT8", "BVQZUD", "BVQMEK", "BVQJYD", "BVQANEXOS"})
            EXPECT_NE(std::find(u.begin(), u.end(), name), u.end()) << name;
        // An application account can create a database there, as the conversion's restore does.
        auto cred = bvd::ServerCredentials::Load(credentials);
        bvd::FirebirdClient client(prog.string() + "/");
        const std::string probe = (root / "probe.fdb").string();
        // Detached at once: the database is needed only as a file for the logins below. The path
        // is the server's, which is on the same machine, so the test can look for the file itself.
        EXPECT_NO_THROW(client.createDatabase("LOCALHOST/" + std::to_string(port) + ":" + probe, "BVQKOLT8",
                                              cred.password("BVQKOLT8"))->detach());
        EXPECT_TRUE(fs::exists(probe));
        // The kit's server is Firebird 5.0 (on-disk structure 13.1; 13.0 where 4.0 stands in) and
        // each application account logs in with its password under the fixed settings written into
        // its firebird.conf.
        for (auto name : {"BVQKOLT8", "BVQZUD", "BVQMEK", "BVQJYD", "BVQANEXOS"}) {
            SCOPED_TRACE(name);
            try {
                auto db = client.attach("LOCALHOST/" + std::to_string(port) + ":" + probe, name, cred.password(name));
                // The outer optional is empty without a row, the inner one for NULL. Comparing the
                // whole value makes either case a failed check and not an access to an empty
                // optional.
                EXPECT_EQ(db->queryFirstRowInt("SELECT MON$ODS_MAJOR FROM MON$DATABASE"),
                          std::optional<std::optional<int64_t>>(13));
                EXPECT_EQ(db->queryFirstRowInt("SELECT MON$ODS_MINOR FROM MON$DATABASE"),
                          std::optional<std::optional<int64_t>>(fs::exists(inst / "security5.fdb") ? 1 : 0));
                // Confirms the login from the server's side: the attachment must run as the
                // account named, not merely be accepted.
                EXPECT_EQ(db->queryFirstRowInt("SELECT IIF(CURRENT_USER = '" + std::string(name) + "', 1, 0) "
                                               "FROM RDB$DATABASE"),
                          std::optional<std::optional<int64_t>>(1));
            } catch (const std::exception& e) {
                // Turned into a failure of this account only, so the loop still tries the others
                // and the report shows each one that cannot log in.
                ADD_FAILURE() << e.what();
            }
        }
    }

    // The server took the settings as written: its log (when it wrote one) has no complaint about
    // its configuration files or a value in them.
    if (fs::exists(inst / "firebird.log")) {
        std::ifstream in(inst / "firebird.log");
        std::string line;
        while (std::getline(in, line)) {
            std::string lower = line;
            // tolower is defined only for values of unsigned char, and the log may hold bytes
            // above 127, which a plain char could pass as negative numbers.
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            for (const char* complaint : {"firebird.conf", "databases.conf", "illegal line", "configuration", "unknown parameter"})
                EXPECT_EQ(lower.find(complaint), std::string::npos) << "firebird.log: " << line;
        }
    }

    // --- Reconfigurar, onto another port ---
    const int port2 = freePort();
    ASSERT_NE(port2, 0);
    // With the same port twice, the checks below that the old port is closed and the new one open
    // would contradict each other.
    ASSERT_NE(port2, port);
    // The log is compared from its first line, so the installation's lines have to go first.
    frm->jobLog.clear();
    runTask("Reconfigurar", port2, "SuperClassic");
    ASSERT_EQ(frm->pageFim->lbMsgFim->text(), "Processo Finalizado com Sucesso...")
        << frm->jobLog.join("\n").toStdString() << dialogs.messages.join("\n").toStdString();
    // The previous configuration stays beside the archive's copies.
    const std::string fbCopy = keptCopy("firebird.conf"), dbCopy = keptCopy("databases.conf");
    // The names end in the moment of the copy and cannot be known beforehand. They are read from
    // the folder and put into the expected log, so an empty one must stop the test here.
    ASSERT_FALSE(fbCopy.empty());
    ASSERT_FALSE(dbCopy.empty());
    // The copy still has the first port while firebird.conf now has the second, so it was taken
    // before the new archive and values were written.
    EXPECT_EQ(bvd::ReadConfValue((inst / fbCopy).string(), "RemoteServicePort"), std::to_string(port));
    // The download, the integrity check and both copies come before uninstall_service: the running
    // server is touched only once everything needed to replace it is there.
    expected = withOk({"Verifica - Porta " + std::to_string(port2), "Existe - Download_ArqConfFB_50", kChecks[0], kChecks[1], kChecks[2],
                       "Executa - Download_ArqConfFB_50", "Existe - ArqConfFB_50.zip",
                       "Verifica - Integridade - ArqConfFB_50.zip", "Cópia de segurança - firebird.conf em " + fbCopy,
                       "Cópia de segurança - databases.conf em " + dbCopy, "Executa - uninstall_service FB",
                       "Descompacta - ArqConfFB_50.zip"});
    for (const auto& l : withOk(configureSteps(port2))) expected.push_back(l);
    expected.push_back("- OK");
    EXPECT_EQ(log(), expected);
    EXPECT_FALSE(processAlive(pid)) << "the first server was stopped";
    EXPECT_FALSE(portAccepts(port));
    EXPECT_TRUE(portAccepts(port2));
    EXPECT_EQ(conf("RemoteServicePort"), std::to_string(port2));
    EXPECT_EQ(conf("ServerMode"), "SuperClassic");
    // SYSDBA and the five application accounts. A higher count would mean the second run added
    // some again, a lower one that unpacking replaced the security database.
    EXPECT_EQ(users(port2).size(), 6u) << "the accounts survive, nothing is added twice";
    EXPECT_TRUE(fs::exists(root / "temp" / "BvdInstFB_50.ini")) << "settings of the successful job saved";

    // --- Desinstalar: the databases in the folder stay ---
    const int pid2 = recordedPid(inst);
    EXPECT_TRUE(processAlive(pid2));
    // The window remembers what the command line does: the folder as the job took it.
    EXPECT_EQ(remembered("CamFB50"), inst.string() + "/");
    // In byte order, so that with the security database last (small letters sort after capitals)
    // the list equals the sorted folder below and the order of the "Mantido" lines.
    const std::vector<std::string> placed = {"DADOS_CLIENTE.FDB", "KOLT2023.FBK", "KOLT2023NOVO.FDB"};
    // The temporary stream closes at the end of the statement, so the file is written before the
    // job starts. Its content is no database, so keeping it cannot depend on opening it.
    for (const auto& d : placed) std::ofstream(inst / d) << "dados";
    // The server's own security database (security5.fdb; security4.fdb where 4.0 stands in for
    // 5.0) is a database file too.
    const std::vector<std::string> databases = {"DADOS_CLIENTE.FDB", "KOLT2023.FBK", "KOLT2023NOVO.FDB",
                                                fs::exists(inst / "security5.fdb") ? "security5.fdb" : "security4.fdb"};
    frm->jobLog.clear();
    runTask("Desinstalar", port2);
    ASSERT_EQ(frm->pageFim->lbMsgFim->text(), "Processo Finalizado com Sucesso...")
        << frm->jobLog.join("\n").toStdString() << dialogs.messages.join("\n").toStdString();
    std::string folder = inst.string() + "/";
    // Only three steps have a result here: an uninstallation checks no port and downloads nothing.
    // Each database it leaves is named before the closing result.
    expected = {"Verifica - Serviço da instalação", "- OK", "Executa - uninstall_service FB", "- OK",
                "Apagando Instalação - " + folder, "- OK"};
    for (const auto& d : databases) expected.push_back("Mantido banco de dados - " + (inst / d).string());
    expected.push_back("- OK");
    EXPECT_EQ(log(), expected);
    EXPECT_FALSE(processAlive(pid2));
    EXPECT_FALSE(portAccepts(port2));
    std::vector<std::string> left;
    // Recursive, so an empty subfolder left behind would show up as well as a file.
    for (const auto& e : fs::recursive_directory_iterator(inst)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, databases) << "only the databases stay";
    EXPECT_EQ(registered("Firebird_50_Brenvold"), "") << "no longer registered";
    // The remembered installation was this folder: neither it nor its port is offered again.
    EXPECT_EQ(remembered("CamFB50"), "");
    EXPECT_EQ(remembered("PortaFB50"), "");
}

// A step fails after the service started: the service is removed, the folders the job created go,
// and the next attempt goes through.
TEST_F(ServerTask, AFailedInstallIsUndoneAndTheNextAttemptSucceeds) {
    const int port = freePort();
    ASSERT_NE(port, 0);
    int runningPid = 0;
    bool accepted = false;
    // Replaces one service of the job and leaves the others real, so the failure comes when a real
    // server is already running. The function refers to local variables and is cleared before the
    // second attempt.
    frm->hooks.installationServices = [&](bvd::InstallationServices& s) {
        s.setUpServerUsers = [&] {
            // Read during the step, because the undoing deletes the folder and the pid file with
            // it.
            runningPid = recordedPid(inst);
            accepted = portAccepts(port);
            // The log belongs to the window and the step may run on another thread, so the line is
            // added through the window's own thread.
            frm->onGuiThread([&] { frm->jobLog.append("- ERRO: contas recusadas"); });
            return false;
        };
    };
    runTask("Instalar Win64", port);
    EXPECT_EQ(frm->pageFim->lbMsgFim->text(), "Processo Finalizado com Erros !!!");
    EXPECT_TRUE(accepted) << "the instance's server ran";
    // Only the end of the log matters. The undoing goes backwards: the service is removed first,
    // then the folder it ran from, and "- ERRO" closes the job although both undoing steps went
    // well.
    const std::vector<std::string> tail = {"Executa - Configuração Usuários", "- ERRO: contas recusadas",
                                           "Desfazendo instalação", "Executa - uninstall_service FB", "- OK",
                                           "Apagando Instalação - " + inst.string() + "/", "- OK", "- ERRO"};
    const auto l = log();
    // Must stop the test: with fewer than 8 lines, l.end() minus the size of `tail` would point
    // before the beginning.
    ASSERT_GE(l.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(l.end() - static_cast<long>(tail.size()), l.end()), tail);
    EXPECT_FALSE(processAlive(runningPid));
    EXPECT_FALSE(portAccepts(port));
    // `inst` is two levels below "pf". Checking the upper one shows that the parent folders the
    // job made went too, not only the instance's.
    EXPECT_FALSE(fs::exists(root / "pf" / "Firebird")) << "the folders the job created are gone";
    EXPECT_EQ(registered("Firebird_50_Brenvold"), "");

    frm->hooks.installationServices = nullptr;
    frm->jobLog.clear();
    runTask("Instalar Win64", port);
    EXPECT_EQ(frm->pageFim->lbMsgFim->text(), "Processo Finalizado com Sucesso...")
        << frm->jobLog.join("\n").toStdString();
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join("\n").toStdString();
}

// The installation runs as one instance; reconfiguring it under another name would leave that one
// and start a second: refused before anything changes, naming the instance.
TEST_F(ServerTask, AnInstallationServedUnderAnotherNameIsRefused) {
    const int port = freePort();
    ASSERT_NE(port, 0);
    runTask("Instalar Win64", port);
    ASSERT_EQ(frm->pageFim->lbMsgFim->text(), "Processo Finalizado com Sucesso...")
        << frm->jobLog.join("\n").toStdString();
    const int pid = recordedPid(inst);
    // The whole file as bytes, so that even a line rewritten with the same value but other spacing
    // would be noticed.
    const std::string confBefore = bvd::readFileBytes((inst / "firebird.conf").string());

    for (const QString task : {"Reconfigurar", "Desinstalar"}) {
        frm->jobLog.clear();
        runTask(task, port, "Super", "Outra_Instancia");
        EXPECT_EQ(frm->pageFim->lbMsgFim->text(), "Processo Finalizado com Erros !!!");
        const auto l = log();
        // The three lines read below are counted from the end: the title of the check, its error
        // and the job's closing "- ERRO". A shorter log would make the index wrap round.
        ASSERT_GE(l.size(), 3u);
        EXPECT_EQ(l[l.size() - 3], "Verifica - Serviço da instalação");
        EXPECT_EQ(l[l.size() - 2],
                  "- ERRO: Esta instalação já está registrada como o serviço \"Firebird_50_Brenvold\". Use esse nome de "
                  "instância ou desinstale o serviço \"Firebird_50_Brenvold\" antes.");
        // Downloads and service scripts alike have titles beginning with "Executa", so none of
        // them may have run, not even one without effect on the instance.
        EXPECT_EQ(std::count_if(l.begin(), l.end(), [](const std::string& s) { return s.rfind("Executa", 0) == 0; }), 0)
            << task.toStdString();
        EXPECT_TRUE(processAlive(pid)) << "the instance still runs";
        // The same number as before, not just a live process: a server stopped and started again
        // would have another.
        EXPECT_EQ(recordedPid(inst), pid);
        EXPECT_EQ(bvd::readFileBytes((inst / "firebird.conf").string()), confBefore);
        EXPECT_EQ(registered("Firebird_50_Brenvold"), inst.string());
        EXPECT_EQ(registered("Outra_Instancia"), "");
    }
}

TEST_F(ServerTask, DownloadProgramWithoutArchiveEndsAtTheArchiveCheck) {
    // Removes only the link, not the store it points to. The name is then free for a real folder
    // with nothing in it.
    fs::remove(prog / "kit-store");
    fs::create_directories(prog / "kit-store");  // an empty store: the downloads fetch nothing
    const int port = freePort();
    runTask("Instalar Win64", port);
    EXPECT_EQ(frm->pageFim->lbMsgFim->text(), "Processo Finalizado com Erros !!!");
    // Both download steps end with "- OK" although they brought nothing; it is the next check, for
    // the archive itself, that stops the job. The undoing has no uninstall_service line, since no
    // service was started, unlike in the test where the accounts fail.
    const std::vector<std::string> expected =
        withOk({"Verifica - Porta " + std::to_string(port), "Existe - Download_Firebird_50_x64",
                "Existe - Download_ArqConfFB_50", kChecks[0], kChecks[1], kChecks[2],
                "Verifica - Local da instalação - " + inst.string() + "/", "Executa - Download_Firebird_50_x64",
                "Executa - Download_ArqConfFB_50"}) +
        std::vector<std::string>{"Existe - Firebird_50_Win64.zip",
                                 "- ERRO: Arquivo não encontrado: " + prog.string() + "/Firebird_50_Win64.zip",
                                 "Desfazendo instalação",
                                 "Apagando Instalação - " + inst.string() + "/", "- OK", "- ERRO"};
    EXPECT_EQ(log(), expected);
    EXPECT_FALSE(fs::exists(inst));
}

// The extraction handlers of the running page: bar ranges with their 64-bit totals, the label, the
// panel, against the kit's real server archive and direct events beyond the 32-bit range.
TEST_F(ServerTask, ExtractionProgressOnTheRunningPage) {
    // The archive is unpacked outside `inst`, straight through the page's handlers and without a
    // job, so only the display is tested here.
    const fs::path dest = root / "x";
    const QString archive = QString::fromStdString((root / "store" / "Firebird_50_Win64.zip").string());
    QStringList labels;
    auto watch = QObject::connect(frm->pageExecFB50_Inst->ProgressBarTot, &QProgressBar::valueChanged, [&] {
        // Neighbouring repeats are dropped as the bar moves, so one file's label is stored once
        // however many events it has. A label that returned after another file would still be
        // stored twice, and removeDuplicates below counts those.
        if (labels.isEmpty() || labels.back() != frm->pageExecFB50_Inst->lbDescompArq->text())
            labels << frm->pageExecFB50_Inst->lbDescompArq->text();
        EXPECT_TRUE(TfrmPrinc::isShown(frm->pageExecFB50_Inst->pnDescompArq));
    });
    bvd::JobLog jobLog;
    const bvd::JobProgress progress = frm->pageExecFB50_Inst->extractionProgress();
    ASSERT_TRUE(bvd::ExtractJobArchive(progress, dest.string() + "/", bvd::RegularFile(archive.toStdString()), jobLog));
    QObject::disconnect(watch);
    EXPECT_EQ(frm->pageExecFB50_Inst->lbDescompArq->text(), "...");
    EXPECT_FALSE(TfrmPrinc::isShown(frm->pageExecFB50_Inst->pnDescompArq));
    // The tooltip has the total as text and so keeps the full 64-bit number; the bar's own values
    // are ints. For this archive both must agree.
    const qint64 total = frm->pageExecFB50_Inst->ProgressBarTot->toolTip().toLongLong();
    EXPECT_GT(total, 1000000);
    EXPECT_EQ(frm->pageExecFB50_Inst->ProgressBarTot->maximum(), total);
    EXPECT_EQ(frm->pageExecFB50_Inst->ProgressBarTot->value(), total);
    EXPECT_TRUE(labels.contains(QString::fromStdString(" " + dest.string() + "/firebird"))) << labels.join("|").toStdString();
    EXPECT_EQ(labels.removeDuplicates(), 0) << "each file's label is written once";

    // After a failed extraction the label and the panel have to be back at rest too, or the page
    // would go on showing a file.
    EXPECT_FALSE(
        bvd::ExtractJobArchive(progress, dest.string() + "/", bvd::RegularFile(archive.toStdString() + ".missing"), jobLog));
    EXPECT_EQ(frm->pageExecFB50_Inst->lbDescompArq->text(), "...");
    EXPECT_FALSE(TfrmPrinc::isShown(frm->pageExecFB50_Inst->pnDescompArq));

    // Totals beyond the bars' 32-bit range, and an empty file.
    frm->pageExecFB50_Inst->SevenZipPreProgress(3000000000LL);
    // The total does not fit an int, so the bar stops at the largest one, 2147483647, and progress
    // is scaled to it; the tooltip keeps 3000000000.
    EXPECT_EQ(frm->pageExecFB50_Inst->ProgressBarTot->maximum(), 2147483647);
    EXPECT_EQ(frm->pageExecFB50_Inst->ProgressBarTot->toolTip(), "3000000000");
    frm->pageExecFB50_Inst->SevenZipExtractFile(" /x/big.bin", 0);
    EXPECT_EQ(frm->pageExecFB50_Inst->lbDescompArq->text(), "  /x/big.bin");
    EXPECT_EQ(frm->pageExecFB50_Inst->lbDescompArq->toolTip(), "  /x/big.bin");
    // An empty file gives its bar a range of 0, and the progress event that follows must not
    // divide by that size.
    EXPECT_EQ(frm->pageExecFB50_Inst->ProgressBar->maximum(), 0);
    EXPECT_EQ(frm->pageExecFB50_Inst->ProgressBar->value(), 0);
    // Half of the total: 1500000000 / 3000000000 of 2147483647 is 1073741823.5, which rounds to
    // the even neighbour 1073741824.
    frm->pageExecFB50_Inst->SevenZipProgress("/x/big.bin", 1500000000LL, 0);
    EXPECT_EQ(frm->pageExecFB50_Inst->ProgressBarTot->value(), 1073741824);  // 1073741823.5, halves to even
    EXPECT_EQ(frm->pageExecFB50_Inst->ProgressBar->value(), 0);
    // The full total must land exactly on the maximum, with no remainder lost in the scaling.
    frm->pageExecFB50_Inst->SevenZipProgress("/x/big.bin", 3000000000LL, 0);
    EXPECT_EQ(frm->pageExecFB50_Inst->ProgressBarTot->value(), 2147483647);
}

// Another server already listens on the chosen port (the old test server): nothing runs, nothing
// is unpacked or saved, and that server gets no account.
TEST_F(ServerTask, InstallRefusesAPortInUse) {
    bvdtest::TestServers servers;
    BVD_NEED_SERVERS(servers.available(), "test servers not running (scripts/test-servers)");
    // The test servers' credentials, which this fixture replaced with the kit's own.
    auto cred = bvd::ServerCredentials::Load(envCred->previous());
    bvd::FirebirdClient client;
    // The list is taken before the job and compared with a second one after it, so it does not
    // matter which accounts that server already has.
    const auto before = client.listUsers("LOCALHOST/" + servers.oldPort, "SYSDBA", cred.password("SYSDBA"));

    runTask("Instalar Win64", std::stoi(servers.oldPort));
    EXPECT_EQ(frm->pageFim->lbMsgFim->text(), "Processo Finalizado com Erros !!!");
    // The complete log: the port is the first step, and its refusal ends the job with no undoing,
    // as nothing had been done.
    EXPECT_EQ(log(), (std::vector<std::string>{"Verifica - Porta " + servers.oldPort,
                                               "- ERRO: A porta " + servers.oldPort + " já está em uso por outro processo.",
                                               "- ERRO"}));
    EXPECT_FALSE(fs::exists(inst / "firebird"));
    EXPECT_FALSE(fs::exists(prog / "Firebird_50_Win64.zip")) << "no download ran";
    EXPECT_FALSE(fs::exists(root / "temp" / "BvdInstFB_50.ini")) << "nothing saved";
    EXPECT_EQ(client.listUsers("LOCALHOST/" + servers.oldPort, "SYSDBA", cred.password("SYSDBA")), before);
}

// Reconfiguring onto a port another server holds is refused before anything changes: the
// instance keeps running on its port with its configuration, and that other server gets nothing.
TEST_F(ServerTask, ReconfigureOntoAPortInUseIsRefusedAndTheInstanceKeepsRunning) {
    bvdtest::TestServers servers;
    BVD_NEED_SERVERS(servers.available(), "test servers not running (scripts/test-servers)");
    const int port = freePort();
    runTask("Instalar Win64", port);
    ASSERT_EQ(frm->pageFim->lbMsgFim->text(), "Processo Finalizado com Sucesso...")
        << frm->jobLog.join("\n").toStdString();
    const int pid = recordedPid(inst);
    const std::string confBefore = bvd::readFileBytes((inst / "firebird.conf").string());

    frm->jobLog.clear();
    runTask("Reconfigurar", std::stoi(servers.oldPort));
    EXPECT_EQ(frm->pageFim->lbMsgFim->text(), "Processo Finalizado com Erros !!!");
    // The same three lines as for an installation. They come before the copies of the
    // configuration, so no dated file may appear in the folder either.
    EXPECT_EQ(log(), (std::vector<std::string>{"Verifica - Porta " + servers.oldPort,
                                               "- ERRO: A porta " + servers.oldPort + " já está em uso por outro processo.",
                                               "- ERRO"}));
    EXPECT_TRUE(processAlive(pid)) << "the instance was not stopped";
    EXPECT_TRUE(portAccepts(port));
    EXPECT_EQ(bvd::readFileBytes((inst / "firebird.conf").string()), confBefore);
    EXPECT_EQ(keptCopy("firebird.conf"), "") << "nothing written";
    // Its own port, held by its own server, is no reason to refuse.
    frm->jobLog.clear();
    // The port check has to tell the instance's own server from a stranger's. This run also shows
    // that the refused one left nothing in the way of the next.
    runTask("Reconfigurar", port);
    EXPECT_EQ(frm->pageFim->lbMsgFim->text(), "Processo Finalizado com Sucesso...")
        << frm->jobLog.join("\n").toStdString();
    EXPECT_TRUE(portAccepts(port));
}

// A job killed outright at a step boundary: the exception no step catches, so nothing is undone
// and the journal stays, as after SIGKILL or a power cut.
struct KilledHere {};

// The three ways a job ends early: Signal asks it to stop and lets it go on to notice, Failure
// throws an ordinary error that it undoes, Kill throws KilledHere, after which the journal is left
// for the next run.
enum class Stop { Signal, Failure, Kill };
const char* stopName(Stop how) { return how == Stop::Signal ? " (sinal)" : how == Stop::Failure ? " (falha)" : " (morto)"; }

// Stops the job at the step titled `at`, once, the way `how` says.
std::function<void(const std::string&)> stopAt(const std::string& at, Stop how, bool& stopped,
                                               bvd::InterruptionCause cause = bvd::InterruptionCause::SigTerm) {
    // `at` is copied, but `stopped` refers to the caller's variable, which must live until the job
    // has returned. It also tells the caller whether the step was reached at all.
    return [at, how, &stopped, cause](const std::string& title) {
        // A dated copy's title ends with the moment's stamp: its part before it is what names the step.
        const bool same = at.size() > 3 && at.compare(at.size() - 3, 3, "em ") == 0 ? title.rfind(at, 0) == 0 : title == at;
        if (stopped || !same) return;
        // Set before the throw, because undoing runs steps with the same titles, such as "Executa
        // - uninstall_service FB"; a second stop there would break the undoing. A title that
        // occurs twice in the chain is stopped at its first.
        stopped = true;
        if (how == Stop::Failure) throw std::runtime_error("falha simulada");
        if (how == Stop::Kill) throw KilledHere{};
        // Only records the request and returns; the job finds it on its own, as it would after a
        // real signal.
        bvd::RequestInterruption(cause);
    };
}

// Results and errors begin with "- ", titles do not. What remains is the list of step boundaries
// at which the loops below stop the job.
std::vector<std::string> stepTitles(const std::vector<std::string>& log) {
    std::vector<std::string> steps;
    for (const std::string& l : log)
        if (l.rfind("- ", 0) != 0) steps.push_back(l);
    return steps;
}

// A reconfiguration stopped at any step boundary after its first change, by a signal, a failing
// step or a kill: the previous firebird.conf and databases.conf come back byte for byte and the
// server answers on its previous port (a kill: once the next run has finished the journal's job),
// and the same reconfiguration then succeeds.
TEST_F(ServerTask, AReconfigurationStoppedAtAnyStepIsUndone) {
    // `current` is the port the server runs on and `other` the one the next reconfiguration goes
    // to. They change places after each reconfiguration that succeeds, and confOf gives the
    // expected files for either.
    int current = freePort(), other = freePort();
    ASSERT_NE(current, 0);
    ASSERT_NE(other, 0);
    std::map<int, std::pair<std::string, std::string>> confOf;  // port -> firebird.conf, databases.conf
    auto confNow = [&] {
        return std::make_pair(bvd::readFileBytes((inst / "firebird.conf").string()),
                              bvd::readFileBytes((inst / "databases.conf").string()));
    };
    ASSERT_TRUE(runJob(bvd::ServerTask::InstallWin64, current).ok) << joinLines(lastLog, "\n");
    confOf[current] = confNow();
    // Taken after the installation and before the first reconfiguration, so it holds no dated
    // copies; the loop allows for those by name.
    std::set<std::string> filesBefore;
    for (const auto& e : fs::directory_iterator(inst)) filesBefore.insert(e.path().filename().string());
    // A run without a stop, which provides the real step titles and the configuration files as
    // they should be on the second port.
    ASSERT_TRUE(runJob(bvd::ServerTask::Reconfigure, other).ok) << joinLines(lastLog, "\n");
    const std::vector<std::string> steps = stepTitles(lastLog);
    confOf[other] = confNow();
    // The server now runs on the port this run went to, so the next one goes back to the first.
    std::swap(current, other);
    ASSERT_GT(steps.size(), 20u);
    const auto firstChange =
        std::find_if(steps.begin(), steps.end(), [](const std::string& t) { return t.rfind("Cópia de segurança", 0) == 0; });
    // Without it the loop below would have nothing to do and the test would pass unseen. Steps
    // before it change nothing and are not tried.
    ASSERT_NE(firstChange, steps.end());

    for (auto it = firstChange; it != steps.end(); ++it) {
        // The titles name the port the job goes to.
        std::string at = *it;
        // A copy's name has a new stamp in each run. "Cópia de segurança - firebird.conf em
        // firebird.conf.X" is cut after " em ", the ending by which stopAt knows to compare only
        // the beginning.
        if (at.rfind("Cópia de segurança", 0) == 0) at = at.substr(0, at.find(" em ") + 4);
        // The titles were recorded going to one fixed port. If they named 3051 and the server is
        // there now, "porta 3051" becomes "porta 3052", the port the job goes to; after the next
        // exchange the recorded title already names the right one and stays as it is.
        const std::string target = std::to_string(current), to = std::to_string(other);
        if (auto p = at.rfind(target); p != std::string::npos && p + target.size() == at.size())
            at = at.substr(0, p) + to;
        // Kill has to be last: its second run succeeds and exchanges the ports, after which the
        // title made above no longer names the job's port.
        for (Stop how : {Stop::Signal, Stop::Failure, Stop::Kill}) {
            SCOPED_TRACE(at + stopName(how));
            bool stopped = false;
            const bvd::JobResult r = runJob(bvd::ServerTask::Reconfigure, other, stopAt(at, how, stopped));
            // The request outlives the job that saw it, so without this the next run would be
            // interrupted as well.
            bvd::ClearInterruption();
            // If the title was never reached, the job simply succeeded and the checks below would
            // say nothing about a stop.
            ASSERT_TRUE(stopped) << joinLines(lastLog, "\n");
            EXPECT_FALSE(r.ok);
            const std::string journal = bvd::InstallationJournalPath(bvd::HostConventions::Posix(), inst.string());
            if (how == Stop::Kill) {
                EXPECT_TRUE(bvd::JournalExists(journal));
                // The same job again: the killed one is finished first, then this one runs.
                const bvd::JobResult again = runJob(bvd::ServerTask::Reconfigure, other);
                ASSERT_TRUE(again.ok) << joinLines(lastLog, "\n");
                EXPECT_EQ(lastLog[0].rfind("Concluindo execução interrompida de ", 0), 0u) << lastLog[0];
                // " - Reconfigurar" has 15 characters: the line ends with the task that was
                // interrupted.
                EXPECT_EQ(lastLog[0].substr(lastLog[0].size() - 15), " - Reconfigurar");
                // The log of the second run shows both parts: first the killed job is undone and
                // the server is back on its old port, then the new job moves it.
                EXPECT_NE(std::find(lastLog.begin(), lastLog.end(),
                                    "O servidor anterior foi restaurado na porta " + std::to_string(current)),
                          lastLog.end())
                    << joinLines(lastLog, "\n");
                EXPECT_FALSE(bvd::JournalExists(journal));
                EXPECT_TRUE(portAccepts(other));
                EXPECT_FALSE(portAccepts(current));
                EXPECT_TRUE(confNow() == confOf[other]);
                // The repeated job succeeded, so the server is now on the other port. After a
                // signal or a failure it is back where it was and nothing is exchanged.
                std::swap(current, other);
                continue;
            }
            EXPECT_EQ(r.interrupted, how == Stop::Signal);
            EXPECT_FALSE(r.refused);
            EXPECT_FALSE(bvd::JournalExists(journal));
            const std::string error =
                how == Stop::Signal ? "- ERRO: Execução interrompida (SIGTERM)" : "- ERRO: falha simulada";
            EXPECT_NE(std::find(lastLog.begin(), lastLog.end(), error), lastLog.end()) << joinLines(lastLog, "\n");
            EXPECT_NE(std::find(lastLog.begin(), lastLog.end(), "Desfazendo reconfiguração"), lastLog.end());
            // The note is made only for a server that was really brought back, and it also stands
            // in the log, just before the job's closing line.
            EXPECT_EQ(r.note, "O servidor anterior foi restaurado na porta " + std::to_string(current))
                << joinLines(lastLog, "\n");
            EXPECT_EQ(lastLog[lastLog.size() - 2], r.note);
            EXPECT_TRUE(confNow() == confOf[current]);
            EXPECT_TRUE(portAccepts(current));
            EXPECT_FALSE(portAccepts(other));
            EXPECT_EQ(users(current).size(), 6u);
            // Nothing stays that the job added but the dated copies of the configuration.
            for (const auto& e : fs::directory_iterator(inst)) {
                // Allowed are the files from before the first reconfiguration and the dated
                // copies, which gather over the rounds. Another name would be something a stopped
                // job forgot.
                const std::string name = e.path().filename().string();
                if (filesBefore.count(name) || name.rfind("firebird.conf.", 0) == 0 ||
                    name.rfind("databases.conf.", 0) == 0)
                    continue;
                ADD_FAILURE() << "left behind: " << name;
            }
        }
    }
}

// An installation stopped at any step boundary leaves nothing it added (by a signal or a failing
// step at once; killed, once the next run has finished the journal's job), and the same
// installation then succeeds. Killed while it unpacks, the half-unpacked folder is no refusal.
TEST_F(ServerTask, AnInstallationStoppedAtAnyStepIsUndone) {
    const int port = freePort();
    ASSERT_NE(port, 0);
    // A complete installation first, for the titles. It is then removed so that each round begins
    // without an instance.
    ASSERT_TRUE(runJob(bvd::ServerTask::InstallWin64, port).ok) << joinLines(lastLog, "\n");
    const std::vector<std::string> steps = stepTitles(lastLog);
    ASSERT_TRUE(runJob(bvd::ServerTask::Uninstall, 0).ok) << joinLines(lastLog, "\n");
    // An uninstallation keeps the security database and so the folder. Deleting it by hand gives
    // the next round an empty place, as on a first installation.
    fs::remove_all(root / "pf");
    ASSERT_GT(steps.size(), 20u);
    const std::string journal = bvd::InstallationJournalPath(bvd::HostConventions::Posix(), inst.string());

    // Starts at the first step, unlike the reconfiguration test: here a stop before the first
    // change has to leave nothing as well.
    for (const std::string& at : steps) {
        for (Stop how : {Stop::Signal, Stop::Failure, Stop::Kill}) {
            SCOPED_TRACE(at + stopName(how));
            bool stopped = false;
            const bvd::JobResult r =
                runJob(bvd::ServerTask::InstallWin64, port, stopAt(at, how, stopped, bvd::InterruptionCause::SigInt));
            bvd::ClearInterruption();
            ASSERT_TRUE(stopped);
            EXPECT_FALSE(r.ok);
            if (how == Stop::Kill) {
                // The journal appears only with the first change. Killed before that, there is
                // nothing to finish, and the missing folder proves that nothing had been made.
                if (!bvd::JournalExists(journal)) {
                    EXPECT_FALSE(fs::exists(inst)) << "killed before its first change";
                    continue;
                }
                // As the window and the command line validate it: a half-done folder is no refusal.
                const bvd::JobResult again = runJob(bvd::ServerTask::InstallWin64, port);
                ASSERT_TRUE(again.ok) << joinLines(lastLog, "\n");
                EXPECT_EQ(lastLog[0].rfind("Concluindo execução interrompida de ", 0), 0u) << lastLog[0];
                EXPECT_TRUE(portAccepts(port));
                // The repeated installation left a working server, which must be stopped and
                // removed before the next round can use the same port and folder.
                ASSERT_TRUE(runJob(bvd::ServerTask::Uninstall, 0).ok) << joinLines(lastLog, "\n");
                fs::remove_all(root / "pf");
                continue;
            }
            EXPECT_EQ(r.interrupted, how == Stop::Signal);
            EXPECT_NE(std::find(lastLog.begin(), lastLog.end(),
                                how == Stop::Signal ? "- ERRO: Execução interrompida (SIGINT)" : "- ERRO: falha simulada"),
                      lastLog.end())
                << joinLines(lastLog, "\n");
            // Checks the parent folder too: it did not exist before the job, so it has to go with
            // the instance.
            EXPECT_FALSE(fs::exists(root / "pf" / "Firebird")) << joinLines(lastLog, "\n");
            EXPECT_FALSE(portAccepts(port));
            EXPECT_EQ(registered("Firebird_50_Brenvold"), "");
            EXPECT_FALSE(bvd::JournalExists(journal));
        }
    }
    // After all the stopped runs the same folder, name and port must still be free for a normal
    // installation.
    ASSERT_TRUE(runJob(bvd::ServerTask::InstallWin64, port).ok) << joinLines(lastLog, "\n");
    EXPECT_TRUE(portAccepts(port));
}

// A journal that cannot be read is named and left alone; the job is refused and nothing is touched.
TEST_F(ServerTask, AJournalThatCannotBeReadRefusesTheJob) {
    const int port = freePort();
    ASSERT_TRUE(runJob(bvd::ServerTask::InstallWin64, port).ok) << joinLines(lastLog, "\n");
    const std::string journal = bvd::InstallationJournalPath(bvd::HostConventions::Posix(), inst.string());
    const std::string conf = bvd::readFileBytes((inst / "firebird.conf").string());
    // Three kinds of content: text that is no journal, a journal that breaks off before its "fim"
    // line, and one that reaches it but names a copy the folder does not have. Each round writes
    // over the file the one before left.
    for (const std::string& text : {std::string("lixo\n"), std::string("BvdInstFB_50 diario 1\ntarefa=Reconfigurar\n"),
                                    "BvdInstFB_50 diario 1\ntarefa=Reconfigurar\ninicio=x\nalvo=" + inst.string() +
                                        "/\ninstancia=Firebird_50_Brenvold\ncopia=firebird.conf|firebird.conf.nada\nfim\n"}) {
        SCOPED_TRACE(text);
        bvd::writeFileBytes(journal, text);
        const bvd::JobResult r = runJob(bvd::ServerTask::Reconfigure, port);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.refused);
        // Just the error and the closing line: the journal is looked at before the first step, so
        // not even the port check appears.
        ASSERT_EQ(lastLog.size(), 2u) << joinLines(lastLog, "\n");
        EXPECT_EQ(lastLog[0].rfind("- ERRO: O diário de uma execução interrompida, " + journal, 0), 0u) << lastLog[0];
        EXPECT_TRUE(bvd::JournalExists(journal)) << "left alone";
        EXPECT_EQ(bvd::readFileBytes((inst / "firebird.conf").string()), conf);
        EXPECT_TRUE(portAccepts(port));
    }
    // The refused jobs leave the file where it is, so the test takes it away itself.
    bvd::RemoveJournal(journal);
}

// The final check itself against real servers: the one started from the folder, another
// installation's server on the port, nothing on the port, a listener that never speaks.
TEST(InstalledServerCheck, OnlyTheServerOfTheFolderAnswers) {
    ensureApplication();
    bvdtest::TestServers servers;
    BVD_NEED_SERVERS(servers.available(), "test servers not running (scripts/test-servers)");
    const std::string notAnswering = "O servidor não responde na porta ";

    // The folder is accepted with and without its final slash. The last argument is the longest
    // wait in seconds; a server that is up answers well within it.
    EXPECT_EQ(bvd::CheckInstalledServer(std::stoi(servers.newPort), servers.newDir + "/", "", 10), "");
    EXPECT_EQ(bvd::CheckInstalledServer(std::stoi(servers.newPort), servers.newDir, "", 10), "");

    // The wait allowed here is 30 s, but a server of another folder will not turn into the right
    // one, so the answer has to come long before that.
    auto start = std::chrono::steady_clock::now();
    std::string r = bvd::CheckInstalledServer(std::stoi(servers.oldPort), servers.newDir + "/", "", 30);
    EXPECT_EQ(r.rfind(notAnswering + servers.oldPort + ": nela responde o servidor de ", 0), 0u) << r;
    EXPECT_NE(r.find(fs::path(servers.oldDir).filename().string()), std::string::npos) << r;
    EXPECT_LT(since(start), 10.0) << "another server's answer needs no waiting";

    const int free = freePort();
    ASSERT_NE(free, 0);
    EXPECT_FALSE(bvd::ServerAnswers(free));
    EXPECT_TRUE(bvd::ServerAnswers(std::stoi(servers.newPort)));
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(bvd::CheckInstalledServer(free, servers.newDir, "", 2), notAnswering + std::to_string(free));
    // With nothing on the port the check keeps trying for its whole 2 s, since a service just
    // started may need a moment. The upper limit shows that it then gives up.
    EXPECT_GE(since(start), 2.0);
    EXPECT_LT(since(start), 8.0);

    // Accepts connections (the kernel's backlog) but never answers.
    int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the system chooses a free one; getsockname reads which after the bind.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(silent, 16), 0);
    socklen_t len = sizeof a;
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len);
    const int silentPort = ntohs(a.sin_port);
    // ServerAnswers is content with an accepted connection, so it says yes even here. Telling
    // whether a Firebird server is behind the port is left to CheckInstalledServer.
    EXPECT_TRUE(bvd::ServerAnswers(silentPort));
    start = std::chrono::steady_clock::now();
    r = bvd::CheckInstalledServer(silentPort, servers.newDir, "", 3);
    // Only the beginning is compared, since more text may follow the port. The limit of 20 s for a
    // wait of 3 leaves room for one attempt that has to time out on the silent connection.
    EXPECT_EQ(r.rfind(notAnswering + std::to_string(silentPort), 0), 0u) << r;
    EXPECT_LT(since(start), 20.0) << "bounded even when the listener never speaks";
    ::close(silent);
}
