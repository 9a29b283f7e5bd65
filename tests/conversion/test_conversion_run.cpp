// The conversion job's work folder and run: the log lines, the markers, the credentials living in
// the environment only while the script runs, and the generated script really run by the host's
// interpreter (sh here, cmd.exe under Wine) over stand-in gfix / gbak programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/Files.h"
#include "common/HostConventions.h"
#include "common/Text.h"
#include "conversion/Conversion.h"
#include "conversion/ConversionTestValues.h"
#include "conversion/PreCheck.h"
#include "firebird/FirebirdClient.h"
#include "firebird/ServerCredentials.h"
#include "firebird/ServerProbe.h"
#include "firebird/ServerUsers.h"
#include "installation/CommandRunner.h"
#include "support/EnvGuard.h"
#include "support/TcpListener.h"
#include "support/TempFolder.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using namespace bvd;
using bvdtest::PageTexts;
using bvdtest::valuesOf;

namespace {

const std::vector<std::string> kSuccessLog = {
    "Local / Caminho Físico do Banco de Dados", "- OK", "Preparando Execução", "- OK", "Existe Preparação", "- OK",
    "Executa Preparação", "- OK", "Retorno Execução", "- OK"};

// A successful conversion's log: the steps, then the database converted and, when the script
// renamed it, where the previous one went.
std::vector<std::string> successLog(const PageTexts& f, const std::string& previous) {
    std::vector<std::string> log = kSuccessLog;
    log.push_back("Banco de dados convertido: " + trim(f.camBD) + " (Firebird 5.0, porta " + trim(f.portaFB50) + ")");
    if (!previous.empty()) log.push_back("O banco de dados anterior foi renomeado para: " + previous);
    return log;
}

// Something listening on a free loopback port, standing for the new server: the conversion does
// not start unless that port answers.
const std::string& newServerPort() {
    static bvdtest::TcpListener listener;
    static const std::string port = listener.portText();
    listener.drain();
    return port;
}

// A loopback port on which nothing listens.
std::string closedPort() { return std::to_string(bvdtest::freeLoopbackPort()); }

std::string slurp(const fs::path& p) { return readFileBytes(fromPath(p)); }
void spit(const fs::path& p, const std::string& bytes) { writeFileBytes(fromPath(p), bytes); }

// Every file of a folder (not recursive) with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file()) files[fromPath(e.path().filename())] = slurp(e.path());
    return files;
}

// A private TEMP for the test; the previous value comes back afterwards.
class ConversionRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_.emplace("bvd-c2");
        base_ = folder_->path();
#ifdef _WIN32
        // A blank as in "C:\Users\Nome Sobrenome\...": the script gets the folder's short name.
        temp_ = base_ / "tmp dir";
#else
        temp_ = base_ / "tmp";
#endif
        fs::create_directories(temp_);
        temp_guard_.emplace("TEMP", fromPath(temp_));
        host_ = HostConventions::Native();
    }
    void TearDown() override {
        temp_guard_.reset();
        folder_.reset();
    }
    std::string folderText(const fs::path& p) const { return host_.withTrailingSeparator(fromPath(p)); }

    fs::path base_, temp_;
    HostConventions host_;
    std::string camPastaBat_;
    std::optional<bvdtest::TempFolder> folder_;
    std::optional<bvdtest::EnvGuard> temp_guard_;
};

}  // namespace

TEST_F(ConversionRunTest, WorkFolderTakesTheFirstFreeCandidateAndKeepsItsName) {
    const std::string temp = folderText(temp_);
    fs::create_directories(temp_ / "FB25FB50_0");
    fs::create_directories(temp_ / "FB25FB50_1");
    const std::string expected = temp + "FB25FB50_2" + host_.separator;

    EXPECT_EQ(GetWorkFolder(host_, camPastaBat_, true), expected);
    EXPECT_TRUE(folderExists(expected)) << "settling creates the folder";

    CleanWorkFolder(host_, camPastaBat_);
    EXPECT_FALSE(folderExists(expected));
    fs::remove(temp_ / "FB25FB50_0");
    EXPECT_EQ(GetWorkFolder(host_, camPastaBat_, true), expected) << "the name never changes once settled";
    EXPECT_FALSE(folderExists(expected)) << "NoCreate leaves a deleted folder deleted";
    EXPECT_EQ(GetWorkFolder(host_, camPastaBat_, false), expected);
    EXPECT_TRUE(folderExists(expected));

    spit(fs::path(toPath(expected)) / "ok.txt", "x");
    fs::create_directories(fs::path(toPath(expected)) / "sub" / "deeper");
    CleanWorkFolder(host_, camPastaBat_);
    EXPECT_FALSE(folderExists(expected)) << "deleted with its contents";
    CleanWorkFolder(host_, camPastaBat_);  // nothing left to delete: no error
}

