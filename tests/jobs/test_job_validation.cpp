// The checks of the two settings pages as the core makes them for every front end: each message
// in its order, the port's edge cases, the fields Desinstalar hides, the folder probe of an
// installation, and the database check before a conversion with stand-ins for the server.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "conversion/PreCheck.h"
#include "jobs/JobValidation.h"
#include "jobs/Jobs.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;
using namespace bvd;
using bvdtest::TempFolder;

namespace {

// Feeds raw field texts to the validators and compares the failing field, the exact message and
// the normalised values that come back. ServerFolders and ConversionFolders put real folders and
// marker files on disk, named through kHost so that the same cases hold on each platform. The
// table tests then spoil one or two fields per row: a row with two faults fixes which one is
// reported first. The database check takes values that went through ValidateConversionJob, with a
// lambda in the server's place and ScriptedQuestions in the user's.
const HostConventions kHost = HostConventions::Native();
// A one-character string, so it can be added to paths. It must stay below kHost: objects of one
// file are initialised in order, and this one reads kHost.separator.
const std::string kSep(1, kHost.separator);

// Folders of a server installation as the checks see them.
struct ServerFolders {
    TempFolder tmp{"bvd_jobs_validation"};
    // Three stages of an installation: installed has the server and the uninstall script,
    // serverOnly lacks the script, and empty has neither. Each stage leads the folder check to a
    // different message.
    std::string installed, serverOnly, empty;
    ServerFolders() {
        installed = tmp.makeFolder("installed");
        tmp.write("installed/" + kHost.serverExecutable);
        tmp.write("installed/" + kHost.script("uninstall_service"));
        serverOnly = tmp.makeFolder("serverOnly");
        tmp.write("serverOnly/" + kHost.serverExecutable);
        empty = tmp.makeFolder("empty");
    }
};

struct ServerCase {
    const char* what;
    const char* task;
    // Owned here, unlike the literals around it, because the path is only known once the temporary
    // folder exists.
    std::string folder;
    const char* port;
    const char* instance;
    const char* architecture;
    std::optional<JobField> field;  // none: accepted
    // Not compared when field is empty, so accepted rows leave it blank.
    const char* message;
};

}  // namespace

