#include "conversion/Conversion.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "common/Files.h"
#include "common/Interruption.h"
#include "common/Text.h"
#include "conversion/Catalogue.h"
#include "conversion/ConversionJournal.h"
#include "conversion/OwnFolder.h"
#include "conversion/VerifyConversion.h"
#include "firebird/FirebirdClient.h"
#include "firebird/ServerProbe.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace bvd {

namespace {

const char* const kScriptLogLocal = "Local / Caminho Físico do Banco de Dados";
const char* const kLogOK = "- OK";

std::string temporaryRoot(const HostConventions& host) {
    std::string t = host.temporaryFolder();
    if (t.empty() || !host.isSeparator(t.back())) t += host.separator;
    return t;
}

// The temporary folder may be shared with other users: the script is written and run only in the
// very folder this process created, closed to others, or someone could swap it in between.
void checkOwnWorkFolder(const std::string& folder) {
    if (!isOwnFolder(folder))
        throw std::runtime_error("A pasta de trabalho da conversão \"" + folder +
                                 "\" não foi criada por este programa ou pode ser alterada por outros usuários. "
                                 "Verifique!");
}

#ifdef _WIN32
// The batch file's last copy is made under "<name>NOVO.tmp" in the database folder and then
// renamed to the database's name. A folder there would take the copy inside it and then the
// database's name; a link would be written through. A plain file is the script's own business.
void checkLastCopyName(const ScriptVariables& v) {
    const std::string name = v.d_banco + v.nome_arq + "NOVO.tmp";
    const DWORD attributes = GetFileAttributesW(toPath(name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        throw std::runtime_error("A conversão usa o nome \"" + name +
                                 "\" para a cópia final do banco de dados, e existe uma pasta ou um atalho com esse "
                                 "nome. Renomeie ou remova esse item e tente novamente.");
}
#endif

// ISC_USER / ISC_PASSWORD exist only while the script runs, whatever happens.
class CredentialsInEnvironment {
public:
    CredentialsInEnvironment(const std::string& user, const std::string& password) {
        setEnv("ISC_USER", user);
        setEnv("ISC_PASSWORD", password);
    }
    ~CredentialsInEnvironment() {
        unsetEnv("ISC_USER");
        unsetEnv("ISC_PASSWORD");
    }
    CredentialsInEnvironment(const CredentialsInEnvironment&) = delete;
    CredentialsInEnvironment& operator=(const CredentialsInEnvironment&) = delete;
};

#ifdef _WIN32
// The folder's short (8.3) name when its long name holds a blank or a character outside ASCII:
// the batch file's marker lines take it unquoted, and cmd.exe reads the file in the console's
// code page, not in the one it was written in. Without a short name the long one comes back and
// the script's checks refuse it.
std::string shortFolderName(const std::string& folder) {
    bool plain = true;
    for (unsigned char c : folder) plain = plain && c != ' ' && c < 0x80;
    if (plain) return folder;
    std::wstring wide = widenUtf8(folder);
    DWORD n = GetShortPathNameW(wide.c_str(), nullptr, 0);
    if (n == 0) return folder;
    std::wstring shortName(n, L'\0');
    n = GetShortPathNameW(wide.c_str(), shortName.data(), n);
    if (n == 0) return folder;
    shortName.resize(n);
    return narrowUtf8(shortName);
}
#endif

// At most the last `limit` bytes of a file.
std::string readFileTail(const std::string& path, std::streamoff limit) {
    std::ifstream in(toPath(path), std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error("Não foi possível abrir o arquivo \"" + path + "\"");
    const std::streamoff size = in.tellg();
    in.seekg(size > limit ? size - limit : 0);
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    if (size > limit) text.erase(0, text.find('\n') + 1);  // the first line was cut
    return text;
}

// The last lines the script wrote before it failed, for the log (POSIX: the script has no console).
void logScriptOutput(const std::string& outputFile, std::vector<std::string>& log) {
    std::string output;
    try {
        output = readFileTail(outputFile, 64 * 1024);
    } catch (const std::exception&) {
        return;
    }
    const auto tail = ScriptOutputTail(output, 15);
    if (tail.empty()) return;
    log.push_back("- ERRO: A conversão não foi concluída. Últimas linhas da saída do script (" + outputFile + "):");
    for (const auto& line : tail) log.push_back("    " + line);
}

// The fast path needs both servers' service managers to accept the owner; a refusal here leaves
// everything as it was, where a refusal inside the script would come after a long backup.
void checkServiceManagers(const ConversionJobValues& values, const std::string& user, const std::string& password,
                          const ServiceManagerCheckFn& check) {
    const std::pair<const char*, int> servers[] = {{"Firebird 2.5 / 3.0", values.oldPort},
                                                   {"Firebird 5.0", values.newPort}};
    for (const auto& [name, portNumber] : servers) {
        const std::string port = std::to_string(portNumber);
        try {
            if (!check) throw std::logic_error("a verificação não está disponível neste programa");
            check(portNumber, user, password);
        } catch (const std::exception& e) {
            // What was tried and what the server's answer most likely means lead; its own text follows.
            std::string meaning;
            if (const auto* fb = dynamic_cast<const FirebirdError*>(&e))
                meaning = FirebirdErrorMeaning(fb->code(), "em LOCALHOST, porta " + port);
            throw std::runtime_error(
                std::string("Não foi possível usar o gerenciador de serviços do servidor ") + name +
                " (LOCALHOST/" + port + ":service_mgr) com o usuário \"" + user +
                "\", proprietário do banco de dados; a conversão pelo gerenciador de serviços "
                "(ConvertThroughServiceManager=1) precisa dele nos dois servidores. " +
                (meaning.empty() ? std::string("Verifique se o servidor está em execução e se o usuário pode usar os "
                                               "serviços.")
                                 : meaning) +
                " Nada foi alterado. Erro do servidor: " + e.what());
        }
    }
}

// How many workers the restore through the new server's service manager asks for: only a server of
// 5.0 or later has them, and it caps the request by its MaxParallelWorkers. A server that cannot say
// costs the speed, never the conversion.
int parallelRestoreWorkers(const ConversionJobValues& values, const ScriptVariables& vars, const std::string& user,
                           const std::string& password, const ConversionOptions& options,
                           std::vector<std::string>& log) {
    if (!options.throughServiceManager || options.parallelWorkers <= 1 || !options.probeParallelism) return 1;
    ServerParallelism server;
    try {
        server = options.probeParallelism(values.newPort, user, password, vars.d_firebird_50);
    } catch (const std::exception& e) {
        log.push_back(std::string("Aviso: não foi possível consultar os processos paralelos do servidor Firebird 5.0; "
                                  "a restauração usa 1 processo. Erro do servidor: ") +
                      e.what());
        return 1;
    }
    if (server.majorVersion < 5) return 1;
    const int workers = std::max(1, std::min(options.parallelWorkers, server.maxParallelWorkers));
    log.push_back("Restauração com " + std::to_string(workers) + " processos paralelos (MaxParallelWorkers = " +
                  std::to_string(server.maxParallelWorkers) + ")");
    if (workers == 1)
        log.push_back("Aviso: MaxParallelWorkers = " + std::to_string(server.maxParallelWorkers) +
                      " no firebird.conf do servidor Firebird 5.0 limita a restauração a 1 processo; para usar " +
                      std::to_string(options.parallelWorkers) +
                      " (ConversionParallelWorkers), aumente MaxParallelWorkers e reinicie o servidor.");
    return workers;
}

void reportPhaseDurations(const ConversionWatcher& watcher, const ConversionOptions& options) {
    if (options.phaseDurations) *options.phaseDurations = watcher.phaseDurations();
}

}  // namespace

ParallelismProbeFn ParallelismProbe(const ClientFolders& clientFolders) {
    return [clientFolders](int port, const std::string& user, const std::string& password,
                           const std::string& scratchFolder) {
        FirebirdClient client(clientFolders);
        const std::string server = "LOCALHOST/" + std::to_string(port);
        ServerParallelism result;
        // "LI-V5.0.4.1812 Firebird 5.0": the major version follows the platform and the letter.
        const std::string version = client.serverVersion(server, user, password);
        const size_t dash = version.find('-');
        if (dash != std::string::npos && dash + 2 < version.size() && std::isdigit(static_cast<unsigned char>(version[dash + 2])))
            result.majorVersion = std::atoi(version.c_str() + dash + 2);
        if (result.majorVersion < 5) return result;
        // RDB$CONFIG lives in every database: a scratch one of the owner's, dropped at once.
        const std::string scratch = scratchFolder + "BVDINST_PARALELO_" +
                                    std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".FDB";
        auto db = client.createDatabase(server + ":" + scratch, user, password);
        try {
            const auto row = db->queryFirstRowInt(
                "SELECT RDB$CONFIG_VALUE FROM RDB$CONFIG WHERE RDB$CONFIG_NAME = 'MaxParallelWorkers'");
            if (row && *row) result.maxParallelWorkers = static_cast<int>(std::max<int64_t>(1, **row));
        } catch (...) {
            db->dropDatabase();
            throw;
        }
        db->dropDatabase();
        return result;
    };
}

ServiceManagerCheckFn ServiceManagerCheck(const ClientFolders& clientFolders) {
    return [clientFolders](int port, const std::string& user, const std::string& password) {
        FirebirdClient(clientFolders).serverVersion("LOCALHOST/" + std::to_string(port), user, password);
    };
}

namespace {

// A name held by anything at all (a link, a file, someone else's folder) is skipped: the work
// folder is one this process made and may later delete.
void settleWorkFolder(const HostConventions& host, std::string& camPastaBat) {
    const std::string temp = temporaryRoot(host);
    createFolders(temp);
    for (int n = 0; n <= 500; ++n) {
        std::string candidate = temp + "FB25FB50_" + std::to_string(n) + host.separator;
        if (createOwnFolder(candidate) == OwnFolderResult::Taken) continue;
        camPastaBat = candidate;
        return;
    }
}

}  // namespace

std::string GetWorkFolder(const HostConventions& host, std::string& camPastaBat, bool noCreate) {
    if (trim(camPastaBat).empty()) settleWorkFolder(host, camPastaBat);
    if (!noCreate && !trim(camPastaBat).empty() && !isOwnFolder(trim(camPastaBat)) &&
        createOwnFolder(trim(camPastaBat)) == OwnFolderResult::Taken) {
        // Someone else took the name since it was settled (another copy of this program, or
        // anyone in a shared temporary folder): the next free name, never theirs.
        camPastaBat.clear();
        settleWorkFolder(host, camPastaBat);
    }
    return trim(camPastaBat);
}

void CleanWorkFolder(const HostConventions& host, std::string& camPastaBat) {
    try {
        std::string folder = trim(GetWorkFolder(host, camPastaBat, true));
        if (!folder.empty()) removeOwnFolder(folder);
    } catch (...) {
    }
}

bool RunConversion(const HostConventions& host, std::string& camPastaBat, const ConversionJobValues& values,
                   const std::string& user, const std::string& password, std::vector<std::string>& log,
                   const RunProgramFn& runProgram, const ConversionOptions& options) {
    CleanWorkFolder(host, camPastaBat);

    log.push_back(kScriptLogLocal);
    const std::string& database = values.database.path;
    if (!fileExists(database)) {
        log.push_back("- ERRO: O arquivo do banco de dados não existe: " + database);
        return false;
    }

    log.push_back(kLogOK);
    log.push_back("Preparando Execução");
    std::string scriptPath;
    ScriptVariables vars;
    try {
        const std::string pageOption = RestorePageSizeOption(values.database.fileName());
        vars = DeriveScriptVariables(host, values, [](const std::string& f) { return folderExists(f); });
        const std::string work = GetWorkFolder(host, camPastaBat, false);
        std::string workInScript = work;
#ifdef _WIN32
        if (host.windows && !work.empty()) workInScript = shortFolderName(work);
#endif
        CheckScriptInputs(host, values, vars, workInScript);
        checkOwnWorkFolder(work);
#ifdef _WIN32
        if (host.windows) checkLastCopyName(vars);
#endif
        // A restore that fails after a long backup is the worst way to learn the new server is
        // not there: nothing is touched unless it answers.
        if (!ServerAnswers(values.newPort))
            throw std::runtime_error("O servidor Firebird 5.0 não responde na porta " + vars.p_fb_50 +
                                     ". Verifique se o servidor está em execução e se a porta está correta.");
        if (options.throughServiceManager)
            checkServiceManagers(values, user, password, options.checkServiceManager);
        const int restoreWorkers = parallelRestoreWorkers(values, vars, user, password, options, log);
        scriptPath = work + host.conversionScriptName;
        writeFileBytes(scriptPath, EncodeScript(host, BuildConversionScript(host, vars, pageOption, workInScript,
                                                                            options.throughServiceManager,
                                                                            restoreWorkers)));
#ifndef _WIN32
        fs::permissions(toPath(scriptPath), fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec,
                        fs::perm_options::replace);
#endif
    } catch (const std::exception& e) {
        log.push_back(std::string("- ERRO: ") + e.what());
        return false;
    }

    log.push_back(kLogOK);
    log.push_back("Existe Preparação");
    if (!fileExists(scriptPath)) return false;

    log.push_back(kLogOK);
    if (const InterruptionCause cause = PendingInterruption(); cause != InterruptionCause::None) {
        log.push_back("- ERRO: " + InterruptedText(cause) + ". O banco de dados não foi alterado.");
        return false;
    }
    log.push_back("Executa Preparação");
    const std::string work = trim(camPastaBat);
    const std::string arq = vars.nome_arq + (vars.ext_arq.empty() ? std::string() : "." + vars.ext_arq);
    ConversionWatcher watcher({vars.d_banco + arq, vars.d_firebird_25 + arq, vars.d_firebird_50 + vars.nome_arq + ".FBK",
                               vars.d_firebird_50 + vars.nome_arq + "NOVO.FDB", vars.d_banco, vars.nome_arq + "NOVO."},
                              options.onProgress);
    // What the next run needs to tell where this one was cut, should it be killed meanwhile.
    ConversionJournalFacts facts;
    facts.database = database;
    facts.previous = vars.d_banco + vars.nome_arq + "ANTERIOR" + (vars.ext_arq.empty() ? "" : "." + vars.ext_arq);
    facts.leftovers = {vars.d_firebird_25 + arq, vars.d_firebird_50 + vars.nome_arq + ".FBK",
                       vars.d_firebird_50 + vars.nome_arq + "NOVO.FDB"};
    facts.temporaryPrefix = vars.d_banco + vars.nome_arq + "NOVO.";
    facts.oldPort = values.oldPort;
    facts.newPort = values.newPort;
    if (const std::string error = WriteConversionJournal(host, facts); !error.empty()) {
        watcher.finish(false);
        log.push_back("- ERRO: Não foi possível gravar o diário da conversão (" + error +
                      "); sem ele uma conversão interrompida não poderia ser concluída. Nada foi alterado.");
        return false;
    }
    struct JournalEnds {
        const HostConventions& host;
        const std::string& database;
        ~JournalEnds() { RemoveConversionJournal(host, database); }
    } journalEnds{host, database};
    try {
        CredentialsInEnvironment credentials(user, password);
        if (!runProgram(scriptPath, ""))
            throw std::runtime_error("Não foi possível iniciar o script de conversão \"" + scriptPath +
                                     "\": o interpretador de comandos não pôde executá-lo. Nada foi alterado.");
    } catch (const std::exception& e) {
        watcher.finish(false);
        log.push_back(std::string("- ERRO: ") + e.what());
        reportPhaseDurations(watcher, options);
        return false;
    }

    log.push_back(kLogOK);
    log.push_back("Retorno Execução");
    const bool succeeded = !fileExists(work + "erro.txt") && fileExists(work + "ok.txt");
    watcher.finish(succeeded);
    bool ok = succeeded;
    if (succeeded) {
        log.push_back(kLogOK);
        log.push_back("Banco de dados convertido: " + database + " (Firebird 5.0, porta " + vars.p_fb_50 + ")");
        const std::string previous =
            vars.d_banco + vars.nome_arq + "ANTERIOR" + (vars.ext_arq.empty() ? "" : "." + vars.ext_arq);
        if (fileExists(previous)) log.push_back("O banco de dados anterior foi renomeado para: " + previous);
        if (const InterruptionCause cause = PendingInterruption(); cause != InterruptionCause::None) {
            // The script ran to its end (its exchange of files is never cut): only the check is left.
            log.push_back("- ERRO: " + InterruptedText(cause) +
                          ". O banco de dados já estava convertido; a conferência de registros não foi feita.");
            ok = false;
        } else if (options.verify) {
            if (options.beforeVerify) options.beforeVerify();
            ok = VerifyConvertedDatabase(options.clientFolders, "LOCALHOST/" + vars.p_fb_25 + ":" + previous,
                                         "LOCALHOST/" + vars.p_fb_50 + ":" + database, user, password,
                                         log, options.facts);
        }
    } else if (!host.windows) {
        logScriptOutput(work + kScriptOutputName, log);
    }
    reportPhaseDurations(watcher, options);
    return ok;
}

}  // namespace bvd
