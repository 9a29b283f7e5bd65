#include "installation/Installation.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <set>
#include <stdexcept>
#include <system_error>

#include "common/Files.h"
#include "common/Interruption.h"
#include "common/Journal.h"
#include "common/LocalTime.h"
#include "common/Text.h"
#include "firebird/FirebirdClient.h"
#include "firebird/ServerCredentials.h"
#include "firebird/ServerProbe.h"
#include "firebird/ServerUsers.h"
#include "installation/CommandRunner.h"
#include "installation/ConfFiles.h"
#include "installation/ExtractArchive.h"
#include "installation/FolderDeletion.h"
#include "installation/InstallationUndo.h"
#include "installation/Services.h"

namespace fs = std::filesystem;

namespace bvd {

namespace {

const char* const kOk = "- OK";
const char* const kErro = "- ERRO: ";
const char* const kInvalidName = "Nome da instância inválido: use apenas letras, números e \"_\".";

class Chain {
public:
    Chain(const InstallationInputs& in, const InstallationServices& s, std::string journal)
        : in_(in), s_(s), host_(in.host), journalPath_(std::move(journal)) {
        folder_ = host_.withTrailingSeparator(trim(in.installFolder));
        program_ = host_.withTrailingSeparator(in.programFolder);
        instance_ = in.instanceName;
    }

    bool install(bool win64) {
        const std::string b = win64 ? "x64" : "x32";
        const std::string w = win64 ? "Win64" : "Win32";
        const std::string serverDownload = host_.program("Download_Firebird_50_" + b);
        const std::string confDownload = host_.program("Download_ArqConfFB_50");
        const std::string serverArchive = "Firebird_50_" + w + ".zip";
        const bool ok = guarded([&] {
            // Everything that can be known before a change is checked first: a refusal leaves the
            // machine as it was.
            if (!portFree()) return false;
            if (!exists(program_, serverDownload)) return false;
            if (!exists(program_, confDownload)) return false;
            for (const auto& lib : host_.archiveLibraryFiles)
                if (!exists(program_, lib)) return false;
            if (!checksBeforeChanges()) return false;
            if (!folderUsable()) return false;
            changing_ = true;
            std::unique_ptr<CheckedArchive> server, conf;
            return run("Executa - " + serverDownload, program_ + serverDownload, " /SILENT /NORESTART") &&
                   run("Executa - " + confDownload, program_ + confDownload, " /SILENT /NORESTART") &&
                   exists(program_, serverArchive) && exists(program_, "ArqConfFB_50.zip") &&
                   (server = checkedArchive(serverArchive)) && (conf = checkedArchive("ArqConfFB_50.zip")) &&
                   unpack(serverArchive, *server) && unpack("ArqConfFB_50.zip", *conf) && configureAndSetUp();
        });
        if (!ok && changing_) undoInstall();
        return ok;
    }

    bool reconfigure() {
        const std::string confDownload = host_.program("Download_ArqConfFB_50");
        const bool ok = guarded([&] {
            if (!portFreeUnlessOwn()) return false;
            if (!exists(program_, confDownload)) return false;
            for (const auto& lib : host_.archiveLibraryFiles)
                if (!exists(program_, lib)) return false;
            if (!checksBeforeChanges()) return false;
            notePreviousServer();
            if (!run("Executa - " + confDownload, program_ + confDownload, " /SILENT /NORESTART")) return false;
            if (!exists(program_, "ArqConfFB_50.zip")) return false;
            const auto conf = checkedArchive("ArqConfFB_50.zip");
            if (!conf) return false;
            // From here on the installation changes: a failure puts the previous one back.
            changing_ = true;
            undo_.before = listTreeBefore(folderPath());
            writeJournal();
            // The archive's copies replace them: the previous tuning stays beside them.
            if (!keepCopy("firebird.conf") || !keepCopy("databases.conf")) return false;
            undo_.serviceRemoved = true;
            writeJournal();
            if (!runScript("Executa - uninstall_service FB", "uninstall_service", " " + instance_, true)) return false;
            if (!unpack("ArqConfFB_50.zip", *conf)) return false;
            return configureAndSetUp();
        });
        if (!ok && changing_) undoReconfigure();
        return ok;
    }

