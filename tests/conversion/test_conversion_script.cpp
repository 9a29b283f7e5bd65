// The conversion script's text: the batch file byte for byte against a hand-written expected file,
// the derivation of its variables, and the checks that keep outside values from changing what it
// does.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/Files.h"
#include "common/HostConventions.h"
#include "common/Text.h"
#include "conversion/ConversionScript.h"
#include "conversion/ConversionTestValues.h"

using namespace bvd;
using bvdtest::PageTexts;
using bvdtest::valuesOf;

namespace {

// Turns a path relative to the test data folder into one the running program can open. A non-empty
// BVDINST_TEST_DATA_WIN takes precedence over the folder compiled in as BVDINST_TEST_DATA, and
// then the slashes become backslashes: "conversion/data/a.bat" ends as "\conversion\data\a.bat".
std::string testDataFile(const std::string& relative) {
    std::string win = getEnv("BVDINST_TEST_DATA_WIN");
    if (!win.empty()) return win + "\\" + replaceAll(relative, "/", "\\");
    return std::string(BVDINST_TEST_DATA) + "/" + relative;
}

// The trailing separator belongs to the value. The byte-for-byte test builds its scripts with this
// folder, so changing it means changing the expected files too.
const std::string kWork = "C:\\Users\\usuario\\AppData\\Local\\Temp\\FB25FB50_0\\";

// The values are positional: database, old folder, old port, new folder, new port. The tests that
// replace single fields start from these texts, and the expected .bat files were written for them.
PageTexts example() {
    return {"C:\\BRENVOLD\\KOLT_8\\ARQ2023\\KOLT2023.FDB", "C:\\PROGRAM FILES\\FIREBIRD\\FIREBIRD_2_5\\", "3050",
            "C:\\PROGRAM FILES\\FIREBIRD\\FIREBIRD_BRENVOLD_5_0\\", "3555"};
}

// Takes the place of the folder-exists check given to DeriveScriptVariables. It matches the probed
// path exactly, without a separator at the end, so the old server's tools are taken from its bin
// folder.
bool exampleHasBin(const std::string& f) { return f == "C:\\PROGRAM FILES\\FIREBIRD\\FIREBIRD_2_5\\bin"; }
// With no bin folder found, d_firebird_25 stays the installation folder itself, as in the
// lines[11] check of the lower-case test.
bool noFolders(const std::string&) { return false; }

// Splits encoded Windows script bytes into lines without their CR LF. A lone LF is no separator
// and stays inside its line, so a wrongly ended line shows up as a wrong count or text.
std::vector<std::string> scriptLines(const std::string& bytes) {
    std::vector<std::string> lines;
    size_t start = 0;
    // The search result is stored in p inside the condition, and start then skips both end bytes.
    // "a\r\nb\r\n" gives "a" and "b" and leaves start at 6, the size of the text.
    for (size_t p; (p = bytes.find("\r\n", start)) != std::string::npos; start = p + 2)
        lines.push_back(bytes.substr(start, p - start));
    // A script must end in CR LF; for "a\r\nb" start stops at 3 while the size is 4. EXPECT is
    // needed because the ASSERT macros return without a value and don't compile in a function that
    // returns one.
    EXPECT_EQ(start, bytes.size()) << "text after the last CR LF";
    return lines;
}

}  // namespace

