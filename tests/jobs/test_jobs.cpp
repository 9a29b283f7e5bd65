// The two jobs as every front end runs them: the log streamed line by line into a private file,
// the end lines and texts of success, failure and a raised error, the remembered settings, and
// both chains end to end with stand-ins for the programs and the services that need a server.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <stdexcept>

#include "common/Files.h"
#include "common/LocalTime.h"
#include "common/SettingsFile.h"
#include "common/Text.h"
#include "firebird/ServerCredentials.h"
#include "jobs/JobValidation.h"
#include "jobs/Jobs.h"
#include "machine/Identity.h"
#include "machine/funcoesWin.h"
#include "support/EnvGuard.h"
#include "support/JobLogLines.h"
#include "support/TcpListener.h"
#include "support/TempFolder.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;
using namespace bvd;
using bvdtest::TempFolder;

namespace {

const HostConventions kHost = HostConventions::Native();
const std::string kSep(1, kHost.separator);

std::string slurp(const std::string& path) { return readFileBytes(path); }

std::string joined(const std::vector<std::string>& lines, const std::string& newline) {
    std::string out;
    for (const auto& l : lines) out += l + newline;
    return out;
}

std::string body(const std::string& text) { return bvdtest::withoutHeaderAndTimes(text); }

// The last `count` lines.
std::vector<std::string> tail(const std::vector<std::string>& lines, size_t count) {
    return {lines.end() - static_cast<std::ptrdiff_t>(std::min(count, lines.size())), lines.end()};
}

}  // namespace

