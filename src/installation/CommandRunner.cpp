#include "installation/CommandRunner.h"

#include "common/Files.h"
#include "common/Text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace bvd {

std::string BuildCommandLine(const std::string& programPath, const std::string& parameters) {
    std::string line = "\"" + programPath + "\"";
    if (!trim(parameters).empty()) line += " " + parameters;
    return line;
}

std::string CommandWorkingFolder(const HostConventions& host, const std::string& programPath) {
    return host.folderPart(programPath);
}

std::vector<std::string> SplitParameters(const std::string& parameters) {
    std::vector<std::string> args;
    std::string cur;
    for (char c : parameters) {
        if (static_cast<unsigned char>(c) <= 32) {
            if (!cur.empty()) args.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) args.push_back(cur);
    return args;
}

#ifdef _WIN32

bool RunCommandAndWait(const std::string& programPath, const std::string& parameters, int showCommand, bool hidden,
                       bool wait) {
    std::wstring commandLine = widenUtf8(BuildCommandLine(programPath, parameters));
    std::wstring folder = widenUtf8(CommandWorkingFolder(HostConventions::Windows(), programPath));

    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = static_cast<WORD>(hidden ? SW_HIDE : showCommand);
    PROCESS_INFORMATION pi{};
    // No module name: the system resolves the program from the command line, and a .bat goes
    // through the command interpreter. CreateProcessW may write into the command-line buffer.
    BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                                  CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS, nullptr,
                                  folder.empty() ? nullptr : folder.c_str(), &si, &pi);
    if (!started) return false;
    if (wait) WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

#else

namespace {

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Closes every descriptor from 3 up except `keep`: the child inherits only its standard streams.
void closeInheritedDescriptors(int keep) {
    if (keep > 3) ::close_range(3, static_cast<unsigned>(keep - 1), 0);
    ::close_range(static_cast<unsigned>(keep + 1), ~0U, 0);
}

pid_t waitFor(pid_t pid) {
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    return r;
}

}  // namespace

bool RunCommandAndWait(const std::string& programPath, const std::string& parameters, int /*showCommand*/,
                       bool /*hidden*/, bool wait) {
    if (programPath.empty() || !isRegularFile(programPath)) return false;

    // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
    std::vector<std::string> args;
    std::string executable = programPath;
    if (endsWith(lowerAZ(programPath), ".sh")) {
        executable = "/bin/sh";
        args.push_back("sh");
    }
    args.push_back(programPath);
    for (auto& a : SplitParameters(parameters)) args.push_back(a);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string folder = CommandWorkingFolder(HostConventions::Posix(), programPath);

    // The child reports a failed chdir / exec through this pipe; a successful exec closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return false;

    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (pid == 0) {
        ::close(report[0]);
        closeInheritedDescriptors(report[1]);
        if (!wait) {
            // Detached: an intermediate child exits at once so nothing is left to reap.
            pid_t grandchild = ::fork();
            if (grandchild < 0) {
                int err = errno;
                (void)!::write(report[1], &err, sizeof err);
                ::_exit(127);
            }
            if (grandchild > 0) ::_exit(0);
        }
        int err = 0;
        if (!folder.empty() && ::chdir(folder.c_str()) != 0) {
            err = errno;
        } else {
            ::execv(executable.c_str(), argv.data());
            err = errno;
        }
        (void)!::write(report[1], &err, sizeof err);
        ::_exit(127);
    }

    ::close(report[1]);
    int err = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    const bool started = got == 0;
    // With `wait` this is the program itself; without, the intermediate child that exits at once.
    waitFor(pid);
    return started;
}

#endif

}  // namespace bvd