// Runs the whole chain (derive, check, build, encode) once for each route, with the same
// variables, and compares the result with a stored file.
TEST(ConversionScript, WindowsExampleMatchesTheExpectedFileByteForByte) {
    const auto host = HostConventions::Windows();
    const auto vars = DeriveScriptVariables(host, valuesOf(host, example()), exampleHasBin);
    // The check has to accept the ordinary example, otherwise the refusal tests further down would
    // prove nothing.
    EXPECT_NO_THROW(CheckScriptInputs(host, valuesOf(host, example()), vars, kWork));
    for (const auto& [throughServiceManager, file] :
         {std::pair{false, "conversion/data/ExecFB25toFB50_KOLT2023.bat"},
          std::pair{true, "conversion/data/ExecFB25toFB50_KOLT2023_service_mgr.bat"}}) {
        // Adds the file name to failures inside the loop, since both routes share the same
        // assertions.
        SCOPED_TRACE(file);
        const std::string bytes =
            EncodeScript(host, BuildConversionScript(host, vars, kPageSizeOption, kWork, throughServiceManager));
        const std::string expected = readFileBytes(testDataFile(file));
        // A different length ends the test at once, so the content is compared only for equal
        // sizes.
        ASSERT_EQ(bytes.size(), expected.size());
        // Comparing inside EXPECT_TRUE keeps a failure short: it reports false and doesn't print
        // two whole scripts with their non-ASCII bytes.
        EXPECT_TRUE(bytes == expected);
        // Windows-1252 frame characters, no UTF-8 left in the file.
        EXPECT_NE(bytes.find(std::string(59, '\xDC') + " \r\n"), std::string::npos);
        EXPECT_NE(bytes.find(std::string(59, '\xDF') + " \r\n"), std::string::npos);
        EXPECT_NE(bytes.find("vari\xE1veis"), std::string::npos);
        // The literal is split because a hex escape takes every hex digit that follows: "\xE7a"
        // would be read as one oversized character. "\xE1veis" above needs no split, as v is no
        // hex digit.
        EXPECT_NE(bytes.find("seguran\xE7" "a"), std::string::npos);
        // A lone byte such as E7 followed by a plain "a" is no valid UTF-8 sequence, so this fails
        // if the encoding step is ever skipped.
        EXPECT_FALSE(isValidUtf8(bytes));
    }
}

// Through the service managers only the backup and the restore change, on both hosts, with and
// without the page size; the servers get their own paths, not the remote protocol's.
TEST(ConversionScript, ServiceManagerRouteChangesOnlyTheBackupAndTheRestore) {
    // One host and page-size combination. An empty page means that the restore gets no page option
    // and gbak decides the page size.
    struct Case {
        bool windows;
        std::string page;
        std::string backup, restore;  // expected lines of the service-manager route
    };
    // The lines are compared whole, so the blank at the end of the Windows lines and the "|| erro"
    // of the POSIX ones count. The backup speaks to the old server's port and the restore to the
    // new one's, and only the restore carries the page option.
    const std::vector<Case> cases = {
        {true, kPageSizeOption,
         "gbak -backup -v -ignore -garbage -limbo -se LOCALHOST/%p_fb_25%:service_mgr "
         "\"%d_firebird_25%%nome_arq%.%ext_arq%\" \"%d_firebird_50%%nome_arq%.FBK\" ",
         "gbak -create -v -REP -se LOCALHOST/%p_fb_50%:service_mgr \"%d_firebird_50%%nome_arq%.FBK\" "
         "\"%d_firebird_50%%nome_arq%NOVO.FDB\" -PAGE 16384 "},
        {true, "",
         "gbak -backup -v -ignore -garbage -limbo -se LOCALHOST/%p_fb_25%:service_mgr "
         "\"%d_firebird_25%%nome_arq%.%ext_arq%\" \"%d_firebird_50%%nome_arq%.FBK\" ",
         "gbak -create -v -REP -se LOCALHOST/%p_fb_50%:service_mgr \"%d_firebird_50%%nome_arq%.FBK\" "
         "\"%d_firebird_50%%nome_arq%NOVO.FDB\" "},
        {false, kPageSizeOption,
         "\"${d_firebird_25}gbak\" -backup -v -ignore -garbage -limbo -se \"LOCALHOST/${p_fb_25}:service_mgr\" "
         "\"${d_firebird_25}${arq}\" \"${d_firebird_50}${nome_arq}.FBK\" || erro",
         "\"${d_firebird_50}gbak\" -create -v -REP -se \"LOCALHOST/${p_fb_50}:service_mgr\" "
         "\"${d_firebird_50}${nome_arq}.FBK\" \"${d_firebird_50}${nome_arq}NOVO.FDB\" -PAGE 16384 || erro"},
        {false, "",
         "\"${d_firebird_25}gbak\" -backup -v -ignore -garbage -limbo -se \"LOCALHOST/${p_fb_25}:service_mgr\" "
         "\"${d_firebird_25}${arq}\" \"${d_firebird_50}${nome_arq}.FBK\" || erro",
         "\"${d_firebird_50}gbak\" -create -v -REP -se \"LOCALHOST/${p_fb_50}:service_mgr\" "
         "\"${d_firebird_50}${nome_arq}.FBK\" \"${d_firebird_50}${nome_arq}NOVO.FDB\" || erro"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.windows ? "windows" : "posix") + " page '" + c.page + "'");
        const auto host = c.windows ? HostConventions::Windows() : HostConventions::Posix();
        const PageTexts f = c.windows ? example()
                                             : PageTexts{"/srv/dados/KOLT2023.FDB", "/opt/fb25/", "3050",
                                                                "/opt/fb50/", "3555"};
        const std::string work = c.windows ? kWork : "/tmp/FB25FB50_0/";
        // Both scripts of a case are built from these same variables, so any difference between
        // them comes from the route flag alone.
        const auto vars = DeriveScriptVariables(host, valuesOf(host, f), noFolders);
        const auto usual = BuildConversionScript(host, vars, c.page, work, false);
        const auto fast = BuildConversionScript(host, vars, c.page, work, true);
        // The comparison below pairs lines by index. A line added or removed would shift the pairs
        // and could read past the end of usual, so equal length is a precondition.
        ASSERT_EQ(fast.size(), usual.size());
        std::vector<std::string> changed;
        for (size_t i = 0; i < fast.size(); ++i)
            if (fast[i] != usual[i]) changed.push_back(fast[i]);
        // The exact list covers three things at once: both lines have the expected text, the
        // backup comes before the restore, and no other line differs.
        EXPECT_EQ(changed, (std::vector<std::string>{c.backup, c.restore}));
    }
}

