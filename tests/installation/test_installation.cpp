// The installation chain with real files in temporary folders and the real configuration-file
// operations; programs, extraction and the users set-up are stand-ins that record their calls
// (the real ones run in it_installation.cpp). Runs with both hosts' conventions.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include "common/Files.h"
#include "common/Text.h"
#include "installation/ConfFiles.h"
#include "installation/Installation.h"
#include "unattended/JobFile.h"
#include "support/TcpListener.h"
#include "support/TempFolder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using namespace bvd;

namespace {

// One program start as the chain asked for it: the full path, and the parameters with their
// leading space, which the expectations below repeat.
struct Call {
    std::string program, params;
};

// Makes a file impossible to delete or to write for as long as it lives, as a program holding it
// or missing rights would. Windows: the file held open without sharing the delete (and, for
// writing, the write). POSIX: the immutable attribute on the folder (deleting) or the file
// (writing) for root, who ignores modes; otherwise the modes.
class Blocker {
public:
    enum Kind { Delete, Write };
    // Does not throw when the block cannot be made. The result is in ok(), which has to be read
    // before a test relies on the block.
    Blocker(const fs::path& file, Kind kind) {
#ifdef _WIN32
        const DWORD share = kind == Delete ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ;
        h_ = CreateFileW(file.wstring().c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
        ok_ = h_ != INVALID_HANDLE_VALUE;
#else
        // On POSIX, deleting a file writes to the folder that holds it and not to the file, so
        // blocking a delete means blocking the parent folder. For as long as the block lasts, no
        // other entry of that folder can be added or removed either.
        target_ = kind == Delete ? file.parent_path() : file;
        if (::geteuid() == 0) {
            const int fd = ::open(target_.c_str(), O_RDONLY | O_NONBLOCK);
            int flags = 0;
            // The flags are read, one bit is added and the whole set is written back, so the
            // file's other attributes survive. Each part runs only if the one before worked. On a
            // file system without these attributes ok_ stays false.
            ok_ = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                  (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
            if (fd >= 0) ::close(fd);
            // Tells the destructor which of the two ways of blocking it has to undo.
            immutable_ = ok_;
        } else {
            struct stat st {};
            ok_ = ::stat(target_.c_str(), &st) == 0;
            // The twelve low bits: the permissions with the setuid, setgid and sticky bits, kept
            // so that the destructor can restore the mode exactly.
            mode_ = st.st_mode & 07777;
            // 0555 takes away writing but still lets the folder be listed and entered, so the
            // chain finds the file and fails only when it tries to delete it. 0444 does the same
            // for a file that should be readable but not writable.
            ok_ = ok_ && ::chmod(target_.c_str(), kind == Delete ? 0555 : 0444) == 0;
        }
#endif
    }
    // Undoes only what the constructor managed to do. An immutable folder left behind could not be
    // removed, not even by root, until the attribute was cleared.
    ~Blocker() {
#ifdef _WIN32
        if (ok_) CloseHandle(h_);
#else
        if (immutable_) {
            const int fd = ::open(target_.c_str(), O_RDONLY | O_NONBLOCK);
            int flags = 0;
            if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                // Clears the one bit from freshly read flags, leaving any other attribute as it
                // now is.
                flags &= ~FS_IMMUTABLE_FL;
                ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            if (fd >= 0) ::close(fd);
        } else if (ok_) {
            ::chmod(target_.c_str(), mode_);
        }
#endif
    }
    // Not copyable, because each copy's destructor would lift the block, or close the handle,
    // while another copy still counted on it.
    Blocker(const Blocker&) = delete;
    Blocker& operator=(const Blocker&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
#ifdef _WIN32
    HANDLE h_ = INVALID_HANDLE_VALUE;
#else
    fs::path target_;
    bool immutable_ = false;
    mode_t mode_ = 0;
#endif
};

class InstallationChain : public ::testing::TestWithParam<bool> {
protected:
    // Optional so that SetUp can replace the folder with a new one and TearDown can drop it before
    // the fixture itself ends.
    std::optional<bvdtest::TempFolder> folder_;
    fs::path root, prog, inst;
    HostConventions host;
    // SetUp assigns only some of its fields. Others, such as fbConf, keep what a test put there
    // until the test clears them.
    InstallationInputs in;
    InstallationServices sv;
    std::vector<std::string> log;
    std::vector<Call> calls;
    std::vector<std::string> extracted;
    int usersCalls = 0;
    bool usersResult = true;
    // False makes the downloads run and succeed without leaving a file, the case in which the
    // following existence check must fail.
    bool downloadsLeaveArchives = true;
    bool portBusy = false;
    std::string portAddress = "unset";  // the bind address the port check was asked about
    std::string credentialsProblem, clientProblem;
    std::vector<InstalledService> services;
    // Taken by position: {"", "x"} lets the first check pass and the second fail. Checks beyond
    // the end of the list pass.
    std::vector<std::string> serverAnswers;  // failure texts of the server checks in turn; "" answers
    // Port of each server check, with the programs run and users set-ups made before it.
    struct ServerCheck {
        std::string port;
        size_t callsBefore;
        int usersBefore;
    };
    std::vector<ServerCheck> serverChecks;

    void SetUp() override {
        if (!root.empty()) TearDown();  // called again by a test for a fresh start
        host = GetParam() ? HostConventions::Windows() : HostConventions::Posix();
        root = folder_.emplace("bvd_inst").path();
        prog = root / "prog";
        inst = root / "Firebird_Brenvold_5_0";
        fs::create_directories(prog);
        fs::create_directories(inst);
        credentialsProblem.clear();
        clientProblem.clear();
        services.clear();
        for (auto base : {"Download_Firebird_50_x64", "Download_Firebird_50_x32", "Download_ArqConfFB_50"})
            touch(prog / host.program(base), "stub");
        // Empty for a host that needs no library beside the programs. The tests drop the matching
        // "Existe" lines in that case.
        for (const auto& lib : host.archiveLibraryFiles) touch(prog / lib, "dll");

        // A complete and valid job: the 64-bit installation on port 3555. A test changes only what
        // it is about.
        in.task = ServerTask::InstallWin64;
        in.installFolder = withSep(inst);
        in.port = 3555;
        in.instanceName = "Firebird_50_Brenvold";
        in.architecture = "Super";
        in.programFolder = withSep(prog);
        in.host = host;

        sv.log = [this](const std::string& s) { log.push_back(s); };
        sv.runCommand = [this](const std::string& p, const std::string& a) {
            calls.push_back({p, a});
            const std::string name = host.fileNamePart(p);
            if (!downloadsLeaveArchives) return true;
            if (name == host.program("Download_Firebird_50_x64")) touch(prog / "Firebird_50_Win64.zip", "7z");
            if (name == host.program("Download_Firebird_50_x32")) touch(prog / "Firebird_50_Win32.zip", "7z");
            if (name == host.program("Download_ArqConfFB_50")) touch(prog / "ArqConfFB_50.zip", "7z");
            return true;
        };
        // The configuration archive brings the stock firebird.conf and the scripts, written where the
        // chain stages them.
        sv.extract = [this](const std::string& dest, const bvd::RegularFile& opened, const std::string& staging) {
            const std::string& archive = opened.path();
            extracted.push_back(host.fileNamePart(archive));
            // The chain passes two folders: dest is the installation folder as typed, and staging
            // is where the files must be written. The staging folder has to exist already when
            // extraction starts.
            EXPECT_EQ(dest, typedFolder());
            EXPECT_TRUE(fs::is_directory(toPath(staging))) << staging;
            const fs::path to = toPath(staging);
            if (host.fileNamePart(archive) == "ArqConfFB_50.zip") {
                // Every setting is commented out, as in a stock file, so a value read later must
                // have been written by the chain. Several stock values differ from what the tests
                // expect, such as port 3050 against 3555.
                touch(to / "firebird.conf",
                      "#AuthServer = Srp\n#AuthClient = Srp, Win_Sspi\n#UserManager = Srp\n"
                      "#DataTypeCompatibility =\n#WireCrypt = Required\n#RemoteServicePort = 3050\n"
                      "#ServerMode = Super\n");
                for (auto s : {"install_service", "uninstall_service", "user_add", "user_alter"})
                    touch(to / host.script(s), "script");
                touch(to / "user_add.txt", "sql");
                touch(to / "user_alter.txt", "sql");
            } else {
                // The server archives bring just the executable, which is enough for the tests
                // that ask whether the installation is still there.
                touch(to / host.serverExecutable, "server");
            }
            return true;
        };
        sv.setUpServerUsers = [this] {
            ++usersCalls;
            if (!usersResult) log.push_back("- ERRO: recusado");
            return usersResult;
        };
        sv.portInUse = [this](int, const std::string& address) {
            // The port number is ignored here. What is kept is the address, so a test can see
            // which one the chain chose.
            portAddress = address;
            return portBusy;
        };
        sv.checkCredentials = [this] { return credentialsProblem; };
        sv.checkClientLibrary = [this] { return clientProblem; };
        sv.listServices = [this] { return services; };
        // A file that was in the folder before the job. The undo must leave it, and the failure
        // test expects it to be the sole survivor.
        touch(inst / "leia-me.txt", "there before");
        sv.checkServer = [this](int port) {
            // Notes how many programs and users set-ups came before this check. That is how a test
            // proves the order across two kinds of events that are recorded separately.
            serverChecks.push_back({std::to_string(port), calls.size(), usersCalls});
            const size_t i = serverChecks.size() - 1;
            return i < serverAnswers.size() ? serverAnswers[i] : std::string();
        };
    }
    void TearDown() override {
        blockers.clear();
        folder_.reset();
    }
    std::vector<std::unique_ptr<Blocker>> blockers;  // released before the folders are removed
    // False (and the test failed) when the system does not let the file be blocked.
    bool block(const fs::path& file, Blocker::Kind kind) {
        // The blocker is kept even when it failed, and its destructor then does nothing. The list
        // owns them all, so a block lasts until the test or TearDown clears it.
        blockers.push_back(std::make_unique<Blocker>(file, kind));
        if (!blockers.back()->ok()) ADD_FAILURE() << "cannot block " << fromPath(file);
        return blockers.back()->ok();
    }

    // "/" ends a folder under both conventions ("/" counts as a separator under Windows rules),
    // so either convention works with real files on either platform.
    static std::string withSep(const fs::path& p) { return fromPath(p) + '/'; }
    static char nativeSeparator() {
#ifdef _WIN32
        return '\\';
#else
        return '/';
#endif
    }
    // The folder as the chain forms it from the typed text.
    std::string typedFolder() const { return host.withTrailingSeparator(in.installFolder); }
    // True when the tested conventions use the separator of the platform the test runs on. Tests
    // that type a folder without its final separator depend on it, because the chain then adds the
    // host's own.
    bool nativeHost() const { return host.separator == nativeSeparator(); }
    static void touch(const fs::path& p, const std::string& bytes) { writeFileBytes(fromPath(p), bytes); }
    std::string conf(const std::string& key) const { return ReadConfValue(fromPath(inst / "firebird.conf"), key); }

    // The log with every "- OK" line dropped, checking that each step line was followed by one.
    std::vector<std::string> steps() const {
        std::vector<std::string> out;
        // Only lines equal to "- OK" are dropped. Warnings and errors stay in the result, so an
        // unexpected one breaks the comparison with the expected steps.
        for (size_t i = 0; i < log.size(); ++i) {
            if (log[i] == "- OK") continue;
            out.push_back(log[i]);
        }
        return out;
    }
    // The example log is written with the Windows names; this gives the host's.
    std::vector<std::string> names(std::vector<std::string> v) const {
        // Only names with "Download_" exchange .exe for the host's program suffix, and names
        // ending in .bat get its script suffix. The size test keeps size() - 4 from wrapping round
        // on a short text. The .dll lines pass unchanged, and the tests remove them where the host
        // has none.
        for (auto& s : v) {
            if (s.find("Download_") != std::string::npos && s.size() > 4 && s.compare(s.size() - 4, 4, ".exe") == 0)
                s = s.substr(0, s.size() - 4) + host.programSuffix;
            if (s.size() > 4 && s.compare(s.size() - 4, 4, ".bat") == 0) s = s.substr(0, s.size() - 4) + host.scriptSuffix;
        }
        return v;
    }
};

// The 64-bit example log, written with the Windows names and mapped onto the host's; the checks
// before any change follow the archive-library files.
const std::vector<std::string> kInstall64 = {
    "Verifica - Porta 3555", "Existe - Download_Firebird_50_x64.exe", "Existe - Download_ArqConfFB_50.exe", "Existe - 7z.dll",
    "Existe - 7za.dll", "Executa - Download_Firebird_50_x64.exe", "Executa - Download_ArqConfFB_50.exe",
    "Existe - Firebird_50_Win64.zip", "Existe - ArqConfFB_50.zip", "Verifica - Integridade - Firebird_50_Win64.zip",
    "- AVISO: sem valor esperado para Firebird_50_Win64.zip; arquivo não verificado",
    "Verifica - Integridade - ArqConfFB_50.zip",
    "- AVISO: sem valor esperado para ArqConfFB_50.zip; arquivo não verificado", "Descompacta - Firebird_50_Win64.zip",
    "Descompacta - ArqConfFB_50.zip", "firebird.conf - AuthServer", "firebird.conf - AuthClient",
    "firebird.conf - UserManager", "firebird.conf - DataTypeCompatibility", "firebird.conf - WireCrypt",
    "firebird.conf - RemoteServicePort", "firebird.conf - ServerMode", "firebird.conf - Resultado Calculadora",
    "databases.conf - Resultado Calculadora", "Existe - user_add.bat", "Existe - user_add.txt",
    "Executa - user_add FB", "Executa - install_service FB", "Verifica - Servidor na porta 3555",
    "Executa - Configuração Usuários", "Executa - uninstall_service FB", "Executa - install_service FB",
    "Existe - user_alter.bat", "Existe - user_alter.txt", "Executa - user_alter FB",
    "Verifica - Servidor na porta 3555"};
// In the order the chain makes them, after the existence checks and before the first program runs.
// A reconfiguration logs the same three.
const std::vector<std::string> kChecks = {"Verifica - Arquivo de credenciais",
                                          "Verifica - Biblioteca cliente do Firebird",
                                          "Verifica - Serviço da instalação"};

}  // namespace

TEST_P(InstallationChain, Install64LogsEveryStepConfiguresAndCleansUp) {
    in.addClientLibrary = true;
    // Tries the folder as a user may type it, without the final separator. typedFolder() adds it
    // as the chain does, and the expected paths below are built from that.
    if (nativeHost()) in.installFolder = fromPath(inst);  // typed without the trailing separator
    // The vendor's list of the archives' SHA-256: both are checked.
    touch(prog / "stand-in.zip", "7z");
    const std::string sha256 = Sha256Hex(RegularFile(fromPath(prog / "stand-in.zip")));
    touch(prog / kArchiveManifestFileName, sha256 + "  Firebird_50_Win64.zip\n" + sha256 + "  ArqConfFB_50.zip\n");
    ASSERT_TRUE(RunInstallation(in, sv));

    std::vector<std::string> expected = kInstall64;
    // With a value for each archive there is no reason for a warning, so the two "- AVISO" lines
    // of the example log go.
    expected.erase(std::remove_if(expected.begin(), expected.end(),
                                  [](const std::string& s) { return startsWith(s, "- AVISO: "); }),
                   expected.end());
    // The first five entries, 0 to 4, are the port and the existence checks, so the three
    // preliminary checks go in at 5. They fill 5, 6 and 7, which puts the folder's line at 8.
    // Erasing the warnings first does not disturb this, since they lie further down.
    expected.insert(expected.begin() + 5, kChecks.begin(), kChecks.end());
    expected.insert(expected.begin() + 8, "Verifica - Local da instalação - " + typedFolder());
    if (host.archiveLibraryFiles.empty())
        expected.erase(std::remove_if(expected.begin(), expected.end(),
                                      [](const std::string& s) { return s.find(".dll") != std::string::npos; }),
                       expected.end());
    EXPECT_EQ(steps(), names(expected));
    // The log must be strict pairs of a step and its "- OK". at() throws if the last step has no
    // partner.
    for (size_t i = 0; i < log.size(); i += 2) EXPECT_EQ(log.at(i + 1), "- OK") << log[i];

    const std::string p = withSep(prog), f = typedFolder();
    // The service is registered twice. The client library's parameter goes with the first
    // registration alone, and the second follows the users set-up and an uninstall. The leading
    // space belongs to the parameter text.
    const std::vector<std::pair<std::string, std::string>> expectedCalls = {
        {p + host.program("Download_Firebird_50_x64"), " /SILENT /NORESTART"},
        {p + host.program("Download_ArqConfFB_50"), " /SILENT /NORESTART"},
        {f + host.script("user_add"), ""},
        {f + host.script("install_service"), " Firebird_50_Brenvold fbclient_inSO"},
        {f + host.script("uninstall_service"), " Firebird_50_Brenvold"},
        {f + host.script("install_service"), " Firebird_50_Brenvold"},
        {f + host.script("user_alter"), ""}};
    ASSERT_EQ(calls.size(), expectedCalls.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].program, expectedCalls[i].first);
        EXPECT_EQ(calls[i].params, expectedCalls[i].second);
    }
    EXPECT_EQ(extracted, (std::vector<std::string>{"Firebird_50_Win64.zip", "ArqConfFB_50.zip"}));
    EXPECT_EQ(usersCalls, 1);
    // The server is checked after its first start, before any account is created, and at the end.
    ASSERT_EQ(serverChecks.size(), 2u);
    EXPECT_EQ(serverChecks[0].port, "3555");
    // The four are the two downloads, user_add and the first install_service. The remaining three,
    // up to 7, are uninstall_service, install_service and user_alter.
    EXPECT_EQ(serverChecks[0].callsBefore, 4u);
    EXPECT_EQ(serverChecks[0].usersBefore, 0);
    EXPECT_EQ(serverChecks[1].callsBefore, 7u);
    EXPECT_EQ(serverChecks[1].usersBefore, 1);

