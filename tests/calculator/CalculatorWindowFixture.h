#pragma once
// Set-up shared by the GUI tests of the calculator window opened from the wizard.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

#include "common/Files.h"

namespace calctest {

// Runs `script` once on the calculator window (the active modal window that `match` accepts) while
// the opener's modal call runs. When the window does not appear, or is still open at the deadline,
// it is closed and `failure` says why.
template <typename Window>
void whileOpen(std::function<Window*(QWidget*)> match, std::function<void(Window*)> script, int deadlineMs,
               QString& failure) {
    auto* timer = new QTimer;
    auto clock = std::make_shared<QElapsedTimer>();
    auto ran = std::make_shared<bool>(false);
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [=, &failure] {
        Window* frm = match(QApplication::activeModalWidget());
        if (frm && !*ran) {
            *ran = true;
            script(frm);
            return;
        }
        if (clock->elapsed() < deadlineMs && (frm || !*ran)) return;
        if (frm) {
            failure = QStringLiteral("the window was still open at the deadline");
            frm->done(QDialog::Rejected);
        } else if (!*ran) {
            failure = QStringLiteral("the window never opened");
        }
        timer->stop();
        timer->deleteLater();
    });
    timer->start(10);
}

// Program settings in `folder` naming `browser` as the calculator's browser, made the settings of
// this process (BVDINST_SETTINGS). False when the file cannot be written.
inline bool useBrowserSetting(const QString& folder, const QString& browser) {
    QFile ini(QDir(folder).filePath(QStringLiteral("settings.ini")));
    if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    ini.write(("[Settings]\nCalculatorBrowser=" + QDir::toNativeSeparators(browser) + "\n").toUtf8());
    ini.close();
    bvd::setEnv("BVDINST_SETTINGS", ini.fileName().toStdString());
    return true;
}

}  // namespace calctest