// Parallel workers reach only the restore through the service manager; the usual script stays
// byte for byte whatever is asked.
TEST(ConversionScript, ParallelWorkersOnlyOnTheServiceManagerRestore) {
    // kWork serves both hosts in this test. That is enough because scripts are only compared with
    // each other, and CheckScriptInputs isn't called.
    for (const bool windows : {true, false}) {
        SCOPED_TRACE(windows ? "windows" : "posix");
        const auto host = windows ? HostConventions::Windows() : HostConventions::Posix();
        const PageTexts f = windows ? example()
                                    : PageTexts{"/srv/dados/KOLT2023.FDB", "/opt/fb25/", "3050", "/opt/fb50/", "3555"};
        const auto vars = DeriveScriptVariables(host, valuesOf(host, f), noFolders);
        // The last argument is the number of workers. With the service-manager flag false, asking
        // for 4 must give the same script as asking for 1.
        EXPECT_EQ(BuildConversionScript(host, vars, kPageSizeOption, kWork, false, 4),
                  BuildConversionScript(host, vars, kPageSizeOption, kWork, false, 1));
        const auto single = BuildConversionScript(host, vars, kPageSizeOption, kWork, true, 1);
        const auto parallel = BuildConversionScript(host, vars, kPageSizeOption, kWork, true, 4);
        ASSERT_EQ(single.size(), parallel.size());
        std::vector<std::string> changed;
        for (size_t i = 0; i < single.size(); ++i)
            if (single[i] != parallel[i]) changed.push_back(parallel[i]);
        // Needed before changed[0] is read, and it also shows that the backup line stays free of
        // the option.
        ASSERT_EQ(changed.size(), 1u);
        // The option must stand between -REP and -se. The two search texts differ because the
        // POSIX script quotes the tool's path, which leaves a closing quote right after gbak.
        EXPECT_NE(changed[0].find(windows ? "gbak -create -v -REP -par 4 -se " : "gbak\" -create -v -REP -par 4 -se "),
                  std::string::npos)
            << changed[0];
        // Leaving the argument out must equal asking for one worker, so existing callers with five
        // arguments keep their script.
        EXPECT_EQ(single, BuildConversionScript(host, vars, kPageSizeOption, kWork, true)) << "one worker: no option";
    }
}

