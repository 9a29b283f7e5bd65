#pragma once
// The checks of the two settings pages, Qt-free, so that every front end (the window, the command
// line) refuses the same values with the same message, field by field in the same order, and hands
// the job the same normalised values.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/HostConventions.h"
#include "jobs/JobValues.h"

namespace bvd {

class JobQuestions;

// The field a failure belongs to; the window maps it to its widget (and gives it the focus).
enum class JobField {
    // server page (tsConfFB50_Inst)
    Folder,         // edCamFB50_Inst
    Port,           // edPortaFB50_Inst
    InstanceName,   // edNomeInstanciaFB50_Inst
    Architecture,   // cbArqFB50_Inst
    // conversion page (tsConfFB25pFB50)
    OldFolder,      // edCamFB25
    OldPort,        // edPortaFB25
    NewFolder,      // edCamFB50
    NewPort,        // edPortaFB50
    Database,       // edCamBD
};

struct FieldFailure {
    JobField field = JobField::Folder;
    std::string message;    // shown as it stands (information box in the window)
    bool showList = false;  // the field is a list that opens for a choice (the architecture)
    // What a log adds to the message: the folder looked at ("pasta \"/opt/fb\""); may be empty.
    std::string detail;
};

// The server page's fields as typed.
struct ServerJobTexts {
    std::string task;          // the task list's text
    std::string folder;
    std::string port;          // ignored when the task has no port (Desinstalar)
    std::string instanceName;
    std::string architecture;  // the list's text; empty when nothing is chosen
    bool copyClientLibrary = false;
    std::vector<std::string> fbConf, dbConf;  // the calculator's proposal, if any
};

// The outcome of a check: the first failing field, or none and the values to run on. On a
// failure `values` holds what was normalised before the failing field (the window writes the
// ports back as numbers, leading zeros dropped, even when a later field fails).
template <class Values>
struct JobCheck {
    std::optional<FieldFailure> failure;
    Values values;
    bool ok() const { return !failure; }
};

// In this order, the first failure ends the check:
//   folder empty                                    -> Folder "Informe o local / caminho da instalação do Firebird 5.0!"
//   installation: the missing folder cannot be created (it is created to see, then removed with
//   the parents made for it), other tasks: folder missing -> Folder "Diretório não encontrado. Verifique!"
//   installation, the server is there               -> Folder "Instalação já realizada no local / caminho informado. Tente desinstalar ou reconfigurar!"
//   Reconfigurar, no server                         -> Folder "Instalação não encontrada no local / caminho informado. Verifique!"
//   Reconfigurar, no uninstall script               -> Folder "Arquivos necessário para reconfiguração no encontrados. Verifique!"
//   Desinstalar, no uninstall script                -> Folder "Arquivos necessário para desinstalação no encontrados. Verifique!"
//   (tasks with a port) port empty                  -> Port "Informe a porta do Firebird 5.0!"
//   (tasks with a port) port not 1-65535            -> Port "A porta do Firebird 5.0 deve estar entre 1 e 65535!"
//   instance name empty                             -> InstanceName "Informe o nome da Instância do Firebird 5.0!"
//   (tasks with an architecture) none of the list   -> Architecture "Informe a arquitetura do Firebird 5.0", showList
// A task that is none of the four is not refused here (the window never offers one); the job
// then fails without a step.
JobCheck<ServerJobValues> ValidateServerJob(const HostConventions& host, const ServerJobTexts& texts);

// The question asked before an uninstallation runs (the folder and the instance as typed).
std::string UninstallQuestion(const ServerJobTexts& texts);

// The conversion page's fields as typed.
struct ConversionJobTexts {
    std::string oldFolder;  // edCamFB25
    std::string oldPort;    // edPortaFB25
    std::string newFolder;  // edCamFB50
    std::string newPort;    // edPortaFB50
    std::string database;   // edCamBD
};

// In this order:
//   old folder empty / missing / no old server in it -> OldFolder "Informe o local / caminho da instalação do Firebird 2.5 / 3.0!",
//       "Diretório não encontrado (Firebird 2.5 / 3.0). Verifique!",
//       "Instalação não encontrada no local / caminho informado (Firebird 2.5 / 3.0). Verifique!"
//   new folder empty / missing / no server in it     -> NewFolder "Informe o local / caminho da instalação do Firebird 5.0!",
//       "Diretório não encontrado (Firebird 5.0). Verifique!",
//       "Instalação não encontrada no local / caminho informado (Firebird 5.0). Verifique!"
//   old port empty / not 1-65535                     -> OldPort "Informe a porta do Firebird 2.5 / 3.0!",
//       "A porta do Firebird 2.5 / 3.0 deve estar entre 1 e 65535!"
//   new port empty / not 1-65535                     -> NewPort "Informe a porta do Firebird 5.0!",
//       "A porta do Firebird 5.0 deve estar entre 1 e 65535!"
//   database empty, missing (without the journal of a conversion cut during its exchange of files)
//       or a folder                                  -> Database "Informe o local / caminho físico do banco de dados!"
// The database itself is checked by CheckConversionDatabase (it talks to the old server).
JobCheck<ConversionJobValues> ValidateConversionJob(const HostConventions& host, const ConversionJobTexts& texts);

// The owner's user and password of the database, for the one job that needs them. Move-only;
// the password's bytes are overwritten when the value is destroyed or moved from.
class DatabaseOwner {
public:
    DatabaseOwner() = default;
    DatabaseOwner(std::string user, std::string password);
    DatabaseOwner(DatabaseOwner&& other) noexcept;
    DatabaseOwner& operator=(DatabaseOwner&& other) noexcept;
    DatabaseOwner(const DatabaseOwner&) = delete;
    DatabaseOwner& operator=(const DatabaseOwner&) = delete;
    ~DatabaseOwner();

    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    // Overwrites and empties both.
    void clear();

private:
    std::string user_;
    std::string password_;
};

// The outcome of the database check before a conversion:
//   owner set                  -> go on, the job gets the owner;
//   failure set, error false   -> the field's message (information box, Database field);
//   failure set, error true    -> the check could not run: its own text (server text after
//                                 "Erro: ", or the credentials file's error), shown as an error;
//   neither                    -> the owner prompt was cancelled: nothing to say, stay on the page.
struct DatabaseCheck {
    std::optional<DatabaseOwner> owner;
    std::optional<FieldFailure> failure;
    bool error = false;
    // What finishing an interrupted conversion of the database did first (lines for the job's log).
    std::vector<std::string> notes;
};

// The seam of the check, for tests: takes the values and the prompt, fills the owner's
// credentials and the script numbers and answers as bvd::CheckDatabaseBeforeConversion does
// (throwing CheckCancelled on a cancelled prompt).
using DatabaseCheckFn = std::function<bool(const ConversionJobValues& values, JobQuestions& questions,
                                           std::string& user, std::string& password, int& currentScript,
                                           int& recommendedScript)>;

// The real check behind CheckConversionDatabase, its outcome not yet turned into messages: the
// owner and the script numbers as bvd::CheckDatabaseBeforeConversion gives them (throws
// CheckCancelled on a cancelled prompt).
bool CheckDatabaseAsOwner(const ConversionJobValues& values, JobQuestions& questions, const std::string& programFolder,
                          std::string& user, std::string& password, int& currentScript, int& recommendedScript);

// Opens the database on the old server as its owner (from the credentials file next to the
// program for the databases the catalogue knows, else asked through `questions`) and compares
// its script number with the recommended one. Failures:
//   no connection            -> "Não foi possível efetuar conexão com o banco de dados. Verifique!"
//   script below recommended -> "Banco de dados com scripts inferiores ao recomendado. Verifique!\r\rScript atual: N\rScript recomendado: M"
// `check` replaces the real check (tests); the client library is looked for in the new
// installation's folder, then in programFolder. A conversion of the database that was killed
// (its journal, ConversionJournal.h) is finished first: cut before or during the exchange of
// files, the original is back and the check goes on (`notes`); cut after it, the database is
// converted already: the check of rows against the original is made now (`notes` get its lines)
// and the check refuses, naming the original and the check's result.
DatabaseCheck CheckConversionDatabase(const ConversionJobValues& values,
                                      JobQuestions& questions, const std::string& programFolder,
                                      const DatabaseCheckFn& check = {});

}  // namespace bvd
