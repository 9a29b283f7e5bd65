// The window-free front end's own pieces: the switches, the job file (reading, refusing, writing
// back) and the per-machine lock.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/Files.h"
#include "common/Text.h"
#include "support/EnvGuard.h"
#include "support/TempFolder.h"
#include "unattended/CommandLine.h"
#include "unattended/JobFile.h"
#include "unattended/MachineLock.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace bvd;
namespace fs = std::filesystem;

// Calls the argument parser, the job file reader and writer and the machine lock directly. Both
// parsers fill an object given by the caller and return an error text that is empty on success, so
// good input is compared with "" and bad input is recognised by a fragment of the message. The job
// file is covered from both ends: texts in several encodings are parsed, a table of texts must be
// refused, and a written file must read back equal. The lock test needs fork and signals, so it is
// built for other systems than Windows.
TEST(UnattendedCommandLine, SwitchesInAnyCaseWithSlashOrDash) {
    CommandLine c;
    // The quotes around the two file names are part of the arguments here, and the parser has to
    // strip them: -saveinf="x.ini" must give x.ini.
    EXPECT_EQ(ParseCommandLine({"/verysilent", "-LoadInf=\"C:\\Tarefas\\instalar 1.ini\"", "/LOG=saida.log",
                                "-saveinf=\"x.ini\""},
                               c),
              "");
    EXPECT_TRUE(c.verySilent);
    EXPECT_FALSE(c.silent);
    EXPECT_EQ(c.loadInf, "C:\\Tarefas\\instalar 1.ini");
    EXPECT_EQ(c.log, "saida.log");
    EXPECT_EQ(c.saveInf, "x.ini");

    // Windows hands the quotes over already removed: the same result.
    EXPECT_EQ(ParseCommandLine({"-SILENT", "/loadinf=C:\\Tarefas\\instalar 1.ini"}, c), "");
    EXPECT_TRUE(c.silent);
    EXPECT_EQ(c.loadInf, "C:\\Tarefas\\instalar 1.ini");

    EXPECT_EQ(ParseCommandLine({"/?"}, c), "");
    EXPECT_TRUE(c.help);
    EXPECT_EQ(ParseCommandLine({}, c), "");
    // The same object has been through the /SILENT call above, so this also requires that no
    // earlier switch survives into a later parse.
    EXPECT_FALSE(c.unattended());
    // The window with a job file to fill it.
    EXPECT_EQ(ParseCommandLine({"/LOADINF=a.ini", "/SAVEINF=b.ini"}, c), "");
    // A job file alone does not make a run unattended; that takes one of the silent switches.
    EXPECT_FALSE(c.unattended());
}