    bool uninstall() {
        return guarded([&] {
            if (!serviceFree()) return false;
            changing_ = true;
            return removeInstallation();
        });
    }

    bool refused() const { return !changing_; }
    bool wroteJournal() const { return wroteJournal_; }

    // A journal left by a run killed outright: its job is finished (undone) first. False, with the
    // reason logged and the journal left alone, when it cannot be read or does not match.
    bool completeInterrupted() {
        std::optional<JournalEntry> e;
        try {
            e = ReadJournal(journalPath_);
        } catch (const std::exception& ex) {
            log(kErro + std::string("O diário de uma execução interrompida, ") + journalPath_ +
                ", não pôde ser lido (" + reason(ex) + "). Nada foi feito: confira a instalação " + folder_ +
                " e apague o diário antes de tentar de novo.");
            return false;
        }
        if (!e) return true;
        const std::string mismatch = UndoRecord::fromJournal(*e, folder_, host_, undo_, instance_);
        if (!mismatch.empty()) {
            log(kErro + std::string("O diário de uma execução interrompida, ") + journalPath_ + ", não confere (" +
                mismatch + "). Nada foi feito: confira a instalação " + folder_ +
                " e apague o diário antes de tentar de novo.");
            return false;
        }
        log("Concluindo execução interrompida de " + e->started + " - " + e->task);
        if (ParseServerTask(e->task) == ServerTask::Reconfigure) undoReconfigure();
        else undoInstall();
        RemoveJournal(journalPath_);
        return true;
    }
    bool interrupted() const { return interrupted_; }
    const std::string& undoNote() const { return undoNote_; }

    // The archives' SHA-256, once the whole chain succeeded.
    void reportHashes() const {
        if (s_.archiveHashed)
            for (const auto& [name, sha256] : hashes_) s_.archiveHashed(name, sha256);
    }

private:
    bool removeInstallation() {
        if (!runScript("Executa - uninstall_service FB", "uninstall_service", " " + instance_, true)) return false;
        step("Apagando Instalação - " + folder_);
        std::vector<std::string> kept, left;
        try {
            kept = s_.deleteFolder ? s_.deleteFolder(folder_) : DeleteInstallationFolder(folder_, &left);
        } catch (const std::exception& e) {
            log(kErro + reason(e));
            return false;
        }
        // What could not be deleted is named, with the system's reason: the uninstallation is not done.
        if (!left.empty())
            log(std::string(kErro) + "A pasta da instalação " + folder_ + " não pôde ser apagada por completo: " +
                std::to_string(left.size()) + (left.size() == 1 ? " item ficou" : " itens ficaram") +
                " (em uso por um programa em execução, como o servidor, ou sem permissão de exclusão). " +
                joinLines(left, "; "));
        else
            log(kOk);
        for (const std::string& f : kept) log("Mantido banco de dados - " + f);
        return left.empty();
    }