// The work folder lies in a shared temporary folder: whatever someone else put under its name
// (before or after it was settled) is neither taken nor deleted, and nothing is reached through it.
TEST_F(ConversionRunTest, WorkFolderNeverTakesOrDeletesWhatIsNotItsOwn) {
    const fs::path victim = base_ / "victim";
    auto makeVictim = [&] {
        fs::create_directories(victim / "sub");
        spit(victim / "keep.txt", "keep");
        spit(victim / "sub" / "deep.txt", "deep");
    };
    auto victimIntact = [&] {
        return fileExists(fromPath(victim / "keep.txt")) && fileExists(fromPath(victim / "sub" / "deep.txt"));
    };
    struct Squatter {
        std::string what;
        std::function<void(const fs::path&)> put;
    };
    std::vector<Squatter> squatters = {
        {"plain file", [](const fs::path& at) { spit(at, "not a folder"); }},
        {"someone's folder", [](const fs::path& at) {
             fs::create_directories(at);
             spit(at / "theirs.txt", "theirs");
         }},
    };
#ifndef _WIN32
    squatters.push_back({"link to a folder", [&](const fs::path& at) { fs::create_directory_symlink(victim, at); }});
    squatters.push_back({"dangling link", [&](const fs::path& at) { fs::create_symlink(base_ / "nowhere", at); }});
    if (::geteuid() == 0)
        squatters.push_back({"folder of another owner", [](const fs::path& at) {
                                 fs::create_directories(at);
                                 ASSERT_EQ(::chown(fromPath(at).c_str(), 4242, 4242), 0);
                                 ::chmod(fromPath(at).c_str(), 0700);
                             }});
#endif
    for (const auto& sq : squatters) {
        SCOPED_TRACE(sq.what);
        fs::remove_all(temp_);
        fs::remove_all(victim);
        fs::create_directories(temp_);
        makeVictim();
        const fs::path first = temp_ / "FB25FB50_0";

        // Before settling: the name is skipped and left as it was.
        std::string work;
        sq.put(first);
        EXPECT_EQ(GetWorkFolder(host_, work, false), folderText(temp_ / "FB25FB50_1"));
        CleanWorkFolder(host_, work);
        EXPECT_FALSE(fs::exists(temp_ / "FB25FB50_1"));
        EXPECT_TRUE(fs::exists(fs::symlink_status(first)));
        EXPECT_TRUE(victimIntact());

        // After settling: the same thing put in place of the deleted work folder survives the
        // clean-up and is not written through; the conversion takes the next free name instead.
        fs::remove_all(first);
        work.clear();
        ASSERT_EQ(GetWorkFolder(host_, work, true), folderText(first));
        CleanWorkFolder(host_, work);
        sq.put(first);
        CleanWorkFolder(host_, work);
        EXPECT_TRUE(fs::exists(fs::symlink_status(first)));
        fs::create_directories(base_ / "dados");
        spit(base_ / "dados" / "ZUD.FDB", "db");
        std::vector<std::string> log;
        PageTexts f{fromPath(base_ / "dados" / "ZUD.FDB"), folderText(base_ / "fb25"), "3050",
                           folderText(base_ / "fb50"), newServerPort()};
        std::string ran;
        EXPECT_FALSE(RunConversion(host_, work, valuesOf(host_, f), "BVQZUD", "pw", log,
                                   [&](const std::string& p, const std::string&) {
                                       ran = p;
                                       return true;
                                   }));
        EXPECT_EQ(work, folderText(temp_ / "FB25FB50_1"));
        EXPECT_EQ(ran, work + host_.conversionScriptName);
        CleanWorkFolder(host_, work);
        EXPECT_FALSE(fs::exists(temp_ / "FB25FB50_1"));
        EXPECT_TRUE(fs::exists(fs::symlink_status(first)));
        EXPECT_TRUE(victimIntact());
        EXPECT_FALSE(fs::exists(victim / host_.conversionScriptName));
        if (fs::is_directory(fs::symlink_status(first))) {
            EXPECT_FALSE(fs::exists(first / host_.conversionScriptName));
        }
    }
}

#ifndef _WIN32
// Links the conversion's tools may leave inside the work folder go with it; their targets stay.
TEST_F(ConversionRunTest, CleanUpRemovesLinksInsideTheWorkFolderWithoutFollowingThem) {
    const fs::path victim = base_ / "victim";
    fs::create_directories(victim / "sub");
    spit(victim / "keep.txt", "keep");
    const std::string work = GetWorkFolder(host_, camPastaBat_, false);
    fs::create_directory_symlink(victim, toPath(work + "pasta"));
    fs::create_symlink(victim / "keep.txt", toPath(work + "arquivo"));
    fs::create_directories(toPath(work + "real/inner"));
    fs::create_directory_symlink(victim / "sub", toPath(work + "real/inner/link"));
    CleanWorkFolder(host_, camPastaBat_);
    EXPECT_FALSE(fs::exists(fs::symlink_status(toPath(work))));
    EXPECT_EQ(slurp(victim / "keep.txt"), "keep");
    EXPECT_TRUE(fs::is_directory(victim / "sub"));
}
#endif

TEST_F(ConversionRunTest, AllCandidatesTakenLeavesTheWorkFolderUnsettled) {
    for (int n = 0; n <= 500; ++n) fs::create_directories(temp_ / ("FB25FB50_" + std::to_string(n)));
    EXPECT_EQ(GetWorkFolder(host_, camPastaBat_, false), "");

    // A conversion then stops at the preparation instead of writing a script somewhere else.
    fs::create_directories(base_ / "dados");
    spit(base_ / "dados" / "ZUD.FDB", "db");
    std::vector<std::string> log;
    bool ran = false;
    PageTexts f{fromPath(base_ / "dados" / "ZUD.FDB"), folderText(base_ / "fb25"), "3050",
                       folderText(base_ / "fb50"), "3555"};
    EXPECT_FALSE(RunConversion(host_, camPastaBat_, valuesOf(host_, f), "BVQZUD", "pw", log,
                               [&](const std::string&, const std::string&) { return ran = true; }));
    EXPECT_FALSE(ran);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[2], "Preparando Execução");
    EXPECT_TRUE(startsWith(log[3], "- ERRO: ")) << log[3];
}