    // The archive's file had these settings commented out or with other values, so what is read
    // here was written by the chain.
    EXPECT_EQ(conf("AuthServer"), "Legacy_Auth,Srp,Win_Sspi");
    EXPECT_EQ(conf("AuthClient"), "Legacy_Auth,Srp,Win_Sspi");
    EXPECT_EQ(conf("UserManager"), "Legacy_UserManager");
    EXPECT_EQ(conf("DataTypeCompatibility"), "2.5");
    EXPECT_EQ(conf("WireCrypt"), "Disabled");
    EXPECT_EQ(conf("RemoteServicePort"), "3555");
    EXPECT_EQ(conf("ServerMode"), "Super");
    // The scripts and SQL texts of the accounts are removed once they have run. install_service
    // stays in the folder, as the next check shows.
    for (auto s : {host.script("user_add"), std::string("user_add.txt"), host.script("user_alter"),
                   std::string("user_alter.txt")})
        EXPECT_FALSE(fs::exists(inst / s)) << s;
    EXPECT_TRUE(fs::exists(inst / host.script("install_service")));
    EXPECT_EQ(portAddress, "") << "the wildcard, as the server binds by default";
}

TEST_P(InstallationChain, Install32UsesThe32BitDownloadAndArchive) {
    in.task = ServerTask::InstallWin32;
    ASSERT_TRUE(RunInstallation(in, sv));
    EXPECT_EQ(log.at(2), "Existe - " + host.program("Download_Firebird_50_x32"));
    EXPECT_EQ(calls.at(0).program, withSep(prog) + host.program("Download_Firebird_50_x32"));
    EXPECT_EQ(extracted, (std::vector<std::string>{"Firebird_50_Win32.zip", "ArqConfFB_50.zip"}));
    EXPECT_NE(std::find(log.begin(), log.end(), "Existe - Firebird_50_Win32.zip"), log.end());
}

TEST_P(InstallationChain, PortAndArchitectureLines) {
    struct Case {
        int port;
        std::string arch, wantPort, wantMode;
    };
    // Port 0 and an empty architecture fall back to 3555 and "Super". "super" is written with its
    // usual capital. The other two rows are valid values that must pass through unchanged.
    for (const Case& c : {Case{3555, "Super", "3555", "Super"}, Case{0, "", "3555", "Super"},
                          Case{3060, "SuperClassic", "3060", "SuperClassic"},
                          Case{3555, "super", "3555", "Super"}, Case{3555, "Classic", "3555", "Classic"}}) {
        // Starts without the firebird.conf of the previous round, so a value left over from it
        // cannot make a round pass.
        fs::remove_all(inst);
        fs::create_directories(inst);
        in.port = c.port;
        in.architecture = c.arch;
        serverChecks.clear();
        log.clear();
        ASSERT_TRUE(RunInstallation(in, sv));
        EXPECT_EQ(conf("RemoteServicePort"), c.wantPort) << c.port;
        // The port in the first log line must be the resolved one: for port 0 it reads 3555, the
        // number that also goes into the file.
        EXPECT_EQ(log.front(), "Verifica - Porta " + c.wantPort);
        ASSERT_FALSE(serverChecks.empty());
        EXPECT_EQ(serverChecks.back().port, c.wantPort) << "the port the server was configured for";
        EXPECT_EQ(conf("ServerMode"), c.wantMode) << c.arch;
    }
    // The calculator's proposal replaces the file; the port field still wins.
    fs::remove_all(inst);
    fs::create_directories(inst);
    // in.architecture is still "Classic" from the last round, yet the proposal's SuperClassic is
    // expected. The proposal therefore decides the architecture, while the port field, 3777, beats
    // its 3050. WireCrypt is not in the proposal and still gets the fixed value.
    in.port = 3777;
    in.fbConf = {"DefaultDbCachePages = 50K", "ServerMode = SuperClassic", "RemoteServicePort = 3050"};
    in.dbConf = {"kolt = /dados/KOLT2023.FDB"};
    ASSERT_TRUE(RunInstallation(in, sv));
    EXPECT_EQ(conf("DefaultDbCachePages"), "50K");
    EXPECT_EQ(conf("ServerMode"), "SuperClassic");
    EXPECT_EQ(conf("RemoteServicePort"), "3777");
    EXPECT_EQ(conf("WireCrypt"), "Disabled");
    EXPECT_NE(readFileBytes(fromPath(inst / "databases.conf")).find("kolt = /dados/KOLT2023.FDB"), std::string::npos);
}

// An unattended job file's [firebird.conf] is the proposal of the same chain: lines that name a
// fixed setting only inside another line cannot switch it off, and the proposal's own settings stay.
TEST_P(InstallationChain, JobFileProposalCannotSwitchOffAFixedSetting) {
    JobFile job;
    // An empty text from ParseJobFile means that the job was accepted. These lines are therefore
    // valid input and must be dealt with later, when the configuration is written.
    ASSERT_EQ(ParseJobFile("[Tarefa]\r\nTarefa=Instalar Win64\r\n[firebird.conf]\r\nAuthServer=Srp WireCrypt=Enabled\r\n"
                           "WireCrypt = Enabled #AuthServer = Srp\r\nAuthServer=1 RemoteServicePort=1 WireCrypt=1\r\n"
                           "DefaultDbCachePages = 2048 #WireCrypt = Required\r\n",
                           job),
              "");
    in.fbConf = job.fbConf;
    ASSERT_TRUE(RunInstallation(in, sv)) << joinLines(log, "\n");
    const std::string file = fromPath(inst / "firebird.conf");
    // Read with ServerConfValue, the server's view of the file, so a fixed setting hidden behind
    // another line would show up here. DefaultDbCachePages comes out as 2048: the text after "#"
    // does not belong to the value.
    const std::pair<const char*, const char*> inForce[] = {
        {"AuthServer", "Legacy_Auth, Srp, Win_Sspi"}, {"AuthClient", "Legacy_Auth, Srp, Win_Sspi"},
        {"UserManager", "Legacy_UserManager"}, {"DataTypeCompatibility", "2.5"}, {"WireCrypt", "Disabled"},
        {"RemoteServicePort", "3555"}, {"ServerMode", "Super"}, {"DefaultDbCachePages", "2048"},
    };
    for (const auto& [key, value] : inForce) EXPECT_EQ(ServerConfValue(file, key), value) << key;
}

TEST_P(InstallationChain, FailuresEndTheChainAtTheirStep) {
    // The chain stops at the first failing step, so each row gives the last line before the undo
    // and the number of programs started until then. With no program started there is nothing to
    // undo, and the log simply ends with the error.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string errorLine;  // the step's last line (a prefix of it), before any undo
        size_t commandsRun;     // before any undo
        bool undone;            // something changed: the installation is undone
    };
    // Written in the style of the host under test, because the chain compares program paths by the
    // host's rules.
    const std::string otherServer = host.windows ? "C:\\Outro\\firebird.exe" : "/opt/outro/firebird";
    // The arrange functions run after SetUp, so they see that round's folders. Paths cannot be
    // known yet while this table is built, which is why the error lines carry <prog> and <folder>
    // marks that the loop fills in.
    const std::vector<Case> cases = {
        {"download program missing", [this] { fs::remove(prog / host.program("Download_Firebird_50_x64")); },
         "- ERRO: Arquivo não encontrado: <prog>" + host.program("Download_Firebird_50_x64"), 0, false},
        {"configuration download missing", [this] { fs::remove(prog / host.program("Download_ArqConfFB_50")); },
         "- ERRO: Arquivo não encontrado: <prog>" + host.program("Download_ArqConfFB_50"), 0, false},
        // Something listens on the port: refused before any step, nothing run or unpacked.
        {"port in use", [this] { portBusy = true; }, "- ERRO: A porta 3555 já está em uso por outro processo.", 0,
         false},
        {"credentials file missing", [this] { credentialsProblem = "Arquivo de credenciais não encontrado: c.ini"; },
         "- ERRO: Arquivo de credenciais não encontrado: c.ini", 0, false},
        {"client library missing", [this] { clientProblem = "Biblioteca cliente do Firebird não encontrada."; },
         "- ERRO: Biblioteca cliente do Firebird não encontrada.", 0, false},
        {"folder already served under another name",
         [this] {
             services = {{"Spooler", "C:\\Windows\\spoolsv.exe"}, {"FirebirdServerAntigo", typedFolder() + host.serverExecutable}};
         },
         "- ERRO: Esta instalação já está registrada como o serviço \"FirebirdServerAntigo\". Use esse nome de "
         "instância ou desinstale o serviço \"FirebirdServerAntigo\" antes.",
         0, false},
        {"instance name taken by another folder",
         [this, otherServer] { services = {{"FirebirdServerFirebird_50_Brenvold", otherServer}}; },
         "- ERRO: O serviço \"FirebirdServerFirebird_50_Brenvold\" já existe e pertence a outra instalação: " +
             otherServer + ".",
         0, false},
        {"instance name not plain", [this] { in.instanceName = "x & del *"; },
         "- ERRO: Nome da instância inválido: use apenas letras, números e \"_\".", 0, false},
        {"download leaves no archive", [this] { downloadsLeaveArchives = false; },
         "- ERRO: Arquivo não encontrado: <prog>Firebird_50_Win64.zip",
         2, true},
        {"extraction fails",
         [this] {
             sv.extract = [](const std::string&, const bvd::RegularFile&, const std::string&) { return false; };
         },
         "- ERRO: Não foi possível descompactar Firebird_50_Win64.zip (arquivo ausente, danificado ou com caminhos "
         "inseguros).",
         2, true},
        // An error raised by a step is logged with its reason, on one line.
        {"extraction raises",
         [this] {
             sv.extract = [](const std::string&, const bvd::RegularFile&, const std::string& staging) -> bool {
                 // Leaves half an extraction behind in the staging folder before raising, so the
                 // later look at the folder also proves that such remains are removed.
                 touch(toPath(staging) / "meio.dll", "half");
                 // The message holds a carriage return, while the expected log line has a space in
                 // its place: the log must stay at one line for each entry.
                 throw std::runtime_error("Ocorreram problemas!!!\rErro: Não foi possível gravar");
             };
         },
         "- ERRO: Ocorreram problemas!!! Erro: Não foi possível gravar", 2, true},
        {"archive without firebird.conf",
         [this] {
             sv.extract = [](const std::string&, const bvd::RegularFile&, const std::string&) { return true; };
         },
         "- ERRO: <folder>firebird.conf Ocorreram problemas!!! Erro: ", 2, true},
        {"program cannot be prepared",
         [this] {
             sv.runCommand = [this](const std::string& p, const std::string&) -> bool {
                 // Recorded before the exception, which is why this row counts one command
                 // although no program really ran.
                 calls.push_back({p, ""});
                 throw std::runtime_error("acesso negado");
             };
         },
         "- ERRO: Não foi possível iniciar o programa \"", 1, true},
        {"users set-up fails", [this] { usersResult = false; }, "- ERRO: recusado", 4, true},
        // Another server answers after the start: no account is created on it.
        {"server not answering after the start",
         [this] { serverAnswers = {"O servidor não responde na porta 3555"}; },
         "- ERRO: O servidor não responde na porta 3555", 4, true},
        {"server not answering at the end", [this] { serverAnswers = {"", "O servidor não responde na porta 3555"}; },
         "- ERRO: O servidor não responde na porta 3555", 7, true},
        // The firebird.conf written is read back as the server reads it: a line break in the
        // architecture would bring in a line that switches a fixed setting off.
        {"firebird.conf that would not run the fixed settings",
         [this] {
             in.fbConf = {"DefaultDbCachePages = 4096"};
             in.architecture = "Classic\r\nWireCrypt = Enabled";
         },
         "- ERRO: A configuração proposta impede a configuração obrigatória WireCrypt (linha 8)", 2, true},
    };
    std::vector<Case> all = cases;
    if (!host.archiveLibraryFiles.empty())
        all.push_back({"7z.dll missing", [this] { fs::remove(prog / "7z.dll"); },
                       "- ERRO: Arquivo não encontrado: <prog>7z.dll", 0, false});
    // By value, because the marks in errorLine are replaced with this round's paths.
    for (auto c : all) {
        SetUp();
        const std::string f = typedFolder();
        // The replaced lengths, 8 here and 6 for the next, are those of the marks "<folder>" and
        // "<prog>".
        if (const auto at = c.errorLine.find("<folder>"); at != std::string::npos) c.errorLine.replace(at, 8, f);
        if (const auto at = c.errorLine.find("<prog>"); at != std::string::npos) c.errorLine.replace(at, 6, in.programFolder);
        c.arrange();
        EXPECT_FALSE(RunInstallation(in, sv)) << c.what;
        // Without an undo this is end(), so undo - 1 is the last line of the log. With one, it is
        // the line just before the undo's title. The error is therefore found in the same place in
        // both cases, provided that at least one line was logged.
        const auto undo = std::find(log.begin(), log.end(), "Desfazendo instalação");
        EXPECT_EQ(undo != log.end(), c.undone) << c.what;
        ASSERT_GE(undo - log.begin(), 1) << c.what;
        EXPECT_EQ((undo - 1)->rfind(c.errorLine, 0), 0u) << c.what << ": " << *(undo - 1);
        // The fourth command is install_service, after the two downloads and user_add. From then
        // on a service exists, and the undo has to remove it before it deletes files.
        const bool serviceInstalled = c.commandsRun >= 4;
        if (c.undone) {
            std::vector<std::string> tail(undo, log.end());
            std::vector<std::string> want = {"Desfazendo instalação"};
            if (serviceInstalled) want.insert(want.end(), {"Executa - uninstall_service FB", "- OK"});
            want.insert(want.end(), {"Apagando arquivos descompactados - " + f, "- OK"});
            EXPECT_EQ(tail, want) << c.what;
            // The undo's own uninstall_service comes on top of the commands counted by the row: a
            // failure after 4 leaves 5 recorded calls.
            ASSERT_EQ(calls.size(), c.commandsRun + (serviceInstalled ? 1 : 0)) << c.what;
            if (serviceInstalled) {
                EXPECT_EQ(calls.back().program, f + host.script("uninstall_service")) << c.what;
                EXPECT_EQ(calls.back().params, " Firebird_50_Brenvold") << c.what;
            }
        } else {
            EXPECT_EQ(calls.size(), 0u) << c.what;
            EXPECT_TRUE(extracted.empty()) << c.what;
        }
        // The folder existed: it keeps what it held, and only that.
        std::vector<std::string> left;
        // Looks through subfolders too, so an empty folder left by the chain would also be
        // noticed.
        for (const auto& e : fs::recursive_directory_iterator(inst)) left.push_back(fromPath(e.path().filename()));
        EXPECT_EQ(left, std::vector<std::string>{"leia-me.txt"}) << c.what;
        // When the first server check fails, whatever answers on the port may not be the server
        // just installed, so no account may be created there.
        if (!serverAnswers.empty() && !serverAnswers[0].empty()) {
            EXPECT_EQ(usersCalls, 0) << c.what;
        }
        // From here on, restores what SetUp leaves alone. Without it, the log and the call counts
        // of one row would run into the next, and a switch such as portBusy would make later rows
        // fail for the wrong reason.
        TearDown();
        in.fbConf.clear();
        log.clear();
        calls.clear();
        extracted.clear();
        usersCalls = 0;
        usersResult = downloadsLeaveArchives = true;
        portBusy = false;
        serverAnswers.clear();
        serverChecks.clear();
        // Drops the functions that a row replaced. SetUp assigns its own again, but a member that
        // it does not assign would otherwise stay in force.
        sv = {};
        in.instanceName = "Firebird_50_Brenvold";
    }
}