TEST(JobLog, EveryLineIsInAPrivateFileAsItComes) {
    TempFolder tmp("bvd_jobs_log");
    JobLog log("\r\n");
    std::vector<std::string> heard, heardInFile;
    log.addListener([&](const std::string& line) { heard.push_back(line); });
    log.addFileListener([&](const std::string& line) { heardInFile.push_back(line); });
    const std::time_t when = std::time(nullptr);
    log.setClock([when] { return when; });
    const std::string at = "[" + LocalTimeText(when, "%H:%M:%S") + "] ";
    log.append("antes do arquivo");
    // The header goes first into a file opened later, and at once to the file listeners.
    log.setHeader({"Cabeçalho", "Tarefa: Reconfigurar"});
    std::string error;
    const std::string path = log.openDatedFile(tmp.folder(), when, error);
    ASSERT_FALSE(path.empty()) << error;
    EXPECT_TRUE(std::regex_match(fromPath(toPath(path).filename()),
                                 std::regex(R"(BvdInstFB_50_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.log)")))
        << path;
    EXPECT_EQ(fs::path(toPath(path)).parent_path(), tmp.path());
    EXPECT_EQ(log.filePath(), path);
    // The lines so far are in it at once, and each new one as soon as it is appended.
    // Step titles carry the time they began; results do not.
    EXPECT_EQ(slurp(path), "Cabeçalho\r\nTarefa: Reconfigurar\r\n" + at + "antes do arquivo\r\n");
    log.append("Executa - Passo");
    log.append("- ERRO: disco cheio");
    EXPECT_EQ(slurp(path), "Cabeçalho\r\nTarefa: Reconfigurar\r\n" + at + "antes do arquivo\r\n" + at +
                               "Executa - Passo\r\n- ERRO: disco cheio\r\n");
    EXPECT_EQ(heard, (std::vector<std::string>{"antes do arquivo", "Executa - Passo", "- ERRO: disco cheio"}));
    EXPECT_EQ(heardInFile, (std::vector<std::string>{at + "antes do arquivo", "Cabeçalho", "Tarefa: Reconfigurar",
                                                     at + "Executa - Passo", "- ERRO: disco cheio"}));
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif

    // Another job in the same second gets the next name; a link left at a name is passed over
    // and its target is not written.
    JobLog second("\n");
    const std::string secondPath = second.openDatedFile(" " + tmp.folder() + " ", when, error);
    ASSERT_FALSE(secondPath.empty()) << error;
    EXPECT_EQ(secondPath.substr(0, path.size() - 4) + ".log", path.substr(0, path.size() - 4) + ".log");
    EXPECT_EQ(secondPath, path.substr(0, path.size() - 4) + "_2.log");
#ifndef _WIN32
    const std::string victim = tmp.write("victim.txt", "intacto");
    fs::create_symlink(toPath(victim), toPath(path.substr(0, path.size() - 4) + "_3.log"));
    JobLog third("\n");
    const std::string thirdPath = third.openDatedFile(tmp.folder(), when, error);
    EXPECT_EQ(thirdPath, path.substr(0, path.size() - 4) + "_4.log");
    third.append("linha");
    EXPECT_EQ(slurp(victim), "intacto");
    // A file named by the front end (/LOG=) is never one that is there already.
    JobLog named("\n");
    EXPECT_FALSE(named.openFile(victim, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(slurp(victim), "intacto");
#endif

    // Private by the same rule the credentials file is held to (mode 0600 and the owner on POSIX,
    // the access list on Windows): that check accepts a file the log wrote.
    JobLog privateFile("\n");
    ASSERT_TRUE(privateFile.openFile(tmp.file("private.ini"), error)) << error;
    privateFile.append("[ServerCredentials]");
    privateFile.append("SYSDBA=x");
    privateFile.closeFiles();
    EXPECT_NO_THROW(ServerCredentials::Load(tmp.file("private.ini")));

    // No temporary folder: no file, and why.
    JobLog none("\n");
    EXPECT_EQ(none.openDatedFile("  ", when, error), "");
    EXPECT_EQ(error, "nenhuma pasta temporária definida (TEMP)");
    EXPECT_EQ(none.fileError(), error);
    EXPECT_EQ(none.filePath(), "");
}

namespace {

// A job environment in a private folder: the temporary folder of the log and the settings file.
struct JobFixture {
    TempFolder tmp{"bvd_jobs_job"};
    JobEnvironment env;
    JobLog log{kHost.newline()};
    JobFixture() {
        env.host = kHost;
        env.programFolder = tmp.makeFolder("prog") + kSep;
        env.logFolder = tmp.makeFolder("temp");
        env.settingsFile = tmp.file("temp/BvdInstFB_50.ini");
    }
    SettingsFile settings() const { return SettingsFile(env.settingsFile, kHost.newline()); }
    std::string remembered(const char* key) const { return settings().read("CONFIG", key); }
};

ServerJobValues reconfiguration(const std::string& folder) {
    ServerJobValues v;
    v.task = ServerTask::Reconfigure;
    v.folder = folder;
    v.port = 80;
    v.instanceName = "Firebird_50_Brenvold";
    v.architecture = "SuperClassic";
    return v;
}

}  // namespace

TEST(Jobs, ServerJobEndsAsTheWindowDid) {
    struct Case {
        const char* what;
        std::function<bool(const ServerJobValues&, JobLog&)> work;
        std::vector<std::string> tail;
        bool ok, raised;
        const char* endText;
    };
    const Case cases[] = {
        {"success", [](const ServerJobValues&, JobLog& l) { l.append("Passo"); return true; }, {"Passo", "- OK"},
         true, false, "Processo Finalizado com Sucesso..."},
        {"a failed step",
         [](const ServerJobValues&, JobLog& l) {
             l.append("Passo");
             l.append("- ERRO: recusado");
             return false;
         },
         {"Passo", "- ERRO: recusado", "- ERRO"}, false, false, "Processo Finalizado com Erros !!!"},
        {"a raised error on several lines",
         [](const ServerJobValues&, JobLog& l) -> bool {
             l.append("Passo");
             throw std::runtime_error("Ocorreram problemas!!!\r\nErro: disco\rcheio\n ");
         },
         {"Passo", "- ERRO: Ocorreram problemas!!! Erro: disco cheio", "- ERRO"}, false, true,
         "Processo Finalizado com Erros !!!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JobFixture f;
        f.env.serverWork = c.work;
        const ServerJobValues values = reconfiguration(f.tmp.file("inst") + kSep);
        const JobResult r = RunServerJob(values, f.env, f.log);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.raised, c.raised);
        EXPECT_EQ(r.endText, c.endText);
        EXPECT_EQ(f.log.lines(), c.tail);
        // The log file holds exactly the log, and the end page names it.
        ASSERT_FALSE(r.logFile.empty()) << r.logLine;
        EXPECT_EQ(r.logLine, "Log gravado em: " + r.logFile);
        EXPECT_EQ(fs::path(toPath(r.logFile)).parent_path(), toPath(f.env.logFolder));
        EXPECT_EQ(body(slurp(r.logFile)), joined(c.tail, kHost.newline()));
        const std::string header = slurp(r.logFile).substr(0, slurp(r.logFile).find("-----"));
        EXPECT_TRUE(std::regex_search(header, std::regex(R"(^BvdInstFB_50 \d+\.\d+\.\d+\.\d+ - \d\d/\d\d/\d{4} \d\d:\d\d:\d\d)")))
            << header;
        for (const std::string& value : {std::string("Tarefa: Reconfigurar"), "Pasta: " + values.folder, std::string("Porta: 80"),
                                         std::string("Instância: Firebird_50_Brenvold"), std::string("Arquitetura: SuperClassic")})
            EXPECT_NE(header.find(value + kHost.newline()), std::string::npos) << value << "\n" << header;
        // Only a success is remembered, the port as the number it is.
        if (c.ok) {
            EXPECT_EQ(f.remembered("CamFB50"), values.folder);
            EXPECT_EQ(f.remembered("PortaFB50"), "80");
            EXPECT_EQ(f.remembered("InstanciaFB50"), "Firebird_50_Brenvold");
            EXPECT_EQ(f.remembered("ArqFB50"), "SuperClassic");
        } else {
            EXPECT_FALSE(fs::exists(toPath(f.env.settingsFile)));
        }
    }
}

TEST(Jobs, ServerJobLinesAreOnDiskWhileItRuns) {
    JobFixture f;
    std::string seenDuringJob, pathDuringJob;
    f.env.serverWork = [&](const ServerJobValues&, JobLog& l) {
        l.append("Executa - Passo 1");
        pathDuringJob = l.filePath();
        seenDuringJob = pathDuringJob.empty() ? "" : slurp(pathDuringJob);
        l.append("Executa - Passo 2");
        return true;
    };
    const JobResult r = RunServerJob(reconfiguration(f.tmp.file("inst") + kSep), f.env, f.log);
    EXPECT_EQ(pathDuringJob, r.logFile);
    EXPECT_EQ(body(seenDuringJob), "Executa - Passo 1" + kHost.newline());
    // After the job the file is closed: a later line goes to the listeners only.
    f.log.append("depois");
    EXPECT_EQ(body(slurp(r.logFile)), joined({"Executa - Passo 1", "Executa - Passo 2", "- OK"}, kHost.newline()));
}

TEST(Jobs, LogFileThatCannotBeWrittenIsNamedOnTheEndPage) {
    JobFixture f;
    f.env.logFolder = f.tmp.file("does-not-exist");
    f.env.serverWork = [](const ServerJobValues&, JobLog&) { return true; };
    const JobResult r = RunServerJob(reconfiguration(f.tmp.file("inst") + kSep), f.env, f.log);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.logFile, "");
    EXPECT_TRUE(startsWith(r.logLine, "Não foi possível gravar o log na pasta temporária \"" + f.env.logFolder + "\": "))
        << r.logLine;
    EXPECT_GT(r.logLine.size(), ("Não foi possível gravar o log na pasta temporária \"" + f.env.logFolder + "\": ").size());
}

namespace {

// An installation the uninstall can remove: the server, its uninstall script and a database.
struct Installed {
    std::string folder;
    explicit Installed(const TempFolder& tmp) {
        folder = tmp.makeFolder("Firebird_Brenvold_5_0") + kSep;
        tmp.write("Firebird_Brenvold_5_0/" + kHost.serverExecutable, "server");
        tmp.write("Firebird_Brenvold_5_0/" + kHost.script("uninstall_service"), "script");
        tmp.write("Firebird_Brenvold_5_0/KOLT2023.FDB", "dados");
    }
};

}  // namespace

TEST(Jobs, UninstallationRunsTheChainAndForgetsOnlyTheRemovedFolder) {
    for (const bool rememberedHere : {true, false}) {
        SCOPED_TRACE(rememberedHere ? "the removed folder was remembered" : "another folder was remembered");
        JobFixture f;
        Installed inst(f.tmp);
        // Remembered as typed, without the separator: still the same folder.
        const std::string remembered = rememberedHere ? inst.folder.substr(0, inst.folder.size() - 1)
                                                      : f.tmp.file("outra") + kSep;
        ASSERT_TRUE(f.settings().write("CONFIG", "CamFB50", remembered));
        ASSERT_TRUE(f.settings().write("CONFIG", "PortaFB50", "3556"));
        ASSERT_TRUE(f.settings().write("CONFIG", "CamFB25", "/velho/"));

        ServerJobTexts texts;
        texts.task = "Desinstalar";
        texts.folder = " " + inst.folder.substr(0, inst.folder.size() - 1) + " ";
        texts.port = "99999";  // hidden for this task: not looked at
        texts.instanceName = "Firebird_50_Brenvold";
        const auto check = ValidateServerJob(kHost, texts);
        ASSERT_TRUE(check.ok()) << check.failure->message;

        std::vector<std::string> commands;
        f.env.adjustServices = [&](InstallationServices& s) {
            s.listServices = [] { return std::vector<InstalledService>{}; };
            s.runCommand = [&](const std::string& program, const std::string& parameters) {
                commands.push_back(program + parameters);
                return true;
            };
        };
        std::vector<std::string> heard;
        f.log.addListener([&](const std::string& line) { heard.push_back(line); });
        const JobResult r = RunServerJob(check.values, f.env, f.log);
        ASSERT_TRUE(r.ok) << joined(f.log.lines(), "\n");
        EXPECT_EQ(commands, (std::vector<std::string>{inst.folder + kHost.script("uninstall_service") +
                                                      " Firebird_50_Brenvold"}));
        const std::vector<std::string> expected = {"Verifica - Serviço da instalação",
                                                   "- OK",
                                                   "Executa - uninstall_service FB",
                                                   "- OK",
                                                   "Apagando Instalação - " + inst.folder,
                                                   "- OK",
                                                   "Mantido banco de dados - " + inst.folder + "KOLT2023.FDB",
                                                   "- OK"};
        EXPECT_EQ(f.log.lines(), expected);
        EXPECT_EQ(heard, expected);
        EXPECT_EQ(body(slurp(r.logFile)), joined(expected, kHost.newline()));
        EXPECT_EQ(r.endText, "Processo Finalizado com Sucesso...");
        EXPECT_FALSE(fs::exists(toPath(inst.folder + kHost.serverExecutable)));
        EXPECT_EQ(f.remembered("CamFB50"), rememberedHere ? "" : remembered);
        EXPECT_EQ(f.remembered("PortaFB50"), rememberedHere ? "" : "3556");
        EXPECT_EQ(f.remembered("CamFB25"), "/velho/");  // the conversion's keys stay
    }
}

TEST(Jobs, ServerJobHandsTheChainNormalisedValues) {
    // The chain's first step names the port it checks: the number, made into text once.
    JobFixture f;
    ServerJobValues v = reconfiguration(f.tmp.makeFolder("inst") + kSep);
    v.task = ServerTask::InstallWin64;
    v.port = 3555;
    f.env.adjustServices = [](InstallationServices& s) {
        s.portInUse = [](int port, const std::string&) { return port == 3555; };
    };
    const JobResult r = RunServerJob(v, f.env, f.log);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.raised);
    const auto lines = f.log.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "Verifica - Porta 3555");
    EXPECT_EQ(lines.back(), "- ERRO");
    EXPECT_EQ(r.endText, "Processo Finalizado com Erros !!!");
    EXPECT_FALSE(fs::exists(toPath(f.env.settingsFile)));
}

