/*
 * Keeps one process-wide stop request in an atomic and turns signals or console events into it. A
 * handler records the cause and does not touch the job; the job finds it by calling
 * ThrowIfInterrupted, which throws JobInterrupted in the calling thread. The request stays pending
 * until ClearInterruption, so later checks throw again. On Windows an event lets JobsFinished
 * release a console handler that is still waiting.
 */
#include "common/Interruption.h"

#include <atomic>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

namespace bvd {

namespace {

std::atomic<int> g_cause{static_cast<int>(InterruptionCause::None)};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler sets it");

#ifdef _WIN32
HANDLE g_finished = nullptr;  // manual-reset event, set when no job runs

BOOL WINAPI onConsoleEvent(DWORD event) {
    InterruptionCause cause = InterruptionCause::CtrlC;
    switch (event) {
    case CTRL_C_EVENT: cause = InterruptionCause::CtrlC; break;
    case CTRL_BREAK_EVENT: cause = InterruptionCause::CtrlBreak; break;
    case CTRL_CLOSE_EVENT: cause = InterruptionCause::ConsoleClosed; break;
    case CTRL_LOGOFF_EVENT: cause = InterruptionCause::Logoff; break;
    case CTRL_SHUTDOWN_EVENT: cause = InterruptionCause::Shutdown; break;
    // FALSE passes an event not listed here on to the next handler.
    default: return FALSE;
    }
    // The request must be recorded before the wait below, since the job starts its undo only after
    // seeing it.
    RequestInterruption(cause);
    // After these three the system ends the process as soon as the handler returns: hold it
    // while the job undoes (Windows allows some seconds, more at shutdown).
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        if (g_finished) WaitForSingleObject(g_finished, 20000);
    // TRUE marks the event as handled, so the default handler does not end the process on Ctrl+C.
    return TRUE;
}
#else
void onSignal(int sig) {
    RequestInterruption(sig == SIGINT ? InterruptionCause::SigInt
                        : sig == SIGHUP ? InterruptionCause::SigHup
                                        : InterruptionCause::SigTerm);
}
#endif

}  // namespace

void RequestInterruption(InterruptionCause cause) {
    // The exchange stores the cause only while None is still there. With CtrlC pending, a later
    // Shutdown changes nothing but this local variable.
    int none = static_cast<int>(InterruptionCause::None);
    g_cause.compare_exchange_strong(none, static_cast<int>(cause));
}

InterruptionCause PendingInterruption() { return static_cast<InterruptionCause>(g_cause.load()); }

void ClearInterruption() { g_cause.store(static_cast<int>(InterruptionCause::None)); }

std::string InterruptionText(InterruptionCause cause) {
    switch (cause) {
    case InterruptionCause::None: return {};
    case InterruptionCause::SigInt: return "SIGINT";
    case InterruptionCause::SigTerm: return "SIGTERM";
    case InterruptionCause::SigHup: return "SIGHUP";
    case InterruptionCause::CtrlC: return "Ctrl+C";
    case InterruptionCause::CtrlBreak: return "Ctrl+Break";
    case InterruptionCause::ConsoleClosed: return "console fechado";
    case InterruptionCause::Logoff: return "fim da sessão do usuário";
    case InterruptionCause::Shutdown: return "desligamento do Windows";
    case InterruptionCause::SessionEnding: return "encerramento da sessão do Windows";
    case InterruptionCause::Cancelled: return "cancelada pelo usuário";
    }
    return {};
}

std::string InterruptedText(InterruptionCause cause) {
    return "Execução interrompida (" + InterruptionText(cause) + ")";
}

JobInterrupted::JobInterrupted(InterruptionCause cause) : std::runtime_error(InterruptedText(cause)), cause_(cause) {}

void ThrowIfInterrupted() {
    const InterruptionCause cause = PendingInterruption();
    if (cause != InterruptionCause::None) throw JobInterrupted(cause);
}

void InstallInterruptionHandlers() {
#ifdef _WIN32
    // Created before the handler is registered, so an early close event already finds it. It
    // starts unset and is made only once, however often this function runs.
    if (!g_finished) g_finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART lets many system calls resume after the signal instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
#endif
}

void JobsFinished() {
#ifdef _WIN32
    if (g_finished) SetEvent(g_finished);
#endif
}

}  // namespace bvd