TEST(UnattendedCommandLine, BadCommandLinesAreRefusedWithTheReason) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Each row breaks one rule. An empty value, as in /LOADINF=, is reported as a missing file
    // name and not as a missing job file. A repeated switch is refused even when it carries no
    // value, and /LOG without a value is refused without any silent switch present.
    const std::vector<Case> cases = {
        {{"/SILENT", "/VERYSILENT", "/LOADINF=a.ini"}, "não os dois"},
        {{"/VERYSILENT"}, "precisam do arquivo da tarefa"},
        {{"/SILENT", "/LOADINF="}, "/LOADINF precisa de um arquivo"},
        {{"/VERYSILENT", "/LOADINF=a.ini", "/LOADINF=b.ini"}, "mais de uma vez"},
        {{"/VERYSILENT", "/VERYSILENT", "/LOADINF=a.ini"}, "mais de uma vez"},
        {{"/VERYSILENT=1", "/LOADINF=a.ini"}, "não leva valor"},
        {{"/VERYSILENT", "/LOADINF=a.ini", "/NORESTART"}, "Parâmetro não reconhecido: \"/NORESTART\""},
        {{"/VERYSILENT", "a.ini"}, "Parâmetro não reconhecido: \"a.ini\""},
        {{"/LOG"}, "/LOG precisa de um arquivo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joinLines(c.args, " "));
        CommandLine out;
        const std::string error = ParseCommandLine(c.args, out);
        // An accepted command line returns an empty text, in which no fragment can be found, so a
        // wrongly accepted row fails here too.
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST(UnattendedJobFile, ReadsEveryTaskWithItsKeysAndProposal) {
    JobFile job;
    // The text mixes what the reader must tolerate: a UTF-8 mark, a comment before the first
    // section, spaces inside the section brackets and around values, and section and key names in
    // another letter case.
    ASSERT_EQ(ParseJobFile("\xEF\xBB\xBF; instala\r\n[ tarefa ]\r\ntarefa = instalar win64\r\nCAMFB50=C:\\FB50\\\r\n"
                           "PortaFB50= 3555 \r\nNomeInstFB50=Inst_1\r\nArqFB50=classic\r\nCopiarFBClient=1\r\n"
                           "[firebird.conf]\r\n# afinado\r\nDefaultDbCachePages = 2048\r\n\r\n"
                           "[databases.conf]\r\nbanco = C:\\dados\\b.fdb\r\n{\r\n  DefaultDbCachePages = 1K\r\n}\r\n\r\n"
                           "[Arquivos]\r\nFirebird_50_Win64.zip = " + std::string(64, 'A') + "\r\n",
                           job),
              "");
    // The checksum is written as 64 capital A and must come back in small letters, while the
    // archive name keeps its case.
    EXPECT_EQ(job.arquivos, (std::map<std::string, std::string>{{"Firebird_50_Win64.zip", std::string(64, 'a')}}));
    EXPECT_EQ(job.task, JobTask::InstallWin64);
    EXPECT_EQ(job.camFB50, "C:\\FB50\\");
    EXPECT_EQ(job.portaFB50, "3555");
    EXPECT_EQ(job.instanciaFB50, "Inst_1");
    EXPECT_EQ(job.arqFB50, "classic");
    EXPECT_TRUE(job.copiarFBClient);
    // Lines of a proposal are kept as text, its comments included, but the blank line that
    // separates it from the next section is dropped.
    EXPECT_EQ(job.fbConf, (std::vector<std::string>{"# afinado", "DefaultDbCachePages = 2048"}));
    // The two leading spaces stay: unlike the values of the task section, these lines are not
    // trimmed.
    EXPECT_EQ(job.dbConf,
              (std::vector<std::string>{"banco = C:\\dados\\b.fdb", "{", "  DefaultDbCachePages = 1K", "}"}));

    // Windows-1252 (a file saved by an old editor): the accents of the task and of the paths.
    ASSERT_EQ(ParseJobFile("[Tarefa]\nTarefa=Convers\xE3o\nCamFB25=C:\\Programas\\Fire\xE7\n"
                           "CamFB50=C:\\FB50\nPortaFB25=3050\nCamBD=C:\\Dados\\Jo\xE3o.FDB\n"
                           "conversionparallelworkers = 4\n",
                           job),
              "");
    // The byte E3 followed by the letter o is not valid UTF-8, which lets the reader tell this
    // text from the first one, and the task name must still match with its accent.
    EXPECT_EQ(job.task, JobTask::Conversion);
    EXPECT_EQ(job.conversionParallelWorkers, "4");
    EXPECT_EQ(job.camFB25, "C:\\Programas\\Fireç");
    EXPECT_EQ(job.camBD, "C:\\Dados\\João.FDB");
    // UTF-16 with its mark, as PowerShell's redirection writes it.
    ASSERT_EQ(ParseJobFile("\xFF\xFE" + utf8ToUtf16("[Tarefa]\r\nTarefa=Desinstalar\r\nCamFB50=C:\\Ação\r\n", false), job),
              "");
    // The bytes FF FE mark little-endian UTF-16, so the text after them is made in that order.
    EXPECT_EQ(job.task, JobTask::Uninstall);
    EXPECT_EQ(job.camFB50, "C:\\Ação");
}

TEST(UnattendedJobFile, InvalidFilesNameTheLineAndKey) {
    struct Case {
        std::string text, message;
    };
    const std::vector<Case> cases = {
        {"[Tarefa]\nCamFB50=C:\\FB\n", "falta a chave \"Tarefa\""},
        {"", "falta a chave \"Tarefa\""},
        {"[Tarefa]\nTarefa=Instalar\n", "linha 2: tarefa desconhecida \"Instalar\""},
        {"[Tarefa]\nTarefa=Reconfigurar\nCaminho=C:\\FB\n", "linha 3: chave desconhecida \"Caminho\""},
        {"[Tarefa]\nTarefa=Reconfigurar\nSenhaSYSDBA=masterkey\n", "linha 3: a chave \"SenhaSYSDBA\" é uma senha"},
        {"[Tarefa]\nTarefa=Conversão\nPassword=x\n", "linha 3: a chave \"Password\" é uma senha"},
        {"[Tarefa]\nTarefa=Conversão\nBVQKOLT8=x\n", "linha 3: a chave \"BVQKOLT8\" é uma senha"},
        {"[Tarefa]\nTarefa=Instalar Win32\n[firebird.conf]\nISC_PASSWORD=x\n", "linha 4: a chave \"ISC_PASSWORD\" é uma senha"},
        {"[Tarefa]\nTarefa=Desinstalar\nPortaFB50=3555\n", "linha 3: a chave \"PortaFB50\" não se aplica à tarefa \"Desinstalar\""},
        {"[Tarefa]\nTarefa=Instalar Win64\nCamBD=C:\\a.fdb\n", "linha 3: a chave \"CamBD\" não se aplica"},
        {"[Tarefa]\nTarefa=Conversão\n[firebird.conf]\nA=1\n", "não se aplicam à tarefa \"Conversão\""},
        {"[Tarefa]\nTarefa=Instalar Win64\nCopiarFBClient=sim\n", "linha 3: a chave \"CopiarFBClient\" aceita 0 ou 1"},
        {"[Tarefa]\nTarefa=Conversão\nConversionParallelWorkers=0\n",
         "linha 3: a chave \"ConversionParallelWorkers\" aceita um número de 1 a 1024, não \"0\""},
        {"[Tarefa]\nTarefa=Conversão\nConversionParallelWorkers=dois\n", "aceita um número de 1 a 1024"},
        {"[Tarefa]\nTarefa=Reconfigurar\nConversionParallelWorkers=2\n",
         "linha 3: a chave \"ConversionParallelWorkers\" não se aplica à tarefa \"Reconfigurar\""},
        {"[Tarefa]\nTarefa=Instalar Win64\nPortaFB50=abc\n",
         "linha 3: a chave \"PortaFB50\" aceita um número de porta, não \"abc\""},
        {"[Tarefa]\nTarefa=Conversão\nPortaFB25=3050x\n", "linha 3: a chave \"PortaFB25\" aceita um número de porta"},
        {"[Tarefa]\nTarefa=Reconfigurar\nPortaFB50=-1\n", "aceita um número de porta, não \"-1\""},
        {"[Tarefa]\nTarefa=Instalar Win64\nPortaFB50=1\nportafb50=2\n", "linha 4: a chave \"portafb50\" aparece mais de uma vez"},
        {"[Tarefa]\nTarefa=Instalar Win64\n[Tarefa]\n", "linha 3: a seção [Tarefa] aparece mais de uma vez"},
        {"[Config]\nTarefa=Instalar Win64\n", "linha 1: seção desconhecida [Config]"},
        {"Tarefa=Instalar Win64\n", "linha 1: \"Tarefa=Instalar Win64\" fora de uma seção"},
        {"[Tarefa]\nTarefa=Instalar Win64\nCamFB50\n", "linha 3: \"CamFB50\" não é uma linha chave=valor"},
        {"[Tarefa]\nTarefa=Instalar Win64\n[Arquivos]\nArqConfFB_50.zip=abc\n", "linha 4: em [Arquivos] cada linha"},
        {"[Tarefa]\nTarefa=Instalar Win64\n[Arquivos]\na.zip=" + std::string(64, 'a') + "\na.zip=" +
             std::string(64, 'b') + "\n",
         "linha 5: o arquivo \"a.zip\" aparece mais de uma vez"},
        {"[Tarefa]\nTarefa=Conversão\n[Arquivos]\n", "linha 3: a seção [Arquivos] não se aplica"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A new object for each row, so nothing parsed from one text can influence the next.
        JobFile job;
        const std::string error = ParseJobFile(c.text, job);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST(UnattendedJobFile, WrittenFileReadsBackAsTheSameJobWithoutSecrets) {
    const bvdtest::TempFolder folder("bvd_jobfile");
    const fs::path& dir = folder.path();
    // Both conventions run on every system, which shows that the mark and the line ends follow the
    // host argument and not the platform of the build.
    for (const HostConventions& host : {HostConventions::Windows(), HostConventions::Posix()}) {
        JobFile job;
        job.task = JobTask::Reconfigure;
        job.camFB50 = "C:\\Programas\\Ação\\";
        job.portaFB50 = "3556";
        job.instanciaFB50 = "Inst";
        job.arqFB50 = "SuperClassic";
        job.copiarFBClient = true;
        // The empty line in the middle must survive the round trip; it belongs to the proposal,
        // unlike a blank line at the end of a section.
        job.fbConf = {"DefaultDbCachePages = 2048", "", "TempCacheLimit = 64M"};
        job.dbConf = {"a = b"};
        job.arquivos = {{"ArqConfFB_50.zip", std::string(64, 'c')}};
        const std::string path = (dir / (host.windows ? "w.ini" : "p.ini")).string();
        ASSERT_EQ(WriteJobFile(path, job, host), "");
        // The raw bytes are examined because reading the job back would hide the mark and the kind
        // of line end.
        const std::string bytes = readFileBytes(path);
        // Comparing with host.windows checks both directions: the mark must be there for Windows
        // and must be absent for Posix.
        EXPECT_EQ(startsWith(bytes, "\xEF\xBB\xBF"), host.windows);
        EXPECT_EQ(bytes.find("\r\n") != std::string::npos, host.windows);
        JobFile back;
        ASSERT_EQ(ReadJobFile(path, back), "");
        EXPECT_EQ(back.task, job.task);
        EXPECT_EQ(back.camFB50, job.camFB50);
        EXPECT_EQ(back.portaFB50, job.portaFB50);
        EXPECT_EQ(back.instanciaFB50, job.instanciaFB50);
        EXPECT_EQ(back.arqFB50, job.arqFB50);
        EXPECT_TRUE(back.copiarFBClient);
        EXPECT_EQ(back.fbConf, job.fbConf);
        EXPECT_EQ(back.dbConf, job.dbConf);
        EXPECT_EQ(back.arquivos, job.arquivos);
        EXPECT_EQ(lowerAZ(bytes).find("senha"), std::string::npos);
#ifndef _WIN32
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The mask 077 keeps the rights of group and others. Mode 0600 gives 0 and passes; 0644
        // would give 044 and fail.
        EXPECT_EQ(st.st_mode & 077, 0u) << "the job file names the servers: private";
#endif
    }
    // A conversion keeps the workers its file asked for.
    JobFile conversion;
    conversion.task = JobTask::Conversion;
    conversion.camBD = "C:\\Dados\\KOLT2023.FDB";
    conversion.conversionParallelWorkers = "3";
    const std::string text = JobFileText(conversion, HostConventions::Posix());
    // The line breaks on both sides pin the whole line, so a value such as 30 would not match.
    // This relies on the Posix conventions, which end lines with a bare line feed.
    EXPECT_NE(text.find("\nConversionParallelWorkers=3\n"), std::string::npos) << text;
    JobFile back;
    ASSERT_EQ(ParseJobFile(text, back), "");
    EXPECT_EQ(back.conversionParallelWorkers, "3");

    JobFile missing;
    const std::string error = ReadJobFile((dir / "nao-existe.ini").string(), missing);
    // The fragment starts at the file name because the folder before it differs from run to run.
    EXPECT_NE(error.find("nao-existe.ini\": não foi possível ler"), std::string::npos) << error;
}

#ifndef _WIN32
// A second holder is turned away while the first lives, and gets the lock once the first was
// killed without any chance to release it.
TEST(UnattendedMachineLock, HeldUntilTheHolderEndsHoweverItEnds) {
    const bvdtest::TempFolder folder("bvd_lock");
    const fs::path& dir = folder.path();
    // Points the lock at a file in the test's own folder, so a real lock on this machine does not
    // interfere. It must be set before the fork for the child to inherit the same name.
    const bvdtest::EnvGuard lockName("BVDINST_LOCK", (dir / "trava").string());
    // The child reports through this pipe whether it got the lock. The parent's read blocks until
    // then, so the second attempt cannot come before the first.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child keeps its lock object alive by pausing inside this block, and never returns into
    // the test framework, which would run the remaining tests twice.
    if (child == 0) {
        MachineLock lock;
        std::string error;
        const bool got = lock.tryAcquire(error) == MachineLock::Result::Acquired;
        (void)!::write(ready[1], got ? "1" : "0", 1);
        ::pause();
        ::_exit(0);
    }
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    EXPECT_EQ(answer, '1');
    std::string error;
    {
        MachineLock lock;
        EXPECT_EQ(lock.tryAcquire(error), MachineLock::Result::Busy) << error;
        // A refused attempt must leave the object without the lock, not just return Busy.
        EXPECT_FALSE(lock.held());
    }
    ::kill(child, SIGKILL);
    // The kill takes effect at some later moment. Waiting for the child makes sure it has ended
    // before the next attempt, which could otherwise still find the lock busy.
    int status = 0;
    ::waitpid(child, &status, 0);
    {
        MachineLock lock;
        EXPECT_EQ(lock.tryAcquire(error), MachineLock::Result::Acquired) << error;
        // Created while the first object still holds the lock, so two holders in one process
        // exclude each other just as two processes do.
        MachineLock other;
        EXPECT_EQ(other.tryAcquire(error), MachineLock::Result::Busy) << "within one process too";
    }
    ::close(ready[0]);
    ::close(ready[1]);
    // A link at the lock's name is not followed.
    fs::remove(dir / "trava");
    // The link's target does not exist. Opening the lock through the link with creation allowed
    // would make the file "outro", whose absence is checked at the end.
    fs::create_symlink(dir / "outro", dir / "trava");
    MachineLock linked;
    EXPECT_EQ(linked.tryAcquire(error), MachineLock::Result::Failed);
    EXPECT_FALSE(fs::exists(dir / "outro"));
}
#endif
