// The program run without a window, for real: the demo kit's download programs, archives and old
// server with its sample database, the program started as a deployment tool starts it (switches,
// job files, standard input closed, no display), its exit codes, its log file and output, and the
// files it leaves, compared with what the window leaves.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/Files.h"
#include "common/SettingsFile.h"
#include "common/Text.h"
#include "conversion/it_firebird_instance.h"
#include "firebird/ServerProbe.h"
#include "installation/ArchiveCheck.h"
#include "installation/ConfFiles.h"
#include "support/DemoKit.h"
#include "support/JobLogLines.h"
#include "support/QtTestSupport.h"
#include "support/RecordingDialogs.h"
#include "support/TcpListener.h"
#include "support/WalkWizard.h"
#include "app/uJanelaTarefa.h"
#include "ui/uDialogs.h"
#include "unattended/JobFile.h"
#include "wizard/uPrinc.h"

namespace fs = std::filesystem;
using bvdtest::withOk;
using bvdtest::shellQuoted;

namespace {

std::vector<std::string> fileLines(const fs::path& p) {
    std::vector<std::string> out;
    std::ifstream f(p);
    std::string line;
    while (std::getline(f, line)) out.push_back(line);
    return out;
}

// A log file's own lines: without the job's header and the times of the step titles.
std::vector<std::string> logLines(const fs::path& p) {
    std::vector<std::string> out;
    std::istringstream in(bvdtest::withoutHeaderAndTimes(bvd::readFileBytes(p.string())));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

unsigned mode(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0xFFFF;
}

struct Outcome {
    int exitCode = -1;
    std::string out, err;
};

// The demo sandbox of scripts/demo-kit, made once for the suite: the kit next to "exe", the old
// server with the sample database. Each test gets its own temporary folder, registry and lock.
class Unattended : public ::testing::Test {
protected:
    static inline std::unique_ptr<bvdtest::DemoSandbox> sandbox;
    static inline fs::path root, exe;
    static inline std::map<std::string, std::string> env;
    static inline bool ready = false;

    fs::path temp, work, lockFile, registry;
    std::string inst;

    static void SetUpTestSuite() {
        sandbox = std::make_unique<bvdtest::DemoSandbox>("bvd_it_unattended");
        root = sandbox->root;
        exe = sandbox->exe;
        ready = std::system((sandbox->start + " >/dev/null").c_str()) == 0;
        env = sandbox->env();
    }
    static void TearDownTestSuite() { sandbox.reset(); }

    void SetUp() override {
        ASSERT_TRUE(ready) << sandbox->start;
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        work = root / name;
        temp = work / "temp";
        registry = work / "registry";
        lockFile = work / "trava";
        fs::create_directories(temp);
        inst = env.at("PROGRAMFILES") + "/Firebird/Firebird_Brenvold_5_0";
    }

    void TearDown() override {
        // Whatever happened, no instance of the test keeps running.
        if (fs::exists(fs::path(inst) / "uninstall_service.sh"))
            std::system(("timeout 60 /bin/sh " + shellQuoted(fs::path(inst) / "uninstall_service.sh") +
                         " x >/dev/null 2>&1")
                            .c_str());
        std::error_code ec;
        fs::remove_all(env.at("PROGRAMFILES") + "/Firebird", ec);
    }

    QProcessEnvironment programEnvironment() const {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        // No display: /VERYSILENT needs none.
        for (const char* v : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "TMPDIR"}) e.remove(v);
        auto set = [&e](const char* k, const std::string& v) { e.insert(k, QString::fromStdString(v)); };
        set("PROGRAMFILES", env.at("PROGRAMFILES"));
        set("BVDINST_CREDENTIALS", env.at("BVDINST_CREDENTIALS"));
        set("BVDINST_SETTINGS", env.at("BVDINST_SETTINGS"));  // the kit's public key
        set("BVDINST_PROGRAM_FOLDER", exe.string() + "/");
        set("TEMP", temp.string());
        set("BVDINST_INSTANCE_REGISTRY", registry.string());
        set("BVDINST_LOCK", lockFile.string());
        return e;
    }

    // Starts the program with its standard input closed.
    std::unique_ptr<QProcess> start(const QStringList& args) const {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(programEnvironment());
        p->setWorkingDirectory(QString::fromStdString(work.string()));
        p->setInputChannelMode(QProcess::ManagedInputChannel);
        p->start(BVDINST_PROGRAM, args);
        if (p->waitForStarted(10000)) p->closeWriteChannel();
        return p;
    }

    Outcome finish(QProcess& p, int seconds) const {
        Outcome r;
        if (!p.waitForFinished(seconds * 1000)) {
            p.kill();
            p.waitForFinished(5000);
            r.err = "did not end within " + std::to_string(seconds) + " s";
            return r;
        }
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
        r.out = p.readAllStandardOutput().toStdString();
        r.err += p.readAllStandardError().toStdString();
        return r;
    }

    Outcome run(const QStringList& args, int seconds = 300) const {
        auto p = start(args);
        return finish(*p, seconds);
    }

    fs::path jobFile(const std::string& name, const std::string& text) const {
        const fs::path p = work / name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

    static QString arg(const char* sw, const fs::path& p) { return QString(sw) + "=" + QString::fromStdString(p.string()); }

    std::string remembered(const char* key) const {
        return bvd::SettingsFile((temp / "BvdInstFB_50.ini").string(), "\n").read("CONFIG", key);
    }

    std::vector<fs::path> jobLogs() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(temp))
            if (e.path().extension() == ".log") out.push_back(e.path());
        return out;
    }
};