TEST(Jobs, ConversionJobRunsTheScriptAsTheOwnerAndRemembersTheFolders) {
    JobFixture f;
    // Something listening on a free loopback port, standing for the new server: the conversion
    // does not start unless that port answers.
    bvdtest::TcpListener newServer;
    // A private TEMP for the conversion's work folder.
    const bvdtest::EnvGuard temp("TEMP", f.tmp.makeFolder("work"));
    f.tmp.write("fb25/" + kHost.oldServerExecutables.front());
    f.tmp.write("fb50/" + kHost.serverExecutable);
    const std::string database = f.tmp.write("dados/KOLT2023.FDB", "db");
    const ConversionJobTexts texts{f.tmp.file("fb25"), "03050", f.tmp.file("fb50") + kSep,
                                   std::to_string(newServer.port()), "  " + database};
    const auto check = ValidateConversionJob(kHost, texts);
    ASSERT_TRUE(check.ok()) << check.failure->message;

    f.env.throughServiceManager = false;
    f.env.verify = false;
    std::string userSeen, passwordSeen, logWhileRunning;
    f.env.runProgram = [&](const std::string& program, const std::string&) {
        userSeen = getEnv("ISC_USER");
        passwordSeen = getEnv("ISC_PASSWORD");
        logWhileRunning = f.log.filePath().empty() ? "" : slurp(f.log.filePath());
        writeFileBytes(kHost.folderPart(program) + "ok.txt", "x");
        return true;
    };
    const JobResult r = RunConversionJob(check.values, DatabaseOwner("BVQKOLT8", "segredo-zq"), f.env, f.log);
    ASSERT_TRUE(r.ok) << joined(f.log.lines(), "\n");
    EXPECT_EQ(userSeen, "BVQKOLT8");
    EXPECT_EQ(passwordSeen, "segredo-zq");
    const std::string port = std::to_string(newServer.port());
    const std::vector<std::string> expected = {
        "Conversão do banco de dados " + database + " (Firebird 2.5 / 3.0 na porta 3050 para Firebird 5.0 na porta " +
            port + ")",
        "Local / Caminho Físico do Banco de Dados", "- OK", "Preparando Execução", "- OK", "Existe Preparação", "- OK",
        "Executa Preparação", "- OK", "Retorno Execução", "- OK",
        "Banco de dados convertido: " + database + " (Firebird 5.0, porta " + port + ")", "- OK"};
    // While the script ran, the log file already said where the job was.
    EXPECT_EQ(body(logWhileRunning), joined({expected.begin(), expected.begin() + 8}, kHost.newline()));
    EXPECT_EQ(expected[7], "Executa Preparação");
    // After the end line, how long each phase of the script took.
    const auto lines = f.log.lines();
    ASSERT_GT(lines.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()), expected);
    for (size_t i = expected.size(); i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], std::regex("Duração - .+: \\d\\d:\\d\\d:\\d\\d"))) << lines[i];
    EXPECT_EQ(body(slurp(r.logFile)), joined(lines, kHost.newline()));
    const std::string log = slurp(r.logFile);
    EXPECT_EQ(log.find("segredo-zq"), std::string::npos);
    // The header says who converted which database between which servers.
    for (const std::string& header :
         {"Máquina: " + MachineName() + " - Usuário: " + UserName(), std::string("Tarefa: Conversão"),
          "Banco de dados: " + database, std::string("Proprietário: BVQKOLT8"),
          "Servidor novo: " + check.values.newFolder + " (porta " + port + ")"})
        EXPECT_NE(log.find(header + kHost.newline()), std::string::npos) << header << "\n" << log;
    EXPECT_EQ(r.endText, "Processo Finalizado com Sucesso...");
    EXPECT_FALSE(f.env.conversionWorkFolder.empty());  // kept for the next job of the run
    EXPECT_EQ(f.remembered("CamFB25"), f.tmp.file("fb25") + kSep);
    EXPECT_EQ(f.remembered("PortaFB25"), "3050");
    EXPECT_EQ(f.remembered("CamFB50"), f.tmp.file("fb50") + kSep);
    EXPECT_EQ(f.remembered("PortaFB50"), port);

    // A script that reports no success: "- ERRO" at the end, nothing remembered anew.
    JobFixture g;
    g.env.throughServiceManager = false;
    g.env.verify = false;
    g.env.runProgram = [](const std::string&, const std::string&) { return true; };
    const JobResult failed = RunConversionJob(check.values, DatabaseOwner("BVQKOLT8", "x"), g.env, g.log);
    EXPECT_FALSE(failed.ok);
    std::vector<std::string> failedLines = g.log.lines();
    while (!failedLines.empty() && startsWith(failedLines.back(), "Duração - ")) failedLines.pop_back();
    EXPECT_EQ(tail(failedLines, 2), (std::vector<std::string>{"Retorno Execução", "- ERRO"}))
        << joined(g.log.lines(), "\n");
    EXPECT_EQ(failed.endText, "Processo Finalizado com Erros !!!");
    EXPECT_FALSE(fs::exists(toPath(g.env.settingsFile)));
}

