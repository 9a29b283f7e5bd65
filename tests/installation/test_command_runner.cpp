/*
 * Checks how an external program's command line and working folder are put together, then starts
 * real scripts to see what reached them. The first two tests compare plain text and touch no disk.
 * The rest use a fixture that gives a test its own temporary folder: the test writes a script
 * there, runs it through RunCommandAndWait, and reads back saida.txt, a record the script writes
 * under a relative name. That record therefore proves the working folder, the arguments and, by
 * already being there, the wait. Batch files serve on Windows and sh scripts elsewhere.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/Files.h"
#include "common/HostConventions.h"
#include "common/Text.h"
#include "installation/CommandRunner.h"
#include "support/TempFolder.h"

using namespace bvd;
namespace fs = std::filesystem;

// The result is the quoted path, one blank and the parameters exactly as given, so parameters that
// begin with a blank leave two after the closing quote. Parameters made up of blanks and tabs
// count as none, and then no blank trails the quote.
TEST(CommandRunner, BuildCommandLineCases) {
    struct Case { std::string path, params, expected; };
    const std::vector<Case> cases = {
        {"C:\\Prog\\x.exe", "", "\"C:\\Prog\\x.exe\""},
        {"C:\\Prog\\x.exe", "   ", "\"C:\\Prog\\x.exe\""},
        {"C:\\Prog\\x.exe", " \t ", "\"C:\\Prog\\x.exe\""},
        {"C:\\Program Files\\Firebird\\Firebird_Brenvold_5_0\\install_service.bat", " Firebird_50_Brenvold fbclient_inSO",
         "\"C:\\Program Files\\Firebird\\Firebird_Brenvold_5_0\\install_service.bat\"  Firebird_50_Brenvold fbclient_inSO"},
        {"C:\\Wizard\\Download_Firebird_50_x64.exe", " /SILENT /NORESTART",
         "\"C:\\Wizard\\Download_Firebird_50_x64.exe\"  /SILENT /NORESTART"},
        {" C:\\a b\\p.exe ", "x ", "\" C:\\a b\\p.exe \" x "},  // path untouched, parameters as given
    };
    for (const auto& c : cases) EXPECT_EQ(BuildCommandLine(c.path, c.params), c.expected) << c.path << "|" << c.params;
}

// The folder is the path's text up to and including its last separator; for C:setup.exe the drive
// colon ends it, and a bare name gives an empty text. Passing the conventions in lets the Windows
// and POSIX rules be checked on either system.
TEST(CommandRunner, WorkingFolderIsTheProgramsFolder) {
    struct Case { HostConventions host; std::string path, folder; };
    const std::vector<Case> cases = {
        {HostConventions::Windows(), "C:\\Program Files\\Firebird\\Firebird_Brenvold_5_0\\install_service.bat",
         "C:\\Program Files\\Firebird\\Firebird_Brenvold_5_0\\"},
        {HostConventions::Windows(), "C:setup.exe", "C:"},
        {HostConventions::Windows(), "setup.exe", ""},
        {HostConventions::Posix(), "/opt/fb/install_service.sh", "/opt/fb/"},
    };
    for (const auto& c : cases) EXPECT_EQ(CommandWorkingFolder(c.host, c.path), c.folder) << c.path;
    EXPECT_EQ(SplitParameters(" Firebird_50_Brenvold \t fbclient_inSO "),
              (std::vector<std::string>{"Firebird_50_Brenvold", "fbclient_inSO"}));
    EXPECT_TRUE(SplitParameters("   ").empty());
}

namespace {

class RunFolder : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // A blank in the folder name: the quoting and the working folder must survive it.
        dir = folder_.emplace(std::string("bvdinst run ") + info->name()).path();
    }
    void TearDown() override { folder_.reset(); }
    std::string path(const std::string& name) const { return fromPath(dir / name); }
    static double secondsSince(std::chrono::steady_clock::time_point t) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    }
    std::optional<bvdtest::TempFolder> folder_;
    fs::path dir;
};

}  // namespace

#ifdef _WIN32

namespace {
// Cuts the trailing separator off a folder text for comparing with what cmd.exe reports.
std::string noTrailingSeparator(std::string s) {
    while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
    return s;
}
}  // namespace

TEST_F(RunFolder, BatchFileRunsInItsFolderWithItsArgumentsAndIsWaitedFor) {
    // The record is written after a pause: it must be there when the call returns.
    const std::string bat = path("install_service.bat");
    // Two pings to the own machine take about a second, which is the pause. The closing code 3
    // shows that a script's own failure code does not turn the result into false.
    writeFileBytes(bat,
                   "@echo off\r\n"
                   "ping -n 2 127.0.0.1 >nul\r\n"
                   "echo %CD%>saida.txt\r\n"
                   "echo %*>>saida.txt\r\n"
                   "exit /b 3\r\n");
    ASSERT_TRUE(RunCommandAndWait(bat, " Firebird_50_Brenvold fbclient_inSO"));
    ASSERT_TRUE(fileExists(path("saida.txt"))) << "the call returned before the script ended";
    auto lines = splitLines(readFileBytes(path("saida.txt")));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lowerAZ(trim(lines[0])), lowerAZ(noTrailingSeparator(fromPath(dir))));
    EXPECT_EQ(trim(lines[1]), "Firebird_50_Brenvold fbclient_inSO");
}

TEST_F(RunFolder, HiddenWindowAndNoParameters) {
    const std::string bat = path("user_add.bat");
    writeFileBytes(bat, "@echo off\r\necho [%*]>saida.txt\r\n");
    ASSERT_TRUE(RunCommandAndWait(bat, "   ", 5, true, true));
    EXPECT_EQ(trim(readFileBytes(path("saida.txt"))), "[]");
}

#else

TEST_F(RunFolder, ScriptRunsInItsFolderWithItsArgumentsAndIsWaitedFor) {
    const std::string script = path("install_service.sh");
    // Not executable on purpose: scripts from archives often lose the bit; sh runs them anyway.
    writeFileBytes(script,
                   "sleep 0.3\n"
                   "pwd > saida.txt\n"
                   "echo \"$#\" >> saida.txt\n"
                   "for a in \"$@\"; do echo \"[$a]\" >> saida.txt; done\n"
                   "exit 3\n");
    // The two blanks between the parameters must not produce an empty third argument; the record
    // holds the count 2. The script's exit code 3 does not make the result false.
    ASSERT_TRUE(RunCommandAndWait(script, " Firebird_50_Brenvold  fbclient_inSO"));
    ASSERT_TRUE(fileExists(path("saida.txt"))) << "the call returned before the script ended";
    // canonical resolves links in the temporary path, so the text can be compared with what pwd
    // prints.
    EXPECT_EQ(splitLines(readFileBytes(path("saida.txt"))),
              (std::vector<std::string>{fromPath(fs::canonical(dir)), "2", "[Firebird_50_Brenvold]", "[fbclient_inSO]"}));
}

TEST_F(RunFolder, NoShellInterpretsTheParameters) {
    const std::string script = path("user_add.sh");
    writeFileBytes(script, "for a in \"$@\"; do echo \"[$a]\" >> saida.txt; done\n");
    // The parameters are cut at blanks and quotes do not group, so "b c" arrives as two arguments
    // with a quote mark in each. Had a shell read the text, the part after the semicolon would
    // have created the file injected.
    ASSERT_TRUE(RunCommandAndWait(script, " a;touch${IFS}injected $(id) `id` \"b c\""));
    EXPECT_FALSE(fileExists(path("injected")));
    EXPECT_EQ(splitLines(readFileBytes(path("saida.txt"))),
              (std::vector<std::string>{"[a;touch${IFS}injected]", "[$(id)]", "[`id`]", "[\"b]", "[c\"]"}));
}

TEST_F(RunFolder, ExecutableWithoutSuffixIsRunDirectly) {
    const std::string prog = path("Download_ArqConfFB_50");
    writeFileBytes(prog, "#!/bin/sh\necho \"$1 $2\" > saida.txt\n");
    fs::permissions(prog, fs::perms::owner_all);
    ASSERT_TRUE(RunCommandAndWait(prog, " /SILENT /NORESTART"));
    EXPECT_EQ(readFileBytes(path("saida.txt")), "/SILENT /NORESTART\n");

    // Without the execute bit it cannot start: false, not a silent child failure.
    fs::permissions(prog, fs::perms::owner_read | fs::perms::owner_write);
    // The record of the first run must go, or the last check would find it and fail.
    fs::remove(path("saida.txt"));
    EXPECT_FALSE(RunCommandAndWait(prog, ""));
    EXPECT_FALSE(fileExists(path("saida.txt")));
}

TEST_F(RunFolder, NotWaitingReturnsBeforeTheProgramEnds) {
    // The script finishes only after the test says "go": a call that waited would come back
    // after the script's own time limit, with its record already written.
    const std::string script = path("lento.sh");
    // Up to 100 rounds of 0.1 seconds give the script a limit of about ten seconds, so it ends by
    // itself even if the test stops before writing go.
    writeFileBytes(script,
                   "i=0\n"
                   "while [ ! -e go ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done\n"
                   "echo fim > saida.txt\n");
    ASSERT_TRUE(RunCommandAndWait(script, "", 5, false, false));
    EXPECT_FALSE(fileExists(path("saida.txt"))) << "the call waited for the script";
    writeFileBytes(path("go"), "");
    // Polls at most 200 times 50 ms, ten seconds, and leaves as soon as the record appears.
    for (int i = 0; i < 200 && !fileExists(path("saida.txt")); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(fileExists(path("saida.txt"))) << "the detached script still runs to its end";
}

#endif

TEST_F(RunFolder, MissingProgramGivesFalseAtOnce) {
    const HostConventions host = HostConventions::Native();
    for (const std::string& p : {path(host.script("nao_existe")), path(host.program("nao_existe")), path("sem pasta") + "/x" + host.scriptSuffix,
                                 std::string()}) {
        auto t = std::chrono::steady_clock::now();
        EXPECT_FALSE(RunCommandAndWait(p, " a b")) << p;
        EXPECT_LT(secondsSince(t), 5.0) << p;
    }
    EXPECT_FALSE(RunCommandAndWait(fromPath(dir), "")) << "a folder is not a program";
}

// A program that cannot be started says which one and why in Portuguese, the system's text after.
TEST_F(RunFolder, ProgramThatCannotStartSaysWhy) {
    const HostConventions host = HostConventions::Native();
    struct Case {
        std::string what, program, cause;  // cause: empty when the system's answer varies
    };
    std::vector<Case> cases = {
        {"missing script", path(host.script("nao_existe")), "o arquivo não existe"},
        {"missing folder", path("sem pasta") + "/x" + host.scriptSuffix, "o arquivo não existe"},
        {"a folder", fromPath(dir), ""},
    };
#ifndef _WIN32
    writeFileBytes(path("sem_permissao"), "#!/bin/sh\n");
    fs::permissions(dir / "sem_permissao", fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    // Runnable by its rights but neither a binary nor opened by #!, so the system itself turns it
    // down.
    writeFileBytes(path("nao_programa"), "isto nao e um programa\n");
    fs::permissions(dir / "nao_programa", fs::perms::owner_all, fs::perm_options::replace);
    cases.push_back({"no right to run it", path("sem_permissao"), "este usuário não tem permissão para executá-lo"});
    cases.push_back({"not a program", path("nao_programa"), "o arquivo não é um programa"});
    // Index 2 is the folder entry of the list above, so that list's order matters; its cause is
    // compared outside Windows alone.
    cases[2].cause = "não é um arquivo comum";
#endif
    for (const auto& c : cases) {
        std::string failure;
        EXPECT_FALSE(RunCommandAndWait(c.program, " a b", 5, false, true, &failure)) << c.what;
        // With an empty cause the lead ends after the colon, so just the fixed opening and the
        // quoted path are compared.
        const std::string lead = "Não foi possível iniciar o programa \"" + c.program + "\": " + c.cause;
        EXPECT_EQ(failure.rfind(lead, 0), 0u) << c.what << ": " << failure;
        const auto detail = failure.find(". Erro do sistema: ");
        EXPECT_NE(detail, std::string::npos) << c.what << ": " << failure;
        // Searching from detail demands that the code comes after the system's text has begun; if
        // that marker is absent, this check fails as well.
        EXPECT_NE(failure.find("(código ", detail), std::string::npos) << c.what << ": " << failure;
    }
}
