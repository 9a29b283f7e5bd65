#include "installation/CommandRunner.h"

#include "common/Files.h"
#include "common/Text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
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

namespace {

// One line: the system ends its texts with a line break (Windows) or a full stop.
std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    text = trim(text);
    while (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

// The Portuguese sentence for a program that could not be started, the system's text after it.
std::string startFailure(const std::string& programPath, const std::string& cause, int code) {
    return "Não foi possível iniciar o programa \"" + programPath + "\": " + cause + ". Erro do sistema: " +
           SystemErrorText(code);
}

}  // namespace

std::string SystemErrorText(int code) {
#ifdef _WIN32
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0,
                                   nullptr);
    std::string text = n && buffer ? narrowUtf8(std::wstring(buffer, n)) : std::string();
    if (buffer) LocalFree(buffer);
#else
    std::string text = std::strerror(code);
#endif
    text = oneLine(text);
    return (text.empty() ? std::string("código") : text + " (código") + " " + std::to_string(code) + ")";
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
                       bool wait, std::string* failure) {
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
    if (!started) {
        const DWORD code = GetLastError();
        if (failure) {
            std::string cause = "o sistema não conseguiu iniciá-lo";
            if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME)
                cause = "o arquivo não existe";
            else if (code == ERROR_ACCESS_DENIED)
                cause = "este usuário não tem permissão para executá-lo, ou é uma pasta";
            else if (code == ERROR_BAD_EXE_FORMAT || code == ERROR_EXE_MACHINE_TYPE_MISMATCH)
                cause = "o arquivo não é um programa que este Windows consiga executar";
            *failure = startFailure(programPath, cause, static_cast<int>(code));
        }
        return false;
    }
    if (wait) WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

#else

namespace {

// Empty when `path` is a regular file (links followed); otherwise why not, with the errno.
std::string notRegularFile(const std::string& path, int& code) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        code = errno;
        return code == ENOENT || code == ENOTDIR ? "o arquivo não existe" : "o arquivo não pode ser lido";
    }
    if (S_ISREG(st.st_mode)) return {};
    code = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
    return "não é um arquivo comum (é uma pasta ou um dispositivo)";
}

// Why exec gave `code`, in plain words.
std::string execFailure(int code) {
    switch (code) {
        case ENOENT:
        case ENOTDIR: return "o arquivo ou a pasta dele não existe";
        case EACCES:
        case EPERM: return "este usuário não tem permissão para executá-lo (falta a permissão de execução?)";
        case ENOEXEC: return "o arquivo não é um programa que este sistema consiga executar";
        default: return "o sistema não conseguiu iniciá-lo";
    }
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
                       bool /*hidden*/, bool wait, std::string* failure) {
    const auto fail = [&](const std::string& cause, int code) {
        if (failure) *failure = startFailure(programPath, cause, code);
        return false;
    };
    if (programPath.empty()) return fail("o caminho está vazio", ENOENT);
    int statCode = 0;
    if (const std::string why = notRegularFile(programPath, statCode); !why.empty()) return fail(why, statCode);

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
    if (::pipe2(report, O_CLOEXEC) != 0) return fail("o sistema não conseguiu iniciá-lo", errno);

    pid_t pid = ::fork();
    if (pid < 0) {
        const int code = errno;
        ::close(report[0]);
        ::close(report[1]);
        return fail("o sistema não conseguiu iniciá-lo", code);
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
    if (!started) return fail(execFailure(got == sizeof err ? err : 0), got == sizeof err ? err : EIO);
    return true;
}

#endif

}  // namespace bvd
