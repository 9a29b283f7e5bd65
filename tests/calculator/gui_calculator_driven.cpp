// "Config. Avançada" in a program without the embedded browser, with a Chromium-family browser on
// the machine: the window drives it over its DevTools pipe. On Linux the browser is Debian's
// chromium, headless, on the local calculator test page; on Windows (under Wine) a stand-in
// program that speaks the pipe protocol on descriptors 3 and 4 (standin_devtools.exe).
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>
#include <functional>

#include "../wizard/ScriptedDialogs.h"
#include "CalculatorWindowFixture.h"
#include "calculator/CalculatorRules.h"
#include "calculator/uCalcLoader.h"
#include "calculator/uCalcSemNavegador.h"
#include "common/Files.h"
#include "common/HostConventions.h"
#include "machine/funcoesWin.h"
#include "wizard/uPrinc.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Budget in milliseconds for one scripted window as a whole. Two step waits that run to their full
// 45 s still fit in it (90 s of 120 s), so a stuck step can fail with its own message first.
constexpr int kDeadlineMs = 120000;
constexpr int kStepMs = 45000;

// A pid of zero or less counts as not gone. A test whose script stopped before reading the pid
// still holds 0, and its final wait then fails instead of passing by accident.
bool processGone(int64_t pid) {
    if (pid <= 0) return false;
#ifdef _WIN32
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!h) return true;
    // An exited process can still be opened while another handle to it exists, so opening it
    // proves nothing. The zero timeout makes this a poll: the handle is signalled once the process
    // has ended.
    const bool gone = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    CloseHandle(h);
    return gone;
#else
    // The browser's whole process group, helpers included.
    return ::kill(-static_cast<pid_t>(pid), 0) != 0 && ::kill(static_cast<pid_t>(pid), 0) != 0;
#endif
}

// Ends the process from outside, without going through the window. On Linux the signal goes to the
// one process, not to its group as in processGone.
void endProcess(int64_t pid) {
#ifdef _WIN32
    if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
        TerminateProcess(h, 9);
        CloseHandle(h);
    }
#else
    ::kill(static_cast<pid_t>(pid), SIGTERM);
#endif
}

// String() in the page turns booleans and numbers into text, so a checked radio reads "true". The
// result of runInPage is dropped: callers judge by the returned text, which lets them poll with
// this while the page is still loading.
QString pageValue(TfrmCalcSemNavegador* frm, const QString& expression) {
    QString value;
    frm->runInPage(QStringLiteral("String(%1)").arg(expression), &value);
    return value;
}

}  // namespace