TEST_F(ConversionRunTest, CredentialsExistOnlyWhileTheScriptRunsAndNeverInItsText) {
    fs::create_directories(base_ / "dados");
    fs::create_directories(base_ / "fb25");
    fs::create_directories(base_ / "fb50");
    spit(base_ / "dados" / "KOLT2023.FDB", "db");
    PageTexts f{"  " + fromPath(base_ / "dados" / "KOLT2023.FDB") + " ", folderText(base_ / "fb25"), "3050",
                       folderText(base_ / "fb50"), newServerPort()};
    const std::string user = "BVQKOLT8", password = "segredo-zq";

    struct Outcome {
        std::string marker;  // what the stand-in leaves in the work folder
        bool throws;
        bool expected;
        std::vector<std::string> log;  // <script>: the script's path
        bool starts = true;            // false: the runner could not start the script
    };
    const std::vector<std::string> failedAtReturn(kSuccessLog.begin(), kSuccessLog.end() - 1);
    std::vector<std::string> raised(kSuccessLog.begin(), kSuccessLog.begin() + 7);
    std::vector<std::string> notStarted = raised;
    raised.push_back("- ERRO: processo recusado");
    notStarted.push_back("- ERRO: Não foi possível iniciar o script de conversão \"<script>\": o interpretador de "
                         "comandos não pôde executá-lo. Nada foi alterado.");
    const std::vector<Outcome> outcomes = {
        {"ok", false, true, successLog(f, "")},  // the stand-in renames nothing
        {"erro", false, false, failedAtReturn},
        {"both", false, false, failedAtReturn},
        {"", false, false, failedAtReturn},
        {"", true, false, raised},
        {"", false, false, notStarted, false},
    };
    std::string previousWork;
    for (const auto& o : outcomes) {
        SCOPED_TRACE("marker " + o.marker + (o.throws ? " (raises)" : ""));
        setEnv("ISC_USER", "outro");
        std::vector<std::string> log;
        int calls = 0;
        bool result = RunConversion(host_, camPastaBat_, valuesOf(host_, f), user, password, log,
                                    [&](const std::string& program, const std::string& parameters) {
            ++calls;
            EXPECT_EQ(parameters, "");
            EXPECT_EQ(program, trim(camPastaBat_) + host_.conversionScriptName);
            EXPECT_EQ(getEnv("ISC_USER"), user);
            EXPECT_EQ(getEnv("ISC_PASSWORD"), password);
            const std::string text = readFileBytes(program);
            EXPECT_EQ(text.find(user), std::string::npos);
            EXPECT_EQ(text.find(password), std::string::npos);
            EXPECT_NE(text.find("-PAGE 16384"), std::string::npos);
            // A second run in the same window starts from an emptied work folder.
            EXPECT_FALSE(fileExists(trim(camPastaBat_) + "ok.txt"));
            EXPECT_FALSE(fileExists(trim(camPastaBat_) + "erro.txt"));
            if (o.marker == "ok" || o.marker == "both") spit(toPath(trim(camPastaBat_) + "ok.txt"), "x");
            if (o.marker == "erro" || o.marker == "both") spit(toPath(trim(camPastaBat_) + "erro.txt"), "x");
            if (o.throws) throw std::runtime_error("processo recusado");
            return o.starts;
        });
        EXPECT_EQ(result, o.expected);
        EXPECT_EQ(calls, 1);
        std::vector<std::string> want = o.log;
        for (auto& line : want)
            if (const auto at = line.find("<script>"); at != std::string::npos)
                line.replace(at, 8, trim(camPastaBat_) + host_.conversionScriptName);
        EXPECT_EQ(log, want);
        EXPECT_EQ(getEnv("ISC_USER"), "");
        EXPECT_EQ(getEnv("ISC_PASSWORD"), "");
        if (!previousWork.empty()) {
            EXPECT_EQ(camPastaBat_, previousWork);
        }
        previousWork = camPastaBat_;
    }
}

TEST_F(ConversionRunTest, MissingDatabaseAndRefusedInputsStopBeforeTheScript) {
    std::vector<std::string> log;
    auto never = [](const std::string&, const std::string&) -> bool {
        ADD_FAILURE() << "nothing may run";
        return true;
    };
    PageTexts f{fromPath(base_ / "dados" / "KOLT2023.FDB"), folderText(base_ / "fb25"), "3050",
                       folderText(base_ / "fb50"), "3555"};
    EXPECT_FALSE(RunConversion(host_, camPastaBat_, valuesOf(host_, f), "u", "p", log, never));
    // The log says which file was missing.
    EXPECT_EQ(log, (std::vector<std::string>{"Local / Caminho Físico do Banco de Dados",
                                             "- ERRO: O arquivo do banco de dados não existe: " + f.camBD}));

    fs::create_directories(base_ / "dados");
    spit(base_ / "dados" / "KOLT2023.FDB", "db");
    f.portaFB25 = "3050; x";
    log.clear();
    EXPECT_FALSE(RunConversion(host_, camPastaBat_, valuesOf(host_, f), "u", "p", log, never));
    ASSERT_EQ(log.size(), 4u);
    // Values made without the validation: the port's 0 of "no port" is refused.
    EXPECT_EQ(log[3], "- ERRO: A porta do Firebird 2.5 / 3.0 deve estar entre 1 e 65535!");
    EXPECT_FALSE(fileExists(trim(camPastaBat_) + host_.conversionScriptName));

    // The database kept in the old installation folder would be deleted by the leftovers step.
    f = {fromPath(base_ / "fb25" / "KOLT2023.FDB"), folderText(base_ / "fb25"), "3050", folderText(base_ / "fb50"),
         "3555"};
    fs::create_directories(base_ / "fb25");
    spit(base_ / "fb25" / "KOLT2023.FDB", "db");
    log.clear();
    EXPECT_FALSE(RunConversion(host_, camPastaBat_, valuesOf(host_, f), "u", "p", log, never));
    ASSERT_EQ(log.size(), 4u);
    EXPECT_TRUE(startsWith(log[3], "- ERRO: O banco de dados não pode estar na pasta de instalação")) << log[3];
    EXPECT_EQ(slurp(base_ / "fb25" / "KOLT2023.FDB"), "db");
}

