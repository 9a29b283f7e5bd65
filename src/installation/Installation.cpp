#include "installation/Installation.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "common/Files.h"
#include "common/Text.h"
#include "conversion/ServerProbe.h"
#include "conversion/ServerUsers.h"
#include "installation/CommandRunner.h"
#include "installation/ConfFiles.h"

namespace fs = std::filesystem;

namespace bvd {

namespace {

const char* const kOk = "- OK";
const char* const kErro = "- ERRO: ";

class Chain {
public:
    Chain(const InstallationInputs& in, const InstallationServices& s)
        : in_(in), s_(s), host_(in.host) {
        folder_ = host_.withTrailingSeparator(trim(in.installFolder));
        program_ = host_.withTrailingSeparator(in.programFolder);
        port_ = trim(in.port);
        instance_ = trim(in.instanceName);
        arch_ = trim(in.architecture);
    }

    bool install(bool win64) {
        const std::string b = win64 ? "x64" : "x32";
        const std::string w = win64 ? "Win64" : "Win32";
        const std::string serverDownload = host_.program("Download_Firebird_50_" + b);
        const std::string confDownload = host_.program("Download_ArqConfFB_50");
        const std::string serverArchive = "Firebird_50_" + w + ".zip";
        if (!portFree()) return false;
        if (!exists(program_, serverDownload)) return false;
        if (!exists(program_, confDownload)) return false;
        for (const auto& lib : host_.archiveLibraryFiles)
            if (!exists(program_, lib)) return false;
        if (!run("Executa - " + serverDownload, program_ + serverDownload, " /SILENT /NORESTART")) return false;
        if (!run("Executa - " + confDownload, program_ + confDownload, " /SILENT /NORESTART")) return false;
        if (!exists(program_, serverArchive)) return false;
        if (!exists(program_, "ArqConfFB_50.zip")) return false;
        if (!unpack(serverArchive)) return false;
        if (!unpack("ArqConfFB_50.zip")) return false;
        return configureAndSetUp();
    }

    bool reconfigure() {
        const std::string confDownload = host_.program("Download_ArqConfFB_50");
        if (!exists(program_, confDownload)) return false;
        for (const auto& lib : host_.archiveLibraryFiles)
            if (!exists(program_, lib)) return false;
        if (!run("Executa - " + confDownload, program_ + confDownload, " /SILENT /NORESTART")) return false;
        if (!exists(program_, "ArqConfFB_50.zip")) return false;
        if (!runScript("Executa - uninstall_service FB", "uninstall_service", " " + instance_, true)) return false;
        if (!unpack("ArqConfFB_50.zip")) return false;
        return configureAndSetUp();
    }

    bool uninstall() {
        if (!runScript("Executa - uninstall_service FB", "uninstall_service", " " + instance_, true)) return false;
        log("Apagando Instalação - " + folder_);
        try {
            if (s_.deleteFolder)
                s_.deleteFolder(folder_);
            else
                DeleteInstallationFolder(folder_);
        } catch (const std::exception& e) {
            log(kErro + std::string(e.what()));
            return false;
        }
        log(kOk);
        return true;
    }

private:
    // Installation steps 11 to 32, shared with the reconfiguration.
    bool configureAndSetUp() {
        const std::string conf = folder_ + "firebird.conf";
        replace(conf, "AuthServer", "AuthServer = Legacy_Auth, Srp, Win_Sspi");
        replace(conf, "AuthClient", "AuthClient = Legacy_Auth, Srp, Win_Sspi");
        replace(conf, "UserManager", "UserManager = Legacy_UserManager");
        replace(conf, "DataTypeCompatibility", "DataTypeCompatibility = 2.5");
        replace(conf, "WireCrypt", "WireCrypt = Disabled");
        if (in_.portVisible)
            replace(conf, "RemoteServicePort", "RemoteServicePort = " + chosenPort());
        if (in_.architectureVisible)
            replace(conf, "ServerMode",
                    "ServerMode = " + ((arch_.empty() || sameChoice(arch_, "Super")) ? std::string("Super") : arch_));

        log("firebird.conf - Resultado Calculadora");
        if (!ApplyCalculatorFirebirdConf(host_, folder_, in_.fbConf, in_.architectureVisible, arch_,
                                         in_.portVisible, port_))
            return false;
        log(kOk);
        log("databases.conf - Resultado Calculadora");
        if (!ApplyCalculatorDatabasesConf(host_, folder_, in_.dbConf)) return false;
        log(kOk);

        const std::string userAdd = host_.script("user_add");
        if (!exists(folder_, userAdd)) return false;
        if (!exists(folder_, "user_add.txt")) return false;
        if (!runScript("Executa - user_add FB", "user_add", "", false)) return false;
        removeQuietly(folder_ + userAdd);
        removeQuietly(folder_ + "user_add.txt");

        const std::string installArgs = " " + instance_ + (in_.addClientLibrary ? " fbclient_inSO" : "");
        if (!runScript("Executa - install_service FB", "install_service", installArgs, true)) return false;
        // The accounts go to this installation's server only, never to another on the port.
        if (!serverAnswers()) return false;

        log("Executa - Configuração Usuários");
        if (!s_.setUpServerUsers || !s_.setUpServerUsers()) return false;
        log(kOk);

        if (!runScript("Executa - uninstall_service FB", "uninstall_service", " " + instance_, true)) return false;
        if (!runScript("Executa - install_service FB", "install_service", " " + instance_, true)) return false;

        const std::string userAlter = host_.script("user_alter");
        if (!exists(folder_, userAlter)) return false;
        if (!exists(folder_, "user_alter.txt")) return false;
        if (!runScript("Executa - user_alter FB", "user_alter", "", false)) return false;
        removeQuietly(folder_ + userAlter);
        removeQuietly(folder_ + "user_alter.txt");
        // The scripts' exit codes are not looked at: only this says the server really runs.
        return serverAnswers();
    }

