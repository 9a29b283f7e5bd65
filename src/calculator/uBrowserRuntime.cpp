#include "calculator/uBrowserRuntime.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QSysInfo>
#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

#include "calculator/CalculatorRules.h"
#include "common/Files.h"
#include "ui/uDialogs.h"

namespace {

std::function<std::string()>& osProvider() {
    static std::function<std::string()> provider;
    return provider;
}

QString withSeparator(const QString& folder) {
    QString native = QDir::toNativeSeparators(QDir::cleanPath(folder));
    if (!native.endsWith(QDir::separator())) native += QDir::separator();
    return native;
}

QString envPath(const char* name) { return QString::fromStdString(bvd::getEnv(name)).trimmed(); }

#ifdef Q_OS_WIN
const QString kProcessName = QStringLiteral("QtWebEngineProcess.exe");
#else
const QString kProcessName = QStringLiteral("QtWebEngineProcess");
#endif
const QString kResourcesPak = QStringLiteral("qtwebengine_resources.pak");

// Looked up as Qt WebEngine looks them up: the environment override first, then Qt's install
// folders, then the program's own folder.
QString missingProcessFolder() {
    const QString fromEnv = envPath("QTWEBENGINEPROCESS_PATH");
    const QString primary = fromEnv.isEmpty()
                                ? QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + "/" + kProcessName
                                : fromEnv;
    if (QFileInfo(primary).isFile()) return {};
    if (QFileInfo(QCoreApplication::applicationDirPath() + "/" + kProcessName).isFile()) return {};
    return withSeparator(QFileInfo(primary).absolutePath());
}

QString missingResourcesFolder() {
    const QString dataPath = QLibraryInfo::path(QLibraryInfo::DataPath);
    const QString fromEnv = envPath("QTWEBENGINE_RESOURCES_PATH");
    QStringList candidates;
    if (!fromEnv.isEmpty()) candidates << fromEnv;
    candidates << dataPath + "/resources" << dataPath << QCoreApplication::applicationDirPath();
    for (const QString& folder : candidates)
        if (QFileInfo(folder + "/" + kResourcesPak).isFile()) return {};
    return withSeparator(candidates.first());
}

// The engine refuses to run as root with its sandbox on, and takes the whole process down with it.
bool sandboxRefusesUser() {
#ifdef Q_OS_LINUX
    if (getuid() != 0 && geteuid() != 0) return false;
    const QByteArray disable = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    if (!disable.isEmpty() && disable != "0") return false;
    if (QString::fromLocal8Bit(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS")).split(' ').contains("--no-sandbox")) return false;
    if (QCoreApplication::instance() && QCoreApplication::arguments().contains("--no-sandbox")) return false;
    return true;
#else
    return false;
#endif
}

}  // namespace

void SetOsDescriptionProvider(std::function<std::string()> provider) { osProvider() = std::move(provider); }

QString OsDescription() {
    if (osProvider()) return QString::fromStdString(osProvider()());
    const std::string fromEnv = bvd::getEnv("BVDINST_OS_DESCRIPTION");
    if (!fromEnv.empty()) return QString::fromStdString(fromEnv);
    return QSysInfo::prettyProductName();
}

bool IsBrowserSupported() { return bvd::BrowserSupportedOn(OsDescription().toStdString()); }

QString MissingBrowserRuntimeFolder() {
    const QString process = missingProcessFolder();
    return process.isEmpty() ? missingResourcesFolder() : process;
}

bool BrowserRuntimeReady() {
    return IsBrowserSupported() && MissingBrowserRuntimeFolder().isEmpty() && !sandboxRefusesUser();
}

bool StartBrowserRuntime(IDialogs& dialogs) {
    if (!IsBrowserSupported()) return true;
    const QString missing = MissingBrowserRuntimeFolder();
    if (missing.isEmpty()) {
        if (!sandboxRefusesUser()) return true;
        // The runtime cannot start for this user; like any other start failure this is not a
        // message of the wizard's own, and the calculator window waits for a browser that never comes.
        qWarning("Qt WebEngine cannot run as root with its sandbox enabled; set QTWEBENGINE_DISABLE_SANDBOX=1 "
                 "to use the configuration calculator.");
        return false;
    }
    dialogs.information(nullptr, QString::fromStdString(bvd::BrowserRuntimeMissingMessage(missing.toStdString())));
    return false;
}