// What a conversion leaves: the script's own names in the servers' folders (the old one's "bin"
// when it has one), regular files only, never the database or its original's copy; deleting
// logs each file, and a link put at a name is neither listed nor followed.
TEST(Jobs, ConversionLeftoversAreTheScriptsFilesAndOnlyThose) {
    TempFolder tmp("bvd_jobs_leftovers");
    const std::string root = tmp.folder() + kSep;
    for (const char* d : {"old/bin", "new", "db"}) fs::create_directories(toPath(root + d));
    auto write = [&](const std::string& rel, size_t size) { writeFileBytes(root + rel, std::string(size, 'x')); };
    write("db/K.FDB", 10);
    write("db/KANTERIOR.FDB", 11);
    write("old/bin/K.FDB", 100);
    write("old/K.FDB", 7);  // not the script's: the tools are in bin
    write("new/K.FBK", 200);
    write("new/KNOVO.FDB", 300);
    write("new/K.FDB", 5);  // the script removes it; not one of its leftovers
    ConversionJobValues v;
    v.oldFolder = root + "old" + kSep;
    v.newFolder = root + "new" + kSep;
    v.oldPort = 3050;
    v.newPort = 3555;
    v.database = SplitDatabasePath(kHost, root + "db" + kSep + "K.FDB");

    const std::vector<LeftoverFile> found = ConversionLeftovers(kHost, v);
    ASSERT_EQ(found.size(), 3u);
    const std::string old = root + "old" + kSep + "bin" + kSep + "K.FDB";
    EXPECT_EQ(found[0].path, old);
    EXPECT_EQ(found[0].size, 100);
    EXPECT_EQ(found[1].path, root + "new" + kSep + "K.FBK");
    EXPECT_EQ(found[1].size, 200);
    EXPECT_EQ(found[2].path, root + "new" + kSep + "KNOVO.FDB");
    EXPECT_EQ(TotalSize(found), 600);

#ifndef _WIN32
    // Between the listing and the deletion the backup became a link to the database: it is not
    // followed, not deleted, and named as not deleted.
    fs::remove(toPath(found[1].path));
    fs::create_symlink(toPath(root + "db/K.FDB"), toPath(found[1].path));
    EXPECT_EQ(ConversionLeftovers(kHost, v).size(), 2u);
#endif
    std::vector<std::string> lines;
    const bool all = DeleteConversionLeftovers(found, lines);
    EXPECT_FALSE(fs::exists(toPath(old)));
    EXPECT_FALSE(fs::exists(toPath(found[2].path)));
    EXPECT_TRUE(fileExists(root + "db/K.FDB") && fileExists(root + "db/KANTERIOR.FDB") && fileExists(root + "old/K.FDB"));
    EXPECT_EQ(readFileBytes(root + "db/K.FDB").size(), 10u);
#ifndef _WIN32
    EXPECT_FALSE(all);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "- ERRO: Não foi possível apagar " + found[1].path + ": não é mais um arquivo comum");
    EXPECT_TRUE(fs::is_symlink(toPath(found[1].path)));