    // Installation steps 11 to 32, shared with the reconfiguration.
    bool configureAndSetUp() {
        const std::string conf = folder_ + "firebird.conf";
        replace(conf, "AuthServer", "AuthServer = Legacy_Auth, Srp, Win_Sspi");
        replace(conf, "AuthClient", "AuthClient = Legacy_Auth, Srp, Win_Sspi");
        replace(conf, "UserManager", "UserManager = Legacy_UserManager");
        replace(conf, "DataTypeCompatibility", "DataTypeCompatibility = 2.5");
        replace(conf, "WireCrypt", "WireCrypt = Disabled");
        if (in_.portVisible)
            replace(conf, "RemoteServicePort", "RemoteServicePort = " + std::to_string(chosenPort()));
        const std::string& arch = in_.architecture;
        if (in_.architectureVisible)
            replace(conf, "ServerMode",
                    "ServerMode = " + ((arch.empty() || sameChoice(arch, "Super")) ? std::string("Super") : arch));

        step("firebird.conf - Resultado Calculadora");
        std::string failure;
        if (!ApplyCalculatorFirebirdConf(host_, folder_, in_.fbConf, in_.architectureVisible, arch,
                                         in_.portVisible, in_.port, &failure))
            return failsWith(failure);
        log(kOk);
        step("databases.conf - Resultado Calculadora");
        if (!ApplyCalculatorDatabasesConf(host_, folder_, in_.dbConf, &failure)) return failsWith(failure);
        log(kOk);

        if (!runUserScript("user_add")) return false;

        const std::string installArgs = " " + instance_ + (in_.addClientLibrary ? " fbclient_inSO" : "");
        if (!runScript("Executa - install_service FB", "install_service", installArgs, true)) return false;
        // The accounts go to this installation's server only, never to another on the port.
        if (!serverAnswers()) return false;

        step("Executa - Configuração Usuários");
        if (!s_.setUpServerUsers || !s_.setUpServerUsers()) return false;
        log(kOk);

        if (!runScript("Executa - uninstall_service FB", "uninstall_service", " " + instance_, true)) return false;
        if (!runScript("Executa - install_service FB", "install_service", " " + instance_, true)) return false;

        if (!runUserScript("user_alter")) return false;
        // The scripts' exit codes are not looked at: only this says the server really runs.
        return serverAnswers();
    }

    // A user script of the configuration archive and its SQL file ("user_add", "user_add.txt"): both
    // must be there, and both are deleted once it ran.
    bool runUserScript(const std::string& base) {
        const std::string script = host_.script(base);
        if (!exists(folder_, script)) return false;
        if (!exists(folder_, base + ".txt")) return false;
        if (!runScript("Executa - " + base + " FB", base, "", false)) return false;
        removeQuietly(folder_ + script);
        removeQuietly(folder_ + base + ".txt");
        return true;
    }

    // What an undo needs, on the disk before the change it is written for.
    void writeJournal() {
        if (undoing_) return;
        if (started_.empty()) started_ = LocalTimeText(std::time(nullptr), "%Y-%m-%d %H:%M:%S");
        const JournalEntry e = undo_.toJournal(in_.task, started_, folder_, instance_);
        if (const std::string error = WriteJournal(journalPath_, e); !error.empty())
            throw std::runtime_error("Não foi possível gravar o diário de execução " + journalPath_ + " (" + error +
                                     "); sem ele uma execução interrompida não poderia ser desfeita.");
        wroteJournal_ = true;
    }

    // The port the server is configured for by this chain.
    int chosenPort() const {
        if (in_.portVisible) return in_.port == 0 ? kNewInstancePort : in_.port;
        const int p = ReadServerPort(host_, folder_);
        return p == 0 ? kFirebirdDefaultPort : p;
    }

    bool portFree() {
        const int port = chosenPort();
        step("Verifica - Porta " + std::to_string(port));
        return portAvailable(port, false);
    }

    // The port is free for the server's bind; when `ownServerMayHoldIt`, this installation's own
    // server answering there counts as free too.
    bool portAvailable(int port, bool ownServerMayHoldIt) {
        const std::string address = bindAddress();
        const bool inUse = s_.portInUse ? s_.portInUse(port, address)
                                        : (ServerAnswers(port, 1000) || !PortBindable(port, address));
        if (inUse && ownServerMayHoldIt && serverFailure(port, 5).empty()) {
            log(kOk);
            return true;
        }
        if (inUse) {
            log(kErro + std::string("A porta ") + std::to_string(port) + " já está em uso por outro processo" +
                (address.empty() ? std::string() : " (endereço " + address + ")") + ".");
            return false;
        }
        log(kOk);
        return true;
    }

