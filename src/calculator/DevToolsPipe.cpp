// Over 600 lines on purpose: the browser's process and its two pipe ends are written twice, once per
// system (CreateProcess with inherited handles / fork with descriptors 3 and 4), next to the
// one protocol they carry; each half is short and they change together.
#include "calculator/DevToolsPipe.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/Files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <unistd.h>
#endif

namespace bvd {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

int msLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

std::string WindowsCommandLine(const std::string& program, const std::vector<std::string>& args) {
    auto quote = [](const std::string& a) {
        if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string::npos) return a;
        std::string out = "\"";
        size_t backslashes = 0;
        for (char c : a) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            // Backslashes before a quote are doubled, the quote itself escaped.
            out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
            backslashes = 0;
            out += c;
        }
        out.append(backslashes * 2, '\\');
        return out + "\"";
    };
    std::string line = quote(program);
    for (const std::string& a : args) line += " " + quote(a);
    return line;
}

// ---------------------------------------------------------------------------------------------
// Process and pipe

DevToolsPipe::~DevToolsPipe() {
    if (started_ && !exited_) kill();
    closeHandles();
}

bool DevToolsPipe::takeBuffered(std::string& message) {
    const size_t end = buffer_.find('\0');
    if (end == std::string::npos) return false;
    message.assign(buffer_, 0, end);
    buffer_.erase(0, end + 1);
    return true;
}

#ifdef _WIN32

namespace {

void closeHandle(void*& h) {
    if (h) CloseHandle(static_cast<HANDLE>(h));
    h = nullptr;
}

}  // namespace

void DevToolsPipe::closeHandles() {
    closeHandle(write_);
    closeHandle(read_);
    closeHandle(process_);
    closeHandle(job_);
}

bool DevToolsPipe::start(const std::string& program, const std::vector<std::string>& args, std::string& error) {
    auto lastError = [&](const char* what) {
        error = std::string(what) + " (erro " + std::to_string(GetLastError()) + ")";
        return false;
    };
    // Our ends are never inheritable; the child's two ends are, but only they are listed for it.
    HANDLE childIn = nullptr, ourOut = nullptr, ourIn = nullptr, childOut = nullptr;
    if (!CreatePipe(&childIn, &ourOut, nullptr, 0)) return lastError("CreatePipe");
    if (!CreatePipe(&ourIn, &childOut, nullptr, 0)) {
        CloseHandle(childIn);
        CloseHandle(ourOut);
        return lastError("CreatePipe");
    }
    write_ = ourOut;
    read_ = ourIn;
    SetHandleInformation(childIn, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    SetHandleInformation(childOut, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

    // The C runtime's inherited descriptor table (what _spawn passes): a count, one flag byte per
    // descriptor, then the handles. Descriptors 0-2 are left closed; 3 and 4 are the pipe ends.
    constexpr unsigned char kOpen = 0x01, kPipe = 0x08;
    constexpr int kCount = 5;
    std::vector<unsigned char> table(sizeof(int) + kCount + kCount * sizeof(HANDLE), 0);
    const int count = kCount;
    std::memcpy(table.data(), &count, sizeof(int));
    table[sizeof(int) + 3] = kOpen | kPipe;
    table[sizeof(int) + 4] = kOpen | kPipe;
    HANDLE handles[kCount] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, childIn, childOut};
    std::memcpy(table.data() + sizeof(int) + kCount, handles, sizeof(handles));

    SIZE_T attrSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
    std::vector<unsigned char> attrBuffer(attrSize);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuffer.data());
    HANDLE inherited[2] = {childIn, childOut};
    const bool haveAttrs = InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize) &&
                           UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                     sizeof(inherited), nullptr, nullptr);

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof(si);
    si.StartupInfo.cbReserved2 = static_cast<WORD>(table.size());
    si.StartupInfo.lpReserved2 = table.data();
    si.lpAttributeList = haveAttrs ? attrs : nullptr;

    std::wstring cmd = widenUtf8(WindowsCommandLine(program, args));
    std::wstring exe = widenUtf8(program);
    PROCESS_INFORMATION pi{};
    const DWORD flags = CREATE_SUSPENDED | (haveAttrs ? EXTENDED_STARTUPINFO_PRESENT : 0);
    const BOOL ok = CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                   &si.StartupInfo, &pi);
    const DWORD createError = GetLastError();
    if (haveAttrs) DeleteProcThreadAttributeList(attrs);
    CloseHandle(childIn);
    CloseHandle(childOut);
    if (!ok) {
        closeHandles();
        SetLastError(createError);
        return lastError("CreateProcess");
    }
    // Everything the browser starts ends with it, or with the program should it end first.
    job_ = CreateJobObjectW(nullptr, nullptr);
    if (job_) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(static_cast<HANDLE>(job_), JobObjectExtendedLimitInformation, &limits, sizeof(limits));
        if (!AssignProcessToJobObject(static_cast<HANDLE>(job_), pi.hProcess)) closeHandle(job_);
    }
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
    started_ = true;
    return true;
}