// The program's output until `text` comes (or it ends, or `seconds` pass).
std::string outputUntil(QProcess& p, const std::string& text, int seconds) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (out.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline &&
           p.state() == QProcess::Running)
        if (p.waitForReadyRead(1000)) out += p.readAllStandardOutput().toStdString();
    return out;
}

// Whether `lines` appear in `text` in their order (other programs' output may come between).
bool inOrder(const std::string& text, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const auto& l : lines) {
        at = text.find(l + "\n", at);
        if (at == std::string::npos) return false;
        at += l.size() + 1;
    }
    return true;
}

}  // namespace

// Install, convert the sample database, uninstall: each from its job file, as a deployment tool
// runs them. A second run started while the install works is turned away with 4.
TEST_F(Unattended, InstallConvertAndUninstallFromJobFiles) {
    const int port = bvdtest::freePort();
    ASSERT_NE(port, 0);
    const fs::path install = jobFile("instalar.ini", "[Tarefa]\r\nTarefa=Instalar Win64\r\nPortaFB50=" +
                                                         std::to_string(port) +
                                                         "\r\nArqFB50=superclassic\r\nCopiarFBClient=1\r\n\r\n"
                                                         "[firebird.conf]\r\nDefaultDbCachePages = 4096\r\n");
    auto first = start({"/VERYSILENT", arg("/LOADINF", install), arg("/LOG", work / "instalar.log"),
                        arg("/SAVEINF", work / "salvo.ini")});
    // The log file exists once the first run holds the lock.
    for (int i = 0; i < 300 && !fs::exists(work / "instalar.log"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(fs::exists(work / "instalar.log")) << "no log file within 30 s";
    const Outcome second = run({"-verysilent", arg("-loadinf", install), arg("/LOG", work / "segundo.log")}, 60);
    EXPECT_EQ(second.exitCode, 4) << second.err;
    EXPECT_NE(second.err.find("Outra execução do BvdInstFB_50 já está em andamento"), std::string::npos) << second.err;
    EXPECT_FALSE(fs::exists(work / "segundo.log")) << "the second run touched nothing";

    const Outcome r = finish(*first, 300);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string folder = inst + "/";
    std::vector<std::string> expected = withOk(
        {"Verifica - Porta " + std::to_string(port), "Existe - Download_Firebird_50_x64", "Existe - Download_ArqConfFB_50",
         "Verifica - Arquivo de credenciais", "Verifica - Biblioteca cliente do Firebird",
         "Verifica - Serviço da instalação", "Verifica - Local da instalação - " + folder,
         "Executa - Download_Firebird_50_x64", "Executa - Download_ArqConfFB_50", "Existe - Firebird_50_Win64.zip",
         "Existe - ArqConfFB_50.zip", "Verifica - Integridade - Firebird_50_Win64.zip",
         "Verifica - Integridade - ArqConfFB_50.zip", "Descompacta - Firebird_50_Win64.zip",
         "Descompacta - ArqConfFB_50.zip"});
    std::vector<std::string> log = logLines(work / "instalar.log");
    ASSERT_GE(log.size(), expected.size() + 2);
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + static_cast<long>(expected.size())), expected);
    EXPECT_EQ(log[log.size() - 2], "- OK");
    EXPECT_EQ(log.back(), "Resultado: 0 - sucesso");
    EXPECT_TRUE(inOrder(r.out, std::vector<std::string>(log.begin(), log.end() - 1))) << r.out;
    EXPECT_EQ(mode(work / "instalar.log"), 0600u);
    // The file starts with who ran what with which values, and its step titles carry their time.
    const std::vector<std::string> raw = fileLines(work / "instalar.log");
    ASSERT_GE(raw.size(), 8u);
    EXPECT_TRUE(bvd::startsWith(raw[0], "BvdInstFB_50 ")) << raw[0];
    for (const std::string& value : {std::string("Tarefa: Instalar Win64"), "Pasta: " + inst + "/",
                                     "Porta: " + std::to_string(port), std::string("Arquitetura: SuperClassic")})
        EXPECT_NE(std::find(raw.begin(), raw.end(), value), raw.end()) << value;
    EXPECT_TRUE(std::regex_match(raw.at(raw.size() - log.size()), std::regex(R"(\[\d\d:\d\d:\d\d\] Verifica - Porta \d+)")))
        << raw.at(raw.size() - log.size());
    // The job's own log in the temporary folder, as the window writes it: the lines without the result.
    auto logs = jobLogs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(mode(logs[0]), 0600u);
    EXPECT_EQ(logLines(logs[0]), std::vector<std::string>(log.begin(), log.end() - 1));
    // The server of the folder runs with the file's settings and the proposal.
    EXPECT_TRUE(bvdtest::portAccepts(port));
    EXPECT_EQ(bvd::ReadConfValue(folder + "firebird.conf", "ServerMode"), "SuperClassic");
    EXPECT_EQ(bvd::ReadConfValue(folder + "firebird.conf", "DefaultDbCachePages"), "4096");
    EXPECT_EQ(bvd::ReadConfValue(folder + "firebird.conf", "RemoteServicePort"), std::to_string(port));
    EXPECT_EQ(remembered("CamFB50"), folder);
    EXPECT_EQ(remembered("PortaFB50"), std::to_string(port));
    EXPECT_EQ(remembered("InstanciaFB50"), "Firebird_50_Brenvold");
    EXPECT_EQ(remembered("ArqFB50"), "SuperClassic");
    // The saved job names everything the run used, the defaults it took included.
    bvd::JobFile saved;
    ASSERT_EQ(bvd::ReadJobFile((work / "salvo.ini").string(), saved), "");
    EXPECT_EQ(saved.task, bvd::JobTask::InstallWin64);
    EXPECT_EQ(saved.camFB50, folder);
    EXPECT_EQ(saved.instanciaFB50, "Firebird_50_Brenvold");
    EXPECT_EQ(saved.fbConf, std::vector<std::string>{"DefaultDbCachePages = 4096"});
    // And pins the archives it checked against the kit's signed manifest.
    const std::string manifest = bvd::readFileBytes((exe / bvd::kArchiveManifestFileName).string());
    ASSERT_EQ(saved.arquivos.size(), 2u);
    for (const auto& [name, sha256] : saved.arquivos)
        EXPECT_NE(manifest.find(sha256 + "  " + name + "\n"), std::string::npos) << name;

    // --- Conversão ---
    const std::string database = env.at("BVDINST_DEMO_DATABASE");
    const fs::path convert = jobFile("converter.ini", "[Tarefa]\nTarefa=Conversão\nCamFB25=" + env.at("BVDINST_DEMO_OLD_DIR") +
                                                          "\nCamFB50=" + inst + "\nCamBD=" + database + "\n");
    const Outcome c = run({"/VERYSILENT", arg("/LOADINF", convert), arg("/LOG", work / "converter.log"),
                           arg("/RESULT", work / "converter.json")});
    ASSERT_EQ(c.exitCode, 0) << c.out << c.err;
    // The summary a fleet tool reads: the code, the values, the new server and the converted
    // database as the check of rows saw it, each phase's time, the log files; private.
    {
        const auto j = nlohmann::json::parse(bvd::readFileBytes((work / "converter.json").string()));
        EXPECT_EQ(j.at("exitCode"), 0);
        EXPECT_EQ(j.at("result"), "sucesso");
        EXPECT_EQ(j.at("task"), "Conversão");
        EXPECT_EQ(j.at("values").at("CamBD"), database);
        EXPECT_EQ(j.at("values").at("PortaFB50"), port);
        EXPECT_EQ(j.at("server").at("port"), port);
        EXPECT_EQ(j.at("server").at("answers"), true);
        EXPECT_TRUE(std::regex_search(j.at("server").at("version").get<std::string>(), std::regex(R"([45]\.\d)"))) << j.dump();
        EXPECT_TRUE(std::regex_match(j.at("database").at("serverVersion").get<std::string>(), std::regex(R"([45]\.\d.*)")))
            << j.dump();
        EXPECT_TRUE(std::regex_match(j.at("database").at("ods").get<std::string>(), std::regex(R"(1[0-9]\.\d)"))) << j.dump();
        EXPECT_GT(j.at("database").at("pageSize").get<int64_t>(), 0);
        EXPECT_GT(j.at("database").at("tables").get<int64_t>(), 0);
        EXPECT_GT(j.at("database").at("rows").get<int64_t>(), 0);
        ASSERT_FALSE(j.at("phases").empty());
        EXPECT_EQ(j.at("phases")[0].at("phase"), "Cópia de trabalho");
        EXPECT_EQ(j.at("logFile"), (work / "converter.log").string());
        EXPECT_TRUE(fs::exists(j.at("jobLogFile").get<std::string>()));
        EXPECT_EQ(mode(work / "converter.json"), 0600u);
    }
    log = logLines(work / "converter.log");
    const std::string old = env.at("BVDINST_DEMO_OLD_PORT");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], "Conversão do banco de dados " + database + " (Firebird 2.5 / 3.0 na porta " + old +
                          " para Firebird 5.0 na porta " + std::to_string(port) + ")");
    EXPECT_TRUE(inOrder(logLines(work / "converter.log").empty() ? "" : c.out,
                        withOk({"Local / Caminho Físico do Banco de Dados", "Preparando Execução", "Existe Preparação",
                                "Executa Preparação", "Retorno Execução"})))
        << c.out;
    EXPECT_NE(std::find(log.begin(), log.end(), "Verifica - Registros das tabelas"), log.end());
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) { return bvd::startsWith(l, "Duração - "); }));
    // How far each phase got, in the log file too: every phase starts and ends there.
    for (const std::string& phase : {"Etapa 1 de 5 (Cópia de trabalho): ", "Etapa 4 de 5 (Restauração): "})
        EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                                [&](const std::string& l) { return bvd::startsWith(l, phase + "100%"); }))
            << phase << "\n" << bvd::joinLines(log, "\n");
    EXPECT_EQ(log.back(), "Resultado: 0 - sucesso");
    EXPECT_TRUE(fs::exists(fs::path(database).parent_path() / "KOLT2023ANTERIOR.FDB"));
    EXPECT_EQ(remembered("CamFB25"), env.at("BVDINST_DEMO_OLD_DIR") + "/");
    EXPECT_EQ(remembered("PortaFB25"), old);

    // --- Desinstalar ---
    const fs::path uninstall = jobFile("desinstalar.ini", "[Tarefa]\nTarefa=Desinstalar\nCamFB50=" + inst + "\n");
    const Outcome u = run({"/VERYSILENT", arg("/LOADINF", uninstall)});
    ASSERT_EQ(u.exitCode, 0) << u.out << u.err;
    EXPECT_TRUE(inOrder(u.out, {"Verifica - Serviço da instalação", "- OK", "Executa - uninstall_service FB", "- OK",
                                "Apagando Instalação - " + folder, "- OK"}))
        << u.out;
    EXPECT_FALSE(bvdtest::portAccepts(port));
    EXPECT_FALSE(fs::exists(folder + "firebird"));
    EXPECT_EQ(remembered("CamFB50"), "");
    EXPECT_EQ(remembered("CamFB25"), env.at("BVDINST_DEMO_OLD_DIR") + "/") << "the conversion's settings stay";
}