// A folder the job created goes with the undo (and the missing folders above it); the next
// attempt then finds nothing in its way.
// Real failures of the programs and files the chain handles: each ends its step with a Portuguese
// sentence saying what could not be done to what, and the system's own text after it.
TEST_P(InstallationChain, RealFailuresAreExplainedInPortuguese) {
    // The error line holds text from the system that differs between platforms, so a row lists
    // just the fixed fragments around it.
    struct Case {
        std::string what, task;
        std::function<void()> arrange;
        std::string step;                    // the log line before the error
        std::vector<std::string> errorParts;  // in this order in the error line; <folder> is the typed folder
    };
    // `then` runs at the step after the configuration archive's files were moved into place.
    const auto afterConfArchive = [this](std::function<void()> then) {
        // The hook runs before each step. At the unpacking's title nothing has been moved yet, so
        // state goes from 0 to 1 and the action waits for the next title, when the files are in
        // place. State 2 keeps it from running again. State 1 is tested first, otherwise the
        // action would run in the very call that sets it. The lambda is mutable because the state
        // lives inside it.
        sv.beforeStep = [then, state = 0](const std::string& title) mutable {
            if (state == 1) {
                state = 2;
                then();
            }
            if (state == 0 && title == "Descompacta - ArqConfFB_50.zip") state = 1;
        };
    };
    // The first row empties runCommand, which leaves the start of the program to the chain itself,
    // so the missing script gives a real system error. The others block a real file. The two about
    // firebird.conf must wait until the archive's copy has arrived, or the block would stop an
    // earlier step.
    const std::vector<Case> cases = {
        {"a missing program (the folder has no service script)", "Desinstalar", [this] { sv.runCommand = nullptr; },
         "Executa - uninstall_service FB",
         {"- ERRO: Não foi possível iniciar o programa \"<folder>" + host.script("uninstall_service") +
              "\": o arquivo não existe. Erro do sistema: ",
          "(código "}},
        {"a file of the folder that cannot be deleted", "Desinstalar",
         [this] {
             fs::create_directories(inst / "bin");
             touch(inst / "bin" / "firebird.dll", "em uso");
             block(inst / "bin" / "firebird.dll", Blocker::Delete);
         },
         "Apagando Instalação - <folder>",
         {"- ERRO: A pasta da instalação <folder> não pôde ser apagada por completo: 1 item ficou (em uso por um "
          "programa em execução, como o servidor, ou sem permissão de exclusão). ",
          "firebird.dll: ", "(código "}},
        {"firebird.conf that cannot be written", "Instalar Win64",
         [&, this] { afterConfArchive([this] { block(inst / "firebird.conf", Blocker::Write); }); },
         "firebird.conf - AuthServer",
         {"- ERRO: <folder>firebird.conf Ocorreram problemas!!! Erro: Não foi possível gravar \"AuthServer\" em "
          "<folder>firebird.conf: o arquivo é somente leitura, está em uso por um programa em execução ou este "
          "usuário não pode alterá-lo. ",
          "firebird.conf"}},
        {"firebird.conf that cannot be replaced by the calculator's proposal", "Instalar Win64",
         [&, this] {
             // Replacing the file means deleting the current one first, so a delete block is used
             // here and not a write block.
             in.fbConf = {"DefaultDbCachePages = 4096"};
             afterConfArchive([this] { block(inst / "firebird.conf", Blocker::Delete); });
         },
         "firebird.conf - Resultado Calculadora",
         {"- ERRO: Não foi possível substituir <folder>firebird.conf pela configuração da calculadora: o arquivo "
          "atual não pôde ser apagado (somente leitura, em uso por um programa em execução, como o servidor, ou sem "
          "permissão). Erro do sistema: ",
          "(código "}},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        in.task = ParseServerTask(c.task);
        c.arrange();
        // When the system does not allow the block, the failure is already recorded and the run
        // would prove nothing, so the test ends here.
        if (HasFailure()) return;
        EXPECT_FALSE(RunInstallation(in, sv));
        const std::string f = typedFolder();
        // Replaces each mark, since one message may name the folder twice. The loop ends because
        // the folder's path does not itself contain the mark.
        auto withFolder = [&](std::string text) {
            for (auto at = text.find("<folder>"); at != std::string::npos; at = text.find("<folder>"))
                text.replace(at, 8, f);
            return text;
        };
        const auto step = std::find(log.begin(), log.end(), withFolder(c.step));
        ASSERT_TRUE(step != log.end() && step + 1 != log.end()) << joinLines(log, "\n");
        const std::string& error = *(step + 1);
        size_t at = 0;
        // The search goes on from an earlier match and not from the start of the line, which is
        // what makes the order of the fragments count.
        for (const auto& part : c.errorParts) {
            const size_t found = error.find(withFolder(part), at);
            EXPECT_NE(found, std::string::npos) << "\"" << withFolder(part) << "\" in: " << error;
            if (found != std::string::npos) at = found + part.size();
        }
        EXPECT_GT(error.size(), at) << "the system's text follows: " << error;
    }
    blockers.clear();
}

