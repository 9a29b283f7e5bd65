#pragma once
// The DevTools protocol the calculator window speaks to its browser over a DevToolsPipe: the page
// found and loaded, scripts run in it, its load ends and the windows it opened. Every wait has a
// deadline.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calculator/DevToolsPipe.h"

namespace bvd {

// What the page tells the program: its own load ended (or ended on the browser's error page), or
// one of its embedded frames loaded after it.
enum class PageLoad { Main, MainFailed, Frame };

// The few commands the calculator window needs, over a DevToolsPipe.
class DevToolsClient {
public:
    explicit DevToolsClient(DevToolsPipe& pipe) : pipe_(pipe) {}

    // Finds the browser's page (or opens one when none shows up in time), attaches to it, asks for
    // its load events and loads `url` in it, all within `timeoutMs`. Load ends count from that load
    // on: what the page did before the program was attached cannot be told apart. False with the
    // reason in `error`.
    bool attachToPage(const std::string& url, int timeoutMs, std::string& error);

    // Runs `expression` in the page. When it yields a string, `result` receives it. False when the
    // browser did not answer in time, is gone, or the script threw.
    bool evaluate(const std::string& expression, int timeoutMs, std::string* result = nullptr);

    // Load ends received so far, plus those arriving within `timeoutMs`.
    std::vector<PageLoad> takeLoads(int timeoutMs);

    // Other windows the page opened (pop-ups, links to new windows): closed at once; the web
    // addresses they were opened for are returned, for the user's own browser.
    std::vector<std::string> takeOpenedElsewhere(int timeoutMs);

    // The browser or its page is gone (closed by the user, or crashed).
    bool gone() const { return gone_; }

    // The browser's network error for the program's own load of the page ("net::ERR_NAME_NOT_RESOLVED"),
    // empty when it reported none.
    const std::string& loadError() const { return loadError_; }

    // Asks the browser to close, waits up to `timeoutMs`, then ends it by force if it is still there.
    void closeBrowser(int timeoutMs);

    // Low level, for what the named commands above do not cover. The answer's "result" object as
    // JSON text; nullopt (with `error`) on a protocol error, a timeout or the browser's end.
    std::optional<std::string> call(const std::string& method, const std::string& paramsJson, bool inPage,
                                    int timeoutMs, std::string* error = nullptr);

private:
    void handle(const std::string& message);
    bool pump(int timeoutMs);

    DevToolsPipe& pipe_;
    int64_t nextId_ = 1;
    std::string sessionId_;
    std::string targetId_;
    std::string mainFrameId_;
    bool mainFailed_ = false;
    bool mainComplete_ = false;
    // Main-frame document of the last navigation, and of the program's own first load.
    std::string currentLoader_;
    std::string ownLoader_;
    std::string loadError_;
    bool counting_ = false;
    bool navigating_ = false;                                   // the first load's answer is awaited
    std::vector<std::pair<PageLoad, std::string>> early_;       // load ends told before it
    bool gone_ = false;
    std::deque<PageLoad> loads_;
    std::vector<std::string> otherPages_;                       // opened by the page, address not known yet
    std::vector<std::pair<std::string, std::string>> toClose_;  // target, address
    // Answers are matched by id; one call at a time, so one slot is enough.
    int64_t awaitedId_ = 0;
    std::optional<std::string> answer_;
    std::string answerError_;
};

}  // namespace bvd
