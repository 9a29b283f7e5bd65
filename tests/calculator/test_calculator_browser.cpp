// Which browser drives the calculator and how it is started.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "calculator/CalculatorBrowser.h"
#include "calculator/DevToolsPipe.h"
#include "common/Files.h"
#include "support/TempFolder.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using bvd::BrowserLookupSources;

// Builds a machine out of plain tables. A key that is not listed gives an empty string, and a file
// exists only if its path is listed with exactly the same spelling. The lambdas hold copies, so
// the result may outlive the arguments.
BrowserLookupSources fakeMachine(bool windows, std::map<std::string, std::string> settings,
                                 std::map<std::string, std::string> env, std::map<std::string, std::string> appPaths,
                                 std::set<std::string> files) {
    BrowserLookupSources s;
    s.windows = windows;
    s.setting = [settings](const std::string& k) { return settings.count(k) ? settings.at(k) : std::string(); };
    s.environment = [env](const std::string& k) { return env.count(k) ? env.at(k) : std::string(); };
    s.appPath = [appPaths](const std::string& k) { return appPaths.count(k) ? appPaths.at(k) : std::string(); };
    s.isFile = [files](const std::string& p) { return files.count(p) > 0; };
    return s;
}

// Each variable gets its own short root, so an expected path shows which of them the lookup used.
const std::map<std::string, std::string> kWinEnv = {{"ProgramFiles", "C:\\PF"},
                                                     {"ProgramFiles(x86)", "C:\\PF86"},
                                                     {"LOCALAPPDATA", "C:\\U\\AppData\\Local"}};
// This path lies under the ProgramFiles(x86) root, the next under ProgramFiles and the last under
// LOCALAPPDATA.
const std::string kEdge86 = "C:\\PF86\\Microsoft\\Edge\\Application\\msedge.exe";
const std::string kChrome = "C:\\PF\\Google\\Chrome\\Application\\chrome.exe";
const std::string kChromeUser = "C:\\U\\AppData\\Local\\Google\\Chrome\\Application\\chrome.exe";

// Each row describes a machine and the one path that must win on it. Most rows offer several
// candidates, so that the order is tested and not just the finding.
TEST(CalculatorBrowser, LookupOrder) {
    struct Case {
        const char* what;
        bool windows;
        std::map<std::string, std::string> settings, env, appPaths;
        // The files that exist on this machine. An entry in the other tables whose path is missing
        // here is stale.
        std::set<std::string> files;
        // Empty when no browser may be found.
        std::string expected;
    };
    // On Windows a name is tried in its registered place and in the usual folders before the next
    // name. Along PATH the name also counts before the folder: with "/opt/g:/usr/bin", chromium in
    // the second folder beats google-chrome in the first. A setting is trimmed and then final: if
    // its file is missing the result is empty, even with a registered browser at hand.
    const Case cases[] = {
        {"Edge registered wins over Chrome registered", true, {}, kWinEnv,
         {{"msedge.exe", "D:\\Edge\\msedge.exe"}, {"chrome.exe", "D:\\Chrome\\chrome.exe"}},
         {"D:\\Edge\\msedge.exe", "D:\\Chrome\\chrome.exe"}, "D:\\Edge\\msedge.exe"},
        {"Edge in its folder wins over Chrome registered", true, {}, kWinEnv,
         {{"chrome.exe", "D:\\Chrome\\chrome.exe"}}, {"D:\\Chrome\\chrome.exe", kEdge86}, kEdge86},
        {"stale App Paths entry: the usual folder", true, {}, kWinEnv, {{"msedge.exe", "D:\\gone\\msedge.exe"}},
         {kEdge86}, kEdge86},
        {"Chrome for the user only", true, {}, kWinEnv, {}, {kChromeUser}, kChromeUser},
        {"Chrome under Program Files", true, {}, kWinEnv, {}, {kChrome, kChromeUser}, kChrome},
        {"the setting names another browser", true, {{"CalculatorBrowser", " E:\\Brave\\brave.exe "}}, kWinEnv,
         {{"msedge.exe", "D:\\Edge\\msedge.exe"}}, {"D:\\Edge\\msedge.exe", "E:\\Brave\\brave.exe"},
         "E:\\Brave\\brave.exe"},
        {"the setting names a missing file: nothing else is tried", true, {{"CalculatorBrowser", "E:\\x.exe"}},
         kWinEnv, {{"msedge.exe", "D:\\Edge\\msedge.exe"}}, {"D:\\Edge\\msedge.exe"}, ""},
        {"no browser at all", true, {}, kWinEnv, {}, {}, ""},
        {"chromium before google-chrome, along PATH", false, {}, {{"PATH", "/opt/g:/usr/bin"}}, {},
         {"/opt/g/google-chrome", "/usr/bin/chromium"}, "/usr/bin/chromium"},
        {"first PATH entry holding it", false, {}, {{"PATH", "/a:/b"}}, {}, {"/a/chromium", "/b/chromium"},
         "/a/chromium"},
        {"relative and empty PATH entries are never searched", false, {}, {{"PATH", ":.:bin:/usr/bin"}}, {},
         {"chromium", "./chromium", "bin/chromium", "/usr/bin/google-chrome"}, "/usr/bin/google-chrome"},
        {"the setting on Linux", false, {{"CalculatorBrowser", "/opt/x/chrome"}}, {{"PATH", "/usr/bin"}}, {},
         {"/opt/x/chrome", "/usr/bin/chromium"}, "/opt/x/chrome"},
    };
    for (const Case& c : cases) {
        const auto found = bvd::FindCalculatorBrowser(fakeMachine(c.windows, c.settings, c.env, c.appPaths, c.files));
        EXPECT_EQ(found.path, c.expected) << c.what;
        // The window writes "no %1", "do %1", "o %1": a name must not bring an article of its own.
        if (!found.path.empty()) EXPECT_NE(found.name.substr(0, 2), "o ") << c.what << ": " << found.name;
    }
}