TEST_P(InstallationChain, AFailedInstallIntoANewFolderLeavesNothingAndTheNextAttemptSucceeds) {
    fs::remove_all(root / "novo");
    // Three levels that do not exist yet. The job creates them all, so the undo has to remove them
    // all.
    inst = root / "novo" / "Firebird" / "Firebird_Brenvold_5_0";
    in.installFolder = withSep(inst);
    usersResult = false;
    ASSERT_FALSE(RunInstallation(in, sv));
    const std::string f = typedFolder();
    // For a folder that the job created, the undo deletes the installation as a whole. In a folder
    // that was there before, it logs "Apagando arquivos descompactados" and removes only the
    // unpacked files.
    const std::vector<std::string> tail = {"Desfazendo instalação", "Executa - uninstall_service FB", "- OK",
                                           "Apagando Instalação - " + f, "- OK"};
    ASSERT_GE(log.size(), tail.size());
    // The cast makes the size signed before it is subtracted from the iterator.
    EXPECT_EQ(std::vector<std::string>(log.end() - static_cast<long>(tail.size()), log.end()), tail);
    EXPECT_FALSE(fs::exists(root / "novo")) << "every folder the job created is gone";

    log.clear();
    calls.clear();
    usersResult = true;
    // The same inputs succeed once the users set-up works, so the undo left neither a file nor a
    // folder that would stop a second attempt.
    EXPECT_TRUE(RunInstallation(in, sv));
    EXPECT_EQ(std::find(log.begin(), log.end(), "Desfazendo instalação"), log.end());
    EXPECT_TRUE(fs::exists(inst / host.serverExecutable));
}