    // A reconfiguration onto the port its own server already holds needs no free port; any other
    // holder refuses it before the server is stopped.
    bool portFreeUnlessOwn() {
        const int port = chosenPort();
        step("Verifica - Porta " + std::to_string(port));
        return portAvailable(port, ReadServerPort(host_, folder_) == port);
    }

    // Empty when the server of the installation folder answers on `port`, else why not (waits up to
    // `seconds` for it).
    std::string serverFailure(int port, int seconds = 30) {
        try {
            return s_.checkServer ? s_.checkServer(port) : CheckInstalledServer(port, folder_, program_, seconds);
        } catch (const std::exception& e) {
            return reason(e);
        }
    }

    // What an undo restores: the port the server answered on and whether its service existed.
    void notePreviousServer() {
        const int p = ReadServerPort(host_, folder_);
        undo_.previousPort = p == 0 ? kFirebirdDefaultPort : p;
        try {
            const auto services = s_.listServices ? s_.listServices() : ListInstalledServices(host_);
            for (const InstalledService& svc : services)
                if (sameChoice(svc.name, instance_)) undo_.serviceExisted = true;
        } catch (const std::exception&) {
            undo_.serviceExisted = true;  // unknown: reinstalling it is what restores a running server
        }
    }

    // A reconfiguration that failed or was interrupted after its first change: the previous
    // configuration back byte for byte, the service as it was, the server checked on its port.
    void undoReconfigure() {
        undoing_ = true;
        log("Desfazendo reconfiguração");
        std::vector<std::string> problems;
        if (undo_.serviceRemoved) {
            // Whatever this job started is stopped before its files go back.
            if (!run("Executa - uninstall_service FB", folder_ + host_.script("uninstall_service"), " " + instance_))
                problems.push_back("o serviço " + instance_ + " não pôde ser removido");
        }
        for (const auto& [name, copy] : undo_.copies) {
            log("Restaurando - " + name + " de " + copy);
            std::error_code ec;
            fs::copy_file(toPath(folder_ + copy), toPath(folder_ + name), fs::copy_options::overwrite_existing, ec);
            if (ec) {
                problems.push_back(name + " não pôde ser restaurado de " + copy + " (" + ErrorCodeText(ec) + ")");
                log(kErro + problems.back());
            } else {
                log(kOk);
            }
        }
        // What the archive added (its user scripts) goes; the dated copies stay.
        log("Apagando arquivos descompactados - " + folder_);
        const std::vector<std::string> left = RemoveAdded(folderPath(), undo_.before, false);
        failsWith(left.empty() ? std::string() : "Alguns arquivos não puderam ser apagados: " + joinLines(left, "; "));
        bool answers = false;
        if (undo_.serviceExisted) {
            const bool installed =
                !undo_.serviceRemoved ||
                run("Executa - install_service FB", folder_ + host_.script("install_service"), " " + instance_);
            if (installed) {
                log("Verifica - Servidor na porta " + std::to_string(undo_.previousPort));
                const std::string failure = serverFailure(undo_.previousPort);
                answers = failure.empty();
                if (answers) log(kOk);
                else problems.push_back(failure), log(kErro + failure);
            } else {
                problems.push_back("o serviço " + instance_ + " não pôde ser instalado de novo");
            }
        }
        std::string copies;
        for (const auto& [name, copy] : undo_.copies) copies += (copies.empty() ? "" : ", ") + folder_ + copy;
        if (answers && problems.empty()) {
            undoNote_ = "O servidor anterior foi restaurado na porta " + std::to_string(undo_.previousPort);
        } else if (problems.empty()) {
            undoNote_ = "A configuração anterior foi restaurada; o serviço " + instance_ +
                        " não estava instalado e não foi instalado";
        } else {
            undoNote_ = "O servidor anterior não pôde ser restaurado: " + joinLines(problems, "; ") +
                        ". O servidor da instalação " + folder_ + " está parado" +
                        (copies.empty() ? std::string(".")
                                        : "; as cópias da configuração anterior estão em " + copies + ".");
        }
        log(undoNote_);
    }