TEST(ConversionScript, WithoutPageOptionOnlyTheRestoreLineChanges) {
    const auto host = HostConventions::Windows();
    PageTexts f = example();
    f.camBD = "C:\\BRENVOLD\\ZUD\\ZUD.FDB";
    const auto vars = DeriveScriptVariables(host, valuesOf(host, f), exampleHasBin);
    // Called without the route flag, the builder writes the usual script, in which gbak reaches
    // the database as LOCALHOST/port:path.
    const auto withPage = scriptLines(EncodeScript(host, BuildConversionScript(host, vars, kPageSizeOption, kWork)));
    const auto without = scriptLines(EncodeScript(host, BuildConversionScript(host, vars, "", kWork)));
    // Fatal on purpose: the loop and the fixed indexes below rely on exactly 94 lines in both
    // scripts.
    ASSERT_EQ(without.size(), 94u);
    ASSERT_EQ(withPage.size(), 94u);
    for (size_t i = 0; i < 94; ++i) {
        if (i == 51) continue;
        EXPECT_EQ(without[i], withPage[i]) << "line " << i + 1;
    }
    // The blank after the last quote stays even when no page option follows it.
    EXPECT_EQ(without[51],
              "gbak -create -v -REP \"%d_firebird_50%%nome_arq%.FBK\" "
              "\"LOCALHOST/%p_fb_50%:%d_firebird_50%%nome_arq%NOVO.FDB\" ");
    // These fixed indexes also pin the order of the set lines; a line inserted above them breaks
    // this test and the lower-case one.
    EXPECT_EQ(without[8], "set nome_arq=ZUD");
    EXPECT_EQ(without[10], "set d_banco=C:\\BRENVOLD\\ZUD\\");
}

TEST(ConversionScript, VariablesAreDerivedFromTheFields) {
    // The expected columns are, in order: name, extension, database folder, old and new server
    // folders, and the drives of those two folders.
    struct Case {
        bool windows;
        PageTexts fields;
        bool binExists;
        std::string nome, ext, banco, fb25, fb50, drive25, drive50;
    };
    // For a.b.fdb the extension is fdb; taking it out leaves "a.b.", and taking out the dots
    // leaves "ab". Only the old server's folder gets bin, and the new one stays as typed even when
    // the check answers true. A network folder has no drive letter, and neither has a POSIX path,
    // so their drive is empty.
    const std::vector<Case> cases = {
        // lower case name and extension are kept as typed
        {true, {"C:\\DADOS\\kolt2023.fdb", "C:\\FB25\\", "3050", "D:\\FB50\\", "3555"}, true,
         "kolt2023", "fdb", "C:\\DADOS\\", "C:\\FB25\\bin\\", "D:\\FB50\\", "C:", "D:"},
        {true, {"C:\\DADOS\\CORPUS.DAT", "C:\\FB30\\", "3050", "C:\\FB50\\", "3555"}, false,
         "CORPUS", "DAT", "C:\\DADOS\\", "C:\\FB30\\", "C:\\FB50\\", "C:", "C:"},
        // surrounding blanks, folders typed without their separator
        {true, {"  C:\\DADOS\\ZUD.FDB  ", "  C:\\FB25 ", " 3050 ", " C:\\FB50", " 3555 "}, true,
         "ZUD", "FDB", "C:\\DADOS\\", "C:\\FB25\\bin\\", "C:\\FB50\\", "C:", "C:"},
        // a database at the root of a drive gets one separator, not two
        {true, {"E:\\KOLT2023.FDB", "C:\\FB25\\", "3050", "C:\\FB50\\", "3555"}, false,
         "KOLT2023", "FDB", "E:\\", "C:\\FB25\\", "C:\\FB50\\", "C:", "C:"},
        // every occurrence of the extension, then every remaining dot, leaves the name
        {true, {"C:\\D\\a.b.fdb", "C:\\FB25\\", "3050", "C:\\FB50\\", "3555"}, false,
         "ab", "fdb", "C:\\D\\", "C:\\FB25\\", "C:\\FB50\\", "C:", "C:"},
        {true, {"C:\\D\\KOLT", "\\\\srv\\fb25\\", "3050", "C:\\FB50\\", "3555"}, false,
         "KOLT", "", "C:\\D\\", "\\\\srv\\fb25\\", "C:\\FB50\\", "", "C:"},
        {false, {"/srv/dados/KOLT2023.FDB", "/opt/fb25", "3050", "/opt/fb50/", "3555"}, false,
         "KOLT2023", "FDB", "/srv/dados/", "/opt/fb25/", "/opt/fb50/", "", ""},
        {false, {"/KOLT2023.FDB", "/opt/fb25/", "3050", "/opt/fb50/", "3555"}, true,
         "KOLT2023", "FDB", "/", "/opt/fb25/bin/", "/opt/fb50/", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields.camBD);
        const auto host = c.windows ? HostConventions::Windows() : HostConventions::Posix();
        std::vector<std::string> asked;
        // Records each path the derivation asks about, so that the question itself can be checked
        // and not just the effect of its answer.
        const auto v = DeriveScriptVariables(host, valuesOf(host, c.fields), [&](const std::string& f) {
            asked.push_back(f);
            return c.binExists;
        });
        EXPECT_EQ(v.nome_arq, c.nome);
        EXPECT_EQ(v.ext_arq, c.ext);
        EXPECT_EQ(v.d_banco, c.banco);
        EXPECT_EQ(v.d_firebird_25, c.fb25);
        EXPECT_EQ(v.d_firebird_50, c.fb50);
        // The same ports are expected for every case, including the one that types them with
        // blanks around them.
        EXPECT_EQ(v.p_fb_25, "3050");
        EXPECT_EQ(v.p_fb_50, "3555");
        EXPECT_EQ(v.driveFB25, c.drive25);
        EXPECT_EQ(v.driveFB50, c.drive50);
        // One question in all: the new installation folder is never probed for a bin folder.
        ASSERT_EQ(asked.size(), 1u);
        // The probed path has no separator at its end: "  C:\FB25 " is trimmed, closed with a
        // separator and becomes C:\FB25\bin. exampleHasBin depends on this form.
        EXPECT_EQ(asked[0], host.withTrailingSeparator(trim(c.fields.camFB25)) + "bin");
    }
}