// The port is tried with the address the server will listen on: the proposal's RemoteBindAddress,
// else the wildcard; a real listener on 127.0.0.2 holds the port for the wildcard.
TEST_P(InstallationChain, PortCheckBindsWhereTheServerWill) {
    struct Case {
        std::vector<std::string> fbConf;
        std::string listenOn;
        bool refused;
    };
    const std::vector<Case> cases = {
        {{}, "127.0.0.2", true},
        {{"RemoteBindAddress = 127.0.0.2"}, "127.0.0.2", true},
        {{"#RemoteBindAddress = 127.0.0.2", "RemoteBindAddress = 127.0.0.3"}, "127.0.0.2", false},
        {{}, "", false},
    };
    for (const Case& c : cases) {
        SetUp();
        sv.portInUse = nullptr;  // the real check
        bvdtest::TcpListener l(c.listenOn);
        ASSERT_TRUE(c.listenOn.empty() || l.ok()) << c.listenOn;
        // Either the port that the listener really got or one that is free at this moment, so no
        // fixed number has to be available on the machine.
        in.port = c.listenOn.empty() ? bvdtest::freeLoopbackPort() : l.port();
        in.fbConf = c.fbConf;
        // The result is not looked at, as only the port step matters here. It gives the first two
        // lines of the log.
        RunInstallation(in, sv);
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log[0], "Verifica - Porta " + std::to_string(in.port));
        EXPECT_EQ(log[1] != "- OK", c.refused) << c.listenOn << " " << log[1];
        if (c.refused) {
            EXPECT_EQ(log[1].rfind("- ERRO: A porta " + std::to_string(in.port) + " já está em uso por outro processo", 0), 0u) << log[1];
            EXPECT_TRUE(calls.empty());
        }
        TearDown();
        log.clear();
        calls.clear();
        extracted.clear();
        sv = {};
        in.fbConf.clear();
    }
}