// The owner prompt's answers are trimmed as they are read: the attempt names the owner so, and
// the conversion gets them so (it takes them as they are).
TEST_F(ConversionRunTest, TheOwnerPromptsAnswersAreTrimmedWhereTheyAreRead) {
    fs::create_directories(base_ / "dados");
    spit(base_ / "dados" / "PROPRIO.FDB", "db");
    const ConversionJobValues v = valuesOf(host_, {fromPath(base_ / "dados" / "PROPRIO.FDB"), folderText(base_ / "fb25"),
                                                   closedPort(), folderText(base_ / "fb50"), newServerPort()});
    std::vector<std::string> asked;
    const PromptFn prompt = [&](const std::string&, const std::string& text, bool) -> std::optional<std::string> {
        asked.push_back(text);
        return asked.size() == 1 ? " BVQDONO\t" : " segredo ";
    };
    std::string user, password;
    int current = 0, recommended = 0;
    try {
        CheckDatabaseBeforeConversion(
            v, []() -> ServerCredentials { throw std::logic_error("the catalogue does not know it"); }, prompt, {},
            user, password, current, recommended);
        ADD_FAILURE() << "no server answers there";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("com o usuário \"BVQDONO\"."), std::string::npos) << e.what();
    }
    EXPECT_EQ(asked, (std::vector<std::string>{"Usuário Proprietário:", "Senha Proprietário:"}));
    EXPECT_EQ(user, "BVQDONO");
    EXPECT_EQ(password, "segredo");
}

// A port above 65535 names no port: the probes never cut it down to the one 65536 below it, where
// a server may well answer.
TEST(ServerProbe, APortOutOfRangeIsNeverWrappedAround) {
    const int port = std::stoi(newServerPort());
    ASSERT_TRUE(ServerAnswers(port));
    const int wrapped = port + 65536;
    EXPECT_FALSE(ServerAnswers(wrapped));
    // A free port 65536 further up is no free port to listen on either.
    const int free = std::stoi(closedPort());
    ASSERT_TRUE(PortBindable(free));
    EXPECT_FALSE(PortBindable(free + 65536));
    EXPECT_EQ(CheckInstalledServer(wrapped, "/nenhuma", "/nenhuma", 1),
              "A porta " + std::to_string(wrapped) + " é inválida: deve estar entre 1 e 65535.");
}

TEST_F(ConversionRunTest, NewServerThatDoesNotAnswerStopsTheConversionBeforeAnythingIsTouched) {
    EXPECT_TRUE(ServerAnswers(std::stoi(newServerPort())));
    const std::string port = closedPort();
    EXPECT_FALSE(ServerAnswers(std::stoi(port)));

    fs::create_directories(base_ / "dados");
    spit(base_ / "dados" / "KOLT2023.FDB", "db");
    PageTexts f{fromPath(base_ / "dados" / "KOLT2023.FDB"), folderText(base_ / "fb25"), "3050",
                       folderText(base_ / "fb50"), port};
    std::vector<std::string> log;
    EXPECT_FALSE(RunConversion(host_, camPastaBat_, valuesOf(host_, f), "u", "p", log,
                               [](const std::string&, const std::string&) {
                                   ADD_FAILURE() << "nothing may run";
                                   return true;
                               }));
    EXPECT_EQ(log, (std::vector<std::string>{"Local / Caminho Físico do Banco de Dados", "- OK", "Preparando Execução",
                                             "- ERRO: O servidor Firebird 5.0 não responde na porta " + port +
                                                 ". Verifique se o servidor está em execução e se a porta está "
                                                 "correta."}));
    EXPECT_FALSE(fileExists(trim(camPastaBat_) + host_.conversionScriptName));
    EXPECT_EQ(slurp(base_ / "dados" / "KOLT2023.FDB"), "db");
}

// ---------------------------------------------------------------------------------------------
// The generated script really run, over stand-ins for gfix and gbak that record their calls into
// BVDINST_FAKE_LOG, copy what a backup would read, and mark what a restore writes.

namespace {

struct Layout {
    fs::path dados, fb25, tools25, fb50;
    std::string original;
};

void expectConverted(const Layout& l, const std::string& work, const std::string& scriptName,
                     const std::string& calls, const std::string& user, const std::string& password,
                     bool throughServiceManager) {
    const std::string converted = "CONVERTIDO\n" + l.original;
    EXPECT_EQ(snapshot(l.dados), (std::map<std::string, std::string>{{"KOLT2023.FDB", converted},
                                                                      {"KOLT2023ANTERIOR.FDB", l.original},
                                                                      {"OUTRO.FDB", "outro banco"}}));
    EXPECT_EQ(slurp(l.tools25 / "KOLT2023.FDB"), l.original) << "working copy stays in the old tools folder";
#ifdef _WIN32
    // The batch file's leftover lines use the paths unquoted: in a folder with blanks they delete
    // nothing, and the later copy, backup and restore overwrite what they would have deleted.
    EXPECT_TRUE(fs::exists(l.tools25 / "KOLT2023NOVO.FDB"));
#else
    EXPECT_FALSE(fs::exists(l.tools25 / "KOLT2023NOVO.FDB")) << "leftover deleted";
#endif
    EXPECT_EQ(slurp(l.fb50 / "KOLT2023.FBK"), l.original);
    EXPECT_EQ(slurp(l.fb50 / "KOLT2023NOVO.FDB"), converted);
    EXPECT_TRUE(fileExists(work + scriptName));
    EXPECT_TRUE(fileExists(work + "ok.txt"));
    EXPECT_FALSE(fileExists(work + "erro.txt"));

    // Five gfix passes in order, then backup through the old port and restore through the new.
    const auto lines = splitLines(calls);
    ASSERT_EQ(lines.size(), 7u) << calls;
    const std::string target = "LOCALHOST/3050:" + fromPath(l.tools25 / "KOLT2023.FDB");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(lines[i], std::string(i % 2 ? "gfix -mend -full -ignore " : "gfix -v -full ") + target);
    const std::string fbk = fromPath(l.fb50 / "KOLT2023.FBK");
    if (throughServiceManager) {
        // The servers get their own paths through their service managers.
        EXPECT_EQ(lines[5], "gbak -backup -v -ignore -garbage -limbo -se LOCALHOST/3050:service_mgr " +
                                fromPath(l.tools25 / "KOLT2023.FDB") + " " + fbk + " user=" + user);
        EXPECT_EQ(lines[6], "gbak -create -v -REP -se LOCALHOST/" + newServerPort() + ":service_mgr " + fbk + " " +
                                fromPath(l.fb50 / "KOLT2023NOVO.FDB") + " -PAGE 16384 user=" + user);
    } else {
        EXPECT_EQ(lines[5], "gbak -backup -v -ignore -garbage -limbo " + target + " " + fbk + " user=" + user);
        EXPECT_EQ(lines[6], "gbak -create -v -REP " + fbk + " LOCALHOST/" + newServerPort() + ":" +
                                fromPath(l.fb50 / "KOLT2023NOVO.FDB") + " -PAGE 16384 user=" + user);
    }
    const std::string script = readFileBytes(work + scriptName);
    EXPECT_EQ(script.find(user), std::string::npos);
    EXPECT_EQ(script.find(password), std::string::npos);
}

}  // namespace