// The order is held by rows with two faults. With the folder "  " and the port "" the folder must
// be reported; with the port " " and the instance "" it must be the port. Swapping two checks in
// the validator breaks such a row even though each check still works alone.
TEST(JobValidation, ServerPageMessagesInOrder) {
    ServerFolders f;
    // Only a path: nothing is created at it, which is what the "missing folder" rows rely on.
    const std::string missing = f.tmp.file("missing");
    // The port rows surround the range 1 to 65535: 0 and 65536 are refused, while 1 and 65535
    // appear in the accepted rows at the end. The port of many digits is 88546 after its zeros, so
    // it is refused for its value. Desinstalar accepts the port "0" and the architecture "Hyper",
    // which the other tasks refuse.
    const ServerCase cases[] = {
        {"blank folder before a blank port", "Reconfigurar", "  ", "", "", "", JobField::Folder,
         "Informe o local / caminho da instalação do Firebird 5.0!"},
        {"missing folder, reconfiguration", "Reconfigurar", missing, "3555", "I", "Super", JobField::Folder,
         "Diretório não encontrado. Verifique!"},
        {"missing folder, uninstallation", "Desinstalar", missing, "", "I", "", JobField::Folder,
         "Diretório não encontrado. Verifique!"},
        {"installation over a server", "Instalar Win64", f.installed, "3555", "I", "Super", JobField::Folder,
         "Instalação já realizada no local / caminho informado. Tente desinstalar ou reconfigurar!"},
        {"reconfiguration without server", "Reconfigurar", f.empty, "3555", "I", "Super", JobField::Folder,
         "Instalação não encontrada no local / caminho informado. Verifique!"},
        {"reconfiguration without uninstall script", "Reconfigurar", f.serverOnly, "3555", "I", "Super",
         JobField::Folder, "Arquivos necessário para reconfiguração no encontrados. Verifique!"},
        {"uninstallation without uninstall script", "Desinstalar", f.serverOnly, "", "I", "", JobField::Folder,
         "Arquivos necessário para desinstalação no encontrados. Verifique!"},
        {"blank port before a blank instance", "Reconfigurar", f.installed, " ", "", "", JobField::Port,
         "Informe a porta do Firebird 5.0!"},
        {"port 0", "Reconfigurar", f.installed, "0", "I", "Super", JobField::Port,
         "A porta do Firebird 5.0 deve estar entre 1 e 65535!"},
        {"port 65536", "Reconfigurar", f.installed, "65536", "I", "Super", JobField::Port,
         "A porta do Firebird 5.0 deve estar entre 1 e 65535!"},
        {"port with a letter", "Reconfigurar", f.installed, "35a5", "I", "Super", JobField::Port,
         "A porta do Firebird 5.0 deve estar entre 1 e 65535!"},
        {"port of many digits", "Reconfigurar", f.installed, "000000000000000088546", "I", "Super", JobField::Port,
         "A porta do Firebird 5.0 deve estar entre 1 e 65535!"},
        {"blank instance before no architecture", "Reconfigurar", f.installed, "3555", " ", "", JobField::InstanceName,
         "Informe o nome da Instância do Firebird 5.0!"},
        {"no architecture", "Reconfigurar", f.installed, "3555", "I", "", JobField::Architecture,
         "Informe a arquitetura do Firebird 5.0"},
        {"architecture not in the list", "Reconfigurar", f.installed, "3555", "I", "Hyper", JobField::Architecture,
         "Informe a arquitetura do Firebird 5.0"},
        {"uninstallation: port and architecture hidden", "Desinstalar", f.installed, "0", "I", "Hyper", {}, ""},
        {"uninstallation still needs the instance", "Desinstalar", f.installed, "", "", "", JobField::InstanceName,
         "Informe o nome da Instância do Firebird 5.0!"},
        {"reconfiguration accepted", "Reconfigurar", f.installed, "65535", "I", "Classic", {}, ""},
        {"installation into an empty folder", "Instalar Win32", f.empty, "1", "I", "Super", {}, ""},
    };
    for (const ServerCase& c : cases) {
        // All rows fail at the same few lines below, so the row's description is what tells them
        // apart in the output.
        SCOPED_TRACE(c.what);
        ServerJobTexts t;
        t.task = c.task;
        t.folder = c.folder;
        t.port = c.port;
        t.instanceName = c.instance;
        t.architecture = c.architecture;
        const auto check = ValidateServerJob(kHost, t);
        // An accepted row has no failure to look into, so it must leave the loop before the
        // comparisons that dereference one.
        if (!c.field) {
            EXPECT_TRUE(check.ok()) << (check.failure ? check.failure->message : "");
            continue;
        }
        // ASSERT rather than EXPECT: the next lines read check.failure, which is there only when
        // the check failed. It also ends the whole test, so later rows are not run.
        ASSERT_FALSE(check.ok());
        EXPECT_EQ(check.failure->field, *c.field);
        EXPECT_EQ(check.failure->message, c.message);
        // Only the architecture asks the front end to open its list, both when it is blank and
        // when it holds an unknown name such as "Hyper".
        EXPECT_EQ(check.failure->showList, *c.field == JobField::Architecture);
    }
}