// A staging folder left by a run killed outright is not part of the installation: a failed
// reconfiguration's undo takes it away with what the job added.
TEST_P(InstallationChain, AStagingFolderLeftByAKilledRunIsNotKeptByTheUndo) {
    // A complete installation first, so that the reconfiguration has something to keep and its
    // undo something to return to.
    ASSERT_TRUE(RunInstallation(in, sv));
    const fs::path leftover = inst / ".bvdinst_descompactando-Firebird_50_Win64.zip";
    fs::create_directories(leftover / "bin");
    touch(leftover / "bin" / "meio.dll", "half");
    log.clear();
    calls.clear();
    // Removed so that an archive found in the program folder afterwards can only come from this
    // run's download.
    fs::remove(prog / "ArqConfFB_50.zip");
    in.task = ServerTask::Reconfigure;
    // Fails late, after unpacking and after the service was registered, so that the undo has real
    // work to do.
    usersResult = false;
    EXPECT_FALSE(RunInstallation(in, sv));
    EXPECT_NE(std::find(log.begin(), log.end(), "Desfazendo reconfiguração"), log.end()) << joinLines(log, "\n");
    for (const auto& e : fs::directory_iterator(inst))
        EXPECT_NE(fromPath(e.path().filename()).rfind(".bvdinst", 0), 0u) << fromPath(e.path());
    // The undo of a reconfiguration takes back the job's changes but must not delete the
    // installation that was there before.
    EXPECT_TRUE(fs::exists(inst / host.serverExecutable));
}