// The script takes the values as the validation made them: the database folder is the one the
// path was split at, not cut again at its blanks or doubled separators (which named another
// folder and refused a real one); ports become their digits.
TEST(ConversionScript, ValuesReachTheScriptAsTheyAre) {
    const auto host = HostConventions::Posix();
    struct Case {
        std::string path, folder;
    };
    const std::vector<Case> cases = {
        {"/srv/dados /KOLT2023.FDB", "/srv/dados /"},
        {"/srv/dados//KOLT2023.FDB", "/srv/dados//"},
        {"/srv/ dados/KOLT2023.FDB", "/srv/ dados/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The values are filled in directly, without going through page texts, so blanks at the
        // end of a folder name get as far as the derivation.
        ConversionJobValues values;
        values.oldFolder = "/opt/fb 30 /";
        values.oldPort = 3050;
        values.newFolder = "/opt/fb50/";
        // 65535 is the highest port accepted, and it must come out as its plain digits.
        values.newPort = 65535;
        values.database = SplitDatabasePath(host, c.path);
        const auto vars = DeriveScriptVariables(host, values, noFolders);
        EXPECT_EQ(vars.d_banco, c.folder);
        EXPECT_EQ(vars.nome_arq, "KOLT2023");
        EXPECT_EQ(vars.ext_arq, "FDB");
        EXPECT_EQ(vars.d_firebird_25, "/opt/fb 30 /");
        EXPECT_EQ(vars.p_fb_25, "3050");
        EXPECT_EQ(vars.p_fb_50, "65535");
        EXPECT_NO_THROW(CheckScriptInputs(host, values, vars, "/tmp/FB25FB50_0/"));
        const std::string text = EncodeScript(host, BuildConversionScript(host, vars, "", "/tmp/FB25FB50_0/"));
        // The folder must appear as one quoted assignment that ends in LF, with its blanks and
        // doubled separators unchanged.
        EXPECT_NE(text.find("d_banco=" + shellQuote(c.folder) + "\n"), std::string::npos);
    }
}

TEST(ConversionScript, LowerCaseDatabaseKeepsItsCaseInTheExchangeLines) {
    const auto host = HostConventions::Windows();
    PageTexts f = example();
    f.camBD = "C:\\DADOS\\kolt2023.fdb";
    const auto lines =
        BuildConversionScript(host, DeriveScriptVariables(host, valuesOf(host, f), noFolders), kPageSizeOption, kWork);
    // The builder returns lines without their line ends, so they can be compared whole;
    // EncodeScript adds the ends later.
    EXPECT_EQ(lines[8], "set nome_arq=kolt2023");
    EXPECT_EQ(lines[9], "set ext_arq=fdb");
    EXPECT_EQ(lines[11], "set d_firebird_25=C:\\PROGRAM FILES\\FIREBIRD\\FIREBIRD_2_5\\");
}

// Changes one field of a valid set per case, so a refusal can only come from that field.
TEST(ConversionScript, InputsThatWouldChangeWhatTheScriptDoesAreRefused) {
    struct Case {
        bool windows;
        std::string what;  // which field is changed
        std::string value;
        bool refused;
    };
    // In a batch file % expands variables, & | < > join or redirect commands, ^ escapes and a
    // quote ends the quoting, so these are refused on Windows, while blanks, brackets and
    // semicolons pass in a database path. The POSIX script puts values in single quotes, where the
    // same characters are plain text, but a line break is still refused.
    const std::vector<Case> cases = {
        {true, "bd", "C:\\DADOS\\100%\\KOLT2023.FDB", true},
        {true, "bd", "C:\\DADOS\\A&B\\KOLT2023.FDB", true},
        {true, "bd", "C:\\DADOS\\A\"B\\KOLT2023.FDB", true},
        {true, "fb25", "C:\\FB25|x\\", true},
        {true, "fb25", "C:\\FB25<x\\", true},
        {true, "fb50", "C:\\FB50>x\\", true},
        {true, "fb50", "C:\\FB50^x\\", true},
        {true, "bd", "C:\\DADOS\\A\tB\\KOLT2023.FDB", true},
        {true, "bd", "C:\\DADOS\\\xC4\x89\\KOLT2023.FDB", true},  // not in Windows-1252: would become a wildcard
        {true, "work", "C:\\Temp\\%USERNAME%\\FB25FB50_0\\", true},
        {true, "work", "C:\\Users\\Jo\xC3\xA3o Silva\\Temp\\FB25FB50_0\\", true},  // marker lines are unquoted
        // cmd.exe reads the file in the console's code page: an accent in an unquoted marker
        // line would name another folder (the short name is used instead, when there is one)
        {true, "work", "C:\\Users\\Jos\xC3\xA9\\AppData\\Local\\Temp\\FB25FB50_0\\", true},
        {true, "work", "C:\\Users\\JOSE~1\\AppData\\Local\\Temp\\FB25FB50_0\\", false},
        {true, "port25", "3050&x", true},
        {true, "port25", "", true},
        {true, "port50", "35 55", true},
        {true, "port50", "-1", true},
        {true, "bd", "C:\\DADOS (x86)\\CONVERSÃO;1\\KOLT2023.FDB", false},
        {true, "fb25", "C:\\Program Files (x86)\\Firebird\\Firebird_2_5\\", false},
        {true, "bd", "C:\\DADOS\\KOLT 2023.FDB", false},
        {false, "bd", "/srv/da'dos $(touch x) `y` ;&|<>\"%^/KOLT2023.FDB", false},
        {false, "bd", "/srv/da\ndos/KOLT2023.FDB", true},
        {false, "port25", "30a0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what + ": " + c.value);
        const auto host = c.windows ? HostConventions::Windows() : HostConventions::Posix();
        PageTexts f = c.windows ? example()
                                       : PageTexts{"/srv/dados/KOLT2023.FDB", "/opt/fb25/", "3050",
                                                          "/opt/fb50/", "3555"};
        std::string work = c.windows ? kWork : "/tmp/FB25FB50_0/";
        // The name in what selects the field. A misspelled name would leave the valid example
        // unchanged, and a case expected to pass would then prove nothing.
        if (c.what == "bd") f.camBD = c.value;
        if (c.what == "fb25") f.camFB25 = c.value;
        if (c.what == "fb50") f.camFB50 = c.value;
        if (c.what == "port25") f.portaFB25 = c.value;
        if (c.what == "port50") f.portaFB50 = c.value;
        if (c.what == "work") work = c.value;
        // This stands outside the EXPECT_THROW: deriving must cope even with bad values, and
        // refusing them is the job of CheckScriptInputs.
        const auto vars = DeriveScriptVariables(host, valuesOf(host, f), noFolders);
        if (c.refused)
            EXPECT_THROW(CheckScriptInputs(host, valuesOf(host, f), vars, work), std::runtime_error);
        else
            EXPECT_NO_THROW(CheckScriptInputs(host, valuesOf(host, f), vars, work));
    }
}

TEST(ConversionScript, RefusalMessagesNameTheProblem) {
    const auto host = HostConventions::Windows();
    PageTexts f = example();
    f.camBD = "C:\\DADOS\\A&B\\KOLT2023.FDB";
    try {
        CheckScriptInputs(host, valuesOf(host, f), DeriveScriptVariables(host, valuesOf(host, f), noFolders), kWork);
        // Reached only when nothing was thrown. FAIL records a fatal failure and returns, so a
        // missing refusal can't go unnoticed.
        FAIL() << "not refused";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("Caractere não permitido no local / caminho físico do banco de dados"),
                  std::string::npos)
            << e.what();
        // The message has to quote the offending text too, so the user can see which part of the
        // path to change.
        EXPECT_NE(std::string(e.what()).find("A&B"), std::string::npos);
    }
    // A port is a number from the validation on; values made without it (the 0 of "no port")
    // are refused with the validation's own message.
    f = example();
    // The second character is a capital letter O, not a zero, so the text is no number.
    f.portaFB50 = "3O50";
    try {
        CheckScriptInputs(host, valuesOf(host, f), DeriveScriptVariables(host, valuesOf(host, f), noFolders), kWork);
        FAIL() << "not refused";
    } catch (const std::runtime_error& e) {
        // EXPECT_STREQ compares the characters; what() returns a pointer, and EXPECT_EQ would
        // compare addresses.
        EXPECT_STREQ(e.what(), "A porta do Firebird 5.0 deve estar entre 1 e 65535!");
    }
}

// The script deletes leftovers named like the database in both installation folders and replaces
// files there; a database kept in one of them, or one the derived name does not point at, must
// never reach the script.
TEST(ConversionScript, DatabaseTheScriptWouldDeleteOrMissIsRefused) {
    struct Case {
        bool windows;
        PageTexts fields;
        bool binExists;
    };
    // The first rows put the database in one of the server folders, written with another case,
    // with forward slashes or with a separator missing, so comparing the raw texts would not find
    // them. The last rows have file names that the derived name and extension don't give back.
    const std::vector<Case> cases = {
        {true, {"C:\\FB25\\bin\\KOLT2023.FDB", "C:\\FB25\\", "3050", "C:\\FB50\\", "3555"}, true},
        {true, {"c:\\fb30\\KOLT2023.FDB", "C:\\FB30\\", "3050", "C:\\FB50\\", "3555"}, false},
        {true, {"C:/FB50/KOLT2023.FDB", "C:\\FB30\\", "3050", "C:\\FB50\\", "3555"}, false},
        {false, {"/opt/fb30/KOLT2023.FDB", "/opt/fb30", "3050", "/opt/fb50/", "3555"}, false},
        {false, {"/opt/fb50/KOLT2023.FDB", "/opt/fb30/", "3050", "/opt/fb50", "3555"}, false},
        // a dotted stem would name another file: "KOLT.2023.FDB" -> "KOLT2023.FDB"
        {true, {"C:\\DADOS\\KOLT.2023.FDB", "C:\\FB30\\", "3050", "C:\\FB50\\", "3555"}, false},
        {false, {"/srv/dados/KOLT.2023.FDB", "/opt/fb30/", "3050", "/opt/fb50/", "3555"}, false},
        {false, {"/srv/dados/ KOLT2023.FDB", "/opt/fb30/", "3050", "/opt/fb50/", "3555"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields.camBD);
        const auto host = c.windows ? HostConventions::Windows() : HostConventions::Posix();
        // The answer about bin matters for the first case: with true, the old server's folder
        // becomes C:\FB25\bin\, which is where that database lies. With false, the two folders
        // would differ.
        const auto vars =
            DeriveScriptVariables(host, valuesOf(host, c.fields), [&](const std::string&) { return c.binExists; });
        EXPECT_THROW(CheckScriptInputs(host, valuesOf(host, c.fields), vars, c.windows ? kWork : "/tmp/FB25FB50_0/"),
                     std::runtime_error);
    }
}

TEST(ConversionScript, PosixScriptQuotesEveryValue) {
    const auto host = HostConventions::Posix();
    // The path holds a quote, a blank and a command substitution, so quoting that is missing or
    // incomplete would change what the shell runs.
    PageTexts f{"/srv/it's $(x)/KOLT2023.FDB", "/opt/fb 30/", "3050", "/opt/fb50/", "3555"};
    const auto lines = BuildConversionScript(host, DeriveScriptVariables(host, valuesOf(host, f), noFolders), kPageSizeOption,
                                             "/tmp/FB25FB50_0/");
    const std::string text = EncodeScript(host, lines);
    // A single quote can't be escaped inside single quotes, so the quoting is closed, an escaped
    // quote is added and the quoting opens again: it's becomes 'it'\''s'.
    EXPECT_NE(text.find("d_banco='/srv/it'\\''s $(x)/'\n"), std::string::npos);
    EXPECT_NE(text.find("d_firebird_25='/opt/fb 30/'\n"), std::string::npos);
    EXPECT_NE(text.find("d_trabalho='/tmp/FB25FB50_0/'\n"), std::string::npos);
    // The page option must come before "|| erro"; after it, the shell would pass it to erro
    // instead of gbak.
    EXPECT_NE(text.find(" -PAGE 16384 || erro\n"), std::string::npos);
    // A CR before the LF would become part of the value or the last argument in a POSIX shell.
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_TRUE(isValidUtf8(text));
    EXPECT_EQ(shellQuote("a'b"), "'a'\\''b'");
}

TEST(ConversionScript, OutputTailKeepsTheToolsLastWordsWithoutTheFailureFrame) {
    // Built by appending because the block character takes three bytes in UTF-8, so the string
    // constructor that repeats a single char can't make it.
    const std::string frameTop = [] {
        std::string f;
        for (int i = 0; i < 59; ++i) f += "▄";
        return f;
    }();
    struct Case {
        std::string what, output;
        size_t maxLines;
        std::vector<std::string> tail;
    };
    // 406 bytes in all, so the cut at 300 falls within the run of x.
    const std::string longLine = "gbak: " + std::string(400, 'x');
    // The first case shows that everything from the frame's top line on is dropped, as well as the
    // CR at the end of a line. The Windows-1252 case shows that the encoding is judged line by
    // line: the second line is already UTF-8 and must not be converted again.
    const std::vector<Case> cases = {
        {"frame cut, blank lines dropped",
         "Aguarde...\n\ngbak: ERROR:Unable to complete network request to host \"LOCALHOST\".\r\n"
         "gbak:Exiting before completion due to errors\n" + frameTop + "\n   !!!  A T E N C A O  !!!\n",
         15,
         {"Aguarde...", "gbak: ERROR:Unable to complete network request to host \"LOCALHOST\".",
          "gbak:Exiting before completion due to errors"}},
        {"only the last lines", "um\ndois\ntres\nquatro\n", 2, {"tres", "quatro"}},
        {"a line in Windows-1252 becomes UTF-8, the others stay", "arquivo n\xE3o encontrado\nação\n", 15,
         {"arquivo não encontrado", "ação"}},
        {"long lines cut", longLine + "\n", 15, {longLine.substr(0, 300) + "..."}},
        {"nothing printed", "", 15, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ScriptOutputTail(c.output, c.maxLines), c.tail);
    }
    // A multi-byte character at the cut stays whole.
    const auto cut = ScriptOutputTail(std::string(299, 'a') + "çç\n", 1);
    // After 299 letters the first ç takes bytes 300 and 301. A cut at 300 bytes would keep half of
    // it, so the whole character goes and 299 letters plus the dots remain.
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_TRUE(isValidUtf8(cut[0]));
    EXPECT_EQ(cut[0], std::string(299, 'a') + "...");
}
