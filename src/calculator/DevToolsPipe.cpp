// The browser's process and its two pipe ends, written twice, once per system (CreateProcess with
// inherited handles / fork with descriptors 3 and 4). The protocol they carry is DevToolsClient.cpp.
#include "calculator/DevToolsPipe.h"

#include <algorithm>
#include <chrono>
#include <cstring>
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

using Clock = std::chrono::steady_clock;

// Fractions are cut off, so 0.9 ms left gives 0 and counts as expired. The result is never
// negative, which poll would take as waiting without limit.
int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

std::string WindowsCommandLine(const std::string& program, const std::vector<std::string>& args) {
    auto quote = [](const std::string& a) {
        // An argument without blanks or quotes goes as it is. An empty one must be quoted, or it
        // would vanish from the line.
        if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string::npos) return a;
        std::string out = "\"";
        size_t backslashes = 0;
        // Backslashes are held back until the next character shows whether a quote follows. One
        // backslash before a quote becomes 1 * 2 + 1 = 3 backslashes and the quote; before a
        // letter it stays one.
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
        // The closing quote comes next, so trailing backslashes are doubled: a folder ending in
        // one backslash gets two, and the quote still ends the argument.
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
    // Killing comes before closeHandles, because it needs the process and job handles on Windows.
    if (started_ && !exited_) kill();
    closeHandles();
}

// Takes the first complete message out of the buffer, without its NUL. An unfinished one stays
// until more bytes arrive, and further complete ones come out on later calls.
bool DevToolsPipe::takeBuffered(std::string& message) {
    const size_t end = buffer_.find('\0');
    if (end == std::string::npos) return false;
    message.assign(buffer_, 0, end);
    buffer_.erase(0, end + 1);
    return true;
}

#ifdef _WIN32

namespace {

// Takes the handle by reference and clears it, so that a second closeHandles, as in the destructor
// after a failed start, closes nothing twice.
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

// Creates both pipes, starts the browser suspended with one end of each, puts it in a job and then
// lets it run. On failure the handles opened so far are closed.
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
    // From here the members own our two ends, and closeHandles releases them if the start fails.
    write_ = ourOut;
    read_ = ourIn;
    SetHandleInformation(childIn, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    SetHandleInformation(childOut, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

    // The C runtime's inherited descriptor table (what _spawn passes): a count, one flag byte per
    // descriptor, then the handles. Descriptors 0-2 are left closed; 3 and 4 are the pipe ends.
    constexpr unsigned char kOpen = 0x01, kPipe = 0x08;
    constexpr int kCount = 5;
    // In a 64-bit build this is 4 + 5 + 5 * 8 = 49 bytes: the count at 0, the flags from 4, the
    // handles from 9. Descriptors 3 and 4 have their flags at 7 and 8.
    std::vector<unsigned char> table(sizeof(int) + kCount + kCount * sizeof(HANDLE), 0);
    const int count = kCount;
    std::memcpy(table.data(), &count, sizeof(int));
    table[sizeof(int) + 3] = kOpen | kPipe;
    table[sizeof(int) + 4] = kOpen | kPipe;
    HANDLE handles[kCount] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, childIn, childOut};
    // Copied as bytes because the handles begin at an offset that is not aligned for them.
    std::memcpy(table.data() + sizeof(int) + kCount, handles, sizeof(handles));

    SIZE_T attrSize = 0;
    // This first call is expected to fail; it only reports the size the list needs.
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

    // Kept in a string of its own because CreateProcessW may write into the command line it is
    // given.
    std::wstring cmd = widenUtf8(WindowsCommandLine(program, args));
    std::wstring exe = widenUtf8(program);
    PROCESS_INFORMATION pi{};
    // Suspended, so that the browser is in the job before it can start helpers, which would
    // otherwise stay outside it.
    const DWORD flags = CREATE_SUSPENDED | (haveAttrs ? EXTENDED_STARTUPINFO_PRESENT : 0);
    const BOOL ok = CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                   &si.StartupInfo, &pi);
    // The error is saved at once, since the clean-up calls below may overwrite it; it is put back
    // before lastError reads it.
    const DWORD createError = GetLastError();
    if (haveAttrs) DeleteProcThreadAttributeList(attrs);
    // Our copies of the child's ends must go: while childOut stayed open here, the pipe would
    // never break and read would not notice the browser's exit.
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
        // Without a job, kill falls back to ending the browser process alone.
        if (!AssignProcessToJobObject(static_cast<HANDLE>(job_), pi.hProcess)) closeHandle(job_);
    }
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
    started_ = true;
    return true;
}