TEST(JobValidation, ServerValuesAreNormalisedOnce) {
    ServerFolders f;
    ServerJobTexts t;
    // The task is recognised in lower case and with blanks around it; the architecture below gets
    // the same treatment.
    t.task = " reconfigurar ";
    t.folder = "  " + f.installed + "  ";
    t.port = " 00080 ";
    t.instanceName = "  Firebird_50_Brenvold ";
    t.architecture = " superclassic ";
    t.copyClientLibrary = true;
    t.fbConf = {"DefaultDbCachePages = 2048"};
    auto check = ValidateServerJob(kHost, t);
    ASSERT_TRUE(check.ok()) << check.failure->message;
    EXPECT_EQ(check.values.task, ServerTask::Reconfigure);
    // The blanks are trimmed first and the separator added after them, so later code can append a
    // file name directly.
    EXPECT_EQ(check.values.folder, f.installed + kSep);
    EXPECT_EQ(check.values.port, 80);  // leading zeros dropped
    EXPECT_EQ(check.values.instanceName, "Firebird_50_Brenvold");
    EXPECT_EQ(check.values.architecture, "SuperClassic");  // the list's spelling
    EXPECT_TRUE(check.values.copyClientLibrary);
    // The configuration lines pass through unchanged, unlike the trimmed fields.
    EXPECT_EQ(check.values.fbConf, t.fbConf);

    // A folder already ending with its separator keeps exactly one.
    t.folder = f.installed + kSep;
    EXPECT_EQ(ValidateServerJob(kHost, t).values.folder, f.installed + kSep);

    // The port is a number even when a later field fails: the window shows it so.
    t.instanceName = "";
    check = ValidateServerJob(kHost, t);
    ASSERT_FALSE(check.ok());
    EXPECT_EQ(check.failure->field, JobField::InstanceName);
    EXPECT_EQ(check.values.port, 80);

    // Desinstalar: no port and no architecture go to the job, whatever the hidden fields hold.
    t.task = "Desinstalar";
    // The instance was blanked for the step before, and an uninstallation is still refused without
    // one.
    t.instanceName = "I";
    check = ValidateServerJob(kHost, t);
    ASSERT_TRUE(check.ok());
    // The texts still hold " 00080 " and " superclassic " here, so the 0 and the empty name come
    // from the task and not from blank fields.
    EXPECT_EQ(check.values.port, 0);
    EXPECT_EQ(check.values.architecture, "");
}

TEST(JobValidation, InstallationFolderProbeLeavesNothingBehind) {
    TempFolder tmp("bvd_jobs_probe");
    ServerJobTexts t;
    t.port = "3555";
    t.instanceName = "I";
    t.architecture = "Super";
    // A missing folder some levels deep is accepted for an installation, and every level made to
    // see that it can be is removed again.
    t.task = "Instalar Win64";
    // None of the three levels exists yet, so the probe has to create a, b and c to find out
    // whether the folder is possible.
    t.folder = tmp.file("a/b/c");
    const auto check = ValidateServerJob(kHost, t);
    EXPECT_TRUE(check.ok()) << (check.failure ? check.failure->message : "");
    // Looking at the top level is enough: b and c could only be left inside a.
    EXPECT_FALSE(fs::exists(tmp.path() / "a"));
    // Under a file no folder can be made: refused, and still nothing is left.
    tmp.write("plain.txt");
    t.task = "Instalar Win32";
    // plain.txt is a regular file, so creating sub beneath it must fail on each platform.
    t.folder = tmp.file("plain.txt/sub/deeper");
    const auto refused = ValidateServerJob(kHost, t);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.failure->message, "Diretório não encontrado. Verifique!");
    EXPECT_TRUE(fs::is_regular_file(tmp.path() / "plain.txt"));
    // The temporary folder may hold plain.txt and nothing else. The count also catches remains of
    // the first probe under another name.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
    // Other tasks never create a folder.
    t.task = "Reconfigurar";
    t.folder = tmp.file("x");
    EXPECT_FALSE(ValidateServerJob(kHost, t).ok());
    EXPECT_FALSE(fs::exists(tmp.path() / "x"));
}

// The question is built from the raw texts, without a validation before it: no task is set and the
// folder need not exist. Both texts are trimmed, and the folder keeps the final separator that was
// typed.
TEST(JobValidation, UninstallQuestionNamesFolderAndInstance) {
    ServerJobTexts t;
    t.folder = " /opt/Firebird/ ";
    t.instanceName = " Inst ";
    EXPECT_EQ(UninstallQuestion(t),
              "Deseja realmente desinstalar o Firebird 5.0 da pasta \"/opt/Firebird/\"?\r\rO serviço da instância "
              "\"Inst\" será removido e os arquivos da instalação serão apagados.");
}

namespace {

// The state in which the conversion page is accepted: an old server, a new server and a database
// file. The empty folder serves the rows that need a folder without a server.
struct ConversionFolders {
    TempFolder tmp{"bvd_jobs_conversion"};
    std::string oldFolder, newFolder, database, empty;
    ConversionFolders() {
        oldFolder = tmp.makeFolder("fb25");
        // One name out of the list of old server executables is enough for the folder to count as
        // an old installation.
        tmp.write("fb25/" + kHost.oldServerExecutables.front());
        newFolder = tmp.makeFolder("fb50");
        tmp.write("fb50/" + kHost.serverExecutable);
        database = tmp.write("dados/KOLT2023.FDB");
        empty = tmp.makeFolder("empty");
    }
    // Builds new texts on each call, so a row that spoils a field cannot affect the next row.
    ConversionJobTexts texts() const {
        // Filled by position: old folder, old port, new folder, new port, database. Reordering the
        // fields of ConversionJobTexts would silently swap these strings.
        return {oldFolder, "3050", newFolder, "3555", database};
    }
};

}  // namespace