#ifdef _WIN32

// core_tests.exe copied as gfix.exe / gbak.exe acts as the stand-in before any test starts (a
// batch file would not do: cmd.exe does not come back from a .bat called without "call").
namespace {

std::string narrowW(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

int standInMain(const std::string& tool, const std::vector<std::string>& args) {
    std::string line = tool;
    for (const auto& a : args) line += " " + a;
    if (tool == "gbak") line += " user=" + getEnv("ISC_USER");
    {
        std::ofstream log(toPath(getEnv("BVDINST_FAKE_LOG")), std::ios::app | std::ios::binary);
        log << line << "\n";
    }
    const std::string fail = getEnv("BVDINST_FAKE_FAIL");
    // Source and target: the words that are neither options nor an option's value, each without
    // the remote protocol's "LOCALHOST/port:".
    std::vector<std::string> files;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "-se" || args[i] == "-PAGE" || args[i] == "-par") ++i;
        else if (args[i].rfind('-', 0) != 0)
            files.push_back(startsWith(args[i], "LOCALHOST/") ? args[i].substr(args[i].find(':') + 1) : args[i]);
    }
    try {
        if (tool == "gbak" && !args.empty() && args[0] == "-backup") {
            if (fail == "backup" || files.size() != 2) return 1;
            writeFileBytes(files[1], readFileBytes(files[0]));
        } else if (tool == "gbak" && !args.empty() && args[0] == "-create") {
            if (fail == "restore" || files.size() != 2) return 1;
            writeFileBytes(files[1], "CONVERTIDO\n" + readFileBytes(files[0]));
        }
    } catch (...) {
        return 1;
    }
    return 0;
}

struct StandInEntry {
    StandInEntry() {
        std::wstring buf(32768, L'\0');
        buf.resize(GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size())));
        std::string name = lowerAZ(fromPath(fs::path(buf).filename()));
        if (name != "gfix.exe" && name != "gbak.exe") return;
        int argc = 0;
        LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
        std::vector<std::string> args;
        for (int i = 1; i < argc; ++i) args.push_back(narrowW(argv[i]));
        LocalFree(argv);
        ExitProcess(static_cast<UINT>(standInMain(name.substr(0, 4), args)));
    }
} standInEntry;

fs::path thisExecutable() {
    std::wstring buf(32768, L'\0');
    buf.resize(GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size())));
    return fs::path(buf);
}

void installStandIns(const Layout& l) {
    for (const auto& target : {l.tools25 / "gfix.exe", l.tools25 / "gbak.exe", l.fb50 / "gbak.exe"}) {
        fs::copy_file(thisExecutable(), target, fs::copy_options::overwrite_existing);
        // The test program imports the archive library (the jobs unpack with it): a copy elsewhere
        // would not start without the libraries found beside the original.
        for (const char* dll : {"libarchive.dll", "liblzma-5.dll", "zlib1.dll"}) {
            const fs::path from = thisExecutable().parent_path() / dll;
            if (fs::exists(from))
                fs::copy_file(from, target.parent_path() / dll, fs::copy_options::overwrite_existing);
        }
    }
}

// Folders like a real Windows machine's: blanks and parentheses, a 2.5 installation with bin.
Layout makeLayout(const fs::path& base) {
    Layout l;
    l.dados = base / "BRENVOLD" / "KOLT 8" / "ARQ2023";
    l.fb25 = base / "Program Files (x86)" / "Firebird" / "Firebird_2_5";
    l.tools25 = l.fb25 / "bin";
    l.fb50 = base / "Program Files" / "Firebird" / "Firebird_Brenvold_5_0";
    return l;
}

}  // namespace

#else

void writeTool(const fs::path& p, const std::string& text) {
    spit(p, text);
    fs::permissions(p, fs::perms::owner_all);
}