    // The address the server will listen on: the calculator's proposal replaces the folder's
    // firebird.conf, so its RemoteBindAddress wins; the wildcard (empty) by default.
    std::string bindAddress() const {
        std::string found;
        for (const std::string& line : in_.fbConf) {
            const std::string t = trim(line);
            const auto eq = t.find('=');
            if (t.empty() || t[0] == '#' || eq == std::string::npos) continue;
            if (sameChoice(t.substr(0, eq), "RemoteBindAddress")) {
                std::string v = trim(t.substr(eq + 1));
                v = trim(v.substr(0, v.find('#')));
                found = v;
            }
        }
        if (!in_.fbConf.empty()) return found;
        return trim(ReadConfValue(folder_ + "firebird.conf", "RemoteBindAddress"));
    }

    // The credentials, the client library and the services: what the set-up needs later.
    bool checksBeforeChanges() {
        step("Verifica - Arquivo de credenciais");
        if (!failsWith(s_.checkCredentials ? s_.checkCredentials() : credentialsProblem())) return false;
        step("Verifica - Biblioteca cliente do Firebird");
        if (!failsWith(s_.checkClientLibrary ? s_.checkClientLibrary() : clientLibraryProblem())) return false;
        return serviceFree();
    }

    bool serviceFree() {
        step("Verifica - Serviço da instalação");
        if (!ValidInstanceName(instance_)) return failsWith(kInvalidName);
        std::string problem;
        try {
            const auto services = s_.listServices ? s_.listServices() : ListInstalledServices(host_);
            problem = ServiceConflict(services, instance_, folder_ + host_.serverExecutable, host_);
        } catch (const std::exception& e) {
            problem = reason(e);
        }
        return failsWith(problem);
    }

    // True (and "- OK") when `problem` is empty, else its "- ERRO: " line.
    bool failsWith(const std::string& problem) {
        if (!problem.empty()) {
            log(kErro + problem);
            return false;
        }
        log(kOk);
        return true;
    }

    std::string credentialsProblem() const {
        try {
            const ServerCredentials c = ServerCredentials::Load(ServerCredentials::DefaultPath(program_));
            for (const std::string& user : ServerCredentials::UserNames()) c.password(user);
        } catch (const std::exception& e) {
            return reason(e);
        }
        return {};
    }

    std::string clientLibraryProblem() const {
        try {
            FirebirdClient client(program_);
        } catch (const std::exception& e) {
            return reason(e);
        }
        return {};
    }

    // The installation folder exists (created when missing, remembered for the undo) and takes a
    // file; what it held before is noted, so an undo removes only what this job added.
    bool folderUsable() {
        step("Verifica - Local da instalação - " + folder_);
        std::string problem;
        const fs::path dir = folderPath();
        std::error_code ec;
        const bool existed = fs::is_directory(dir, ec);
        if (existed) undo_.before = listTreeBefore(dir);
        else
            for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
                undo_.createdFolders.push_back(p);
                if (p == p.parent_path()) break;
            }
        try {
            writeJournal();
        } catch (const std::exception& e) {
            undo_.createdFolders.clear();
            return failsWith(reason(e));
        }
        if (!existed && !createFolders(folder_)) problem = "Não foi possível criar o diretório " + folder_;
        if (problem.empty()) {
            const fs::path probe = dir / ".bvdinst_gravacao";
            try {
                writeFileBytes(fromPath(probe), "");
            } catch (const std::exception& e) {
                problem = "Não foi possível gravar no diretório " + folder_ + ": " + reason(e);
            }
            fs::remove(probe, ec);
        }
        if (!problem.empty()) {
            removeCreatedFolders();
            undo_.createdFolders.clear();
            RemoveJournal(journalPath_);
            wroteJournal_ = false;
        }
        return failsWith(problem);
    }

