/*
 * Decides whether the embedded browser can start on this system. BrowserRuntimeReady joins three
 * independent checks: the OS description, the runtime's files on disk, and whether the sandbox
 * would refuse a root user. Results are not cached, so each call looks at the environment and the
 * disk again; the one thing kept is the optional description provider.
 */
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

namespace {

std::function<std::string()>& osProvider() {
    static std::function<std::string()> provider;
    return provider;
}

QString withSeparator(const QString& folder) {
    QString native = QDir::toNativeSeparators(QDir::cleanPath(folder));
    // cleanPath drops a trailing slash except on a root folder, so "/opt/qt/" gets its slash back
    // while "/" does not become "//".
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
    // The override names the program file itself and takes the place of Qt's install folder; the
    // application's folder is still tried after either.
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
    // Here the override is only put in front, and the other folders remain in play. If none has
    // the file, the first candidate is the one reported.
    QStringList candidates;
    if (!fromEnv.isEmpty()) candidates << fromEnv;
    candidates << dataPath + "/resources" << dataPath << QCoreApplication::applicationDirPath();
    for (const QString& folder : candidates)
        if (QFileInfo(folder + "/" + kResourcesPak).isFile()) return {};
    return withSeparator(candidates.first());
}

}  // namespace

bool SandboxRefusesUser() {
#ifdef Q_OS_LINUX
    // Either id being 0 is enough to count as root.
    if (getuid() != 0 && geteuid() != 0) return false;
    const QByteArray disable = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    // Unset, empty and "0" all leave the sandbox on; another value, such as "1", turns it off.
    if (!disable.isEmpty() && disable != "0") return false;
    if (QString::fromLocal8Bit(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS")).split(' ').contains("--no-sandbox")) return false;
    // arguments() needs the application object, so the command line is skipped before that exists.
    if (QCoreApplication::instance() && QCoreApplication::arguments().contains("--no-sandbox")) return false;
    return true;
#else
    return false;
#endif
}

void SetOsDescriptionProvider(std::function<std::string()> provider) { osProvider() = std::move(provider); }

QString OsDescription() {
    // An installed provider wins even when it returns empty text, whereas an empty variable falls
    // through to the platform's name.
    if (osProvider()) return QString::fromStdString(osProvider()());
    const std::string fromEnv = bvd::getEnv("BVDINST_OS_DESCRIPTION");
    if (!fromEnv.empty()) return QString::fromStdString(fromEnv);
    return QSysInfo::prettyProductName();
}

bool IsBrowserSupported() { return bvd::BrowserSupportedOn(OsDescription().toStdString()); }

QString MissingBrowserRuntimeFolder() {
    const QString process = missingProcessFolder();
    // The resources are looked for only once the helper process is found, so a single folder is
    // reported at a time.
    return process.isEmpty() ? missingResourcesFolder() : process;
}

bool BrowserRuntimeReady() {
    return IsBrowserSupported() && MissingBrowserRuntimeFolder().isEmpty() && !SandboxRefusesUser();
}