void installStandIns(const Layout& l) {
    const std::string gfix = "#!/bin/sh\nprintf 'gfix %s\\n' \"$*\" >> \"$BVDINST_FAKE_LOG\"\n";
    // Source and target: the words that are neither options nor an option's value, each without
    // the remote protocol's "LOCALHOST/port:".
    const std::string gbak =
        "#!/bin/sh\n"
        "printf 'gbak %s user=%s\\n' \"$*\" \"$ISC_USER\" >> \"$BVDINST_FAKE_LOG\"\n"
        "action=$1; src=; dst=; n=0\n"
        "shift\n"
        "while [ $# -gt 0 ]; do\n"
        "  case \"$1\" in\n"
        "    -se|-PAGE|-par) shift ;;\n"
        "    -*) ;;\n"
        "    *) n=$((n + 1)); if [ $n = 1 ]; then src=$1; else dst=$1; fi ;;\n"
        "  esac\n"
        "  shift\n"
        "done\n"
        "[ $n = 2 ] || exit 1\n"
        "case \"$src\" in LOCALHOST/*) src=${src#*:} ;; esac\n"
        "case \"$dst\" in LOCALHOST/*) dst=${dst#*:} ;; esac\n"
        "case \"$action\" in\n"
        "  -backup) [ \"$BVDINST_FAKE_FAIL\" = backup ] && { echo 'gbak: ERROR: backup recusado' >&2; exit 1; };"
        " cp -- \"$src\" \"$dst\" ;;\n"
        "  -create) [ \"$BVDINST_FAKE_FAIL\" = restore ] && { echo 'gbak: ERROR: restore recusado' >&2; exit 1; };"
        " { echo CONVERTIDO; cat -- \"$src\"; } > \"$dst\" ;;\n"
        "esac\n";
    writeTool(l.tools25 / "gfix", gfix);
    writeTool(l.tools25 / "gbak", gbak);
    writeTool(l.fb50 / "gbak", gbak);
}

// Folder names that would run commands if any value reached the script unquoted.
Layout makeLayout(const fs::path& base) {
    Layout l;
    l.dados = base / "dados $(touch PWNED) it's; `touch PWNED2` \\c";
    l.fb25 = base / "fb 3.0 & \"old\"";
    l.tools25 = l.fb25;
    l.fb50 = base / "fb50 | new $HOME";
    return l;
}

#endif

namespace {

struct RealRun {
    Layout l;
    PageTexts fields;
    std::map<std::string, std::string> before;
};

RealRun prepareRealRun(const fs::path& base, const HostConventions& host) {
    RealRun r;
    r.l = makeLayout(base);
    fs::create_directories(r.l.dados);
    fs::create_directories(r.l.tools25);
    fs::create_directories(r.l.fb50);
    r.l.original = std::string("FIREBIRD\0\x01\xFF", 11) + std::string(100000, 'k');
    spit(r.l.dados / "KOLT2023.FDB", r.l.original);
    spit(r.l.dados / "KOLT2023ANTERIOR.FDB", "anterior de uma conversao antiga");
    spit(r.l.dados / "OUTRO.FDB", "outro banco");
    spit(r.l.tools25 / "KOLT2023NOVO.FDB", "sobra");
    installStandIns(r.l);
    r.fields = {fromPath(r.l.dados / "KOLT2023.FDB"), host.withTrailingSeparator(fromPath(r.l.fb25)), "3050",
                host.withTrailingSeparator(fromPath(r.l.fb50)), newServerPort()};
    r.before = snapshot(r.l.dados);
    return r;
}

}  // namespace

// The service managers' check stands in for the servers here; the real one runs in the
// integration tests.
ConversionOptions routeOptions(bool throughServiceManager, std::vector<std::string>* asked = nullptr) {
    ConversionOptions o;
    o.throughServiceManager = throughServiceManager;
    o.checkServiceManager = [asked](int port, const std::string& user, const std::string&) {
        if (asked) asked->push_back(std::to_string(port) + " " + user);
    };
    return o;
}

// The conversion really run over the stand-ins, which write what they were asked into `calls`;
// `failing` ("backup" / "restore", or empty) makes that step of the stand-in gbak fail.
bool runWithStandIns(const HostConventions& host, std::string& camPastaBat, const RealRun& r, const fs::path& calls,
                     std::vector<std::string>& log, const ConversionOptions& options = {},
                     const std::string& failing = {}) {
    setEnv("BVDINST_FAKE_LOG", fromPath(calls));
    if (failing.empty()) unsetEnv("BVDINST_FAKE_FAIL");
    else setEnv("BVDINST_FAKE_FAIL", failing);
    const bool ok = RunConversion(
        host, camPastaBat, valuesOf(host, r.fields), "BVQKOLT8", "kzpq", log,
        [](const std::string& p, const std::string& a) { return RunCommandAndWait(p, a); }, options);
    unsetEnv("BVDINST_FAKE_FAIL");
    return ok;
}

TEST_F(ConversionRunTest, GeneratedScriptConvertsAndExchangesTheDatabase) {
    for (const bool throughServiceManager : {false, true}) {
        SCOPED_TRACE(throughServiceManager ? "service managers" : "remote protocol");
        fs::remove_all(base_ / "layout");
        RealRun r = prepareRealRun(base_ / "layout", host_);
        const fs::path calls = base_ / "layout" / "calls.txt";
        std::vector<std::string> log, asked;
        const bool ok =
            runWithStandIns(host_, camPastaBat_, r, calls, log, routeOptions(throughServiceManager, &asked));
        EXPECT_TRUE(ok);
        EXPECT_EQ(log, successLog(r.fields, fromPath(r.l.dados / "KOLT2023ANTERIOR.FDB")));
        expectConverted(r.l, trim(camPastaBat_), host_.conversionScriptName,
                        fileExists(fromPath(calls)) ? slurp(calls) : "", "BVQKOLT8", "kzpq", throughServiceManager);
        const std::vector<std::string> expectedChecks = {"3050 BVQKOLT8", newServerPort() + " BVQKOLT8"};
        EXPECT_EQ(asked, throughServiceManager ? expectedChecks : std::vector<std::string>{});
        EXPECT_EQ(getEnv("ISC_USER"), "");
        EXPECT_EQ(getEnv("ISC_PASSWORD"), "");
#ifndef _WIN32
        for (const auto& e : fs::recursive_directory_iterator(base_))
            EXPECT_EQ(fromPath(e.path().filename()).rfind("PWNED", 0), std::string::npos) << fromPath(e.path());
        EXPECT_FALSE(fs::exists("PWNED"));
#endif
    }
}