// Bad command lines and job files end with 1, refusals of the page's checks with 2, each with its
// message on the error output and in the log file, and nothing of the machine touched.
TEST_F(Unattended, BadJobFilesAndCommandLinesTouchNothing) {
    const std::string old = env.at("BVDINST_DEMO_OLD_DIR");
    // A copy of the sample database under a name the catalogue does not know.
    const fs::path unknownDb = work / "OUTRO.FDB";
    fs::copy_file(env.at("BVDINST_DEMO_DATABASE"), unknownDb);
    fs::create_directories(work / "velho_ação");
    struct Case {
        std::string name, text;
        QStringList extra;
        int code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"sem_tarefa", "[Tarefa]\nCamFB50=" + inst + "\n", {}, 1, "falta a chave \"Tarefa\""},
        {"tarefa_desconhecida", "[Tarefa]\nTarefa=Atualizar\n", {}, 1, "linha 2: tarefa desconhecida \"Atualizar\""},
        {"chave_desconhecida", "[Tarefa]\nTarefa=Instalar Win64\nPorta=3555\n", {}, 1, "linha 3: chave desconhecida \"Porta\""},
        {"senha", "[Tarefa]\nTarefa=Conversão\nSenhaProprietario=abc\n", {}, 1, "linha 3: a chave \"SenhaProprietario\" é uma senha"},
        {"porta_fora", "[Tarefa]\nTarefa=Instalar Win64\nPortaFB50=70000\n", {}, 2,
         "A porta do Firebird 5.0 deve estar entre 1 e 65535!"},
        {"pasta_inexistente", "[Tarefa]\nTarefa=Reconfigurar\nCamFB50=" + (work / "nada").string() + "\n", {}, 2,
         "Diretório não encontrado. Verifique!"},
        {"nao_instalado", "[Tarefa]\nTarefa=Desinstalar\nCamFB50=" + work.string() + "\n", {}, 2,
         "Arquivos necessário para desinstalação no encontrados. Verifique!"},
        // Windows-1252: the accented folder is found (it holds no installation).
        {"acentos_1252", bvd::utf8ToCp1252("[Tarefa]\nTarefa=Conversão\nCamFB25=" + (work / "velho_ação").string() + "\n"),
         {}, 2, "Instalação não encontrada no local / caminho informado (Firebird 2.5 / 3.0). Verifique!"},
        {"sem_proprietario", "[Tarefa]\nTarefa=Conversão\nCamFB25=" + old + "\nCamFB50=" + old + "\nCamBD=" +
                                 unknownDb.string() + "\n", {}, 2, "não está no catálogo"},
        {"proprietario_sem_senha", "[Tarefa]\nTarefa=Conversão\nCamFB25=" + old + "\nCamFB50=" + old + "\nCamBD=" +
                                       unknownDb.string() + "\nProprietarioBD=FULANO\n", {}, 2,
         "O proprietário \"FULANO\" não tem senha no arquivo de credenciais"},
        {"silent_e_verysilent", "[Tarefa]\nTarefa=Instalar Win64\n", {"/SILENT"}, 1, "Use /SILENT ou /VERYSILENT, não os dois."},
        {"parametro_desconhecido", "[Tarefa]\nTarefa=Instalar Win64\n", {"/NOCANCEL"}, 1, "Parâmetro não reconhecido: \"/NOCANCEL\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path job = jobFile(c.name + ".ini", c.text);
        QStringList args = {"/VERYSILENT", arg("/LOADINF", job), arg("/LOG", work / (c.name + ".log"))};
        args << c.extra;
        const Outcome r = run(args, 120);
        EXPECT_EQ(r.exitCode, c.code) << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << "no job ran";
        if (c.extra.isEmpty()) {
            const auto log = logLines(work / (c.name + ".log"));
            ASSERT_EQ(log.size(), 2u);
            EXPECT_NE(log[0].find(c.message), std::string::npos) << log[0];
            EXPECT_EQ(log[1], "Resultado: " + std::to_string(c.code) + " - " +
                                  (c.code == 1 ? "linha de comando ou arquivo de tarefa inválido" : "recusado na validação"));
        }
    }
    // A job file that cannot be read at all.
    const Outcome r = run({"/VERYSILENT", arg("/LOADINF", work / "nao-existe.ini")}, 60);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("nao-existe.ini\": não foi possível ler"), std::string::npos) << r.err;

    EXPECT_FALSE(fs::exists(inst)) << "the checks leave no folder behind";
    EXPECT_FALSE(fs::exists(work / "nada"));
    EXPECT_FALSE(fs::exists(temp / "BvdInstFB_50.ini"));
    EXPECT_TRUE(jobLogs().empty());
    EXPECT_TRUE(fs::exists(unknownDb));
}