// Drives the calculator window from the wizard's button against a browser process. A test first
// sets the browser and the page address, which live in process-wide settings and carry over to the
// next test, then builds the wizard and passes a script to run(). The script acts on the open
// window and must close it; what it stored in the test's locals, and what reached the wizard, is
// checked afterwards.
class CalculatorDrivenTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString browser_;

    // A failing QVERIFY returns from this helper alone: the test is marked failed, but its body
    // goes on with the next line. The same holds for run() and for the script lambdas.
    void useBrowser(const QString& program) { QVERIFY(calctest::useBrowserSetting(dir_.path(), program)); }
    void usePage(const QString& query) {
#ifdef _WIN32
        // The .invalid domain is reserved and does not resolve, so this address names no real
        // page.
        const QString page = QStringLiteral("https://calc.example.invalid/democalc.html");
#else
        // The query is appended to the finished URL text. Were it part of the local path,
        // fromLocalFile would escape its "?" and the page would get no parameters.
        const QString page = QUrl::fromLocalFile(QStringLiteral(BVDINST_TEST_DATA "/calculator/calc_page.html")).toString();
#endif
        bvd::setEnv("BVDINST_CALCULATOR_URL", (page + query).toStdString());
    }

    // Opens the window from the wizard, runs `script` on it, and returns the wizard for checks.
    void run(TfrmPrinc& princ, std::function<void(TfrmCalcSemNavegador*)> script) {
        QString failure;
        // Arranged before the click, because the script has to run while the click is still being
        // handled: failure and the values the script stored are read as soon as the click returns.
        // The cast yields null for other kinds of window, which is how the right one is picked
        // out.
        calctest::whileOpen<TfrmCalcSemNavegador>(
            [](QWidget* w) { return qobject_cast<TfrmCalcSemNavegador*>(w); }, script, kDeadlineMs, failure);
        princ.btnConfAvancadaFB50_InstClick();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        SetCalculatorModuleFolder(dir_.path());  // no module: the no-browser window
        QVERIFY(!CalculatorModulePresent());
#ifdef _WIN32
        browser_ = QCoreApplication::applicationDirPath() + QStringLiteral("/standin_devtools.exe");
#else
        browser_ = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        // Headless unless told otherwise (scripts/screenshot --calculator shows its window).
        if (bvd::getEnv("BVDINST_CALCULATOR_BROWSER_FLAGS").empty())
            bvd::setEnv("BVDINST_CALCULATOR_BROWSER_FLAGS",
                        "--headless --disable-gpu --disable-quic --mute-audio --no-proxy-server");
#endif
        // With no chromium on the PATH browser_ is empty and this fails. A failure in initTestCase
        // makes Qt Test skip the test functions, so a machine without the browser gives one clear
        // message instead of a series of timeouts.
        QVERIFY2(QFileInfo(browser_).isExecutable(), qPrintable("no browser to drive: " + browser_));
    }
    // Qt Test calls this once after the last test. It takes back the process-wide module folder
    // and environment variables.
    void cleanupTestCase() {
        SetCalculatorModuleFolder({});
        bvd::unsetEnv("BVDINST_CALCULATOR_URL");
        bvd::unsetEnv("BVDINST_SETTINGS");
        bvd::unsetEnv("BVDINST_CALCULATOR_BROWSER_FLAGS");
    }

    // Filled as the embedded window fills it; the page's proposal, after "Calcular" in the page or
    // in its frame, lands in the memos and "Salvar" hands it over; the browser and its profile go.
    void filledCalculatedCapturedSaved_data() {
        QTest::addColumn<QString>("query");
        QTest::newRow("page") << QStringLiteral("?lang=pt_BR");
        QTest::newRow("frame") << QStringLiteral("?lang=pt_BR&frame=1");
    }
    void filledCalculatedCapturedSaved() {
        QFETCH(QString, query);
        useBrowser(browser_);
        usePage(query);
        // Declared before the wizard, which is given a pointer to it: locals are destroyed in
        // reverse order, so the dialogs outlive the wizard.
        ScriptedDialogs dialogs;
        TfrmPrinc princ(&dialogs, bvd::HostConventions::Native());
        // Has to be chosen before the window opens, since the page is filled from the wizard's
        // choice.
        princ.pageConfFB50_Inst->cbArqFB50_Inst->setCurrentText(QStringLiteral("Classic"));
        // The expected numbers come from the machine running the test, so no fixed values can be
        // written here. Memory is in whole GiB.
        const int ram = bvd::MemoryInWholeGiB(bvd::TFuncoesWin::GetTotalRAM());
        const int cores = static_cast<int>(bvd::TFuncoesWin::GetLogicalCPUCount());
        // Kept outside the script, as both are needed after the window has closed.
        int64_t pid = 0;
        QString profile;
        run(princ, [&](TfrmCalcSemNavegador* frm) {
            // qWaitFor keeps processing events between polls, so the window can go on talking to
            // the browser meanwhile. On a timeout the panel's text is printed, as that is where
            // the window reports its state.
            QVERIFY2(QTest::qWaitFor([&] { return frm->browserDriven(); }, kStepMs),
                     qPrintable(frm->pnFundoBrower->text()));
            pid = frm->browserProcessId();
            profile = frm->profileFolder();
            QVERIFY(QFileInfo(profile).isDir());
            QVERIFY2(frm->pnFundoBrower->text().contains(QString::fromStdString(bvd::CalculatorPageUrl())),
                     qPrintable(frm->pnFundoBrower->text()));
            // Filled: the architecture chosen in the wizard, the machine's memory and cores, 8192.
            QVERIFY2(QTest::qWaitFor([&] { return pageValue(frm, "document.getElementById('pageSizeId').value") ==
                                                  QLatin1String("8192"); },
                                     kStepMs),
                     "the page was never filled");
            QCOMPARE(pageValue(frm, "document.getElementById('ram_param').value"), QString::number(ram));
            QCOMPARE(pageValue(frm, "document.getElementById('cores_param').value"), QString::number(cores));
            QCOMPARE(pageValue(frm, "document.getElementById('ArRadios2').checked"), QString("true"));
            QCOMPARE(pageValue(frm, "document.getElementById('ArRadios1').disabled"), QString("true"));
            QCOMPARE(pageValue(frm, "document.getElementById('Radios7').checked"), QString("true"));
            // isHidden reports the button's own state, whatever its parents do. Saving must not be
            // offered, nor a message shown, before a proposal exists.
            QVERIFY(frm->btnConfOK->isHidden());
            QVERIFY(dialogs.infos.isEmpty());

            QVERIFY(frm->runInPage(QStringLiteral("document.getElementById('btnCalc').click()")));
            QVERIFY2(QTest::qWaitFor([&] { return !frm->mFBConf->toPlainText().isEmpty(); }, kStepMs),
                     "no proposal was captured");
            const QString fb = frm->mFBConf->toPlainText();
            // arg() fills the lowest-numbered marker first, so memory goes in before cores. With
            // 16 GiB and 8 cores the text sought is "arch=Classic ram=16 cores=8 page=8192".
            QVERIFY2(fb.contains(QStringLiteral("arch=Classic ram=%1 cores=%2 page=8192").arg(ram).arg(cores)),
                     qPrintable(fb));
            QVERIFY2(frm->mDBConf->toPlainText().contains(QStringLiteral("bvd = ")), qPrintable(frm->mDBConf->toPlainText()));
            QVERIFY(!frm->btnConfOK->isHidden());
            QVERIFY(!frm->mFBConf->isReadOnly());
            // Comparing the whole list also proves that the message came exactly once.
            QCOMPARE(dialogs.infos, QStringList{QString::fromUtf8("Clique no botão “Salvar” para aplicar as configurações!")});
            const QString shots = qEnvironmentVariable("BVDINST_SCREENSHOT_DIR");
            // Taken for one row, as both would write to the same file name. main() falls back to
            // the offscreen platform, so a picture of the real screen needs QT_QPA_PLATFORM set
            // from outside.
            if (!shots.isEmpty() && QLatin1String(QTest::currentDataTag()) == QLatin1String("page")) {
                QTest::qWait(1500);  // both windows painted
                QGuiApplication::primaryScreen()->grabWindow(0).save(shots + "/calculator-driven-browser.png");
            }
            // The user may still edit what was captured.
            frm->mFBConf->moveCursor(QTextCursor::End);
            QTest::keyClicks(frm->mFBConf, "ServerMode = Classic");
            frm->btnConfOK->click();
        });
        QVERIFY(princ.fbConf().contains(QStringLiteral("ServerMode = Classic")));
        // Ties the saved text to the machine's memory: 16 GiB gives "DefaultDbCachePages = 16000".
        QVERIFY(princ.fbConf().contains(QStringLiteral("DefaultDbCachePages = %1").arg(ram * 1000)));
        QVERIFY2(princ.dbConf().join('\n').contains(QStringLiteral("bvd = ")), qPrintable(princ.dbConf().join('\n')));
        // The process may end a little after the window, hence the poll. The profile folder is
        // looked at afterwards, when no browser is left to write to it.
        QVERIFY(QTest::qWaitFor([&] { return processGone(pid); }, 10000));
        QVERIFY2(!QFileInfo::exists(profile), qPrintable(profile));
    }

    // Sair closes the browser; a browser that goes first is noticed and said.
    void closedByTheWindowOrByItself_data() {
        QTest::addColumn<bool>("byItself");
        QTest::newRow("by the window") << false;
        QTest::newRow("by itself") << true;
    }
    // Both rows must end alike: process gone, profile folder removed, nothing handed to the
    // wizard. They differ in who ends the browser.
    void closedByTheWindowOrByItself() {
        QFETCH(bool, byItself);
        useBrowser(browser_);
        usePage(QStringLiteral("?lang=pt_BR"));
        ScriptedDialogs dialogs;
        TfrmPrinc princ(&dialogs, bvd::HostConventions::Native());
        int64_t pid = 0;
        QString profile;
        run(princ, [&](TfrmCalcSemNavegador* frm) {
            QVERIFY2(QTest::qWaitFor([&] { return frm->browserDriven(); }, kStepMs),
                     qPrintable(frm->pnFundoBrower->text()));
            pid = frm->browserProcessId();
            profile = frm->profileFolder();
            if (byItself) {
                endProcess(pid);
                QVERIFY2(QTest::qWaitFor([&] { return !dialogs.infos.isEmpty(); }, kStepMs), "not noticed");
                QVERIFY2(dialogs.infos.first().contains(QStringLiteral("foi fechada")), qPrintable(dialogs.infos.first()));
                QVERIFY(!frm->browserDriven());
                QVERIFY2(frm->pnFundoBrower->text().contains(QStringLiteral("Clique aqui")),
                         qPrintable(frm->pnFundoBrower->text()));
                // The no-browser path from here on.
                QTest::mouseClick(frm->pnFundoBrower, Qt::LeftButton);
                QCOMPARE(dialogs.urls.size(), 1);
                // Set before "Sair" is clicked, because the answer has to be ready when the
                // question comes up. The row closed by the window sets none.
                dialogs.questionAnswers = {true};
            }
            frm->btnSair->click();
        });
        QVERIFY(QTest::qWaitFor([&] { return processGone(pid); }, 10000));
        QVERIFY2(!QFileInfo::exists(profile), qPrintable(profile));
        QVERIFY(princ.fbConf().isEmpty());
    }

    // The calculator's address cannot be reached: not the browser's own (English) error page but
    // the window's, in Portuguese, with the address, the reason, a new try and the user's browser.
    void unreachableAddressShowsOwnPage() {
        useBrowser(browser_);
#ifdef _WIN32
        bvd::setEnv("BVDINST_STANDIN_MODE", "unreachable");
        usePage(QStringLiteral("?lang=pt_BR"));
        const QString reason = QStringLiteral("O nome do servidor não foi encontrado");
        const QString code = QStringLiteral("ERR_NAME_NOT_RESOLVED");
#else
        int port = 0;
        {
            // A loopback port nothing listens on once the socket is closed.
            const int s = ::socket(AF_INET, SOCK_STREAM, 0);
            QVERIFY(s >= 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof a;
            // The address is zeroed, so bind gets port 0 and the system picks a free port, which
            // getsockname then reads back. The result is kept in a variable so that the socket is
            // closed before QVERIFY can return.
            const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                               ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0;
            ::close(s);
            QVERIFY(bound);
            // The port is stored in network byte order. On a little-endian machine 40000 would
            // read as 16540 without the conversion.
            port = ntohs(a.sin_port);
        }
        // Set directly, because usePage would put the test page's address here.
        bvd::setEnv("BVDINST_CALCULATOR_URL", QStringLiteral("http://127.0.0.1:%1/democalc.html").arg(port).toStdString());
        const QString reason = QStringLiteral("O servidor recusou a conexão");
        const QString code = QStringLiteral("ERR_CONNECTION_REFUSED");
#endif
        const QString address = QString::fromStdString(bvd::CalculatorPageUrl());
        ScriptedDialogs dialogs;
        TfrmPrinc princ(&dialogs, bvd::HostConventions::Native());
        run(princ, [&](TfrmCalcSemNavegador* frm) {
            // False as well when no widget has that object name. isVisible also needs the parents
            // to be shown, so this tells what the user can really see.
            const auto shown = [frm](const char* name) {
                const QWidget* w = frm->findChild<QWidget*>(QLatin1String(name));
                return w && w->isVisible();
            };
            int64_t firstPid = 0;
            for (int attempt = 0; attempt < 2; ++attempt) {
                // The pid must differ from the previous try's. On the second pass this proves that
                // a new browser was started, and keeps the first try's leftovers from being taken
                // for the second's result.
                QVERIFY(QTest::qWaitFor([&] { return frm->browserProcessId() > 0 && frm->browserProcessId() != firstPid; },
                                        kStepMs));
                const int64_t pid = frm->browserProcessId();
                QVERIFY2(QTest::qWaitFor([&] { return shown("pnErroPagina"); }, kStepMs),
                         qPrintable(frm->pnFundoBrower->text()));
                const QString text = frm->pnFundoBrower->text();
                // A retry says which try failed, then the same page.
                const QString tried = attempt == 0 ? QString() : QStringLiteral("Tentativa 2 às ");
                QVERIFY2(text.startsWith(tried), qPrintable(text));
                // Anchored at the start, with the retry prefix optional: both the bare sentence
                // and "Tentativa 2 às 10:05:33. Não foi possível…" match. The \s+ accepts a line
                // break as well as a space. That the prefix is there on the second pass is checked
                // just above.
                QVERIFY2(text.contains(QRegularExpression(QStringLiteral("^(Tentativa 2 às \\d\\d:\\d\\d:\\d\\d\\.\\s+)?"
                                                                         "Não foi possível abrir a calculadora de configuração\\."))),
                         qPrintable(text));
                for (const QString& part : {address, reason, code})
                    QVERIFY2(text.contains(part), qPrintable(part + " not in: " + text));
                QVERIFY(shown("btnTentarNovamente") && shown("btnAbrirNavegador"));
                QVERIFY(frm->lbCarregando->isHidden());
                QVERIFY(frm->btnConfOK->isHidden());
                // The browser with its own error page is gone.
                QVERIFY(!frm->browserDriven());
                QVERIFY(QTest::qWaitFor([&] { return processGone(pid); }, 10000));
                // Failing must not open the user's browser or raise a message by itself; that
                // waits for the button.
                QVERIFY(dialogs.urls.isEmpty() && dialogs.infos.isEmpty());
                firstPid = pid;
                // Clicked on the first pass alone; after the second the error page stays up for
                // the steps below.
                if (attempt == 0) frm->findChild<QPushButton*>(QStringLiteral("btnTentarNovamente"))->click();
            }
            // Opening the address in the user's browser switches to filling in by hand: the save
            // button appears and the memo accepts text.
            frm->findChild<QPushButton*>(QStringLiteral("btnAbrirNavegador"))->click();
            QCOMPARE(dialogs.urls, QStringList{address});
            QVERIFY(!frm->btnConfOK->isHidden());
            QVERIFY(!frm->mFBConf->isReadOnly());
            dialogs.questionAnswers = {true};
            frm->btnSair->click();
        });
        bvd::unsetEnv("BVDINST_STANDIN_MODE");
        QVERIFY(princ.fbConf().isEmpty());
    }

#ifndef _WIN32
    // Links to new windows do not open in the driven browser: web addresses go to the user's own
    // browser, anything else nowhere (the embedded window's rule).
    void newWindowsGoToTheUsersBrowser() {
        useBrowser(browser_);
        usePage(QStringLiteral("?lang=pt_BR"));
        ScriptedDialogs dialogs;
        TfrmPrinc princ(&dialogs, bvd::HostConventions::Native());
        run(princ, [&](TfrmCalcSemNavegador* frm) {
            QVERIFY2(QTest::qWaitFor([&] { return frm->browserDriven(); }, kStepMs),
                     qPrintable(frm->pnFundoBrower->text()));
            // The links can be clicked once the page has loaded, and the filled page size shows
            // that it has.
            QVERIFY2(QTest::qWaitFor([&] { return pageValue(frm, "document.getElementById('pageSizeId').value") ==
                                                  QLatin1String("8192"); },
                                     kStepMs),
                     "the page was never filled");
            // The local file first: when the web address arrives, the file's window was handled.
            QVERIFY(frm->runInPage(QStringLiteral("document.getElementById('linkLocal').click()")));
            QVERIFY(frm->runInPage(QStringLiteral("document.getElementById('linkAjuda').click()")));
            QVERIFY2(QTest::qWaitFor([&] { return !dialogs.urls.isEmpty(); }, kStepMs), "no window was handed over");
            // The exact list shows both halves of the rule: the web address was handed over and
            // the local file was dropped.
            QCOMPARE(dialogs.urls, QStringList{QStringLiteral("https://example.test/ajuda?x=1")});
            // Handing an address over must not end the session with the driven browser.
            QVERIFY(frm->browserDriven());
            frm->btnSair->click();
        });
    }
#endif

    // A browser that starts but never answers: the no-browser path within the deadline, saying why
    // and showing the address; the silent process does not outlive it.
    void silentBrowserFallsBack() {
#ifdef _WIN32
        bvd::setEnv("BVDINST_STANDIN_MODE", "silent");
        const QString program = browser_;
#else
        const QString program = dir_.filePath(QStringLiteral("silent-browser"));
        {
            // The inner block closes the file before it is run: the buffered text has to be on
            // disk, and a file still open for writing cannot be executed on Linux.
            QFile f(program);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // Keeps the pipe's descriptors open and says nothing.
            f.write("#!/bin/sh\nexec sleep 120\n");
        }
        // A newly created file has no execute permission, and without it the program could not be
        // started.
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
#endif
        useBrowser(program);
        usePage(QStringLiteral("?lang=pt_BR"));
        ScriptedDialogs dialogs;
        TfrmPrinc princ(&dialogs, bvd::HostConventions::Native());
        int64_t pid = 0;
        run(princ, [&](TfrmCalcSemNavegador* frm) {
            QElapsedTimer clock;
            clock.start();
            QVERIFY(QTest::qWaitFor([&] { return frm->browserProcessId() > 0; }, 5000));
            pid = frm->browserProcessId();
            QVERIFY2(QTest::qWaitFor([&] { return frm->pnFundoBrower->text().contains(QStringLiteral("não respondeu")); },
                                     kStepMs),
                     qPrintable(frm->pnFundoBrower->text()));
            // Tighter than the 45 s wait above: a fallback after 35 s would pass that wait and
            // fail here.
            QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
            QVERIFY(frm->pnFundoBrower->text().contains(QString::fromStdString(bvd::CalculatorPageUrl())));
            // Checked with the window still open, so the process must end with the fallback and
            // not just when the window closes.
            QVERIFY(QTest::qWaitFor([&] { return processGone(pid); }, 10000));
            QTest::mouseClick(frm->pnFundoBrower, Qt::LeftButton);
            QCOMPARE(dialogs.urls, QStringList{QString::fromStdString(bvd::CalculatorPageUrl())});
            QVERIFY(!frm->btnConfOK->isHidden());
            dialogs.questionAnswers = {true};
            frm->btnSair->click();
        });
        bvd::unsetEnv("BVDINST_STANDIN_MODE");
    }
};

int main(int argc, char** argv) {
    // Must come before QApplication, which picks its platform plugin on construction. A value
    // given from outside is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    CalculatorDrivenTest test;
    // qExec returns the number of failed tests, so the exit code is zero when all pass.
    return QTest::qExec(&test, argc, argv);
}

#include "gui_calculator_driven.moc"
