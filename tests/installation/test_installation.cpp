// The installation chain with real files in temporary folders and the real configuration-file
// operations; programs, extraction and the users set-up are stand-ins that record their calls
// (the real ones run in it_installation.cpp). Runs with both hosts' conventions.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "common/Files.h"
#include "installation/ConfFiles.h"
#include "installation/Installation.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using namespace bvd;

namespace {

int processId() {
#ifdef _WIN32
    return static_cast<int>(GetCurrentProcessId());
#else
    return static_cast<int>(::getpid());
#endif
}

struct Call {
    std::string program, params;
};

class InstallationChain : public ::testing::TestWithParam<bool> {
protected:
    fs::path root, prog, inst;
    HostConventions host;
    InstallationInputs in;
    InstallationServices sv;
    std::vector<std::string> log;
    std::vector<Call> calls;
    std::vector<std::string> extracted;
    int usersCalls = 0;
    bool usersResult = true;
    bool downloadsLeaveArchives = true;
    bool portBusy = false;
    std::vector<std::string> serverAnswers;  // failure texts of the server checks in turn; "" answers
    // Port of each server check, with the programs run and users set-ups made before it.
    struct ServerCheck {
        std::string port;
        size_t callsBefore;
        int usersBefore;
    };
    std::vector<ServerCheck> serverChecks;