#ifdef _WIN32
// cmd.exe reads the batch file in the console's code page, not in the one it is written in: a
// work folder with an accent (C:\Users\José\...) reaches the script by its short name, so the
// marker lands where it is looked for.
TEST_F(ConversionRunTest, AccentedWorkFolderReachesTheScriptByItsShortName) {
    temp_ = base_ / toPath("Jos\xC3\xA9");
    fs::create_directories(temp_);
    setEnv("TEMP", fromPath(temp_));
    RealRun r = prepareRealRun(base_ / "layout", host_);
    std::vector<std::string> log;
    const bool ok = runWithStandIns(host_, camPastaBat_, r, base_ / "calls.txt", log);
    EXPECT_NE(camPastaBat_.find("Jos\xC3\xA9"), std::string::npos) << camPastaBat_;
    EXPECT_TRUE(ok);
    EXPECT_EQ(log, successLog(r.fields, fromPath(r.l.dados / "KOLT2023ANTERIOR.FDB")));
    const std::string script = slurp(toPath(trim(camPastaBat_) + host_.conversionScriptName));
    for (const std::string marker : {"ok.txt", "erro.txt"}) {
        const size_t end = script.find(marker);
        ASSERT_NE(end, std::string::npos);
        const std::string line = script.substr(script.rfind('\n', end) + 1, end - script.rfind('\n', end) - 1);
        EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            << line;
    }
}
#endif

#ifdef _WIN32
// The batch file's last copy goes through a name of its own: when it cannot be made (here
// another program holds a file of that name open), nothing takes the database's name, the
// other file stays, and the failure is reported.
TEST_F(ConversionRunTest, FailedLastCopyLeavesNothingUnderTheDatabasesName) {
    RealRun r = prepareRealRun(base_ / "layout", host_);
    const fs::path blocker = r.l.dados / "KOLT2023NOVO.tmp";
    spit(blocker, "de outro");
    HANDLE held = CreateFileW(blocker.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::vector<std::string> log;
    const bool ok = runWithStandIns(host_, camPastaBat_, r, base_ / "calls.txt", log);
    CloseHandle(held);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(fileExists(trim(camPastaBat_) + "erro.txt"));
    EXPECT_FALSE(fileExists(trim(camPastaBat_) + "ok.txt"));
    EXPECT_EQ(snapshot(r.l.dados), (std::map<std::string, std::string>{{"KOLT2023ANTERIOR.FDB", r.l.original},
                                                                      {"KOLT2023NOVO.tmp", "de outro"},
                                                                      {"OUTRO.FDB", "outro banco"}}));
}

// A folder under the last copy's name would take the copy inside it and then the database's
// name: the conversion is refused before anything runs.
TEST_F(ConversionRunTest, FolderUnderTheLastCopysNameIsRefusedBeforeAnythingRuns) {
    RealRun r = prepareRealRun(base_ / "layout", host_);
    fs::create_directories(r.l.dados / "KOLT2023NOVO.tmp");
    const auto before = snapshot(r.l.dados);
    std::vector<std::string> log;
    const bool ok = runWithStandIns(host_, camPastaBat_, r, base_ / "calls.txt", log);
    EXPECT_FALSE(ok);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().rfind("- ERRO: ", 0), 0u) << log.back();
    EXPECT_NE(log.back().find("KOLT2023NOVO.tmp"), std::string::npos) << log.back();
    EXPECT_FALSE(fs::exists(base_ / "calls.txt")) << "nothing ran";
    EXPECT_EQ(snapshot(r.l.dados), before);
    EXPECT_TRUE(fs::is_directory(r.l.dados / "KOLT2023NOVO.tmp"));
}
#endif

TEST_F(ConversionRunTest, FailedBackupOrRestoreLeavesTheDatabaseFolderUntouched) {
    for (const bool throughServiceManager : {false, true}) {
        for (const std::string failing : {"backup", "restore"}) {
            SCOPED_TRACE(failing + (throughServiceManager ? " (service managers)" : ""));
            fs::remove_all(base_ / "layout");
            RealRun r = prepareRealRun(base_ / "layout", host_);
            std::vector<std::string> log;
            const bool ok = runWithStandIns(host_, camPastaBat_, r, base_ / "layout" / "calls.txt", log,
                                            routeOptions(throughServiceManager), failing);
            EXPECT_FALSE(ok);
            std::vector<std::string> expected(kSuccessLog.begin(), kSuccessLog.end() - 1);
#ifndef _WIN32
            // No console on POSIX: what the tool said comes into the log, without the failure frame.
            expected.push_back("- ERRO: A conversão não foi concluída. Últimas linhas da saída do script (" +
                               trim(camPastaBat_) + "saida.txt):");
            ASSERT_GT(log.size(), expected.size());
            EXPECT_EQ(log.back(), "    gbak: ERROR: " + failing + " recusado");
            for (const auto& line : log) EXPECT_EQ(line.find("A T E N C A O"), std::string::npos) << line;
            log.resize(expected.size());
#endif
            EXPECT_EQ(log, expected);
            EXPECT_EQ(snapshot(r.l.dados), r.before);
            EXPECT_TRUE(fileExists(trim(camPastaBat_) + "erro.txt"));
            EXPECT_FALSE(fileExists(trim(camPastaBat_) + "ok.txt"));
            const std::string script = slurp(toPath(trim(camPastaBat_) + host_.conversionScriptName));
            EXPECT_EQ(script.find(":service_mgr") != std::string::npos, throughServiceManager);
        }
    }
}

