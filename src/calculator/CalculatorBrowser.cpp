/*
 * Finds a browser able to show the calculator and builds the arguments to start it with.
 * BrowserCandidates turns the lookup sources into an ordered list of paths without checking them,
 * and FindCalculatorBrowser takes the first one that isFile accepts. The machine is reached only
 * through the functions in BrowserLookupSources, and the Windows search is chosen by its flag at
 * run time, so either search can be exercised on any platform. The arguments do not depend on
 * which browser was found.
 */
#include "calculator/CalculatorBrowser.h"

#include "common/Files.h"
#include "common/ProgramSettings.h"
#include "common/Text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace bvd {

namespace {

#ifdef _WIN32
// Reads the default value of the program's App Paths key. The result is empty when the key is
// missing, the value is not a string or it does not fit the buffer.
std::string readAppPath(HKEY root, const std::string& exe) {
    const std::wstring key = widenUtf8("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + exe);
    // REG_EXPAND_SZ entries come back expanded as REG_SZ.
    wchar_t value[2048];
    // In bytes, as RegGetValueW expects, not in characters. The call also guarantees the
    // terminating null that the string built from the buffer relies on.
    DWORD size = sizeof(value);
    if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS)
        return {};
    std::wstring text(value);
    // Entries may be quoted: "C:\b.exe" with its quotes is 10 characters, and substr(1, 8) leaves
    // C:\b.exe. The length test keeps a lone quote from counting as both ends.
    if (text.size() >= 2 && text.front() == L'"' && text.back() == L'"') text = text.substr(1, text.size() - 2);
    return narrowUtf8(text);
}
#endif

}  // namespace

BrowserLookupSources MachineBrowserLookupSources() {
    BrowserLookupSources s;
    s.setting = [](const std::string& key) { return ProgramSetting(key); };
    s.environment = [](const std::string& name) { return getEnv(name); };
    s.isFile = [](const std::string& path) { return !path.empty() && fileExists(path); };
#ifdef _WIN32
    s.windows = true;
    // The user's own entry first, as the shell does.
    s.appPath = [](const std::string& exe) {
        std::string p = readAppPath(HKEY_CURRENT_USER, exe);
        return p.empty() ? readAppPath(HKEY_LOCAL_MACHINE, exe) : p;
    };
#else
    s.appPath = [](const std::string&) { return std::string(); };
#endif
    return s;
}

std::vector<BrowserCandidate> BrowserCandidates(const BrowserLookupSources& s) {
    std::vector<BrowserCandidate> out;
    const std::string chosen = trim(s.setting ? s.setting("CalculatorBrowser") : std::string());
    // The configured browser is final: if its file does not exist the search finds nothing, rather
    // than falling back to another browser.
    if (!chosen.empty()) {
        out.push_back({chosen, "navegador indicado em CalculatorBrowser"});
        return out;
    }
    auto env = [&](const char* name) { return s.environment ? s.environment(name) : std::string(); };
    if (s.windows) {
        struct Known {
            const char* exe;
            const char* name;
            const char* folder;
        };
        const Known known[] = {{"msedge.exe", "Microsoft Edge", "\\Microsoft\\Edge\\Application\\"},
                               {"chrome.exe", "Google Chrome", "\\Google\\Chrome\\Application\\"}};
        // All places of one browser come before the next browser, so Edge in its last folder still
        // wins over a registered Chrome.
        for (const Known& k : known) {
            if (s.appPath) {
                const std::string registered = s.appPath(k.exe);
                if (!registered.empty()) out.push_back({registered, k.name});
            }
            for (const char* var : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
                const std::string base = env(var);
                // An undefined variable is skipped, as the folder alone would name a path from the
                // root of the current drive.
                if (!base.empty()) out.push_back({base + k.folder + k.exe, k.name});
            }
        }
        return out;
    }
    const std::string path = env("PATH");
    const char* names[][2] = {{"chromium", "Chromium"},
                              {"chromium-browser", "Chromium"},
                              {"google-chrome", "Google Chrome"},
                              {"google-chrome-stable", "Google Chrome"}};
    // The name is the outer loop: chromium in the last PATH folder comes before google-chrome in
    // the first.
    for (const auto& n : names) {
        size_t start = 0;
        while (start <= path.size()) {
            // Clamped to the length because npos + 1 would wrap to 0 and restart the loop forever.
            // For "/a:/b" the entries are 0 to 2 and 3 to 5; start then becomes 6, past the length
            // of 5, and the loop ends.
            const size_t end = std::min(path.find(':', start), path.size());
            const std::string folder = path.substr(start, end - start);
            // An empty or relative entry would mean the current folder: never a browser from there.
            if (!folder.empty() && folder[0] == '/') out.push_back({folder + "/" + n[0], n[1]});
            start = end + 1;
        }
    }
    return out;
}

BrowserCandidate FindCalculatorBrowser(const BrowserLookupSources& sources) {
    for (const BrowserCandidate& c : BrowserCandidates(sources))
        if (sources.isFile && sources.isFile(c.path)) return c;
    return {};
}

std::vector<std::string> CalculatorBrowserArguments(const std::string& profileFolder, const std::string& url,
                                                    bool runningAsRoot, const std::vector<std::string>& extra) {
    // Each switch is one element, unquoted even when the profile path has spaces; quoting is left
    // to whoever builds a command line. The separate profile keeps the launch from being handed to
    // a browser the user already has open, and the pipe switch needs the starter to supply the
    // pipe's ends.
    std::vector<std::string> a = {
        "--user-data-dir=" + profileFolder,
        "--remote-debugging-pipe",
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-default-apps",
        "--disable-extensions",
        "--disable-sync",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-features=Translate,msEdgeSidebarV2,msUndersideButton",
        "--deny-permission-prompts",
    };
    // The browser refuses to start as root with its sandbox: only then is it left off.
    if (runningAsRoot) a.push_back("--no-sandbox");
    a.insert(a.end(), extra.begin(), extra.end());
    a.push_back("--app=" + url);
    return a;
}

}  // namespace bvd