// A job that runs and fails ends with 3, the failing step in the log, in bounded time.
// A port another program holds refuses the job at its first check, before anything changes.
TEST_F(Unattended, ARefusedJobEndsWithTwoAndItsCheck) {
    const int port = bvdtest::freePort();
    ASSERT_NE(port, 0);
    // A program holding the port: listening on every address, never answering.
    bvdtest::TcpListener holder("0.0.0.0", port);
    ASSERT_TRUE(holder.ok());
    const fs::path job = jobFile("instalar.ini", "[Tarefa]\nTarefa=Instalar Win64\nPortaFB50=" + std::to_string(port) + "\n");
    const Outcome r = run({"/VERYSILENT", arg("/LOADINF", job), arg("/LOG", work / "falha.log"),
                           arg("/RESULT", work / "falha.json")}, 120);
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    const auto summary = nlohmann::json::parse(bvd::readFileBytes((work / "falha.json").string()));
    EXPECT_EQ(summary.at("exitCode"), 2);
    EXPECT_EQ(summary.at("result"), "recusado na validação");
    EXPECT_EQ(summary.at("values").at("PortaFB50"), port);
    EXPECT_TRUE(summary.at("server").is_null()) << "nothing was installed: " << summary.dump();
    EXPECT_NE(summary.at("message").get<std::string>().find("recusada"), std::string::npos) << summary.dump();
    const auto log = logLines(work / "falha.log");
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0], "Verifica - Porta " + std::to_string(port));
    EXPECT_TRUE(bvd::startsWith(log[1], "- ERRO: ")) << log[1];
    EXPECT_EQ(log[log.size() - 2], "- ERRO");
    EXPECT_EQ(log.back(), "Resultado: 2 - recusado na validação");
    EXPECT_FALSE(fs::exists(inst));
    EXPECT_FALSE(fs::exists(temp / "BvdInstFB_50.ini")) << "a failed job remembers nothing";

    // Started with its standard streams closed, as a service may start it: the same lines in the
    // log file, and only those (the output does not land in it).
    const fs::path script = work / "fechado.sh";
    std::ofstream(script) << "cd " << shellQuoted(work) << " && env BVDINST_LOCK=" << shellQuoted(lockFile)
                          << " TEMP=" << shellQuoted(temp) << " "
                          << shellQuoted(BVDINST_PROGRAM) << " /VERYSILENT /LOADINF=" << shellQuoted(job)
                          << " /LOG=" << shellQuoted(work / "fechado.log") << " <&- >&- 2>&-\n";
    const int status = std::system(("timeout 120 sh " + shellQuoted(script)).c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    const auto closed = logLines(work / "fechado.log");
    ASSERT_EQ(closed.size(), log.size()) << bvd::joinLines(closed, "\n");
    EXPECT_EQ(closed[0], log[0]);
    EXPECT_EQ(closed.back(), log.back());
}

