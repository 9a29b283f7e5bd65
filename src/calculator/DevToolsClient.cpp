/*
 * Drives one browser page by sending numbered commands and sorting what comes back into answers
 * and events. pump takes one message from the pipe and hands it to handle, which fills the single
 * answer slot or updates the page's load state and the queues of load ends and opened windows.
 * call pumps until its own answer is there, so events arriving meanwhile are recorded and not
 * lost. attachToPage has to succeed first: it obtains the session id that page commands carry and
 * that page events are matched against. Once gone_ is set it stays set, and call refuses further
 * commands.
 */
#include "calculator/DevToolsClient.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

namespace bvd {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// A message with an id is an answer, one without is an event. Text that does not parse as a JSON
// object is dropped without an exception.
void DevToolsClient::handle(const std::string& message) {
    const json m = json::parse(message, nullptr, false);
    if (!m.is_object()) return;
    if (m.contains("id")) {
        // A late answer to a call that timed out carries an older id and is ignored. With no call
        // waiting awaitedId_ is 0, which matches no command, as ids start at 1.
        if (!m["id"].is_number_integer() || m["id"].get<int64_t>() != awaitedId_) return;
        // The sign of awaitedId_ tells call the outcome: with 7 awaited, success leaves 0 and an
        // error leaves -7.
        if (m.contains("error")) {
            answerError_ = m["error"].value("message", std::string("erro do navegador"));
            answer_ = std::nullopt;
            awaitedId_ = -awaitedId_;  // answered, with an error
        } else {
            answer_ = m.value("result", json::object()).dump();
            awaitedId_ = 0;
        }
        return;
    }
    const std::string method = m.value("method", std::string());
    const json params = m.value("params", json::object());
    if (method == "Target.detachedFromTarget" || method == "Target.targetDestroyed" ||
        method == "Inspector.detached") {
        // Our ids are compared only once they are set: a field missing from the event reads as
        // empty and would otherwise equal an id still empty.
        const bool ours = (params.value("sessionId", std::string()) == sessionId_ && !sessionId_.empty()) ||
                          (params.value("targetId", std::string()) == targetId_ && !targetId_.empty()) ||
                          method == "Inspector.detached";
        if (ours) gone_ = true;
        return;
    }
    // A new window may be announced before its address is known. Its id then waits in otherPages_
    // until a change event brings the address, and moves on to toClose_.
    if (method == "Target.targetCreated" || method == "Target.targetInfoChanged") {
        const json info = params.value("targetInfo", json::object());
        const std::string id = info.value("targetId", std::string());
        // The profile is the program's own: any other page was opened from the calculator's.
        if (targetId_.empty() || id == targetId_ || info.value("type", std::string()) != "page") return;
        const std::string url = info.value("url", std::string());
        const bool known = std::find(otherPages_.begin(), otherPages_.end(), id) != otherPages_.end();
        if (method == "Target.targetCreated" && !known) otherPages_.push_back(id);
        else if (!known) return;
        if (url.empty() || url == "about:blank") return;  // its address comes with a later change
        // The search cannot miss: the id was already listed or has just been added.
        otherPages_.erase(std::find(otherPages_.begin(), otherPages_.end(), id));
        toClose_.emplace_back(id, url);
        return;
    }
    if (sessionId_.empty() || m.value("sessionId", std::string()) != sessionId_) return;
    if (method == "Page.frameNavigated") {
        const json frame = params.value("frame", json::object());
        // A frame with a parent is embedded; its navigation must not reset the state of the main
        // document.
        if (frame.contains("parentId")) return;
        mainFrameId_ = frame.value("id", mainFrameId_);
        currentLoader_ = frame.value("loaderId", std::string());
        // The browser's error page carries the address it could not reach.
        mainFailed_ = frame.contains("unreachableUrl");
        mainComplete_ = false;
        // Covers an answer to Page.navigate that came before its document did: counting starts
        // when that document shows up.
        if (!counting_ && !ownLoader_.empty() && currentLoader_ == ownLoader_) counting_ = true;
    } else if (method == "Page.frameStoppedLoading") {
        // Example: an embedded frame that stops before the main one gives nothing, the main one
        // gives Main or MainFailed, and an embedded one after it gives Frame.
        const std::string frameId = params.value("frameId", std::string());
        std::optional<PageLoad> load;
        if (frameId == mainFrameId_) {
            mainComplete_ = true;
            load = mainFailed_ ? PageLoad::MainFailed : PageLoad::Main;
        } else if (mainComplete_) {
            // Frames that load with the page belong to the page's own load.
            load = PageLoad::Frame;
        }
        if (!load) return;
        // Before counting starts, load ends are kept only while Page.navigate is unanswered, with
        // the document current at that moment, because the program's own loader id is not known
        // yet.
        if (counting_)
            loads_.push_back(*load);
        else if (navigating_)
            early_.emplace_back(*load, currentLoader_);
    }
}

// Handles at most one message and returns true only if there was one, so pump(0) in a loop empties
// the pipe without waiting.
bool DevToolsClient::pump(int timeoutMs) {
    std::string message;
    switch (pipe_.read(message, timeoutMs)) {
    case DevToolsPipe::Read::Message:
        handle(message);
        return true;
    case DevToolsPipe::Read::Closed:
        gone_ = true;
        return false;
    case DevToolsPipe::Read::Timeout:
        return false;
    }
    return false;
}

// Sends one command and pumps until handle marks it answered. The time limit covers the whole
// wait, however many events arrive in between.
std::optional<std::string> DevToolsClient::call(const std::string& method, const std::string& paramsJson,
                                                bool inPage, int timeoutMs, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<std::string> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (gone_) return fail("o navegador foi fechado");
    json command = {{"id", nextId_}, {"method", method}};
    command["params"] = paramsJson.empty() ? json::object() : json::parse(paramsJson, nullptr, false);
    // The session id directs the command to the attached page; without it the browser itself is
    // addressed.
    if (inPage) command["sessionId"] = sessionId_;
    awaitedId_ = nextId_++;
    // The slot is emptied before sending, so that an earlier answer cannot be taken for this one.
    answer_.reset();
    answerError_.clear();
    if (!pipe_.send(command.dump())) {
        gone_ = true;
        return fail("o navegador foi fechado");
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The answer is looked at before the clock, so one that came with the last pump counts
        // even if the deadline has just passed.
        if (awaitedId_ == 0) return answer_;
        if (awaitedId_ < 0) {
            awaitedId_ = 0;
            return fail(answerError_);
        }
        // gone_ alone does not end the wait: the page can go while the browser still answers. A
        // closed pipe means that no answer can come.
        if (gone_ && pipe_.closed()) return fail("o navegador foi fechado");
        if (MillisecondsLeft(deadline) <= 0) {
            awaitedId_ = 0;
            return fail("o navegador não respondeu a tempo");
        }
        pump(MillisecondsLeft(deadline));
    }
}

// One deadline is shared by the steps: each call gets what the earlier ones left over.
bool DevToolsClient::attachToPage(const std::string& url, int timeoutMs, std::string& error) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The window opened with --app is the page; a browser without windows (headless) may show none,
    // and then gets one after a short wait.
    const auto createAfter = Clock::now() + std::chrono::milliseconds(std::min(timeoutMs / 3, 3000));
    bool created = false;
    while (targetId_.empty()) {
        const auto targets = call("Target.getTargets", "", false, MillisecondsLeft(deadline), &error);
        if (!targets) return false;
        // Takes the first page target whose address does not begin with "devtools:", so a
        // developer tools window is not mistaken for the calculator.
        for (const json& t : json::parse(*targets).value("targetInfos", json::array()))
            if (t.value("type", std::string()) == "page" && t.value("url", std::string()).rfind("devtools:", 0) != 0) {
                targetId_ = t.value("targetId", std::string());
                break;
            }
        if (!targetId_.empty()) break;
        // With timeoutMs 30000 a page is created after min(10000, 3000) = 3000 ms, with 6000 after
        // 2000 ms.
        if (!created && Clock::now() >= createAfter) {
            created = true;
            const auto made = call("Target.createTarget", json{{"url", url}}.dump(), false, MillisecondsLeft(deadline), &error);
            if (!made) return false;
            targetId_ = json::parse(*made).value("targetId", std::string());
            break;
        }
        if (MillisecondsLeft(deadline) <= 0) {
            error = "o navegador não abriu a página a tempo";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(100, MillisecondsLeft(deadline))));
    }
    // With flatten the page's messages come over the same pipe marked with the session id, which
    // handle checks.
    const auto attached = call("Target.attachToTarget", json{{"targetId", targetId_}, {"flatten", true}}.dump(), false,
                               MillisecondsLeft(deadline), &error);
    if (!attached) return false;
    sessionId_ = json::parse(*attached).value("sessionId", std::string());
    if (sessionId_.empty()) {
        error = "o navegador não entregou a página";
        return false;
    }
    // Closing and detaching of the page are told as target events.
    if (!call("Target.setDiscoverTargets", json{{"discover", true}}.dump(), false, MillisecondsLeft(deadline), &error))
        return false;
    // Nothing the page offers is saved on the machine (not every browser knows the command).
    call("Browser.setDownloadBehavior", json{{"behavior", "deny"}}.dump(), false, MillisecondsLeft(deadline));
    // Page events must be on before Page.navigate, or the end of that load would go unreported.
    if (!call("Page.enable", "", true, MillisecondsLeft(deadline), &error)) return false;
    const auto tree = call("Page.getFrameTree", "", true, MillisecondsLeft(deadline), &error);
    if (!tree) return false;
    const json frame = json::parse(*tree)["frameTree"]["frame"];
    // A navigation event handled during the calls above may have set the id already; that one is
    // kept.
    if (mainFrameId_.empty()) mainFrameId_ = frame.value("id", std::string());
    // The page may have loaded, or be loading, before the program was attached: it is loaded once
    // more, and counting starts with that load.
    navigating_ = true;
    const auto navigated = call("Page.navigate", json{{"url", url}}.dump(), true, MillisecondsLeft(deadline), &error);
    navigating_ = false;
    if (!navigated) return false;
    const json answer = json::parse(*navigated, nullptr, false);
    if (answer.is_object()) {
        // A failed load can have both a loader id and an error text. It then goes on as a normal
        // load, and loadError_ keeps the reason.
        ownLoader_ = answer.value("loaderId", std::string());
        loadError_ = answer.value("errorText", std::string());
    }
    if (ownLoader_.empty() && !loadError_.empty()) {
        // Refused before any document came (the browser may not show its error page then).
        loads_.push_back(PageLoad::MainFailed);
        counting_ = true;
        early_.clear();
        return true;
    }
    if (ownLoader_.empty()) {
        error = "o navegador não abriu a página";
        return false;
    }
    bool seen = currentLoader_ == ownLoader_;
    for (const auto& [load, loader] : early_) {
        if (loader == ownLoader_) seen = true;
        if (seen) loads_.push_back(load);
    }
    early_.clear();
    // If the document has not shown up yet, counting stays off and handle turns it on.
    counting_ = seen;
    return true;
}