// Run once as an ordinary user and once as root, with one extra argument from the caller. The
// profile folder contains a space and the address an "&", and both must come through unchanged, as
// no quoting belongs at this stage.
TEST(CalculatorBrowser, ArgumentsUseThePipeAndAPrivateProfile) {
    for (bool root : {false, true}) {
        const auto args = bvd::CalculatorBrowserArguments("/tmp/p x", "https://calc/x?a=1&b=2", root, {"--headless"});
        // The set serves the checks in which position does not matter. The order is checked
        // further down on the list itself.
        std::set<std::string> set(args.begin(), args.end());
        EXPECT_TRUE(set.count("--remote-debugging-pipe"));
        EXPECT_TRUE(set.count("--user-data-dir=/tmp/p x"));
        EXPECT_TRUE(set.count("--no-first-run"));
        // Chromium refuses to start as root with its sandbox on, so the switch is needed there,
        // and it must not appear for any other user.
        EXPECT_EQ(set.count("--no-sandbox"), root ? 1u : 0u);
        // A debugging port could be reached by other programs on the machine, while the pipe
        // belongs to the two processes. No argument may bring the port back.
        for (const std::string& a : args) EXPECT_EQ(a.find("--remote-debugging-port"), std::string::npos) << a;
        // The address is last, after the caller's own arguments.
        ASSERT_GE(args.size(), 2u);
        // The size check above is an ASSERT because the subtraction is unsigned and would wrap
        // around on a shorter list.
        EXPECT_EQ(args[args.size() - 2], "--headless");
        EXPECT_EQ(args.back(), "--app=https://calc/x?a=1&b=2");
    }
}

// The expected lines follow the rules by which Windows programs split their command line. Only
// arguments that are empty or contain a space or a quote are wrapped in quotes. Backslashes are
// doubled only in front of a quote: the two before the quote in the last row become four, and a
// fifth escapes the quote itself. A trailing backslash is doubled too, or it would escape the
// closing quote.
TEST(CalculatorBrowser, WindowsCommandLineQuoting) {
    const struct {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {{"--a"}, "\"C:\\P F\\b.exe\" --a"},
        {{"--user-data-dir=C:\\T\\p 1"}, "\"C:\\P F\\b.exe\" \"--user-data-dir=C:\\T\\p 1\""},
        {{"a\"b"}, "\"C:\\P F\\b.exe\" \"a\\\"b\""},
        {{"C:\\dir with space\\"}, "\"C:\\P F\\b.exe\" \"C:\\dir with space\\\\\""},
        {{""}, "\"C:\\P F\\b.exe\" \"\""},
        {{"x\\\\\"y z"}, "\"C:\\P F\\b.exe\" \"x\\\\\\\\\\\"y z\""},
    };
    for (const auto& c : cases) EXPECT_EQ(bvd::WindowsCommandLine("C:\\P F\\b.exe", c.args), c.expected);
}

#ifdef _WIN32
// The machine's own lookup against Wine's registry: fake App Paths entries of the user.
TEST(CalculatorBrowser, AppPathsFromTheRegistry) {
    // The two one-byte files only have to exist for the lookup; nothing starts them.
    const bvdtest::TempFolder temp("bvdinst-apppaths");
    const std::string folder = temp.folder();
    const std::string edge = folder + "\\msedge.exe", chrome = folder + "\\chrome.exe";
    bvd::writeFileBytes(edge, "x");
    bvd::writeFileBytes(chrome, "x");
    // Writes the entry of one program for the current user, or removes it when the value is empty.
    // ASSERT_EQ needs a function without a result and leaves only this lambda when it fails.
    auto setEntry = [](const char* exe, const std::string& value) {
        const std::wstring key = bvd::widenUtf8(std::string("Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + exe);
        if (value.empty()) {
            RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
            return;
        }
        // Stored with quotes around the path, while the checks below expect it without them, so
        // the lookup has to strip them.
        const std::wstring v = bvd::widenUtf8("\"" + value + "\"");
        // The null name selects the default value of the key. The size is in bytes and includes
        // the final zero: a text of 10 characters takes (10 + 1) * 2 = 22.
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), nullptr, REG_SZ, v.c_str(),
                                  static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    };
    // The registry and file lookups stay real. The setting is replaced so that one made on this
    // machine cannot decide the result.
    auto machine = bvd::MachineBrowserLookupSources();
    machine.setting = [](const std::string&) { return std::string(); };
    // No usual folders: only the registry decides.
    machine.environment = [](const std::string&) { return std::string(); };

    // Each step changes one entry and expects another result: chrome alone, then msedge ahead of
    // it, then chrome again once the msedge entry points to a missing file.
    setEntry("chrome.exe", chrome);
    EXPECT_EQ(bvd::FindCalculatorBrowser(machine).path, chrome);
    setEntry("msedge.exe", edge);
    EXPECT_EQ(bvd::FindCalculatorBrowser(machine).path, edge);
    setEntry("msedge.exe", folder + "\\missing.exe");
    EXPECT_EQ(bvd::FindCalculatorBrowser(machine).path, chrome);
    // The entries belong to the user's registry and would outlast the test, so they are removed,
    // which also sets up the last check.
    setEntry("msedge.exe", "");
    setEntry("chrome.exe", "");
    EXPECT_EQ(bvd::FindCalculatorBrowser(machine).path, "");
}
#endif

}  // namespace