    // A failed installation leaves nothing behind that would refuse the next attempt.
    void undoInstall() {
        undoing_ = true;
        log("Desfazendo instalação");
        if (undo_.serviceInstalled) {
            try {
                runScript("Executa - uninstall_service FB", "uninstall_service", " " + instance_, true);
            } catch (const std::exception& e) {
                log(kErro + reason(e));
            }
        }
        const bool created = !undo_.createdFolders.empty();
        log((created ? "Apagando Instalação - " : "Apagando arquivos descompactados - ") + folder_);
        const std::vector<std::string> left = RemoveAdded(folderPath(), undo_.before, created);
        if (created) removeCreatedFolders();
        failsWith(left.empty() ? std::string()
                               : "Alguns arquivos da instalação desfeita não puderam ser apagados em " + folder_ +
                                     " (em uso por um programa em execução ou sem permissão de exclusão); apague-os "
                                     "antes de tentar de novo. " + joinLines(left, "; "));
    }

    fs::path folderPath() const {
        fs::path p = toPath(folder_);
        return p.has_filename() ? p : p.parent_path();
    }

    void removeCreatedFolders() {
        std::error_code ec;
        for (const fs::path& p : undo_.createdFolders) fs::remove(p, ec);  // only when empty
    }

    // What the folder held before the job, for its undo: a staging folder (of this job, or left by a
    // run killed outright) is never something to keep.
    static std::set<fs::path> listTreeBefore(const fs::path& dir) {
        std::set<fs::path> out = ListTree(dir);
        std::erase_if(out, [](const fs::path& rel) {
            return rel.begin() != rel.end() && fromPath(*rel.begin()).rfind(kStagingPrefix, 0) == 0;
        });
        return out;
    }

    // firebird.conf -> firebird.conf.20261216_021926 beside it, when the file exists.
    bool keepCopy(const std::string& name) {
        const std::string from = folder_ + name;
        if (!fileExists(from)) return true;
        const std::string stamp = LocalTimeText(std::time(nullptr), "%Y%m%d_%H%M%S");
        std::string copy = name + "." + stamp;
        for (int n = 2; fileExists(folder_ + copy) && n < 100; ++n) copy = name + "." + stamp + "_" + std::to_string(n);
        step("Cópia de segurança - " + name + " em " + copy);
        std::error_code ec;
        fs::copy_file(toPath(from), toPath(folder_ + copy), fs::copy_options::none, ec);
        if (!ec) {
            undo_.copies.emplace_back(name, copy);
            undo_.before.insert(toPath(copy));  // an undo keeps the copies
            writeJournal();
        }
        return failsWith(ec ? "Não foi possível guardar a configuração atual: a cópia de " + from + " em " + copy +
                                  " falhou (pasta sem permissão de gravação ou disco cheio); nada foi alterado. " +
                                  "Erro do sistema: " + ErrorCodeText(ec)
                            : std::string());
    }

    // Any error that ends the chain is logged with its reason.
    bool guarded(const std::function<bool()>& steps) {
        try {
            return steps();
        } catch (const JobInterrupted& e) {
            interrupted_ = true;
            log(kErro + std::string(e.what()));
        } catch (const std::exception& e) {
            log(kErro + reason(e));
        }
        return false;
    }

    // A step's title; an interruption request stops the chain here, before the step (never
    // while undoing).
    void step(const std::string& title) {
        log(title);
        if (s_.beforeStep) s_.beforeStep(title);
        if (!undoing_) ThrowIfInterrupted();
    }

    // An error's text on one log line.
    static std::string reason(const std::exception& e) {
        std::string out;
        for (char c : std::string(e.what())) {
            if (c == '\r' || c == '\n') {
                if (!out.empty() && out.back() != ' ') out += ' ';
            } else {
                out += c;
            }
        }
        return trim(out);
    }

    bool serverAnswers() {
        const int port = chosenPort();
        step("Verifica - Servidor na porta " + std::to_string(port));
        const std::string failure = serverFailure(port);
        if (!failure.empty()) {
            log(kErro + failure);
            return false;
        }
        log(kOk);
        return true;
    }