TEST_P(InstallationChain, ReconfigureAndUninstall) {
    ASSERT_TRUE(RunInstallation(in, sv));
    log.clear();
    calls.clear();
    extracted.clear();
    fs::remove(prog / "ArqConfFB_50.zip");
    touch(inst / "firebird.conf", "RemoteServicePort = 1\n");  // replaced by the archive's copy
    touch(inst / "databases.conf", "kolt = /dados/KOLT2023.FDB\n");
    touch(inst / "other.dat", "stays");
    // Reuses the folder installed above. The two configuration files and other.dat were written by
    // the test, so their fate can be told from the bytes.
    in.task = ServerTask::Reconfigure;
    in.port = 3556;
    ASSERT_TRUE(RunInstallation(in, sv));
    // The previous files stay beside the new ones under a dated name.
    std::map<std::string, std::string> copies;
    for (const auto& e : fs::directory_iterator(inst)) {
        const std::string name = fromPath(e.path().filename());
        // Maps the plain name with its final dot to the dated name found. The dot keeps the
        // current firebird.conf out of the match, as only longer names begin with it.
        for (const std::string base : {"firebird.conf.", "databases.conf."})
            if (name.rfind(base, 0) == 0) copies[base] = name;
    }
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(readFileBytes(fromPath(inst / copies["firebird.conf."])), "RemoteServicePort = 1\n");
    EXPECT_EQ(readFileBytes(fromPath(inst / copies["databases.conf."])), "kolt = /dados/KOLT2023.FDB\n");
    // Eight digits, an underscore and six digits make 15, so the underscore stands at index 8.
    const std::string stamp = copies["firebird.conf."].substr(std::string("firebird.conf.").size());
    EXPECT_EQ(stamp.size(), 15u) << stamp;  // 20261216_021926
    EXPECT_EQ(stamp[8], '_') << stamp;

    std::vector<std::string> expected = {"Verifica - Porta 3556", "Existe - Download_ArqConfFB_50.exe"};
    for (const auto& lib : host.archiveLibraryFiles) expected.push_back("Existe - " + lib);
    expected.insert(expected.end(), kChecks.begin(), kChecks.end());
    // The copies are made before the service is removed, and the service is removed before
    // unpacking, so the server's files are not in use when they are replaced.
    expected.insert(expected.end(), {"Executa - Download_ArqConfFB_50.exe", "Existe - ArqConfFB_50.zip",
                                     "Verifica - Integridade - ArqConfFB_50.zip",
                                     "- AVISO: sem valor esperado para ArqConfFB_50.zip; arquivo não verificado",
                                     "Cópia de segurança - firebird.conf em " + copies["firebird.conf."],
                                     "Cópia de segurança - databases.conf em " + copies["databases.conf."],
                                     "Executa - uninstall_service FB", "Descompacta - ArqConfFB_50.zip"});
    // Entry 15 is "firebird.conf - AuthServer". From there on a reconfiguration logs the same
    // steps as an installation, apart from the port number exchanged in the next statement.
    expected.insert(expected.end(), kInstall64.begin() + 15, kInstall64.end());
    std::replace(expected.begin(), expected.end(), std::string("Verifica - Servidor na porta 3555"),
                 std::string("Verifica - Servidor na porta 3556"));
    EXPECT_EQ(steps(), names(expected));
    EXPECT_EQ(extracted, std::vector<std::string>{"ArqConfFB_50.zip"});
    EXPECT_EQ(conf("RemoteServicePort"), "3556");
    EXPECT_TRUE(fs::exists(inst / "other.dat"));
    // Call 0 is the download, so the old service is removed by the script already in the folder,
    // before the archive's copy arrives.
    EXPECT_EQ(calls.at(1).program, withSep(inst) + host.script("uninstall_service"));

    // Desinstalar: database and backup files stay where they are, each named in the log.
    log.clear();
    calls.clear();
    in.task = ServerTask::Uninstall;
    in.portVisible = in.architectureVisible = false;
    fs::create_directories(inst / "intl" / "deep");
    touch(inst / "intl" / "deep" / "x", "x");
    // The extensions come in different cases and one file lies in a subfolder: both must be
    // recognised. "KOLT2023.FDB.txt" below has .FDB inside its name but ends in .txt, so it is
    // deleted like the rest.
    const std::vector<fs::path> databases = {"KOLT2023NOVO.FDB", "KOLT2023.FBK", "dados_cliente.fdb", "delta.Nbk",
                                             fs::path("intl") / "antigo.gdb"};
    for (const auto& d : databases) touch(inst / d, "dados");
    touch(inst / "KOLT2023.FDB.txt", "goes");
    ASSERT_TRUE(RunInstallation(in, sv));
    std::vector<std::string> kept;
    for (const auto& d : databases) kept.push_back("Mantido banco de dados - " + fromPath(inst / d));
    // Sorted because the log names the kept files in sorted order and is compared line by line.
    std::sort(kept.begin(), kept.end());
    // The "Mantido" lines come after the step's "- OK". They are information and have no result
    // line of their own.
    std::vector<std::string> want = {"Verifica - Serviço da instalação", "- OK", "Executa - uninstall_service FB",
                                     "- OK", "Apagando Instalação - " + withSep(inst), "- OK"};
    want.insert(want.end(), kept.begin(), kept.end());
    EXPECT_EQ(log, want);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].params, " Firebird_50_Brenvold");
    std::vector<std::string> left;
    // Folders are left out, since the one that still holds a database has to stay. Relative paths
    // make the result comparable with the list above.
    for (const auto& e : fs::recursive_directory_iterator(inst))
        if (!e.is_directory()) left.push_back(fromPath(e.path().lexically_relative(inst)));
    std::sort(left.begin(), left.end());
    std::vector<std::string> wantLeft;
    for (const auto& d : databases) wantLeft.push_back(fromPath(d));
    std::sort(wantLeft.begin(), wantLeft.end());
    EXPECT_EQ(left, wantLeft);
    for (const auto& d : databases) EXPECT_EQ(readFileBytes(fromPath(inst / d)), "dados");

    // The folder is gone now: the deletion raises, logged as the step's error.
    fs::remove_all(inst);
    log.clear();
    EXPECT_FALSE(RunInstallation(in, sv));
    // Six lines: the service check, the uninstall script and the deletion, each with its result,
    // which places the error at index 5.
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[5].rfind("- ERRO: Diretório não encontrado", 0), 0u) << log[5];

    log.clear();
    // No task is a failure without a single log line, so a caller cannot expect an explanation
    // there.
    in.task = ServerTask::None;
    EXPECT_FALSE(RunInstallation(in, sv));
    EXPECT_TRUE(log.empty());
}

// The running page's "Etapa N de M": M is what a successful run of each task really logs, with the
// port and the architecture shown or not.
TEST_P(InstallationChain, PlannedStepCountIsWhatASuccessfulRunLogs) {
    int steps = 0;
    // beforeStep is called once for each step title, which makes the count independent of the
    // result and warning lines in the log.
    sv.beforeStep = [&steps](const std::string&) { ++steps; };
    struct Case {
        ServerTask task;
        bool portVisible, architectureVisible;
    };
    // The order matters, because each run works on the folder that the previous one left: the
    // first installation provides what is reconfigured and then uninstalled, and the second
    // provides it again for the last row.
    for (const Case& c : {Case{ServerTask::InstallWin64, true, true}, Case{ServerTask::Reconfigure, true, true},
                          Case{ServerTask::Reconfigure, false, false}, Case{ServerTask::Uninstall, false, false},
                          Case{ServerTask::InstallWin32, true, true}, Case{ServerTask::Reconfigure, true, false}}) {
        // A reconfiguration copies each configuration file it finds: one, then both.
        if (c.task == ServerTask::Reconfigure && !c.architectureVisible && c.portVisible)
            touch(inst / "databases.conf", "kolt = /dados/KOLT2023.FDB\n");
        in.task = c.task;
        in.portVisible = c.portVisible;
        in.architectureVisible = c.architectureVisible;
        steps = 0;
        log.clear();
        ASSERT_TRUE(RunInstallation(in, sv)) << ServerTaskText(c.task) << "\n" << joinLines(log, "\n");
        EXPECT_EQ(steps, PlannedStepCount(in)) << ServerTaskText(c.task) << " " << c.portVisible << c.architectureVisible << "\n"
                                               << joinLines(log, "\n");
    }
    in.task = ServerTask::None;
    EXPECT_EQ(PlannedStepCount(in), 0);
}

