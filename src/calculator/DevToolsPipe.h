#pragma once
// A Chromium-family browser started by the program and driven through its DevTools pipe
// (--remote-debugging-pipe): the browser reads commands on its descriptor 3 and writes answers and
// events on its descriptor 4, each message a JSON text ended by a NUL byte. No TCP port is opened,
// so no other process can reach the browser's debugging interface. Every wait has a deadline.
#include <chrono>
#include <cstdint>
#include <memory>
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

// Milliseconds left until `deadline`, 0 once it has passed: every wait of the pipe and its client.
int MillisecondsLeft(std::chrono::steady_clock::time_point deadline);

// Windows command line for `program` and `args`, quoted so that the C runtime's parser gives them
// back unchanged.
std::string WindowsCommandLine(const std::string& program, const std::vector<std::string>& args);

}  // namespace bvd