// SIGTERM while the install works (as a deployment tool's time-out sends it), then again: the job
// stops at its next step, undoes all of it, says so and ends with 5; the same job then succeeds.
// Reconfiguring that instance onto a port another program holds is refused with 2, the server
// still answering on its port.
TEST_F(Unattended, ASignalStopsTheJobWhichIsUndoneAndEndsWithFive) {
    const int port = bvdtest::freePort();
    ASSERT_NE(port, 0);
    const fs::path job = jobFile("instalar.ini", "[Tarefa]\nTarefa=Instalar Win64\nPortaFB50=" + std::to_string(port) + "\n");
    const std::string unpacking = "Descompacta - Firebird_50_Win64.zip\n";
    auto p = start({"/VERYSILENT", arg("/LOADINF", job), arg("/LOG", work / "sinal.log")});
    std::string out = outputUntil(*p, unpacking, 120);
    ASSERT_NE(out.find(unpacking), std::string::npos) << "never got to unpacking: " << out;
    ::kill(static_cast<pid_t>(p->processId()), SIGTERM);
    ::kill(static_cast<pid_t>(p->processId()), SIGTERM);  // a second one does not cut the undo short
    Outcome r = finish(*p, 120);
    r.out = out + r.out;
    EXPECT_EQ(r.exitCode, 5) << r.out << r.err;
    const auto log = logLines(work / "sinal.log");
    EXPECT_NE(std::find(log.begin(), log.end(), "- ERRO: Execução interrompida (SIGTERM)"), log.end())
        << bvd::joinLines(log, "\n");
    EXPECT_NE(std::find(log.begin(), log.end(), "Desfazendo instalação"), log.end());
    EXPECT_EQ(log.back(), "Resultado: 5 - execução interrompida");
    EXPECT_NE(r.err.find("A execução foi interrompida"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(inst)) << "nothing the job added stays";
    EXPECT_FALSE(bvdtest::portAccepts(port));

    // Killed outright while it unpacks: the folder stays half unpacked with its journal, and the same
    // job run again finishes the killed one first, then installs.
    p = start({"/VERYSILENT", arg("/LOADINF", job)});
    out = outputUntil(*p, unpacking, 120);
    ASSERT_NE(out.find(unpacking), std::string::npos) << "never got to unpacking: " << out;
    ::kill(static_cast<pid_t>(p->processId()), SIGKILL);
    EXPECT_EQ(finish(*p, 60).exitCode, -2);
    EXPECT_TRUE(fs::exists(inst)) << "a kill undoes nothing by itself";
    const Outcome again = run({"/VERYSILENT", arg("/LOADINF", job)});
    ASSERT_EQ(again.exitCode, 0) << again.out << again.err;
    EXPECT_EQ(again.out.rfind("Concluindo execução interrompida de ", 0), 0u) << again.out;
    EXPECT_NE(again.out.find(" - Instalar Win64\nDesfazendo instalação\n"), std::string::npos) << again.out;
    EXPECT_TRUE(bvdtest::portAccepts(port));

    bvdtest::TcpListener holder("0.0.0.0", 0);
    ASSERT_TRUE(holder.ok());
    const fs::path busy = jobFile("reconfigurar.ini", "[Tarefa]\nTarefa=Reconfigurar\nPortaFB50=" +
                                                          std::to_string(holder.port()) + "\n");
    const Outcome refused = run({"/VERYSILENT", arg("/LOADINF", busy)}, 120);
    EXPECT_EQ(refused.exitCode, 2) << refused.out << refused.err;
    EXPECT_TRUE(bvdtest::portAccepts(port)) << "the instance was not stopped";
    EXPECT_EQ(bvd::ReadConfValue(inst + "/firebird.conf", "RemoteServicePort"), std::to_string(port));
}

// The window's /SAVEINF: the job file written after its successful install (the archives it checked
// pinned) replays, without the window, to the same log and the same server configuration. /LOADINF then fills the window and
// stops on the settings page.
TEST_F(Unattended, JobSavedFromTheWindowReplaysToTheSameResult) {
    bvdtest::ensureApplication();
    const int port = bvdtest::freePort();
    ASSERT_NE(port, 0);
    bvdtest::EnvGuard e1("PROGRAMFILES", env.at("PROGRAMFILES")), e2("BVDINST_CREDENTIALS", env.at("BVDINST_CREDENTIALS")),
        e3("BVDINST_PROGRAM_FOLDER", exe.string() + "/"), e4("TEMP", temp.string()),
        e5("BVDINST_INSTANCE_REGISTRY", registry.string()), e6("TMPDIR", temp.string()),
        e7("BVDINST_SETTINGS", env.at("BVDINST_SETTINGS"));
    const fs::path saved = work / "salvo.ini";
    bvdtest::RecordingDialogs dialogs;
    QStringList windowLog;
    std::string windowConf;
    {
        TfrmPrinc frm(&dialogs, bvd::HostConventions::Posix());
        WatchWindowJobs(frm, QString::fromStdString(saved.string()), QString::fromStdString((work / "janela.log").string()));
        ASSERT_EQ(bvdtest::walkToServerSettings(frm, "Instalar Win64"), "");
        frm.pageConfFB50_Inst->edPortaFB50_Inst->setText(QString::number(port));
        frm.pageConfFB50_Inst->edNomeInstanciaFB50_Inst->setText("Inst_Janela");
        frm.pageConfFB50_Inst->cbArqFB50_Inst->setCurrentIndex(
            frm.pageConfFB50_Inst->cbArqFB50_Inst->findText("Classic"));
        frm.fbConf() = QStringList{"DefaultDbCachePages = 3072", "TempCacheLimit = 32M"};
        frm.btnAvanca->click();
        ASSERT_EQ(frm.pageFim->lbMsgFim->text(), "Processo Finalizado com Sucesso...")
            << frm.jobLog.join("\n").toStdString() << dialogs.messages.join("\n").toStdString();
        windowLog = frm.jobLog;
        windowConf = bvd::readFileBytes(inst + "/firebird.conf");
        ASSERT_TRUE(fs::exists(saved));
        EXPECT_EQ(mode(saved), 0600u);
        // Each successful job of the window writes the file anew: the install's is kept aside.
        fs::copy_file(saved, work / "instalar.ini");
        const auto windowLogLines = logLines(work / "janela.log");
        ASSERT_FALSE(windowLogLines.empty());
        EXPECT_EQ(windowLogLines.back(), "Resultado: 0 - sucesso");
        // The window's /LOG reads like the command line's: the header with the task and the values,
        // then the lines with each step title stamped with its time.
        const auto raw = fileLines(work / "janela.log");
        ASSERT_GE(raw.size(), 3u);
        EXPECT_EQ(raw[0].rfind("BvdInstFB_50 ", 0), 0u) << raw[0];
        for (const std::string& line : {std::string("Tarefa: Instalar Win64"), "Porta: " + std::to_string(port),
                                        std::string("Instância: Inst_Janela"), std::string(40, '-')})
            EXPECT_NE(std::find(raw.begin(), raw.end(), line), raw.end()) << line << "\n" << bvd::joinLines(raw, "\n");
        static const std::regex stamped(R"(\[\d\d:\d\d:\d\d\] Descompacta - .+)");
        EXPECT_TRUE(std::any_of(raw.begin(), raw.end(), [](const std::string& l) { return std::regex_match(l, stamped); }))
            << bvd::joinLines(raw, "\n");
        std::vector<std::string> windowLines;
        for (const QString& l : frm.jobLog) windowLines.push_back(l.toStdString());
        windowLines.push_back("Resultado: 0 - sucesso");
        EXPECT_EQ(windowLogLines, windowLines) << "the window's lines, each once";

        // Uninstalled through the window, so that the replay installs afresh.
        frm.btnVoltar->click();
        ASSERT_EQ(bvdtest::walkToServerSettings(frm, "Desinstalar"), "");
        frm.btnAvanca->click();
        ASSERT_EQ(frm.pageFim->lbMsgFim->text(), "Processo Finalizado com Sucesso...")
            << frm.jobLog.join("\n").toStdString();
        ASSERT_FALSE(bvdtest::portAccepts(port));
    }
    bvd::JobFile last;
    ASSERT_EQ(bvd::ReadJobFile(saved.string(), last), "");
    EXPECT_EQ(last.task, bvd::JobTask::Uninstall) << "the window's last successful job";
    const fs::path installJob = work / "instalar.ini";
    EXPECT_EQ(bvd::lowerAZ(bvd::readFileBytes(installJob.string())).find("senha"), std::string::npos);
    // The window pins the archives its install checked, as the command line does; the replay below
    // checks them again.
    bvd::JobFile pinned;
    ASSERT_EQ(bvd::ReadJobFile(installJob.string(), pinned), "");
    const std::string manifest = bvd::readFileBytes((exe / bvd::kArchiveManifestFileName).string());
    EXPECT_EQ(pinned.arquivos.size(), 2u);
    for (const auto& [name, sha256] : pinned.arquivos)
        EXPECT_NE(manifest.find(sha256 + "  " + name + "\n"), std::string::npos) << name;
    EXPECT_TRUE(last.arquivos.empty()) << "an uninstall unpacks nothing";

    const Outcome r = run({"/VERYSILENT", arg("/LOADINF", installJob), arg("/LOG", work / "replay.log")});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::vector<std::string> replay = logLines(work / "replay.log");
    replay.pop_back();  // the result line
    std::vector<std::string> expected;
    for (const QString& l : windowLog) expected.push_back(l.toStdString());
    EXPECT_EQ(replay, expected);
    EXPECT_EQ(bvd::readFileBytes(inst + "/firebird.conf"), windowConf);
    EXPECT_TRUE(bvdtest::portAccepts(port));

    // /LOADINF without /SILENT: the window opens on the settings page with the file's fields.
    bvd::JobFile job;
    ASSERT_EQ(bvd::ReadJobFile(installJob.string(), job), "");
    job.task = bvd::JobTask::Reconfigure;
    TfrmPrinc frm(&dialogs, bvd::HostConventions::Posix());
    frm.show();
    PresetWindowJob(frm, job);
    EXPECT_EQ(frm.pcPrinc->currentWidget(), frm.pageConfFB50_Inst);
    EXPECT_EQ(frm.pageFB50_Inst->cbFB50_Inst->currentText(), "Reconfigurar");
    EXPECT_EQ(frm.pageConfFB50_Inst->edCamFB50_Inst->text().toStdString(), inst + "/");
    EXPECT_EQ(frm.pageConfFB50_Inst->edPortaFB50_Inst->text(), QString::number(port));
    EXPECT_EQ(frm.pageConfFB50_Inst->edNomeInstanciaFB50_Inst->text(), "Inst_Janela");
    EXPECT_EQ(frm.pageConfFB50_Inst->cbArqFB50_Inst->currentText(), "Classic");
    EXPECT_EQ(frm.fbConf(), (QStringList{"DefaultDbCachePages = 3072", "TempCacheLimit = 32M"}));
    EXPECT_TRUE(frm.jobLog.isEmpty()) << "nothing ran before Avançar";

    // Desinstalar without InstanciaFB50: the instance's service says its name ("Inst_Janela", not
    // the default), so the job removes that service and the folder.
    const fs::path uninstall = jobFile("desinstalar.ini", "[Tarefa]\nTarefa=Desinstalar\nCamFB50=" + inst + "\n");
    const Outcome u = run({"/VERYSILENT", arg("/LOADINF", uninstall), arg("/LOG", work / "desinstalar.log")});
    ASSERT_EQ(u.exitCode, 0) << u.out << u.err;
    const auto header = fileLines(work / "desinstalar.log");
    EXPECT_NE(std::find(header.begin(), header.end(), "Instância: Inst_Janela"), header.end())
        << bvd::joinLines(header, "\n");
    EXPECT_FALSE(bvdtest::portAccepts(port));
    EXPECT_FALSE(fs::exists(inst + "/firebird"));
}

namespace {

// The conversion script's "mv" for the killed runs: at the move whose arguments hold
// BVDTEST_STOP_AT (before it or, with BVDTEST_STOP_WHEN=after, once done) it tells the test its own
// and the script's process ids through the FIFO BVDTEST_REACHED and waits there to be killed.
constexpr const char* kStoppingMove = R"(#!/bin/sh
case "$*" in
  *"$BVDTEST_STOP_AT"*)
    if [ "$BVDTEST_STOP_WHEN" = after ]; then /bin/mv "$@" || exit 1; fi
    printf '%s %s\n' "$$" "$PPID" > "$BVDTEST_REACHED"
    read -r _ < "$BVDTEST_HOLD"
    exit 1 ;;
esac
exec /bin/mv "$@"
)";

