#pragma once
// A request to stop the running job at its next step boundary: a signal (SIGINT, SIGTERM, SIGHUP),
// a console control event or the end of the Windows session, or "Cancelar" in the window.
// Process-wide, since signals and console events are. The first request wins and later ones are
// ignored, so a second Ctrl+C never cuts an undo short.
#include <stdexcept>
#include <string>

namespace bvd {

enum class InterruptionCause {
    None,
    SigInt,
    SigTerm,
    SigHup,
    CtrlC,
    CtrlBreak,
    ConsoleClosed,
    Logoff,
    Shutdown,
    SessionEnding,  // WM_QUERYENDSESSION / WM_ENDSESSION of the window
    Cancelled,      // "Cancelar"
};

// Async-signal-safe.
void RequestInterruption(InterruptionCause cause);
InterruptionCause PendingInterruption();
// What the log names it by: "SIGTERM", "Ctrl+C", "cancelada pelo usuário"...
std::string InterruptionText(InterruptionCause cause);
// Forgets a request (a new job after an interrupted one in the same window; tests).
void ClearInterruption();

// SIGINT, SIGTERM and SIGHUP (POSIX) or the console control events (Windows) become requests from
// now on. A console close, logoff or shutdown event waits, within what Windows allows, until
// JobsFinished is called, so that the undo can end before the process is ended.
void InstallInterruptionHandlers();
// Says that no job runs any more (lets a waiting console event handler return).
void JobsFinished();

// Thrown by a job's step that sees a request; the job undoes what it did and ends with
// "- ERRO: Execução interrompida (<cause>)".
class JobInterrupted : public std::runtime_error {
public:
    explicit JobInterrupted(InterruptionCause cause);
    InterruptionCause cause() const { return cause_; }

private:
    InterruptionCause cause_;
};

// Throws JobInterrupted when a request is pending.
void ThrowIfInterrupted();

// "Execução interrompida (<cause>)".
std::string InterruptedText(InterruptionCause cause);

}  // namespace bvd