// The services that refuse an installation of `instance` for `folder`: the folder's server under
// another name, or that name for another folder's server. The scripts' names are the instance's,
// with or without the server's prefix.
TEST(ServiceConflict, NamesTheServiceInTheWay) {
    // Fixed to the Windows conventions and not taken from the platform, so the comparison of paths
    // and names is the same wherever the test runs.
    const HostConventions win = HostConventions::Windows();
    const std::string server = "C:\\Program Files\\Firebird\\FB50\\firebird.exe";
    struct Case {
        std::vector<InstalledService> services;
        std::string named;  // the service the refusal names; empty: allowed
    };
    // Paths match whatever their letter case and kind of slash, as in "c:/program files/...". A
    // service counts as the instance's own with or without the "FirebirdServer" prefix. The
    // guardian's service runs fbguard.exe and not the server, so it is no conflict although it
    // lies in the same folder.
    const std::vector<Case> cases = {
        {{}, ""},
        {{{"Spooler", "C:\\Windows\\System32\\spoolsv.exe"}}, ""},
        {{{"FirebirdServerFB50", server}}, ""},
        {{{"fb50", "c:/program files/firebird/fb50/FIREBIRD.EXE"}}, ""},
        {{{"FirebirdServerOutro", server}}, "FirebirdServerOutro"},
        {{{"FirebirdServerOutro", "c:\\program files\\firebird\\fb50\\Firebird.exe"}}, "FirebirdServerOutro"},
        {{{"FirebirdServerFB50", "C:\\Outro\\firebird.exe"}}, "FirebirdServerFB50"},
        {{{"FB50", "C:\\Outro\\firebird.exe"}}, "FB50"},
        {{{"FirebirdGuardianFB50", "C:\\Program Files\\Firebird\\FB50\\fbguard.exe"}}, ""},
    };
    for (const Case& c : cases) {
        const std::string why = ServiceConflict(c.services, "FB50", server, win);
        if (c.named.empty()) {
            EXPECT_EQ(why, "");
        } else {
            // The quotes are part of the search: "FB50" in quotes is not found inside
            // "FirebirdServerFB50", so the message must give the service's exact name.
            EXPECT_NE(why.find("\"" + c.named + "\""), std::string::npos) << why;
        }
    }
    // A service's command line may be quoted or not. Without quotes, the spaces in "Program Files"
    // must not end the path, while the arguments after the .exe must go. The two Windows path
    // prefixes are cut off, so the result can be compared with an ordinary path.
    EXPECT_EQ(ServiceProgram("\"C:\\Program Files\\FB\\firebird.exe\" -s FB50"), "C:\\Program Files\\FB\\firebird.exe");
    EXPECT_EQ(ServiceProgram("C:\\Program Files\\FB\\firebird.exe -s FB50"), "C:\\Program Files\\FB\\firebird.exe");
    EXPECT_EQ(ServiceProgram("C:\\FB\\firebird.exe"), "C:\\FB\\firebird.exe");
    EXPECT_EQ(ServiceProgram("\\??\\C:\\FB\\firebird.exe -s FB50"), "C:\\FB\\firebird.exe");
    EXPECT_EQ(ServiceProgram("\\\\?\\C:\\FB\\firebird.exe"), "C:\\FB\\firebird.exe");
    EXPECT_EQ(ServiceProgram("/opt/fb/firebird"), "/opt/fb/firebird");

    // The instance a service serves the folder's server as, for a job that does not name it.
    const std::vector<std::pair<std::vector<InstalledService>, std::string>> named = {
        {{}, ""},
        {{{"Spooler", "C:\\Windows\\System32\\spoolsv.exe"}}, ""},
        {{{"FirebirdServerFB50", server}}, "FB50"},
        {{{"FirebirdGuardianFB50", "C:\\Program Files\\Firebird\\FB50\\fbguard.exe"}, {"fb_Loja", server}}, "fb_Loja"},
        {{{"firebirdserverLoja", "c:/program files/firebird/fb50/FIREBIRD.EXE"}}, "Loja"},
        {{{"FirebirdServerFB50", "C:\\Outro\\firebird.exe"}}, ""},
    };
    // The prefix is removed whatever its case, so "firebirdserverLoja" gives "Loja", while a name
    // without it, such as "fb_Loja", is returned whole. A service whose program lies in another
    // folder gives an empty name.
    for (const auto& [services, instance] : named) EXPECT_EQ(ServiceInstanceName(services, server, win), instance);
}

// Each TEST_P above runs twice, and the last argument ends the test's name with the conventions
// used, so a failure tells which ones were in force.
INSTANTIATE_TEST_SUITE_P(Hosts, InstallationChain, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Windows" : "Posix"; });

TEST(DeleteInstallationFolder, RemovesLinksWithoutFollowingThem) {
#ifndef _WIN32
    const bvdtest::TempFolder folder("bvd_del");
    const fs::path& root = folder.path();
    fs::create_directories(root / "inst" / "sub");
    fs::create_directories(root / "elsewhere");
    writeFileBytes(fromPath(root / "elsewhere" / "precious"), "keep");
    writeFileBytes(fromPath(root / "inst" / "sub" / "a"), "a");
    // A link inside the installation that points to a folder outside it. Deleting has to remove
    // the link itself, since going through it would delete "precious".
    fs::create_directory_symlink(root / "elsewhere", root / "inst" / "link");
    // An empty result means that nothing was left behind.
    EXPECT_TRUE(DeleteInstallationFolder(fromPath(root / "inst") + "/").empty());
    EXPECT_FALSE(fs::exists(root / "inst"));
    EXPECT_EQ(readFileBytes(fromPath(root / "elsewhere" / "precious")), "keep");
#endif
    // An empty folder name is refused with an exception, on every platform, before it could be
    // taken for some real folder.
    EXPECT_THROW(DeleteInstallationFolder(""), std::runtime_error);
}

#ifdef _WIN32
// A file held open without sharing stays, with its folder; everything else goes, without an error.
TEST(DeleteInstallationFolder, LeavesFilesInUse) {
    const bvdtest::TempFolder folder("bvd_inuse");
    const fs::path& root = folder.path();
    fs::create_directories(root / "bin");
    writeFileBytes(fromPath(root / "bin" / "firebird.exe"), "x");
    writeFileBytes(fromPath(root / "firebird.conf"), "x");
    // Share mode 0 lets no other handle read, write or delete the file while this one is open, as
    // for a program that is running.
    HANDLE h = CreateFileW((root / "bin" / "firebird.exe").wstring().c_str(), GENERIC_READ, 0, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<std::string> left;
    EXPECT_NO_THROW(DeleteInstallationFolder(fromPath(root) + "\\", &left));
    ASSERT_EQ(left.size(), 1u);
    // Each entry is the full path, a colon and the reason. Only the path is compared, because the
    // system's text varies.
    EXPECT_EQ(left[0].rfind(fromPath(root / "bin" / "firebird.exe") + ": ", 0), 0u) << left[0];
    EXPECT_TRUE(fs::exists(root / "bin" / "firebird.exe"));
    EXPECT_FALSE(fs::exists(root / "firebird.conf"));
    // Closed before the temporary folder's object ends, since until then the file could not be
    // deleted.
    CloseHandle(h);
}
#endif