// Writes the message and its closing NUL, going on after a partial write. The message itself must
// contain no NUL, or the reader would see two.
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
        // The buffer comes before the closed check, so complete messages received before the
        // browser ended are still delivered.
        if (takeBuffered(message)) return Read::Message;
        if (closed_ || !read_) return Read::Closed;
        DWORD available = 0;
        // Peeking first tells how many bytes are there; ReadFile asks for no more than that and
        // does not block past the deadline.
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
            // The chunk may hold part of a message or several, so the loop goes back to
            // takeBuffered.
            buffer_.append(chunk, 0, got);
            continue;
        }
        // Anonymous pipes cannot be waited on: a short sleep between looks keeps the deadline.
        if (MillisecondsLeft(deadline) <= 0) return Read::Timeout;
        Sleep(static_cast<DWORD>(std::min(MillisecondsLeft(deadline), 5)));
    }
}

bool DevToolsPipe::running() {
    if (!started_ || exited_) return false;
    // A wait of 0 only looks. exited_ keeps the result, so the process is not asked again once it
    // has ended.
    if (WaitForSingleObject(static_cast<HANDLE>(process_), 0) == WAIT_OBJECT_0) exited_ = true;
    return !exited_;
}

bool DevToolsPipe::waitExit(int timeoutMs) {
    // A browser that was never started counts as exited.
    if (!started_ || exited_) return true;
    if (WaitForSingleObject(static_cast<HANDLE>(process_), static_cast<DWORD>(timeoutMs)) == WAIT_OBJECT_0)
        exited_ = true;
    return exited_;
}

void DevToolsPipe::kill() {
    if (!started_) return;
    // The job is ended even when the browser itself has exited, as its helpers may still run.
    // TerminateProcess then covers a browser that has no job.
    if (job_) TerminateJobObject(static_cast<HANDLE>(job_), 1);
    if (!exited_) TerminateProcess(static_cast<HANDLE>(process_), 1);
    // Termination is not immediate; the wait lets exited_ become true before the caller goes on.
    waitExit(5000);
}

int64_t DevToolsPipe::processId() const { return pid_; }

#else  // POSIX

void DevToolsPipe::closeHandles() {
    if (write_ >= 0) ::close(write_);
    if (read_ >= 0) ::close(read_);
    // Set to -1 because the system may reuse the numbers: a second close could hit an unrelated
    // descriptor.
    write_ = read_ = -1;
}

// Element 0 of each pair is the reading end and element 1 the writing end, so the program keeps
// toChild[1] and fromChild[0].
bool DevToolsPipe::start(const std::string& program, const std::vector<std::string>& args, std::string& error) {
    int toChild[2], fromChild[2];
    // Close-on-exec keeps the original ends out of programs started from here; the browser gets
    // copies made without that flag.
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
    // These pointers lead into argvStore, which must not grow or change once they are taken. The
    // list ends with the null pointer execv requires.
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
        // Copies made by dup2 do not carry close-on-exec, so 3 and 4 stay open through execv.
        if (dup2(in, 3) < 0 || dup2(out, 4) < 0) _exit(127);
        // Every other descriptor the program had open was opened close-on-exec or is closed here.
        for (int fd = 5; fd < 1024; ++fd) ::close(fd);
        execv(program.c_str(), argv.data());
        // Reached only if execv failed. The parent's start has returned true once fork worked, so
        // this shows up as an exited process and a closed pipe.
        _exit(127);
    }
    // Set in the parent as well as in the child: whichever runs first, the group exists before
    // kill can address it.
    setpgid(pid, pid);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // With the child's ends closed here, the end of the browser reaches read as end of file.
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
        // The signal setting belongs to the whole process, so the old one is put back right after
        // the write. A closed reader then shows as an error and false.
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
        // The time left is worked out anew on each round, so interruptions by signals do not
        // lengthen the wait.
        const int r = ::poll(&p, 1, MillisecondsLeft(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) return Read::Timeout;
        char chunk[65536];
        const ssize_t n = ::read(read_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // 0 is the end of the stream. A message still lacking its NUL at that point is not
        // returned.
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
    // This also collects the exit status, so no zombie is left. After that the number may go to
    // another process, so exited_ bars further use of pid_ here.
    if (waitpid(pid_, &status, WNOHANG) == pid_) exited_ = true;
    return !exited_;
}

bool DevToolsPipe::waitExit(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // waitpid has no time limit, so the process is looked at every 10 ms; a limit of 0 gives a
    // single look.
    while (running()) {
        if (MillisecondsLeft(deadline) <= 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void DevToolsPipe::kill() {
    // Before a start pid_ is -1, and its negation would address process 1.
    if (!started_) return;
    // The whole group: the browser's helper processes go with it.
    ::kill(-pid_, SIGKILL);
    // Reaches the browser even if its group could not be set up. Once it has been collected its
    // number is no longer used here, as it may belong to another process.
    if (!exited_) ::kill(pid_, SIGKILL);
    // Waits for the killed browser and collects it through running.
    waitExit(5000);
}

int64_t DevToolsPipe::processId() const { return pid_; }

#endif

}  // namespace bvd
