#include "calculator/uCalcLoader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QtGlobal>

#ifndef Q_OS_WIN
#include <dlfcn.h>
#endif

#include "calculator/CalculatorRules.h"
#include "calculator/uBrowserRuntime.h"
#include "calculator/uCalcSemNavegador.h"
#include "common/Files.h"
#include "ui/uDialogs.h"

namespace {

const char* const kEntryName = "bvdinst_open_calculator";

QString& folderOverride() {
    static QString folder;
    return folder;
}

}  // namespace

void SetCalculatorModuleFolder(const QString& folder) { folderOverride() = folder; }

QString CalculatorModulePath() {
    // Only the program's own folder: never a relative name that the loader would search for.
    const QString folder =
        folderOverride().isEmpty() ? QCoreApplication::applicationDirPath() : folderOverride();
    return QDir::cleanPath(QDir(folder).absoluteFilePath(QStringLiteral(BVDINST_CALCULATOR_MODULE)));
}

bool CalculatorModulePresent() {
#ifndef Q_OS_WIN
    if (dlsym(RTLD_DEFAULT, kEntryName)) return true;
#endif
    return QFileInfo::exists(CalculatorModulePath());
}

OpenCalculatorFn ResolveCalculator(QString& error) {
    error.clear();
#ifndef Q_OS_WIN
    if (void* linked = dlsym(RTLD_DEFAULT, kEntryName)) return reinterpret_cast<OpenCalculatorFn>(linked);
#endif
    // The loader would block on a FIFO at the module's name: only a regular file reaches it.
    const bvd::RegularFile checked(CalculatorModulePath().toStdString());
    if (!checked.ok()) {
        error = QString::fromStdString(checked.failure());
        return nullptr;
    }
    // Never unloaded (QLibrary's destructor leaves it loaded): Qt WebEngine does not support it.
    QLibrary module(CalculatorModulePath());
    // Symbols the module takes from the program are checked now rather than at their first call.
    module.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!module.load()) {
        error = module.errorString();
        return nullptr;
    }
    if (auto entry = reinterpret_cast<OpenCalculatorFn>(module.resolve(kEntryName))) return entry;
    error = module.errorString();
    return nullptr;
}

bool OpenCalculator(QWidget* owner, IDialogs* dialogs, const QString& arch, QString& fbText, QString& dbText) {
    fbText.clear();
    dbText.clear();
    if (!CalculatorModulePresent()) return OpenCalculatorWithoutBrowser(owner, dialogs, arch, &fbText, &dbText);
    QString error;
    const OpenCalculatorFn open = ResolveCalculator(error);
    if (!open) {
        dialogs->information(owner, QStringLiteral("Não foi possível carregar a calculadora de configuração: ") + error);
        return false;
    }
    return open(owner, dialogs, arch, &fbText, &dbText);
}

bool StartBrowserRuntime(IDialogs& dialogs) {
    if (!IsBrowserSupported()) return true;
    const QString missing = MissingBrowserRuntimeFolder();
    if (missing.isEmpty()) {
        if (!SandboxRefusesUser()) return true;
        // The runtime cannot start for this user; like any other start failure this is not a
        // message of the wizard's own, and the calculator window waits for a browser that never comes.
        qWarning("Qt WebEngine cannot run as root with its sandbox enabled; set QTWEBENGINE_DISABLE_SANDBOX=1 "
                 "to use the configuration calculator.");
        return false;
    }
    dialogs.information(nullptr, QString::fromStdString(bvd::BrowserRuntimeMissingMessage(missing.toStdString())));
    return false;
}
