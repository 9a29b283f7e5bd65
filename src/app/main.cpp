// Program entry. The switches decide the mode: /VERYSILENT runs the job file without any window
// (no application object for widgets is made), /SILENT shows only the running page, and without
// either the wizard's window starts as usual (with /LOADINF its fields come from the job file).
// Browser runtime first, then the application with the "Carbon" style and the main window.
#include <QApplication>
#include <QFont>
#include <QString>
#include <QTimer>

#include "app/QuitAfterFirstPaint.h"
#include "app/uJanelaTarefa.h"
#include "calculator/uBrowserRuntime.h"
#include "calculator/uCalcLoader.h"
#include "common/Files.h"
#include "common/HostConventions.h"
#include "common/Interruption.h"
#include "common/Text.h"
#include "ui/uDialogsQt.h"
#include "unattended/CommandLine.h"
#include "unattended/Console.h"
#include "unattended/JobFile.h"
#include "unattended/Unattended.h"
#include "unattended/uExecSilenciosa.h"
#include "wizard/uPrinc.h"
#include "wizard/uStyles.h"
#include "wizard/uTranslation.h"

namespace {

// Log lines on the output, messages on the error output (both flushed as they come).
bvd::UnattendedObserver consoleObserver() {
    bvd::UnattendedObserver observer;
    observer.logLine = [](const std::string& line) { bvd::WriteOut(line + "\n"); };
    observer.message = [](const std::string& message) {
        std::string text = bvd::replaceAll(bvd::replaceAll(message, "\r\n", "\n"), "\r", "\n");
        bvd::WriteErr(text + "\n");
    };
    return observer;
}

// Whether a window can be shown at all: without a display (a Linux service, a remote shell) /SILENT
// runs as /VERYSILENT instead of failing.
bool displayAvailable() {
#ifdef _WIN32
    return true;
#else
    return !bvd::getEnv("QT_QPA_PLATFORM").empty() || !bvd::getEnv("DISPLAY").empty() ||
           !bvd::getEnv("WAYLAND_DISPLAY").empty();
#endif
}

int runVerySilent(const bvd::CommandLine& commandLine) {
    const int code = bvd::RunUnattended(commandLine, consoleObserver()).exitCode;
    bvd::JobsFinished();
    return code;
}

int runSilent(int argc, char** argv, const bvd::CommandLine& commandLine) {
    QApplication app(argc, argv);
    QApplication::setFont(QFont("Tahoma", 8));
    UseBrazilianLocale();
    InstallQtTranslation();
    ApplyStyleByName("Carbon");
    TfrmExecSilenciosa frm;
    return frm.run([&commandLine](const bvd::UnattendedObserver& shown) {
        // The console keeps its lines too, and the messages go to it as well as into the log.
        const bvd::UnattendedObserver console = consoleObserver();
        bvd::UnattendedObserver both = shown;
        both.logLine = [shown, console](const std::string& line) {
            console.logLine(line);
            if (shown.logLine) shown.logLine(line);
        };
        both.message = console.message;
        const int code = bvd::RunUnattended(commandLine, both).exitCode;
        bvd::JobsFinished();
        return code;
    });
}


}  // namespace

int main(int argc, char** argv) {
    bvd::EnsureStandardStreams();
    // A signal or console event stops a job at its next step, undone, instead of killing it.
    bvd::InstallInterruptionHandlers();
    bvd::CommandLine commandLine;
    const std::string error = bvd::ParseCommandLine(bvd::ProgramArguments(argc, argv), commandLine);
    const bool window = !commandLine.unattended();
    // Text for a console: the one the program was started from, or a redirected output.
    const bool console = (!window || !error.empty() || commandLine.help) && bvd::AttachOutput();

    if (commandLine.help) {
        if (console) bvd::WriteOut(bvd::UsageText());
        else bvd::ShowNativeMessage(bvd::UsageText(), false);
        return bvd::kExitSuccess;
    }
    if (!error.empty()) {
        bvd::WriteErr(error + "\n");
        if (window && !console) bvd::ShowNativeMessage(error, true);
        return bvd::kExitBadInput;
    }
    if (commandLine.verySilent || (commandLine.silent && !displayAvailable())) return runVerySilent(commandLine);

    // Qt WebEngine needs shared OpenGL contexts, set before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (commandLine.silent) return runSilent(argc, argv, commandLine);

    bvd::JobFile job;
    const std::string jobError = commandLine.loadInf.empty() ? std::string() : bvd::ReadJobFile(commandLine.loadInf, job);

    QApplication app(argc, argv);
    // Every window of the program is in Tahoma 8 pt. As the application's font it is also the
    // font controls are first laid out in, so the platform's font is never loaded.
    QApplication::setFont(QFont("Tahoma", 8));
    UseBrazilianLocale();    // the environment's locale (often C or English on a server) is not the users'
    InstallQtTranslation();  // without it Qt's own texts stay in English
    TDialogsQt dialogs;
    if (!jobError.empty()) {
        dialogs.error(nullptr, QString::fromStdString(jobError));
        return bvd::kExitBadInput;
    }
    // A program without the calculator module has no browser runtime to start: its calculator
    // window opens the page in the user's browser.
    if (CalculatorModulePresent()) StartBrowserRuntime(dialogs);  // outcome reported by the calculator
    ApplyStyleByName("Carbon");    // a missing style leaves the platform's look

    TfrmPrinc frmPrinc(&dialogs, bvd::HostConventions::Native());
    QuitAfterFirstPaint quitter;
    if (bvd::getEnv("BVDINST_EXIT_AFTER_SHOW") == "1") frmPrinc.installEventFilter(&quitter);
    WatchWindowJobs(frmPrinc, QString::fromStdString(commandLine.saveInf), QString::fromStdString(commandLine.log));
    // A signal (or the session's end) closes the window: a running job first stops and undoes.
    QTimer interruptionWatch;
    QObject::connect(&interruptionWatch, &QTimer::timeout, &frmPrinc, [&frmPrinc] {
        const bvd::InterruptionCause cause = bvd::PendingInterruption();
        if (cause != bvd::InterruptionCause::None && cause != bvd::InterruptionCause::Cancelled) frmPrinc.close();
    });
    interruptionWatch.start(200);
    frmPrinc.show();
    // After the first showing, which restores the remembered settings: the file's values win.
    if (!commandLine.loadInf.empty()) PresetWindowJob(frmPrinc, job);
    return app.exec();
}