bool DevToolsPipe::send(const std::string& message) {
    if (!write_) return false;
    std::string frame = message;
    frame.push_back('\0');
    const char* p = frame.data();
    size_t left = frame.size();
    while (left > 0) {
        DWORD written = 0;
        if (!WriteFile(static_cast<HANDLE>(write_), p, static_cast<DWORD>(left), &written, nullptr)) return false;
        p += written;
        left -= written;
    }
    return true;
}

DevToolsPipe::Read DevToolsPipe::read(std::string& message, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (takeBuffered(message)) return Read::Message;
        if (closed_ || !read_) return Read::Closed;
        DWORD available = 0;
        if (!PeekNamedPipe(static_cast<HANDLE>(read_), nullptr, 0, nullptr, &available, nullptr)) {
            closed_ = true;  // broken pipe: the browser's end is closed
            continue;
        }
        if (available > 0) {
            std::string chunk(available, '\0');
            DWORD got = 0;
            if (!ReadFile(static_cast<HANDLE>(read_), chunk.data(), available, &got, nullptr)) {
                closed_ = true;
                continue;
            }
            buffer_.append(chunk, 0, got);
            continue;
        }
        // Anonymous pipes cannot be waited on: a short sleep between looks keeps the deadline.
        if (msLeft(deadline) <= 0) return Read::Timeout;
        Sleep(static_cast<DWORD>(std::min(msLeft(deadline), 5)));
    }
}

bool DevToolsPipe::running() {
    if (!started_ || exited_) return false;
    if (WaitForSingleObject(static_cast<HANDLE>(process_), 0) == WAIT_OBJECT_0) exited_ = true;
    return !exited_;
}

bool DevToolsPipe::waitExit(int timeoutMs) {
    if (!started_ || exited_) return true;
    if (WaitForSingleObject(static_cast<HANDLE>(process_), static_cast<DWORD>(timeoutMs)) == WAIT_OBJECT_0)
        exited_ = true;
    return exited_;
}

void DevToolsPipe::kill() {
    if (!started_) return;
    if (job_) TerminateJobObject(static_cast<HANDLE>(job_), 1);
    if (!exited_) TerminateProcess(static_cast<HANDLE>(process_), 1);
    waitExit(5000);
}

int64_t DevToolsPipe::processId() const { return pid_; }

#else  // POSIX

void DevToolsPipe::closeHandles() {
    if (write_ >= 0) ::close(write_);
    if (read_ >= 0) ::close(read_);
    write_ = read_ = -1;
}

bool DevToolsPipe::start(const std::string& program, const std::vector<std::string>& args, std::string& error) {
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        ::close(toChild[0]);
        ::close(toChild[1]);
        return false;
    }
    // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
    std::vector<std::string> argvStore;
    argvStore.push_back(program);
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) ::close(fd);
        return false;
    }
    if (pid == 0) {
        // A process group of its own, so that the browser's helpers can be ended with it.
        setpgid(0, 0);
#ifdef __linux__
        // Should the program itself end without closing it, the browser goes too.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
        // Moved above 4 first, so that placing them on 3 and 4 cannot overwrite one another.
        const int in = fcntl(toChild[0], F_DUPFD, 10);
        const int out = fcntl(fromChild[1], F_DUPFD, 10);
        const int devNull = ::open("/dev/null", O_RDWR);
        if (in < 0 || out < 0 || devNull < 0) _exit(127);
        dup2(devNull, 0);
        dup2(devNull, 1);
        dup2(devNull, 2);
        if (dup2(in, 3) < 0 || dup2(out, 4) < 0) _exit(127);
        // Every other descriptor the program had open was opened close-on-exec or is closed here.
        for (int fd = 5; fd < 1024; ++fd) ::close(fd);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    setpgid(pid, pid);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    write_ = toChild[1];
    read_ = fromChild[0];
    pid_ = pid;
    started_ = true;
    return true;
}