    void SetUp() override {
        static std::atomic<int> n{0};
        if (!root.empty()) TearDown();  // called again by a test for a fresh start
        host = GetParam() ? HostConventions::Windows() : HostConventions::Posix();
        root = fs::temp_directory_path() / ("bvd_inst_" + std::to_string(processId()) + "_" + std::to_string(n++));
        fs::remove_all(root);
        prog = root / "prog";
        inst = root / "Firebird_Brenvold_5_0";
        fs::create_directories(prog);
        fs::create_directories(inst);
        for (auto base : {"Download_Firebird_50_x64", "Download_Firebird_50_x32", "Download_ArqConfFB_50"})
            touch(prog / host.program(base), "stub");
        for (const auto& lib : host.archiveLibraryFiles) touch(prog / lib, "dll");

        in.task = "Instalar Win64";
        in.installFolder = withSep(inst);
        in.port = "3555";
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
        // The configuration archive brings the stock firebird.conf and the scripts.
        sv.extract = [this](const std::string& dest, const std::string& archive) {
            extracted.push_back(host.fileNamePart(archive));
            EXPECT_EQ(dest, typedFolder());
            if (host.fileNamePart(archive) == "ArqConfFB_50.zip") {
                touch(inst / "firebird.conf",
                      "#AuthServer = Srp\n#AuthClient = Srp, Win_Sspi\n#UserManager = Srp\n"
                      "#DataTypeCompatibility =\n#WireCrypt = Required\n#RemoteServicePort = 3050\n"
                      "#ServerMode = Super\n");
                for (auto s : {"install_service", "uninstall_service", "user_add", "user_alter"})
                    touch(inst / host.script(s), "script");
                touch(inst / "user_add.txt", "sql");
                touch(inst / "user_alter.txt", "sql");
            } else {
                touch(inst / host.serverExecutable, "server");
            }
            return true;
        };
        sv.setUpServerUsers = [this] {
            ++usersCalls;
            if (!usersResult) log.push_back("- ERRO: recusado");
            return usersResult;
        };
        sv.portInUse = [this](const std::string&) { return portBusy; };
        sv.checkServer = [this](const std::string& port) {
            serverChecks.push_back({port, calls.size(), usersCalls});
            const size_t i = serverChecks.size() - 1;
            return i < serverAnswers.size() ? serverAnswers[i] : std::string();
        };
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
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
    bool nativeHost() const { return host.separator == nativeSeparator(); }
    static void touch(const fs::path& p, const std::string& bytes) { writeFileBytes(fromPath(p), bytes); }
    std::string conf(const std::string& key) const { return ReadConfValue(fromPath(inst / "firebird.conf"), key); }

    // The log with every "- OK" line dropped, checking that each step line was followed by one.
    std::vector<std::string> steps() const {
        std::vector<std::string> out;
        for (size_t i = 0; i < log.size(); ++i) {
            if (log[i] == "- OK") continue;
            out.push_back(log[i]);
        }
        return out;
    }
    // The example log is written with the Windows names; this gives the host's.
    std::vector<std::string> names(std::vector<std::string> v) const {
        for (auto& s : v) {
            if (s.find("Download_") != std::string::npos && s.size() > 4 && s.compare(s.size() - 4, 4, ".exe") == 0)
                s = s.substr(0, s.size() - 4) + host.programSuffix;
            if (s.size() > 4 && s.compare(s.size() - 4, 4, ".bat") == 0) s = s.substr(0, s.size() - 4) + host.scriptSuffix;
        }
        return v;
    }
};

// The 64-bit example log, written with the Windows names and mapped onto the host's.
const std::vector<std::string> kInstall64 = {
    "Verifica - Porta 3555", "Existe - Download_Firebird_50_x64.exe", "Existe - Download_ArqConfFB_50.exe", "Existe - 7z.dll",
    "Existe - 7za.dll", "Executa - Download_Firebird_50_x64.exe", "Executa - Download_ArqConfFB_50.exe",
    "Existe - Firebird_50_Win64.zip", "Existe - ArqConfFB_50.zip", "Descompacta - Firebird_50_Win64.zip",
    "Descompacta - ArqConfFB_50.zip", "firebird.conf - AuthServer", "firebird.conf - AuthClient",
    "firebird.conf - UserManager", "firebird.conf - DataTypeCompatibility", "firebird.conf - WireCrypt",
    "firebird.conf - RemoteServicePort", "firebird.conf - ServerMode", "firebird.conf - Resultado Calculadora",
    "databases.conf - Resultado Calculadora", "Existe - user_add.bat", "Existe - user_add.txt",
    "Executa - user_add FB", "Executa - install_service FB", "Verifica - Servidor na porta 3555",
    "Executa - Configuração Usuários", "Executa - uninstall_service FB", "Executa - install_service FB",
    "Existe - user_alter.bat", "Existe - user_alter.txt", "Executa - user_alter FB",
    "Verifica - Servidor na porta 3555"};

}  // namespace

TEST_P(InstallationChain, Install64LogsEveryStepConfiguresAndCleansUp) {
    in.addClientLibrary = true;
    if (nativeHost()) in.installFolder = fromPath(inst);  // typed without the trailing separator
    ASSERT_TRUE(RunInstallation(in, sv));

    std::vector<std::string> expected = kInstall64;
    if (host.archiveLibraryFiles.empty())
        expected.erase(std::remove_if(expected.begin(), expected.end(),
                                      [](const std::string& s) { return s.find(".dll") != std::string::npos; }),
                       expected.end());
    EXPECT_EQ(steps(), names(expected));
    for (size_t i = 0; i < log.size(); i += 2) EXPECT_EQ(log.at(i + 1), "- OK") << log[i];

    const std::string p = withSep(prog), f = typedFolder();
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
    EXPECT_EQ(serverChecks[0].callsBefore, 4u);
    EXPECT_EQ(serverChecks[0].usersBefore, 0);
    EXPECT_EQ(serverChecks[1].callsBefore, 7u);
    EXPECT_EQ(serverChecks[1].usersBefore, 1);

    EXPECT_EQ(conf("AuthServer"), "Legacy_Auth,Srp,Win_Sspi");
    EXPECT_EQ(conf("AuthClient"), "Legacy_Auth,Srp,Win_Sspi");
    EXPECT_EQ(conf("UserManager"), "Legacy_UserManager");
    EXPECT_EQ(conf("DataTypeCompatibility"), "2.5");
    EXPECT_EQ(conf("WireCrypt"), "Disabled");
    EXPECT_EQ(conf("RemoteServicePort"), "3555");
    EXPECT_EQ(conf("ServerMode"), "Super");
    for (auto s : {host.script("user_add"), std::string("user_add.txt"), host.script("user_alter"),
                   std::string("user_alter.txt")})
        EXPECT_FALSE(fs::exists(inst / s)) << s;
    EXPECT_TRUE(fs::exists(inst / host.script("install_service")));
}

TEST_P(InstallationChain, Install32UsesThe32BitDownloadAndArchive) {
    in.task = "instalar win32";
    ASSERT_TRUE(RunInstallation(in, sv));
    EXPECT_EQ(log.at(2), "Existe - " + host.program("Download_Firebird_50_x32"));
    EXPECT_EQ(calls.at(0).program, withSep(prog) + host.program("Download_Firebird_50_x32"));
    EXPECT_EQ(extracted, (std::vector<std::string>{"Firebird_50_Win32.zip", "ArqConfFB_50.zip"}));
    EXPECT_NE(std::find(log.begin(), log.end(), "Existe - Firebird_50_Win32.zip"), log.end());
}

TEST_P(InstallationChain, PortAndArchitectureLines) {
    struct Case {
        std::string port, arch, wantPort, wantMode;
    };
    for (const Case& c : {Case{"3555", "Super", "3555", "Super"}, Case{"", "", "3555", "Super"},
                          Case{" 3060 ", "SuperClassic", "3060", "SuperClassic"},
                          Case{"3555", "super", "3555", "Super"}, Case{"3555", "Classic", "3555", "Classic"}}) {
        fs::remove_all(inst);
        fs::create_directories(inst);
        in.port = c.port;
        in.architecture = c.arch;
        serverChecks.clear();
        log.clear();
        ASSERT_TRUE(RunInstallation(in, sv));
        EXPECT_EQ(conf("RemoteServicePort"), c.wantPort) << c.port;
        EXPECT_EQ(log.front(), "Verifica - Porta " + c.wantPort);
        ASSERT_FALSE(serverChecks.empty());
        EXPECT_EQ(serverChecks.back().port, c.wantPort) << "the port the server was configured for";
        EXPECT_EQ(conf("ServerMode"), c.wantMode) << c.arch;
    }
    // The calculator's proposal replaces the file; the port field still wins.
    fs::remove_all(inst);
    fs::create_directories(inst);
    in.port = "3777";
    in.fbConf = {"DefaultDbCachePages = 50K", "ServerMode = SuperClassic", "RemoteServicePort = 3050"};
    in.dbConf = {"kolt = /dados/KOLT2023.FDB"};
    ASSERT_TRUE(RunInstallation(in, sv));
    EXPECT_EQ(conf("DefaultDbCachePages"), "50K");
    EXPECT_EQ(conf("ServerMode"), "SuperClassic");
    EXPECT_EQ(conf("RemoteServicePort"), "3777");
    EXPECT_EQ(conf("WireCrypt"), "Disabled");
    EXPECT_NE(readFileBytes(fromPath(inst / "databases.conf")).find("kolt = /dados/KOLT2023.FDB"), std::string::npos);
}

TEST_P(InstallationChain, FailuresEndTheChainAtTheirStep) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string lastLine;
        size_t commandsRun;
    };
    const std::vector<Case> cases = {
        {"download program missing", [this] { fs::remove(prog / host.program("Download_Firebird_50_x64")); },
         "Existe - " + host.program("Download_Firebird_50_x64"), 0},
        {"configuration download missing", [this] { fs::remove(prog / host.program("Download_ArqConfFB_50")); },
         "Existe - " + host.program("Download_ArqConfFB_50"), 0},
        {"download leaves no archive", [this] { downloadsLeaveArchives = false; }, "Existe - Firebird_50_Win64.zip",
         2},
        {"extraction fails", [this] { sv.extract = [](const std::string&, const std::string&) { return false; }; },
         "Descompacta - Firebird_50_Win64.zip", 2},
        {"program cannot be prepared",
         [this] {
             sv.runCommand = [this](const std::string& p, const std::string&) -> bool {
                 calls.push_back({p, ""});
                 throw std::runtime_error("acesso negado");
             };
         },
         "- ERRO: acesso negado", 1},
        {"users set-up fails", [this] { usersResult = false; }, "- ERRO: recusado", 4},
        {"instance name not plain", [this] { in.instanceName = "x & del *"; },
         "- ERRO: Nome da instância inválido: use apenas letras, números e \"_\".", 3},
        // Something listens on the port: refused before any step, nothing run or unpacked.
        {"port in use", [this] { portBusy = true; }, "- ERRO: A porta 3555 já está em uso por outro processo.", 0},
        // Another server answers after the start: no account is created on it.
        {"server not answering after the start",
         [this] { serverAnswers = {"O servidor não responde na porta 3555"}; },
         "- ERRO: O servidor não responde na porta 3555", 4},
        {"server not answering at the end", [this] { serverAnswers = {"", "O servidor não responde na porta 3555"}; },
         "- ERRO: O servidor não responde na porta 3555", 7},
    };
    std::vector<Case> all = cases;
    if (!host.archiveLibraryFiles.empty())
        all.push_back({"7z.dll missing", [this] { fs::remove(prog / "7z.dll"); }, "Existe - 7z.dll", 0});
    for (const auto& c : all) {
        SetUp();
        c.arrange();
        EXPECT_FALSE(RunInstallation(in, sv)) << c.what;
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), c.lastLine) << c.what;
        EXPECT_EQ(calls.size(), c.commandsRun) << c.what;
        if (!serverAnswers.empty() && !serverAnswers[0].empty()) {
            EXPECT_EQ(usersCalls, 0) << c.what;
        }
        if (portBusy) {
            EXPECT_TRUE(extracted.empty() && log.size() == 2) << c.what;
        }
        TearDown();
        log.clear();
        calls.clear();
        extracted.clear();
        usersCalls = 0;
        usersResult = downloadsLeaveArchives = true;
        portBusy = false;
        serverAnswers.clear();
        serverChecks.clear();
        sv = {};
    }
}