// A service manager that does not accept the owner stops the fast path before the script is
// written: a log line naming the server, a failed job, nothing run and nothing touched.
// What the new server says of its workers decides the restore's option and the log's lines; a
// server that cannot say costs the speed, never the conversion. (The real 5.0 server answers in
// the integration tests.)
TEST_F(ConversionRunTest, ParallelRestoreFollowsWhatTheNewServerAllows) {
    struct Case {
        std::string name;
        int requested;
        std::optional<ServerParallelism> answer;  // none: the probe throws
        std::string option;                       // in the restore line
        std::vector<std::string> lines;           // after "Preparando Execução"
    };
    const std::string warning = "Aviso: não foi possível consultar os processos paralelos do servidor Firebird 5.0; "
                                "a restauração usa 1 processo. Erro do servidor: sem resposta";
    const std::vector<Case> cases = {
        {"5.0 allows 3", 8, ServerParallelism{5, 3}, "-par 3 ", {"Restauração com 3 processos paralelos (MaxParallelWorkers = 3)"}},
        {"6.0 allows 16", 2, ServerParallelism{6, 16}, "-par 2 ", {"Restauração com 2 processos paralelos (MaxParallelWorkers = 16)"}},
        {"4.0", 8, ServerParallelism{4, 1}, "", {}},
        {"one asked", 1, ServerParallelism{5, 4}, "", {}},
        {"no answer", 4, std::nullopt, "", {warning}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(base_ / "layout");
        RealRun r = prepareRealRun(base_ / "layout", host_);
        ConversionOptions o = routeOptions(true);
        o.parallelWorkers = c.requested;
        std::vector<std::string> asked;
        o.probeParallelism = [&](int port, const std::string& user, const std::string&, const std::string& folder) {
            asked.push_back(std::to_string(port) + " " + user + " " + folder);
            if (!c.answer) throw FirebirdError("sem resposta");
            return *c.answer;
        };
        std::vector<std::string> log;
        EXPECT_TRUE(runWithStandIns(host_, camPastaBat_, r, base_ / "layout" / "calls.txt", log, o));
        EXPECT_EQ(asked, c.requested > 1 ? std::vector<std::string>{newServerPort() + " BVQKOLT8 " + r.fields.camFB50}
                                         : std::vector<std::string>{});
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(log.begin() + 3, log.begin() + 3 + static_cast<long>(c.lines.size())), c.lines);
        EXPECT_EQ(log[3 + c.lines.size()], "- OK");
        const std::string script = slurp(trim(camPastaBat_) + host_.conversionScriptName);
        EXPECT_EQ(script.find("-par "), c.option.empty() ? std::string::npos : script.find("-REP " + c.option) + 5);
    }
}

TEST_F(ConversionRunTest, ServiceManagerRefusalStopsBeforeTheScript) {
    fs::create_directories(base_ / "dados");
    spit(base_ / "dados" / "KOLT2023.FDB", "db");
    const PageTexts f{fromPath(base_ / "dados" / "KOLT2023.FDB"), folderText(base_ / "fb25"), "3050",
                             folderText(base_ / "fb50"), newServerPort()};
    struct Case {
        std::string refusingPort;  // empty: no check given at all
        std::string inLog;
    };
    const std::vector<Case> cases = {
        {"3050", "servidor Firebird 2.5 / 3.0 (LOCALHOST/3050:service_mgr) com o usuário \"BVQKOLT8\""},
        {newServerPort(), "servidor Firebird 5.0 (LOCALHOST/" + newServerPort() + ":service_mgr) com o usuário \"BVQKOLT8\""},
        {"", "servidor Firebird 2.5 / 3.0 (LOCALHOST/3050:service_mgr)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("refused by " + c.refusingPort);
        ConversionOptions o;
        o.throughServiceManager = true;
        if (!c.refusingPort.empty())
            o.checkServiceManager = [&](int port, const std::string&, const std::string& password) {
                EXPECT_EQ(password, "segredo-zq");
                if (std::to_string(port) == c.refusingPort)
                    throw FirebirdError("Your user name and password are not defined.", 335544472);
            };
        std::vector<std::string> log;
        EXPECT_FALSE(RunConversion(host_, camPastaBat_, valuesOf(host_, f), "BVQKOLT8", "segredo-zq", log,
                                   [](const std::string&, const std::string&) -> bool {
                                       ADD_FAILURE() << "nothing may run";
                                       return true;
                                   },
                                   o));
        ASSERT_EQ(log.size(), 4u);
        EXPECT_EQ(log[2], "Preparando Execução");
        EXPECT_TRUE(startsWith(log[3], "- ERRO: Não foi possível usar o gerenciador de serviços do ")) << log[3];
        EXPECT_NE(log[3].find(c.inLog), std::string::npos) << log[3];
        EXPECT_EQ(log[3].find("segredo-zq"), std::string::npos);
        if (!c.refusingPort.empty()) {
            // What the refusal most likely means, then the server's own words.
            const auto meaning = log[3].find("recusou o usuário ou a senha. Nada foi alterado.");
            EXPECT_NE(meaning, std::string::npos) << log[3];
            EXPECT_NE(log[3].find("Erro do servidor: Your user name and password", meaning), std::string::npos)
                << log[3];
        }
        EXPECT_FALSE(fileExists(trim(camPastaBat_) + host_.conversionScriptName));
        EXPECT_EQ(slurp(base_ / "dados" / "KOLT2023.FDB"), "db");
    }
}