    void log(const std::string& line) {
        if (s_.log) s_.log(line);
    }

    bool exists(const std::string& folder, const std::string& name) {
        step("Existe - " + name);
        if (!fileExists(folder + name)) {
            log(std::string(kErro) + "Arquivo não encontrado: " + folder + name);
            return false;
        }
        log(kOk);
        return true;
    }

    // A program that could not be started fails the step, with the reason; how a started one
    // ended is not looked at (the scripts' exit codes say nothing reliable).
    bool run(const std::string& title, const std::string& path, const std::string& params) {
        step(title);
        std::string failure;
        try {
            const bool started =
                s_.runCommand ? s_.runCommand(path, params) : RunCommandAndWait(path, params, 5, false, true, &failure);
            if (!started) {
                log(kErro + (failure.empty() ? "Não foi possível iniciar o programa \"" + path + "\"." : failure));
                return false;
            }
        } catch (const std::exception& e) {
            log(std::string(kErro) + "Não foi possível iniciar o programa \"" + path + "\". Erro: " + reason(e));
            return false;
        }
        log(kOk);
        return true;
    }

    // A service script: the instance name reaches a command line (and a command interpreter on
    // Windows), so only a plain name is let through.
    bool runScript(const std::string& title, const std::string& base, const std::string& params, bool takesInstance) {
        if (takesInstance && !ValidInstanceName(instance_)) {
            step(title);
            log(kErro + std::string(kInvalidName));
            return false;
        }
        if (base == "install_service" && !undo_.serviceInstalled) {
            undo_.serviceInstalled = true;
            writeJournal();
        }
        return run(title, folder_ + host_.script(base), params);
    }

    static constexpr const char* kStagingPrefix = ".bvdinst_descompactando-";

    // An archive checked and unpacked into its private staging folder, waiting for its step.
    struct CheckedArchive {
        std::unique_ptr<RegularFile> file;
        std::string staging;
        bool unpacked = false;
        std::exception_ptr error;  // raised by the unpacking, logged at its step
        ~CheckedArchive() { RemoveStaged(staging); }
    };

    // The archive opened once, no link at its name, and checked through that handle while it is
    // unpacked through the same handle into a staging folder inside the installation folder; null
    // (the reason logged, the staging folder gone) when it is refused.
    std::unique_ptr<CheckedArchive> checkedArchive(const std::string& archiveName) {
        step("Verifica - Integridade - " + archiveName);
        auto a = std::make_unique<CheckedArchive>();
        a->file = std::make_unique<RegularFile>(program_ + archiveName, RegularFile::Open::Pinned);
        a->staging = folder_ + kStagingPrefix + archiveName;
        const ArchiveCheckResult r = CheckArchive(program_, archiveName, *a->file, in_.archiveCheck, [&] {
            try {
                RemoveStaged(a->staging);
                createFolders(a->staging);
                a->unpacked = s_.extract && s_.extract(folder_, *a->file, a->staging);
            } catch (...) {
                a->error = std::current_exception();
            }
        });
        switch (r.kind) {
            case ArchiveCheckResult::Refused:
                log(kErro + r.text + " Nada foi instalado.");
                return nullptr;
            case ArchiveCheckResult::NotChecked:
                log("- AVISO: " + r.text);
                break;
            case ArchiveCheckResult::Checked:
                log(kOk);
                break;
        }
        hashes_.emplace_back(archiveName, r.sha256);
        return a;
    }

    // What was staged goes into place only now, after every archive passed its check.
    bool unpack(const std::string& archiveName, const CheckedArchive& archive) {
        step("Descompacta - " + archiveName);
        if (archive.error) std::rethrow_exception(archive.error);
        if (!archive.unpacked) {
            log(kErro + std::string("Não foi possível descompactar ") + archiveName +
                " (arquivo ausente, danificado ou com caminhos inseguros).");
            return false;
        }
        CommitStaged(archive.staging, folder_);
        log(kOk);
        return true;
    }