    // The port the server is configured for by this chain.
    std::string chosenPort() const {
        if (in_.portVisible) return port_.empty() ? std::string("3555") : port_;
        const std::string p = trim(ReadConfValue(folder_ + "firebird.conf", "RemoteServicePort"));
        return p.empty() ? std::string("3050") : p;
    }

    bool portFree() {
        const std::string port = chosenPort();
        log("Verifica - Porta " + port);
        const bool inUse = s_.portInUse ? s_.portInUse(port) : ServerAnswers(port, 1000);
        if (inUse) {
            log(kErro + std::string("A porta ") + port + " já está em uso por outro processo.");
            return false;
        }
        log(kOk);
        return true;
    }

    bool serverAnswers() {
        const std::string port = chosenPort();
        log("Verifica - Servidor na porta " + port);
        const std::string failure =
            s_.checkServer ? s_.checkServer(port) : CheckInstalledServer(port, folder_, program_);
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
        log("Existe - " + name);
        if (!fileExists(folder + name)) return false;
        log(kOk);
        return true;
    }

    // Whether the program started and how it ended is not looked at; only an error raised while
    // preparing or starting it fails the step.
    bool run(const std::string& title, const std::string& path, const std::string& params) {
        log(title);
        try {
            if (s_.runCommand)
                s_.runCommand(path, params);
            else
                RunCommandAndWait(path, params, 5, false, true);
        } catch (const std::exception& e) {
            log(kErro + std::string(e.what()));
            return false;
        }
        log(kOk);
        return true;
    }

    // A service script: the instance name reaches a command line (and a command interpreter on
    // Windows), so only a plain name is let through.
    bool runScript(const std::string& title, const std::string& base, const std::string& params, bool takesInstance) {
        if (takesInstance && !ValidInstanceName(instance_)) {
            log(title);
            log(kErro + std::string("Nome da instância inválido: use apenas letras, números e \"_\"."));
            return false;
        }
        return run(title, folder_ + host_.script(base), params);
    }

    bool unpack(const std::string& archiveName) {
        log("Descompacta - " + archiveName);
        if (!s_.extract || !s_.extract(folder_, program_ + archiveName)) return false;
        log(kOk);
        return true;
    }

    void replace(const std::string& conf, const std::string& key, const std::string& line) {
        log("firebird.conf - " + key);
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
    std::string folder_, program_, port_, instance_, arch_;
};

// Removes what it can under `dir`; true when everything went.
bool removeContents(const fs::path& dir) {
    bool all = true;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return false;
    for (; it != end; it.increment(ec)) {
        if (ec) return false;
        const fs::path p = it->path();
        std::error_code e2;
        const auto st = fs::symlink_status(p, e2);
        if (!e2 && fs::is_directory(st)) {
            if (!removeContents(p) || !fs::remove(p, e2) || e2) all = false;
        } else {
#ifdef _WIN32
            // A read-only attribute would keep the file; clear it the way an uninstaller would.
            fs::permissions(p, fs::perms::owner_write, fs::perm_options::add, e2);
            e2.clear();
#endif
            if (!fs::remove(p, e2) || e2) all = false;
        }
    }
    return all;
}

}  // namespace

bool ValidInstanceName(const std::string& name) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

void DeleteInstallationFolder(const std::string& folder) {
    std::string f = trim(folder);
    while (f.size() > 1 && (f.back() == '/' || f.back() == '\\')) f.pop_back();
    std::error_code ec;
    const fs::path p = toPath(f);
    const auto st = fs::symlink_status(p, ec);
    if (f.empty() || ec || !fs::is_directory(st))
        throw std::runtime_error("Diretório não encontrado: " + folder);
    if (removeContents(p)) fs::remove(p, ec);
}

bool RunInstallation(const InstallationInputs& in, const InstallationServices& services) {
    Chain chain(in, services);
    const std::string task = in.task;
    if (sameChoice(task, "Instalar Win32")) return chain.install(false);
    if (sameChoice(task, "Instalar Win64")) return chain.install(true);
    if (sameChoice(task, "Reconfigurar")) return chain.reconfigure();
    if (sameChoice(task, "Desinstalar")) return chain.uninstall();
    return false;
}

}  // namespace bvd