bool DevToolsPipe::send(const std::string& message) {
    if (write_ < 0) return false;
    std::string frame = message;
    frame.push_back('\0');
    const char* p = frame.data();
    size_t left = frame.size();
    while (left > 0) {
        // MSG_NOSIGNAL does not apply to pipes: a closed reader must not raise SIGPIPE here.
        struct sigaction ignore {}, old{};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &old);
        const ssize_t n = ::write(write_, p, left);
        sigaction(SIGPIPE, &old, nullptr);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

DevToolsPipe::Read DevToolsPipe::read(std::string& message, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (takeBuffered(message)) return Read::Message;
        if (closed_ || read_ < 0) return Read::Closed;
        pollfd p{read_, POLLIN, 0};
        const int r = ::poll(&p, 1, msLeft(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) return Read::Timeout;
        char chunk[65536];
        const ssize_t n = ::read(read_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            closed_ = true;
            continue;
        }
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

bool DevToolsPipe::running() {
    if (!started_ || exited_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) exited_ = true;
    return !exited_;
}

bool DevToolsPipe::waitExit(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (running()) {
        if (msLeft(deadline) <= 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void DevToolsPipe::kill() {
    if (!started_) return;
    // The whole group: the browser's helper processes go with it.
    ::kill(-pid_, SIGKILL);
    if (!exited_) ::kill(pid_, SIGKILL);
    waitExit(5000);
}

int64_t DevToolsPipe::processId() const { return pid_; }

#endif

// ---------------------------------------------------------------------------------------------
// Protocol

void DevToolsClient::handle(const std::string& message) {
    const json m = json::parse(message, nullptr, false);
    if (!m.is_object()) return;
    if (m.contains("id")) {
        if (!m["id"].is_number_integer() || m["id"].get<int64_t>() != awaitedId_) return;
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
        const bool ours = (params.value("sessionId", std::string()) == sessionId_ && !sessionId_.empty()) ||
                          (params.value("targetId", std::string()) == targetId_ && !targetId_.empty()) ||
                          method == "Inspector.detached";
        if (ours) gone_ = true;
        return;
    }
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
        otherPages_.erase(std::find(otherPages_.begin(), otherPages_.end(), id));
        toClose_.emplace_back(id, url);
        return;
    }
    if (sessionId_.empty() || m.value("sessionId", std::string()) != sessionId_) return;
    if (method == "Page.frameNavigated") {
        const json frame = params.value("frame", json::object());
        if (frame.contains("parentId")) return;
        mainFrameId_ = frame.value("id", mainFrameId_);
        currentLoader_ = frame.value("loaderId", std::string());
        // The browser's error page carries the address it could not reach.
        mainFailed_ = frame.contains("unreachableUrl");
        mainComplete_ = false;
        if (!counting_ && !ownLoader_.empty() && currentLoader_ == ownLoader_) counting_ = true;
    } else if (method == "Page.frameStoppedLoading") {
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
        if (counting_)
            loads_.push_back(*load);
        else if (navigating_)
            early_.emplace_back(*load, currentLoader_);
    }
}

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

std::optional<std::string> DevToolsClient::call(const std::string& method, const std::string& paramsJson,
                                                bool inPage, int timeoutMs, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<std::string> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (gone_) return fail("o navegador foi fechado");
    json command = {{"id", nextId_}, {"method", method}};
    command["params"] = paramsJson.empty() ? json::object() : json::parse(paramsJson, nullptr, false);
    if (inPage) command["sessionId"] = sessionId_;
    awaitedId_ = nextId_++;
    answer_.reset();
    answerError_.clear();
    if (!pipe_.send(command.dump())) {
        gone_ = true;
        return fail("o navegador foi fechado");
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (awaitedId_ == 0) return answer_;
        if (awaitedId_ < 0) {
            awaitedId_ = 0;
            return fail(answerError_);
        }
        if (gone_ && pipe_.closed()) return fail("o navegador foi fechado");
        if (msLeft(deadline) <= 0) {
            awaitedId_ = 0;
            return fail("o navegador não respondeu a tempo");
        }
        pump(msLeft(deadline));
    }
}

bool DevToolsClient::attachToPage(const std::string& url, int timeoutMs, std::string& error) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The window opened with --app is the page; a browser without windows (headless) may show none,
    // and then gets one after a short wait.
    const auto createAfter = Clock::now() + std::chrono::milliseconds(std::min(timeoutMs / 3, 3000));
    bool created = false;
    while (targetId_.empty()) {
        const auto targets = call("Target.getTargets", "", false, msLeft(deadline), &error);
        if (!targets) return false;
        for (const json& t : json::parse(*targets).value("targetInfos", json::array()))
            if (t.value("type", std::string()) == "page" && t.value("url", std::string()).rfind("devtools:", 0) != 0) {
                targetId_ = t.value("targetId", std::string());
                break;
            }
        if (!targetId_.empty()) break;
        if (!created && Clock::now() >= createAfter) {
            created = true;
            const auto made = call("Target.createTarget", json{{"url", url}}.dump(), false, msLeft(deadline), &error);
            if (!made) return false;
            targetId_ = json::parse(*made).value("targetId", std::string());
            break;
        }
        if (msLeft(deadline) <= 0) {
            error = "o navegador não abriu a página a tempo";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(100, msLeft(deadline))));
    }
    const auto attached = call("Target.attachToTarget", json{{"targetId", targetId_}, {"flatten", true}}.dump(), false,
                               msLeft(deadline), &error);
    if (!attached) return false;
    sessionId_ = json::parse(*attached).value("sessionId", std::string());
    if (sessionId_.empty()) {
        error = "o navegador não entregou a página";
        return false;
    }
    // Closing and detaching of the page are told as target events.
    if (!call("Target.setDiscoverTargets", json{{"discover", true}}.dump(), false, msLeft(deadline), &error))
        return false;
    // Nothing the page offers is saved on the machine (not every browser knows the command).
    call("Browser.setDownloadBehavior", json{{"behavior", "deny"}}.dump(), false, msLeft(deadline));
    if (!call("Page.enable", "", true, msLeft(deadline), &error)) return false;
    const auto tree = call("Page.getFrameTree", "", true, msLeft(deadline), &error);
    if (!tree) return false;
    const json frame = json::parse(*tree)["frameTree"]["frame"];
    if (mainFrameId_.empty()) mainFrameId_ = frame.value("id", std::string());
    // The page may have loaded, or be loading, before the program was attached: it is loaded once
    // more, and counting starts with that load.
    navigating_ = true;
    const auto navigated = call("Page.navigate", json{{"url", url}}.dump(), true, msLeft(deadline), &error);
    navigating_ = false;
    if (!navigated) return false;
    const json answer = json::parse(*navigated, nullptr, false);
    if (answer.is_object()) {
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
    counting_ = seen;
    return true;
}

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
    while (loads_.empty() && !gone_ && msLeft(deadline) > 0) pump(msLeft(deadline));
    if (!pipe_.running()) gone_ = true;
    std::vector<PageLoad> out(loads_.begin(), loads_.end());
    loads_.clear();
    return out;
}

std::vector<std::string> DevToolsClient::takeOpenedElsewhere(int timeoutMs) {
    while (pump(0)) {
    }
    std::vector<std::string> addresses;
    const auto pending = std::move(toClose_);
    toClose_.clear();
    for (const auto& [target, url] : pending) {
        call("Target.closeTarget", json{{"targetId", target}}.dump(), false, timeoutMs);
        addresses.push_back(url);
    }
    return addresses;
}

void DevToolsClient::closeBrowser(int timeoutMs) {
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