    void replace(const std::string& conf, const std::string& key, const std::string& line) {
        step("firebird.conf - " + key);
        ReplaceConfLine(host_, conf, key, line);
        log(kOk);
    }

    static void removeQuietly(const std::string& path) {
        std::error_code ec;
        if (fileExists(path)) fs::remove(toPath(path), ec);
    }

    const InstallationInputs& in_;
    const InstallationServices& s_;
    const HostConventions& host_;
    std::string folder_, program_, instance_;
    UndoRecord undo_;  // what this run changed, as its journal keeps it
    std::string undoNote_;
    bool changing_ = false, undoing_ = false, interrupted_ = false;
    bool wroteJournal_ = false;
    std::string journalPath_, started_;
    std::vector<std::pair<std::string, std::string>> hashes_;  // archive name, SHA-256
};

}  // namespace

std::string InstallationJournalPath(const HostConventions& host, const std::string& installFolder) {
    return JournalPath(JournalFolder(), "servidor", host.withTrailingSeparator(trim(installFolder)), host.windows);
}

InstallationOutcome RunInstallationTask(const InstallationInputs& in, const InstallationServices& services) {
    InstallationOutcome out;
    if (in.task == ServerTask::None) return out;
    const std::string journal = InstallationJournalPath(in.host, in.installFolder);
    if (JournalExists(journal)) {
        Chain interrupted(in, services, journal);
        if (!interrupted.completeInterrupted()) {
            out.refused = true;
            return out;
        }
    }
    Chain chain(in, services, journal);
    switch (in.task) {
    case ServerTask::InstallWin32: out.ok = chain.install(false); break;
    case ServerTask::InstallWin64: out.ok = chain.install(true); break;
    case ServerTask::Reconfigure: out.ok = chain.reconfigure(); break;
    case ServerTask::Uninstall: out.ok = chain.uninstall(); break;
    case ServerTask::None: return out;
    }
    if (out.ok) chain.reportHashes();
    // The job ended either way: nothing is left to finish.
    if (chain.wroteJournal()) RemoveJournal(journal);
    out.refused = !out.ok && chain.refused() && !chain.interrupted();
    out.interrupted = chain.interrupted();
    out.undoNote = chain.undoNote();
    return out;
}

bool RunInstallation(const InstallationInputs& in, const InstallationServices& services) {
    return RunInstallationTask(in, services).ok;
}

int PlannedStepCount(const InstallationInputs& in) {
    // The chain's steps above, counted on its road to success.
    const int libraries = static_cast<int>(in.host.archiveLibraryFiles.size());
    const int checks = 3;  // credentials, client library, service
    // Fixed lines, calculator files, user_add (2 files, run), service, server, users, service
    // again (2), user_alter (2 files, run), server.
    const int configure = 5 + (in.portVisible ? 1 : 0) + (in.architectureVisible ? 1 : 0) + 2 + 3 + 1 + 1 + 1 + 2 + 3 + 1;
    switch (in.task) {
    case ServerTask::InstallWin32:
    case ServerTask::InstallWin64:
        // Port, the two programs and the libraries, the checks, the folder, running both programs,
        // both archives there, checked and unpacked.
        return 1 + 2 + libraries + checks + 1 + 2 + 2 + 2 + 2 + configure;
    case ServerTask::Reconfigure: {
        // A copy of each configuration file there now.
        const std::string folder = in.host.withTrailingSeparator(trim(in.installFolder));
        int copies = 0;
        for (const char* name : {"firebird.conf", "databases.conf"})
            if (fileExists(folder + name)) ++copies;
        // Port, the program and the libraries, the checks, running it, its archive there and
        // checked, the copies, the service removed, the archive unpacked.
        return 1 + 1 + libraries + checks + 1 + 1 + 1 + copies + 1 + 1 + configure;
    }
    case ServerTask::Uninstall: return 3;  // the service checked and removed, the folder
    case ServerTask::None: return 0;
    }
    return 0;
}

}  // namespace bvd
