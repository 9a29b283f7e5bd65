#pragma once
// Which Chromium-family browser drives the calculator when the program has no embedded browser,
// and how it is started.
#include <functional>
#include <string>
#include <vector>

namespace bvd {

struct BrowserCandidate {
    std::string path;
    std::string name;  // shown to the user ("Microsoft Edge")
};

// What the lookup reads from the machine; the machine's own by default, replaceable in tests.
struct BrowserLookupSources {
    std::function<std::string(const std::string&)> setting;        // [Settings] key of the settings file
    std::function<std::string(const std::string&)> environment;    // variable, empty when undefined
    std::function<std::string(const std::string&)> appPath;       // Windows App Paths entry for an .exe
    std::function<bool(const std::string&)> isFile;
    bool windows = false;
};
BrowserLookupSources MachineBrowserLookupSources();

// Every place looked at, in order: CalculatorBrowser= when set (it alone is then taken), else on
// Windows Edge then Chrome, each from App Paths and then its usual folders; elsewhere chromium and
// google-chrome along PATH.
std::vector<BrowserCandidate> BrowserCandidates(const BrowserLookupSources& sources);

// The first candidate that exists; empty path when none.
BrowserCandidate FindCalculatorBrowser(const BrowserLookupSources& sources);

// Arguments for a browser driven over its pipe: its own profile, no first-run prompts, no TCP
// debugging port, the page in an app window. `extra` (tests: headless) goes before the address.
std::vector<std::string> CalculatorBrowserArguments(const std::string& profileFolder, const std::string& url,
                                                    bool runningAsRoot, const std::vector<std::string>& extra);

}  // namespace bvd