// What the stopping move wrote once it is reached, or empty when the program ends first or the
// deadline passes.
std::string waitForStop(const fs::path& fifo, QProcess& p, int seconds) {
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return {};
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (got.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 500) > 0) {
            char buf[64];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;  // a writer that went away without a word
            got.append(buf, static_cast<size_t>(n));
        } else {
            p.waitForFinished(0);  // lets QProcess see an early end
            if (p.state() != QProcess::Running) break;
        }
    }
    ::close(fd);
    return got.find('\n') == std::string::npos ? std::string() : got;
}

}  // namespace

// A conversion killed outright (SIGKILL to the program and its script, as a killed task or a power
// cut) during the script's exchange of files: the next run of the same job finishes the cut one as
// its journal says — before the exchange it clears the leftovers and converts, during it it puts the
// original back and converts, after it refuses naming the converted database and its original —
// and the database's rows are never lost.
TEST_F(Unattended, AConversionKilledDuringTheExchangeIsFinishedByTheNextRun) {
    const int port = bvdtest::freePort();
    ASSERT_NE(port, 0);
    const fs::path install = jobFile("instalar.ini", "[Tarefa]\nTarefa=Instalar Win64\nPortaFB50=" + std::to_string(port) + "\n");
    const Outcome installed = run({"/VERYSILENT", arg("/LOADINF", install)});
    ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;

    const fs::path database = env.at("BVDINST_DEMO_DATABASE");
    const fs::path previous = database.parent_path() / "KOLT2023ANTERIOR.FDB";
    // An earlier test of the suite may have converted the sample database: its original comes back.
    if (fs::exists(previous)) fs::rename(previous, database);
    const fs::path original = work / "original.fdb";
    fs::copy_file(database, original);
    // A database header's page size and on-disk structure version, after the common page header.
    const auto pageSizeAndOds = [](const fs::path& f) { return bvd::readFileBytes(f.string()).substr(16, 4); };
    const fs::path convert = jobFile("converter.ini", "[Tarefa]\nTarefa=Conversão\nCamFB25=" + env.at("BVDINST_DEMO_OLD_DIR") +
                                                          "\nCamFB50=" + inst + "\nCamBD=" + database.string() + "\n");
    const fs::path bin = work / "bin";
    fs::create_directories(bin);
    bvd::writeFileBytes((bin / "mv").string(), kStoppingMove);
    fs::permissions(bin / "mv", fs::perms::owner_all);
    const fs::path reached = work / "alcancado", hold = work / "segura";
    ASSERT_EQ(::mkfifo(reached.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);

    const struct {
        const char* name;
        const char* stopAt;    // the move's argument that names it
        const char* stopWhen;  // before or after it
        const char* note;      // the line after "Concluindo…"; null: the run is refused
    } cases[] = {
        {"before the exchange (the original not yet moved)", "ANTERIOR", "before", "Apagado - "},
        {"during the exchange (the database's name empty)", "NOVO.", "before", "Restaurando - "},
        {"after the exchange (the check of rows not run)", "NOVO.", "after", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment e = programEnvironment();
        e.insert("PATH", QString::fromStdString(bin.string()) + ":" + e.value("PATH"));
        e.insert("BVDTEST_STOP_AT", c.stopAt);
        e.insert("BVDTEST_STOP_WHEN", c.stopWhen);
        e.insert("BVDTEST_REACHED", QString::fromStdString(reached.string()));
        e.insert("BVDTEST_HOLD", QString::fromStdString(hold.string()));
        p->setProcessEnvironment(e);
        p->setWorkingDirectory(QString::fromStdString(work.string()));
        p->start(BVDINST_PROGRAM, {"/VERYSILENT", arg("/LOADINF", convert)});
        ASSERT_TRUE(p->waitForStarted(10000));
        p->closeWriteChannel();
        const std::string ids = waitForStop(reached, *p, 300);
        // Killed all at once: the program, the script and the move waiting in it.
        ::kill(static_cast<pid_t>(p->processId()), SIGKILL);
        int moveId = 0, scriptId = 0;
        if (std::sscanf(ids.c_str(), "%d %d", &moveId, &scriptId) == 2) {
            ::kill(scriptId, SIGKILL);
            ::kill(moveId, SIGKILL);
        }
        const Outcome killed = finish(*p, 60);
        ASSERT_FALSE(ids.empty()) << "the script never reached its move: " << killed.out << killed.err;
        EXPECT_EQ(killed.exitCode, -2);
        const bool namePresent = fs::exists(database);
        EXPECT_EQ(namePresent, std::string(c.name).find("during") == std::string::npos);

        const fs::path logFile = work / (std::string("depois-") + c.stopAt + c.stopWhen + ".log");
        const Outcome again = run({"/VERYSILENT", arg("/LOADINF", convert), arg("/LOG", logFile)});
        const auto log = logLines(logFile);
        const auto cut = std::find_if(log.begin(), log.end(), [](const std::string& l) {
            return bvd::startsWith(l, "Concluindo execução interrompida de ") && l.find(" - Conversão") != std::string::npos;
        });
        ASSERT_NE(cut, log.end()) << again.out << again.err;
        // The original is never lost: under "…ANTERIOR" once converted (the check of rows, when it
        // ran, compared every table with it there).
        ASSERT_TRUE(fs::exists(previous));
        for (const auto& f : fs::directory_iterator(database.parent_path()))
            EXPECT_EQ(f.path().filename().string().find("NOVO."), std::string::npos) << "left over: " << f.path();
        if (!c.note) {
            EXPECT_EQ(again.exitCode, 2) << again.out << again.err;
            EXPECT_NE(again.err.find("já foi convertido para o Firebird 5.0 pela conversão interrompida de "),
                      std::string::npos) << again.err;
            EXPECT_NE(again.err.find("o original está em " + previous.string()), std::string::npos) << again.err;
            // What the cut run had left to do, the check of rows against the original, is done now.
            const auto verify = std::find(cut, log.end(), "Verifica - Registros das tabelas");
            ASSERT_NE(verify, log.end()) << bvd::joinLines(log, "\n");
            ASSERT_NE(verify + 1, log.end());
            EXPECT_TRUE(bvd::startsWith(verify[1], "- OK: ")) << verify[1];
            EXPECT_NE(again.err.find("A conferência de registros, feita agora, confere com o original: " + verify[1].substr(6)),
                      std::string::npos) << again.err;
            // The checks before the script attach to the original, so its header moves on: its page
            // size and on-disk structure tell it from the converted one.
            EXPECT_EQ(pageSizeAndOds(previous), pageSizeAndOds(original)) << "the original is under its ANTERIOR name";
            EXPECT_NE(pageSizeAndOds(database), pageSizeAndOds(original)) << "the converted database stays";
        } else {
            ASSERT_EQ(again.exitCode, 0) << again.out << again.err;
            ASSERT_NE(cut + 1, log.end());
            EXPECT_TRUE(bvd::startsWith(cut[1], c.note)) << cut[1];
            EXPECT_NE(std::find(log.begin(), log.end(), "Verifica - Registros das tabelas"), log.end())
                << bvd::joinLines(log, "\n");
            EXPECT_EQ(log.back(), "Resultado: 0 - sucesso");
        }
        // The next case starts from the original again.
        fs::remove(previous);
        fs::copy_file(original, database.string() + ".volta");
        fs::rename(database.string() + ".volta", database);
    }
}
