/*
 * Checks what was entered for a server job or a conversion and turns it into the values the job
 * runs on. Each validator takes its fields in a fixed order and returns at the first failure, with
 * the values filled so far. A conversion then needs CheckConversionDatabase, which takes the
 * validated values, settles an earlier conversion of the database that was cut short, and only
 * then checks the database as its owner. The local copies of the credentials are wiped on every
 * way out, and a passed check hands them on as a DatabaseOwner.
 */
#include "jobs/JobValidation.h"

#include <filesystem>
#include <system_error>

#include "common/Files.h"
#include "common/Journal.h"
#include "common/Port.h"
#include "common/Text.h"
#include "conversion/ConversionJournal.h"
#include "conversion/PreCheck.h"
#include "conversion/VerifyConversion.h"
#include "firebird/ServerCredentials.h"
#include "installation/Installation.h"
#include "jobs/Jobs.h"

namespace bvd {

namespace {

FieldFailure fail(JobField field, std::string message, bool showList = false) {
    return FieldFailure{field, std::move(message), showList, {}};
}

// Overwrites every byte a string's buffer holds (also what an earlier, longer value left beyond
// its end), then empties it. Through a volatile pointer, so the writes are not dropped as dead
// stores.
void wipe(std::string& s) {
    // Growing to the capacity does not reallocate, so the writes below hit the buffer that held
    // the value, and every byte up to its end may be indexed.
    s.resize(s.capacity());
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

// An installation may create its folder only once it runs: here a missing folder is created to
// see that it can be, and removed again with the parents made for it.
bool folderCanBeCreated(const std::string& folder) {
    // Holds the missing levels, deepest first: for "/opt/a/b" with only "/opt" present it is
    // "/opt/a/b", then "/opt/a". The removal relies on this order, because a directory must be
    // empty to be removed.
    std::vector<std::filesystem::path> created;
    for (auto p = toPath(folder); !p.empty() && !std::filesystem::exists(p); p = p.parent_path()) {
        // A path ending in a separator has no file name and its parent is the same folder, which
        // would otherwise be listed twice.
        if (p.has_filename()) created.push_back(p);
        // A root is its own parent, so a drive that does not exist would keep the loop running
        // forever.
        if (p == p.parent_path()) break;
    }
    const bool made = createFolders(folder) && folderExists(folder);
    std::error_code ec;
    // Only empty directories are removed, so one that something else has filled meanwhile stays.
    // Errors are ignored, as the answer is already known.
    for (const auto& p : created) std::filesystem::remove(p, ec);
    return made;
}

// A port field: empty, else 1-65535 (leading zeros dropped). 0 with `failure` set otherwise.
int checkPort(const std::string& text, JobField field, const char* emptyMessage, const char* rangeMessage,
              std::optional<FieldFailure>& failure) {
    if (trim(text).empty()) {
        failure = fail(field, emptyMessage);
        return 0;
    }
    const int port = ParsePort(text);
    if (port == 0) failure = fail(field, rangeMessage);
    return port;
}

}  // namespace

JobCheck<ServerJobValues> ValidateServerJob(const HostConventions& host, const ServerJobTexts& texts) {
    JobCheck<ServerJobValues> check;
    ServerJobValues& v = check.values;
    v.task = ParseServerTask(texts.task);
    v.copyClientLibrary = texts.copyClientLibrary;
    v.fbConf = texts.fbConf;
    v.dbConf = texts.dbConf;
    const std::string folder = trim(texts.folder);
    // Returns a copy of the check as filled up to this point, so the caller still gets the values
    // set before the failing field.
    auto failed = [&](JobField field, const char* message, bool showList = false) {
        check.failure = fail(field, message, showList);
        if (field == JobField::Folder && !folder.empty()) check.failure->detail = "pasta \"" + folder + "\"";
        return check;
    };

    if (folder.empty()) return failed(JobField::Folder, "Informe o local / caminho da instalação do Firebird 5.0!");
    if (IsInstallTask(v.task) && !folderExists(folder)) {
        if (!folderCanBeCreated(folder)) return failed(JobField::Folder, "Diretório não encontrado. Verifique!");
    } else if (!folderExists(folder)) {
        return failed(JobField::Folder, "Diretório não encontrado. Verifique!");
    }
    // For an installation into a folder that does not exist yet both are false, and the checks
    // below let it pass.
    const bool hasServer = fileExists(host.join(folder, host.serverExecutable));
    const bool hasUninstall = fileExists(host.join(folder, host.script("uninstall_service")));
    // A server left by an installation that was killed is no installation: the job undoes it first.
    if (IsInstallTask(v.task) && hasServer && !JournalExists(InstallationJournalPath(host, folder)))
        return failed(JobField::Folder,
                      "Instalação já realizada no local / caminho informado. Tente desinstalar ou reconfigurar!");
    if (v.task == ServerTask::Reconfigure && !hasServer)
        return failed(JobField::Folder, "Instalação não encontrada no local / caminho informado. Verifique!");
    if (v.task == ServerTask::Reconfigure && !hasUninstall)
        return failed(JobField::Folder, "Arquivos necessário para reconfiguração no encontrados. Verifique!");
    // Only the script is asked for, not the server executable, so a folder whose server file is
    // gone still passes.
    if (v.task == ServerTask::Uninstall && !hasUninstall)
        return failed(JobField::Folder, "Arquivos necessário para desinstalação no encontrados. Verifique!");
    v.folder = host.withTrailingSeparator(folder);

    // For a task without these two fields their texts are not looked at, so leftover or invalid
    // input there cannot fail the check.
    const bool portAndArchitecture = TaskHasPortAndArchitecture(v.task);
    if (portAndArchitecture) {
        v.port = checkPort(texts.port, JobField::Port, "Informe a porta do Firebird 5.0!",
                           "A porta do Firebird 5.0 deve estar entre 1 e 65535!", check.failure);
        // checkPort has already stored the failure, so the check is returned directly and not
        // through `failed`.
        if (check.failure) return check;
    }
    v.instanceName = trim(texts.instanceName);
    if (v.instanceName.empty()) return failed(JobField::InstanceName, "Informe o nome da Instância do Firebird 5.0!");
    if (portAndArchitecture) {
        // Stores the list's spelling and not the entered one, so later code can rely on the exact
        // names. A value still empty after the loop means that nothing matched.
        for (const std::string& a : ServerArchitectures())
            if (sameChoice(texts.architecture, a)) v.architecture = a;
        if (v.architecture.empty()) return failed(JobField::Architecture, "Informe a arquitetura do Firebird 5.0", true);
    }
    return check;
}

std::string UninstallQuestion(const ServerJobTexts& texts) {
    return "Deseja realmente desinstalar o Firebird 5.0 da pasta \"" + trim(texts.folder) +
           "\"?\r\rO serviço da instância \"" + trim(texts.instanceName) +
           "\" será removido e os arquivos da instalação serão apagados.";
}

JobCheck<ConversionJobValues> ValidateConversionJob(const HostConventions& host, const ConversionJobTexts& texts) {
    JobCheck<ConversionJobValues> check;
    ConversionJobValues& v = check.values;
    const std::string oldFolder = trim(texts.oldFolder), newFolder = trim(texts.newFolder);
    auto failed = [&](JobField field, const char* message) {
        check.failure = fail(field, message);
        // For a port or the database this picks newFolder, but the test on the field keeps it out
        // of the detail.
        const std::string& folder = field == JobField::OldFolder ? oldFolder : newFolder;
        if ((field == JobField::OldFolder || field == JobField::NewFolder) && !folder.empty())
            check.failure->detail = "pasta \"" + folder + "\"";
        return check;
    };

    if (oldFolder.empty())
        return failed(JobField::OldFolder, "Informe o local / caminho da instalação do Firebird 2.5 / 3.0!");
    if (!folderExists(oldFolder))
        return failed(JobField::OldFolder, "Diretório não encontrado (Firebird 2.5 / 3.0). Verifique!");
    bool oldFound = false;
    // One match is enough, and once it is found the remaining names are not looked up on disk.
    for (const std::string& exe : host.oldServerExecutables) oldFound = oldFound || fileExists(host.join(oldFolder, exe));
    if (!oldFound)
        return failed(JobField::OldFolder,
                      "Instalação não encontrada no local / caminho informado (Firebird 2.5 / 3.0). Verifique!");
    v.oldFolder = host.withTrailingSeparator(oldFolder);

    if (newFolder.empty()) return failed(JobField::NewFolder, "Informe o local / caminho da instalação do Firebird 5.0!");
    if (!folderExists(newFolder)) return failed(JobField::NewFolder, "Diretório não encontrado (Firebird 5.0). Verifique!");
    if (!fileExists(host.join(newFolder, host.serverExecutable)))
        return failed(JobField::NewFolder,
                      "Instalação não encontrada no local / caminho informado (Firebird 5.0). Verifique!");
    v.newFolder = host.withTrailingSeparator(newFolder);

    // Both ports are parsed before the database is looked at, so they are already in the values
    // when the database field fails.
    v.oldPort = checkPort(texts.oldPort, JobField::OldPort, "Informe a porta do Firebird 2.5 / 3.0!",
                          "A porta do Firebird 2.5 / 3.0 deve estar entre 1 e 65535!", check.failure);
    if (check.failure) return check;
    v.newPort = checkPort(texts.newPort, JobField::NewPort, "Informe a porta do Firebird 5.0!",
                          "A porta do Firebird 5.0 deve estar entre 1 e 65535!", check.failure);
    if (check.failure) return check;

    const std::string database = trim(texts.database);
    // A conversion killed during its exchange of files leaves the name empty: its journal lets the
    // database check put the original back.
    const bool cutDuringExchange = !database.empty() && !fileExists(database) &&
                                   JournalExists(ConversionJournalPath(host, SplitDatabasePath(host, database).path));
    // A missing file passes only with the journal of a cut conversion, and a folder at that name
    // is refused even then.
    if (database.empty() || (!fileExists(database) && !cutDuringExchange) || folderExists(database))
        return failed(JobField::Database, "Informe o local / caminho físico do banco de dados!");
    v.database = SplitDatabasePath(host, database);
    return check;
}

DatabaseOwner::DatabaseOwner(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password)) {}

// Copies and then wipes the source where a plain move would do less: a short string lives inside
// the object itself, and moving it can leave its bytes behind there.
DatabaseOwner::DatabaseOwner(DatabaseOwner&& other) noexcept : user_(other.user_), password_(other.password_) {
    other.clear();
}

DatabaseOwner& DatabaseOwner::operator=(DatabaseOwner&& other) noexcept {
    // Without this test, assigning an object to itself would wipe the credentials it should keep.
    if (this != &other) {
        // Wiped before the assignment, because a longer value may make the string take a new
        // buffer and release the old one with the previous password still in it.
        clear();
        user_ = other.user_;
        password_ = other.password_;
        other.clear();
    }
    return *this;
}

DatabaseOwner::~DatabaseOwner() { clear(); }

// May be called again on an empty object; the destructor does so after a move.
void DatabaseOwner::clear() {
    wipe(user_);
    wipe(password_);
}

namespace {

// Where the owner's credentials come from: the credentials file next to the program, else the
// technician through `questions`.
CredentialsFn CredentialsNextTo(const std::string& programFolder) {
    // The folder is captured by value, and the file is read when the function is called, so an
    // error in it surfaces inside the check that asks for the credentials.
    return [programFolder] { return ServerCredentials::Load(ServerCredentials::DefaultPath(programFolder)); };
}

// Keeps a reference, so `questions` must outlive the returned function.
PromptFn PromptThrough(JobQuestions& questions) {
    return [&questions](const std::string& caption, const std::string& text, bool hidden) {
        return questions.ask(caption, text, hidden);
    };
}

}  // namespace

bool CheckDatabaseAsOwner(const ConversionJobValues& values, JobQuestions& questions, const std::string& programFolder,
                          std::string& user, std::string& password, int& currentScript, int& recommendedScript) {
    const CredentialsFn credentials = CredentialsNextTo(programFolder);
    const PromptFn prompt = PromptThrough(questions);
    // The new server's client reads the old server too; loaded first, it is the one the
    // service-manager check of the conversion gets later (one client library per process).
    return CheckDatabaseBeforeConversion(values, credentials, prompt, {values.newFolder, programFolder}, user, password,
                                         currentScript, recommendedScript);
}

namespace {

// The owner's credentials copied into a check are wiped however it returns.
struct WipedOnReturn {
    // These are references, so the guard has to be declared after the strings: it is then
    // destroyed before them and still finds them alive.
    std::string& user;
    std::string& password;
    ~WipedOnReturn() {
        wipe(user);
        wipe(password);
    }
};

// A conversion cut after its exchange of files left the converted database at the name and the
// original under its "…ANTERIOR" name: the check of rows between them is what it had left to do.
// Its log lines go to `notes`; the sentence that reports it is returned.
std::string CheckCutConversion(const ConversionJobValues& values, const InterruptedConversion& cut,
                               JobQuestions& questions, const std::string& programFolder,
                               std::vector<std::string>& notes) {
    const std::string notDone = "A conferência de registros não chegou a ser feita: confira os dados antes de usá-lo.";
    std::string user, password;
    const WipedOnReturn wipeOnReturn{user, password};
    // A cancelled prompt or unreadable credentials become a sentence here and not an exception, so
    // the caller still reports that the database is already converted and removes the journal.
    try {
        ReadDatabaseOwner(values, CredentialsNextTo(programFolder), PromptThrough(questions), user, password);
    } catch (const CheckCancelled&) {
        return notDone;
    } catch (const std::exception& e) {
        return "A conferência de registros não pôde ser feita (" + std::string(e.what()) +
               "): confira os dados antes de usá-lo.";
    }
    std::vector<std::string> log;
    // Each file goes through its own server. With ports 3050 and 3051, the original is opened as
    // LOCALHOST/3050: plus its previous name, the converted one as LOCALHOST/3051: plus the
    // database path.
    const bool same = VerifyConvertedDatabase(
        {values.newFolder, programFolder}, "LOCALHOST/" + std::to_string(values.oldPort) + ":" + cut.facts.previous,
        "LOCALHOST/" + std::to_string(values.newPort) + ":" + values.database.path, user, password, log);
    // Copied before the outcome is judged, so the job's log shows the lines of a failed comparison
    // too.
    notes.insert(notes.end(), log.begin(), log.end());
    if (log.empty()) return notDone;
    // The last log line is taken as the verdict. The offsets below are the prefix lengths, 6 for
    // "- OK: " and 8 for "- ERRO: ", so "- OK: 12 tabelas" is reported as "12 tabelas".
    const std::string& outcome = log.back();
    // Both signs must agree: a true answer whose last line is not an OK line is reported as a
    // failed comparison.
    if (same && startsWith(outcome, "- OK: "))
        return "A conferência de registros, feita agora, confere com o original: " + outcome.substr(6) + ".";
    const std::string why = startsWith(outcome, "- ERRO: ") ? outcome.substr(8) : outcome;
    return "A conferência de registros, feita agora, não confere com o original ou não pôde ser feita: " + why +
           ". Confira os dados antes de usá-lo.";
}

}  // namespace

// Runs in two stages. The first finishes or undoes what an interrupted conversion left and can end
// the check by itself; the second runs the real or the replaced check and turns its answer, script
// numbers or exception into a result. Notes gathered in the first stage stay in the result
// whatever the second one gives.
DatabaseCheck CheckConversionDatabase(const ConversionJobValues& values,
                                      JobQuestions& questions, const std::string& programFolder,
                                      const DatabaseCheckFn& check) {
    DatabaseCheck result;
    const HostConventions host = HostConventions::Native();
    try {
        if (const auto cut = ReadInterruptedConversion(host, values.database.path)) {
            result.notes.push_back("Concluindo execução interrompida de " + cut->started + " - Conversão");
            if (cut->stage == InterruptedConversion::AfterExchange) {
                const std::string verdict = CheckCutConversion(values, *cut, questions, programFolder, result.notes);
                // Done whatever the verdict says, so this report comes once and the next check
                // finds no journal here.
                RemoveConversionJournal(host, values.database.path);
                result.failure = fail(JobField::Database,
                                      "O banco de dados " + values.database.path +
                                          " já foi convertido para o Firebird 5.0 pela conversão interrompida de " +
                                          cut->started + "; o original está em " + cut->facts.previous + ". " +
                                          verdict);
                // Set although the check of rows may have matched: the database is converted
                // already, so the conversion must not go on.
                result.error = true;
                return result;
            }
            for (const std::string& line : UndoInterruptedConversion(host, *cut)) result.notes.push_back(line);
            // Only after the undo has returned: if it throws, this line is skipped, and a later
            // check can try again.
            RemoveConversionJournal(host, values.database.path);
        }
    } catch (const std::exception& e) {
        result.failure = fail(JobField::Database, e.what());
        result.error = true;
        return result;
    }
    // Whatever the outcome, the copies made here do not outlive the check.
    std::string user, password;
    const WipedOnReturn wipeOnReturn{user, password};
    // -1 means that no script number was read, which is how a false answer is split below into a
    // failed connection and a script that is too low.
    int currentScript = -1, recommendedScript = -1;
    bool ok = false;
    try {
        // An empty function tests as false, so the default argument selects the real check.
        ok = check ? check(values, questions, user, password, currentScript, recommendedScript)
                   : CheckDatabaseAsOwner(values, questions, programFolder, user, password, currentScript,
                                          recommendedScript);
    } catch (const CheckCancelled&) {
        return result;  // the user's own choice: nothing to report
    } catch (const std::exception& e) {
        result.failure = fail(JobField::Database, e.what());
        result.error = true;
        return result;
    } catch (...) {
        result.failure = fail(JobField::Database, "Erro desconhecido.");
        result.error = true;
        return result;
    }
    if (ok) {
        // The owner gets its own copies, because the guard wipes these two strings on return.
        result.owner.emplace(user, password);
        return result;
    }
    // With -1 the message is about the connection; with a current script of 140 and a recommended
    // one of 152 it names both numbers. `error` stays false in both cases, as the check itself did
    // run.
    if (currentScript == -1)
        result.failure = fail(JobField::Database, kMsgConnectionFailed);
    else
        result.failure = fail(JobField::Database, "Banco de dados com scripts inferiores ao recomendado. Verifique!\r\rScript atual: " +
                                                      std::to_string(currentScript) + "\rScript recomendado: " +
                                                      std::to_string(recommendedScript));
    return result;
}

}  // namespace bvd