// True means that the script ran without throwing. A value that is not a string still gives true,
// with an empty result.
bool DevToolsClient::evaluate(const std::string& expression, int timeoutMs, std::string* result) {
    // As the user's own input: what the filling clicks behaves as a click of the user.
    const auto answer = call("Runtime.evaluate",
                             json{{"expression", expression}, {"returnByValue", true}, {"userGesture", true}}.dump(),
                             true, timeoutMs);
    if (!answer) return false;
    const json r = json::parse(*answer, nullptr, false);
    if (!r.is_object() || r.contains("exceptionDetails")) return false;
    if (result) {
        const json value = r.value("result", json::object());
        *result = value.value("value", json()).is_string() ? value["value"].get<std::string>() : std::string();
    }
    return true;
}

std::vector<PageLoad> DevToolsClient::takeLoads(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Whatever already arrived, then waits only while nothing has.
    while (pump(0)) {
    }
    while (loads_.empty() && !gone_ && MillisecondsLeft(deadline) > 0) pump(MillisecondsLeft(deadline));
    // The process is asked as well, as its exit may be noticed before the pipe reports closed.
    // Loads already queued are still returned.
    if (!pipe_.running()) gone_ = true;
    std::vector<PageLoad> out(loads_.begin(), loads_.end());
    loads_.clear();
    return out;
}

std::vector<std::string> DevToolsClient::takeOpenedElsewhere(int timeoutMs) {
    while (pump(0)) {
    }
    std::vector<std::string> addresses;
    // The list is moved out before the loop because call pumps, and handle may add windows to
    // toClose_ meanwhile; those wait for the next call.
    const auto pending = std::move(toClose_);
    toClose_.clear();
    for (const auto& [target, url] : pending) {
        // The time limit is per window: three windows at 1000 ms can take 3000 ms. The address is
        // returned even if closing fails.
        call("Target.closeTarget", json{{"targetId", target}}.dump(), false, timeoutMs);
        addresses.push_back(url);
    }
    return addresses;
}

void DevToolsClient::closeBrowser(int timeoutMs) {
    // Sent without waiting for the answer, since the browser may exit before giving one; what
    // counts is the exit of the process.
    if (pipe_.running() && !pipe_.closed()) {
        const json command = {{"id", nextId_++}, {"method", "Browser.close"}, {"params", json::object()}};
        pipe_.send(command.dump());
    }
    if (!pipe_.waitExit(timeoutMs)) pipe_.kill();
    // Helpers of a browser that exited by itself still go with its group.
    pipe_.kill();
    gone_ = true;
}

}  // namespace bvd