TEST(JobValidation, ConversionPageMessagesInOrder) {
    ConversionFolders f;
    struct Case {
        const char* what;
        // Spoils texts that are otherwise valid. It is a std::function because some rows capture
        // the fixture to build their paths, which a plain function pointer cannot do.
        std::function<void(ConversionJobTexts&)> change;
        JobField field;
        const char* message;
    };
    // Rows with two faults fix the order old folder, new folder, old port, new port, and the old
    // port before the database. The new folder given the old server's path shows that each side
    // looks for its own executable. A database path that is blank, missing or a folder gives the
    // same message.
    const Case cases[] = {
        {"everything blank: the old folder first", [](ConversionJobTexts& t) { t = {}; }, JobField::OldFolder,
         "Informe o local / caminho da instalação do Firebird 2.5 / 3.0!"},
        {"old folder missing", [&](ConversionJobTexts& t) { t.oldFolder = f.tmp.file("none"); }, JobField::OldFolder,
         "Diretório não encontrado (Firebird 2.5 / 3.0). Verifique!"},
        {"no old server", [&](ConversionJobTexts& t) { t.oldFolder = f.empty; }, JobField::OldFolder,
         "Instalação não encontrada no local / caminho informado (Firebird 2.5 / 3.0). Verifique!"},
        {"new folder blank before the ports",
         [](ConversionJobTexts& t) {
             // The old port is blanked as well, yet the new folder must be the one reported: the
             // folders come before the ports.
             t.newFolder = " ";
             t.oldPort = "";
         },
         JobField::NewFolder, "Informe o local / caminho da instalação do Firebird 5.0!"},
        {"new folder missing", [&](ConversionJobTexts& t) { t.newFolder = f.tmp.file("none"); }, JobField::NewFolder,
         "Diretório não encontrado (Firebird 5.0). Verifique!"},
        {"no new server (the old one is not enough)", [&](ConversionJobTexts& t) { t.newFolder = f.oldFolder; },
         JobField::NewFolder, "Instalação não encontrada no local / caminho informado (Firebird 5.0). Verifique!"},
        {"old port blank before the new port",
         [](ConversionJobTexts& t) {
             t.oldPort = " ";
             t.newPort = "";
         },
         JobField::OldPort, "Informe a porta do Firebird 2.5 / 3.0!"},
        {"old port 0", [](ConversionJobTexts& t) { t.oldPort = "0"; }, JobField::OldPort,
         "A porta do Firebird 2.5 / 3.0 deve estar entre 1 e 65535!"},
        {"old port 65536 before a missing database",
         [](ConversionJobTexts& t) {
             // Two faults again: the port out of range is reported although the database is blank
             // too.
             t.oldPort = "65536";
             t.database = "";
         },
         JobField::OldPort, "A porta do Firebird 2.5 / 3.0 deve estar entre 1 e 65535!"},
        {"new port blank", [](ConversionJobTexts& t) { t.newPort = ""; }, JobField::NewPort,
         "Informe a porta do Firebird 5.0!"},
        {"new port 65536", [](ConversionJobTexts& t) { t.newPort = "65536"; }, JobField::NewPort,
         "A porta do Firebird 5.0 deve estar entre 1 e 65535!"},
        {"database blank", [](ConversionJobTexts& t) { t.database = "  "; }, JobField::Database,
         "Informe o local / caminho físico do banco de dados!"},
        {"database missing", [&](ConversionJobTexts& t) { t.database = f.tmp.file("dados/OUTRO.FDB"); },
         JobField::Database, "Informe o local / caminho físico do banco de dados!"},
        {"database is a folder", [&](ConversionJobTexts& t) { t.database = f.tmp.file("dados"); },
         JobField::Database, "Informe o local / caminho físico do banco de dados!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConversionJobTexts t = f.texts();
        c.change(t);
        const auto check = ValidateConversionJob(kHost, t);
        ASSERT_FALSE(check.ok());
        EXPECT_EQ(check.failure->field, c.field);
        EXPECT_EQ(check.failure->message, c.message);
        // No field of this page is chosen from a list, so no failure may ask for one to be opened.
        EXPECT_FALSE(check.failure->showList);
    }
}

TEST(JobValidation, ConversionValuesAreNormalisedOnce) {
    ConversionFolders f;
    // Each text is untidy in its own way: blanks on both sides, a leading zero, a separator
    // already there, a trailing blank, and a tab after the database path.
    ConversionJobTexts t{" " + f.oldFolder + " ", " 03050", f.newFolder + kSep, "65535 ", "  " + f.database + "\t"};
    const auto check = ValidateConversionJob(kHost, t);
    ASSERT_TRUE(check.ok()) << check.failure->message;
    const ConversionJobValues& v = check.values;
    EXPECT_EQ(v.oldFolder, f.oldFolder + kSep);
    EXPECT_EQ(v.oldPort, 3050);
    EXPECT_EQ(v.newFolder, f.newFolder + kSep);
    EXPECT_EQ(v.newPort, 65535);
    EXPECT_EQ(v.database.path, f.database);
    // The path is split in three: the folder with its final separator, the name without extension,
    // and the extension without its dot.
    EXPECT_EQ(v.database.folder, f.tmp.file("dados") + kSep);
    EXPECT_EQ(v.database.name, "KOLT2023");
    EXPECT_EQ(v.database.extension, "FDB");

    // Port 1 is the lowest; a name without extension has none.
    const std::string bare = f.tmp.write("dados/semext");
    // The file is really written, since a path without a file would be refused before the name is
    // looked at.
    t.oldPort = "1";
    t.database = bare;
    const auto other = ValidateConversionJob(kHost, t);
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(other.values.oldPort, 1);
    EXPECT_EQ(other.values.database.name, "semext");
    EXPECT_EQ(other.values.database.extension, "");
}

namespace {

// Stands for the user at the prompts: replies come from a prepared list, and each question is kept
// so that a test can compare their order and wording.
struct ScriptedQuestions : JobQuestions {
    // Used up from the front; an entry holding nullopt would be a cancelled prompt in the middle
    // of the list.
    std::vector<std::optional<std::string>> answers;
    std::vector<std::string> asked;
    std::optional<std::string> ask(const std::string& caption, const std::string& prompt, bool hidden) override {
        // Noted before the reply is chosen, so a cancelled prompt is in the list too. The form is
        // "caption|prompt", with "|hidden" added when the input must not be shown.
        asked.push_back(caption + "|" + prompt + (hidden ? "|hidden" : ""));
        // Running out of replies counts as the user cancelling.
        if (answers.empty()) return std::nullopt;
        // A copy, not a reference: the erase below destroys the element.
        auto a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
};

}  // namespace

TEST(JobValidation, DatabaseCheckOutcomes) {
    ConversionFolders f;
    const auto values = ValidateConversionJob(kHost, f.texts()).values;
    ScriptedQuestions q;
    // The first check uses up both replies; the later ones in this test set the owner themselves
    // and ask nothing.
    q.answers = {std::string("DONO"), std::string("segredo")};

    // Accepted: the owner the check found, for the job.
    auto ok = CheckConversionDatabase(values, q, "/prog/",
                                      [&](const ConversionJobValues& v, JobQuestions& questions, std::string& user,
                                          std::string& password, int&, int&) {
                                          EXPECT_EQ(v.oldPort, 3050);
                                          // Dereferenced without a test because two replies are
                                          // waiting. With fewer, this would read an empty
                                          // optional.
                                          user = *questions.ask("Banco de Dados", "Usuário Proprietário:", false);
                                          password = *questions.ask("Banco de Dados", "Senha Proprietário:", true);
                                          return true;
                                      });
    ASSERT_TRUE(ok.owner);
    EXPECT_FALSE(ok.failure);
    EXPECT_EQ(ok.owner->user(), "DONO");
    EXPECT_EQ(ok.owner->password(), "segredo");

    auto answer = [&](bool result, int current, int recommended) {
        return CheckConversionDatabase(values, q, "/prog/",
                                       [=](const ConversionJobValues&, JobQuestions&, std::string& user,
                                           std::string& password, int& c, int& r) {
                                           user = "SYSDBA";
                                           password = "x";
                                           c = current;
                                           r = recommended;
                                           return result;
                                       });
    };
    // This call and the next both return false with the same owner, so only the numbers separate
    // them: -1 and -1 mean no connection, 41 and 57 mean scripts below the recommended level.
    auto noConnection = answer(false, -1, -1);
    EXPECT_FALSE(noConnection.owner);
    ASSERT_TRUE(noConnection.failure);
    EXPECT_FALSE(noConnection.error);
    EXPECT_EQ(noConnection.failure->field, JobField::Database);
    EXPECT_EQ(noConnection.failure->message, "Não foi possível efetuar conexão com o banco de dados. Verifique!");

    auto oldScripts = answer(false, 41, 57);
    ASSERT_TRUE(oldScripts.failure);
    EXPECT_FALSE(oldScripts.owner);
    EXPECT_EQ(oldScripts.failure->message,
              "Banco de dados com scripts inferiores ao recomendado. Verifique!\r\rScript atual: 41\rScript "
              "recomendado: 57");

    // The exception does not leave CheckConversionDatabase: its text becomes the failure message
    // unchanged. The lambda must name its bool result, because a body that only throws would be
    // deduced as void.
    auto raised = CheckConversionDatabase(values, q, "/prog/",
                                          [](const ConversionJobValues&, JobQuestions&, std::string&, std::string&,
                                             int&, int&) -> bool { throw std::runtime_error("Erro: servidor caiu"); });
    ASSERT_TRUE(raised.failure);
    EXPECT_TRUE(raised.error);
    EXPECT_EQ(raised.failure->message, "Erro: servidor caiu");
    EXPECT_FALSE(raised.owner);

    // Cancelling gives neither an owner nor a failure, so a caller that tests only failure would
    // take it for an accepted check.
    auto cancelled = CheckConversionDatabase(values, q, "/prog/",
                                             [](const ConversionJobValues&, JobQuestions&, std::string&,
                                                std::string&, int&, int&) -> bool { throw CheckCancelled(); });
    EXPECT_FALSE(cancelled.owner);
    EXPECT_FALSE(cancelled.failure);
}

TEST(JobValidation, DatabaseCheckAsksTheOwnerOfAnUnknownDatabase) {
    // The real check: a database the catalogue does not know has its owner asked for, before any
    // connection; cancelling ends the check without a message.
    ConversionFolders f;
    auto texts = f.texts();
    // The file has to exist, or the validation would refuse the path and leave nothing to check.
    texts.database = f.tmp.write("dados/OUTRA_BASE.FDB");
    const auto values = ValidateConversionJob(kHost, texts).values;
    ScriptedQuestions q;
    q.answers = {std::string("DONO")};  // then the password prompt is cancelled
    const auto result = CheckConversionDatabase(values, q, f.tmp.folder() + kSep);
    EXPECT_FALSE(result.owner);
    EXPECT_FALSE(result.failure);
    // The whole list is compared, so an extra question, another order or a password prompt that
    // shows its input fails here.
    EXPECT_EQ(q.asked, (std::vector<std::string>{"Banco de Dados|Usuário Proprietário:",
                                                 "Banco de Dados|Senha Proprietário:|hidden"}));
}

TEST(JobValidation, OwnerCredentialsAreClearedWhenMovedOrCleared) {
    DatabaseOwner a("DONO", "segredo");
    // Moving a std::string alone leaves the source in an unspecified state, so the emptiness
    // expected below is a rule DatabaseOwner itself must keep.
    DatabaseOwner b(std::move(a));
    EXPECT_EQ(b.password(), "segredo");
    EXPECT_TRUE(a.user().empty());  // NOLINT(bugprone-use-after-move): a moved-from owner is empty
    EXPECT_TRUE(a.password().empty());
    DatabaseOwner c;
    // Move assignment is separate from the move constructor used above, so it has to empty its
    // source as well.
    c = std::move(b);
    EXPECT_EQ(c.user(), "DONO");
    EXPECT_TRUE(b.password().empty());  // NOLINT(bugprone-use-after-move)
    // Clearing wipes the user as well as the password, and the object can still be read
    // afterwards.
    c.clear();
    EXPECT_TRUE(c.user().empty());
    EXPECT_TRUE(c.password().empty());
}