#else
    EXPECT_TRUE(all);
    ASSERT_EQ(lines.size(), 3u);
#endif
    EXPECT_EQ(lines[0], "Apagado - " + old + " (" + TFuncoesWin::FormatBytes(100) + ")");
    EXPECT_EQ(lines[2], "Apagado - " + found[2].path + " (" + TFuncoesWin::FormatBytes(300) + ")");
    // Deleted already: nothing more to say.
    lines.clear();
    EXPECT_TRUE(DeleteConversionLeftovers({found[0]}, lines));
    EXPECT_TRUE(lines.empty());
}

// Lines added after the job go to the end of its private log file.
TEST(Jobs, LinesAfterTheJobAreAddedToItsLogFile) {
    TempFolder tmp("bvd_jobs_append");
    JobLog log("\r\n");
    std::string error;
    const std::string path = log.openDatedFile(tmp.folder(), std::time(nullptr), error);
    ASSERT_FALSE(path.empty()) << error;
    log.append("- OK");
    log.closeFiles();
    EXPECT_EQ(AppendToJobLogFile(path, {"Apagado - a (1 B)", "Apagado - b (2 B)"}, "\r\n"), "");
    EXPECT_TRUE(std::regex_match(slurp(path), std::regex("- OK\r\n\\[\\d\\d:\\d\\d:\\d\\d\\] Apagado - a \\(1 B\\)\r\n"
                                                         "\\[\\d\\d:\\d\\d:\\d\\d\\] Apagado - b \\(2 B\\)\r\n")))
        << slurp(path);
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
    EXPECT_NE(AppendToJobLogFile(tmp.folder() + kSep + "missing.log", {"x"}, "\n"), "");
}
