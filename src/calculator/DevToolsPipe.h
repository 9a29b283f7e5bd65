#pragma once
// A Chromium-family browser started by the program and driven through its DevTools pipe
// (--remote-debugging-pipe): the browser reads commands on its descriptor 3 and writes answers and
// events on its descriptor 4, each message a JSON text ended by a NUL byte. No TCP port is opened,
// so no other process can reach the browser's debugging interface. Every wait has a deadline.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bvd {

// The browser process and the two pipe ends the program keeps.
class DevToolsPipe {
public:
    DevToolsPipe() = default;
    ~DevToolsPipe();  // a browser still running is killed, with everything it started
    DevToolsPipe(const DevToolsPipe&) = delete;
    DevToolsPipe& operator=(const DevToolsPipe&) = delete;

    // Starts `program` with `args`; only the two pipe ends reach the child (and its standard
    // streams go nowhere). False, with the system's reason in `error`, when it cannot be started.
    bool start(const std::string& program, const std::vector<std::string>& args, std::string& error);

    bool send(const std::string& message);

    enum class Read { Message, Timeout, Closed };
    // The next whole message, waiting at most `timeoutMs` (0: only what already arrived).
    Read read(std::string& message, int timeoutMs);

    bool closed() const { return closed_; }  // the browser closed its end (it exited)
    bool running();                          // the process has not exited yet
    bool waitExit(int timeoutMs);            // true once the process has exited
    void kill();                             // ends the process and everything it started
    int64_t processId() const;

private:
    bool takeBuffered(std::string& message);
    void closeHandles();

    std::string buffer_;
    bool closed_ = false;
    bool started_ = false;
    bool exited_ = false;
#ifdef _WIN32
    void* process_ = nullptr;
    void* job_ = nullptr;
    void* write_ = nullptr;
    void* read_ = nullptr;
    uint32_t pid_ = 0;
#else
    int pid_ = -1;
    int write_ = -1;
    int read_ = -1;
#endif
};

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

// Windows command line for `program` and `args`, quoted so that the C runtime's parser gives them
// back unchanged.
std::string WindowsCommandLine(const std::string& program, const std::vector<std::string>& args);

}  // namespace bvd