TEST_P(InstallationChain, ExtractionAndConfigurationErrorsPassThroughUnlogged) {
    sv.extract = [](const std::string&, const std::string&) -> bool {
        throw std::runtime_error("Ocorreram problemas!!!\rErro: x");
    };
    EXPECT_THROW(RunInstallation(in, sv), std::runtime_error);
    EXPECT_EQ(log.back(), "Descompacta - Firebird_50_Win64.zip");

    // An archive without firebird.conf: the first edit raises with the file's name.
    SetUp();
    sv.extract = [](const std::string&, const std::string&) { return true; };
    try {
        RunInstallation(in, sv);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind(withSep(inst) + "firebird.conf\r\rOcorreram problemas!!!\rErro: ", 0), 0u);
    }
    EXPECT_EQ(log.back(), "firebird.conf - AuthServer");
}

TEST_P(InstallationChain, ReconfigureAndUninstall) {
    ASSERT_TRUE(RunInstallation(in, sv));
    log.clear();
    calls.clear();
    extracted.clear();
    fs::remove(prog / "ArqConfFB_50.zip");
    touch(inst / "firebird.conf", "RemoteServicePort = 1\n");  // replaced by the archive's copy
    touch(inst / "other.dat", "stays");
    in.task = " reconfigurar ";
    in.port = "3556";
    ASSERT_TRUE(RunInstallation(in, sv));
    std::vector<std::string> expected = {"Existe - Download_ArqConfFB_50.exe"};
    for (const auto& lib : host.archiveLibraryFiles) expected.push_back("Existe - " + lib);
    expected.insert(expected.end(), {"Executa - Download_ArqConfFB_50.exe", "Existe - ArqConfFB_50.zip",
                                     "Executa - uninstall_service FB", "Descompacta - ArqConfFB_50.zip"});
    expected.insert(expected.end(), kInstall64.begin() + 11, kInstall64.end());
    std::replace(expected.begin(), expected.end(), std::string("Verifica - Servidor na porta 3555"),
                 std::string("Verifica - Servidor na porta 3556"));
    EXPECT_EQ(steps(), names(expected));
    EXPECT_EQ(extracted, std::vector<std::string>{"ArqConfFB_50.zip"});
    EXPECT_EQ(conf("RemoteServicePort"), "3556");
    EXPECT_TRUE(fs::exists(inst / "other.dat"));
    EXPECT_EQ(calls.at(1).program, withSep(inst) + host.script("uninstall_service"));

    log.clear();
    calls.clear();
    in.task = "Desinstalar";
    in.portVisible = in.architectureVisible = false;
    fs::create_directories(inst / "intl" / "deep");
    touch(inst / "intl" / "deep" / "x", "x");
    ASSERT_TRUE(RunInstallation(in, sv));
    EXPECT_EQ(log, (std::vector<std::string>{"Executa - uninstall_service FB", "- OK",
                                             "Apagando Instalação - " + withSep(inst), "- OK"}));
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].params, " Firebird_50_Brenvold");
    EXPECT_FALSE(fs::exists(inst));

    // The folder is gone now: the deletion raises, logged as the step's error.
    log.clear();
    EXPECT_FALSE(RunInstallation(in, sv));
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[3].rfind("- ERRO: Diretório não encontrado", 0), 0u) << log[3];

    log.clear();
    in.task = "Instalar Win16";
    EXPECT_FALSE(RunInstallation(in, sv));
    EXPECT_TRUE(log.empty());
}

