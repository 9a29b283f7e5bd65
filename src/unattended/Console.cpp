#include "unattended/Console.h"

#include <cstdio>

#include "common/Files.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <fcntl.h>
#include <unistd.h>
#include <csignal>
#include <ctime>
#include <pthread.h>
#endif

namespace bvd {

void EnsureStandardStreams() {
#ifndef _WIN32
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) continue;
        // The lowest free number is this one: the others below it are open.
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) ::close(opened);
    }
#endif
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    std::vector<std::string> out;
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide) {
        for (int i = 1; i < count; ++i) out.push_back(narrowUtf8(wide[i]));
        LocalFree(wide);
    }
#else
    for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
#endif
    return out;
}

#ifdef _WIN32
namespace {

bool usable(HANDLE h) { return h && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN; }

void write(DWORD which, const std::string& text) {
    HANDLE h = GetStdHandle(which);
    if (!usable(h)) return;
    DWORD mode = 0;
    if (GetConsoleMode(h, &mode)) {
        // A console takes UTF-16 whatever its code page.
        const std::wstring wide = widenUtf8(text);
        DWORD written = 0;
        WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    } else {
        DWORD written = 0;
        WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
}

}  // namespace

bool AttachOutput() {
    if (usable(GetStdHandle(STD_OUTPUT_HANDLE))) return true;  // redirected by the caller
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return false;
    // The console's own handles: the standard ones of a GUI program were never set.
    HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return false;
    SetStdHandle(STD_OUTPUT_HANDLE, out);
    if (!usable(GetStdHandle(STD_ERROR_HANDLE))) SetStdHandle(STD_ERROR_HANDLE, out);
    // The prompt the shell printed before starting us stays above our lines.
    write(STD_OUTPUT_HANDLE, "\r\n");
    return true;
}

void WriteOut(const std::string& text) { write(STD_OUTPUT_HANDLE, text); }
void WriteErr(const std::string& text) { write(STD_ERROR_HANDLE, text); }

void ShowNativeMessage(const std::string& text, bool error) {
    MessageBoxW(nullptr, widenUtf8(text).c_str(), L"Atenção",
                MB_OK | MB_SETFOREGROUND | (error ? MB_ICONERROR : MB_ICONINFORMATION));
}
#else
bool AttachOutput() { return true; }

namespace {

// A reader that went away must not end the job: SIGPIPE is held back around the write (only in
// this thread, and never left ignored, which the programs we start would inherit).
void write(std::FILE* stream, const std::string& text) {
    sigset_t pipe, old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
    std::clearerr(stream);
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) && !sigismember(&old, SIGPIPE)) {
        const timespec none{0, 0};
        sigtimedwait(&pipe, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

void WriteOut(const std::string& text) { write(stdout, text); }
void WriteErr(const std::string& text) { write(stderr, text); }

void ShowNativeMessage(const std::string&, bool) {}
#endif

}  // namespace bvd