INSTANTIATE_TEST_SUITE_P(Hosts, InstallationChain, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Windows" : "Posix"; });

TEST(DeleteInstallationFolder, RemovesLinksWithoutFollowingThem) {
#ifndef _WIN32
    const fs::path root = fs::temp_directory_path() / ("bvd_del_" + std::to_string(processId()));
    fs::remove_all(root);
    fs::create_directories(root / "inst" / "sub");
    fs::create_directories(root / "elsewhere");
    writeFileBytes(fromPath(root / "elsewhere" / "precious"), "keep");
    writeFileBytes(fromPath(root / "inst" / "sub" / "a"), "a");
    fs::create_directory_symlink(root / "elsewhere", root / "inst" / "link");
    DeleteInstallationFolder(fromPath(root / "inst") + "/");
    EXPECT_FALSE(fs::exists(root / "inst"));
    EXPECT_EQ(readFileBytes(fromPath(root / "elsewhere" / "precious")), "keep");
    fs::remove_all(root);
#endif
    EXPECT_THROW(DeleteInstallationFolder(""), std::runtime_error);
}

#ifdef _WIN32
// A file held open without sharing stays, with its folder; everything else goes, without an error.
TEST(DeleteInstallationFolder, LeavesFilesInUse) {
    const fs::path root = fs::temp_directory_path() / ("bvd_inuse_" + std::to_string(processId()));
    fs::remove_all(root);
    fs::create_directories(root / "bin");
    writeFileBytes(fromPath(root / "bin" / "firebird.exe"), "x");
    writeFileBytes(fromPath(root / "firebird.conf"), "x");
    HANDLE h = CreateFileW((root / "bin" / "firebird.exe").wstring().c_str(), GENERIC_READ, 0, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_NO_THROW(DeleteInstallationFolder(fromPath(root) + "\\"));
    EXPECT_TRUE(fs::exists(root / "bin" / "firebird.exe"));
    EXPECT_FALSE(fs::exists(root / "firebird.conf"));
    CloseHandle(h);
    fs::remove_all(root);
}
#endif
