// The calculator module as the program uses it: not linked in, but loaded from the program's folder
// (the build places a copy next to this test) when "Config. Avançada" is opened.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>
#include <functional>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QThread>
#include <atomic>
#include <thread>

#include "../wizard/ScriptedDialogs.h"
#include "calculator/uBrowserRuntime.h"
#include "calculator/uCalcLoader.h"
#include "common/Files.h"
#include "common/HostConventions.h"
#include "wizard/uPrinc.h"

namespace {

// Limit for one driven window, counted from the call to driveCalculator, so it also covers the
// time the opener needs to load the module and show the window.
constexpr int kTimeoutMs = 30000;
// Fixed start of the message shown when loading fails. The reason comes after it and varies, so
// the test compares only this prefix and then checks that more text follows.
const QString kLoadFailure = QString::fromUtf8("Não foi possível carregar a calculadora de configuração: ");

// The query is appended to the finished URL text. Given to fromLocalFile, the "?" would count as
// part of the file name and be percent-encoded.
QString pageUrl() {
    return QUrl::fromLocalFile(QStringLiteral(BVDINST_TEST_DATA "/calculator/calc_page.html")).toString() +
           QStringLiteral("?lang=pt_BR");
}

// Returns null while no modal window is active or another dialog is in front, so callers have to
// poll until the calculator appears.
QDialog* calculatorWindow() {
    auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    return modal && modal->objectName() == QLatin1String("frmCalcIBSurgeon") ? modal : nullptr;
}

// Runs `step` on the calculator window every 20 ms while the opener's modal call runs, until it
// returns true; closes the window after a time-out so that a failing test cannot hang.
void driveCalculator(std::function<bool(QDialog*)> step, bool& timedOut) {
    // On the heap because both outlive this function: it returns before the opener is clicked, and
    // the ticks arrive later, from the event loop of the modal call.
    auto* timer = new QTimer;
    auto* clock = new QElapsedTimer;
    clock->start();
    timedOut = false;
    // `step` and the two pointers are copied, but `timedOut` is held by reference. The caller's
    // variable, and whatever `step` refers to, must therefore live until the modal call has
    // returned.
    QObject::connect(timer, &QTimer::timeout, [=, &timedOut] {
        QDialog* frm = calculatorWindow();
        const bool done = frm && step(frm);
        // A step that returns false is tried again on the next tick. The first tick past the limit
        // falls through and gives up, even if no window ever appeared.
        if (!done && clock->elapsed() <= kTimeoutMs) return;
        if (!done) {
            timedOut = true;
            if (frm) frm->close();
        }
        // Stopped first, so no further tick can use the deleted clock. The timer is emitting the
        // signal being handled here, hence deleteLater instead of a direct delete.
        timer->stop();
        timer->deleteLater();
        delete clock;
    });
    timer->start(20);
}

}  // namespace

class CalculatorModuleTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before each case. The empty values put back the defaults, among them the program's own
    // folder as the place of the module.
    void init() {
        bvd::setEnv("BVDINST_CALCULATOR_URL", pageUrl().toStdString());
        SetOsDescriptionProvider({});
        SetCalculatorModuleFolder({});
    }
    // Runs after each case, also one that a failed QVERIFY left early, so no later case sees a
    // module folder that was temporary and is already deleted.
    void cleanup() {
        SetOsDescriptionProvider({});
        SetCalculatorModuleFolder({});
    }

    void moduleComesFromTheProgramFolder() {
        // Asked before ResolveCalculator, so the answer describes the process before this case
        // loads the module.
        QVERIFY(dlsym(RTLD_DEFAULT, "bvdinst_open_calculator") == nullptr);  // not linked in
        QCOMPARE(CalculatorModulePath(),
                 QApplication::applicationDirPath() + QStringLiteral("/libbvdinst_calculator.so"));
        QString error;
        QVERIFY(ResolveCalculator(error) != nullptr);
        QCOMPARE(error, QString());
    }

    void savedProposalBecomesTheOpenersLists() {
        // The module takes the OS description from the program: here one without the browser, whose
        // window lets the user paste the proposal.
        SetOsDescriptionProvider([] { return std::string("Microsoft Windows XP Professional"); });
        ScriptedDialogs dialogs;
        TfrmPrinc princ(&dialogs, bvd::HostConventions::Posix());
        bool timedOut = false;
        // Has to be set up before the opener is clicked, since that click returns only when the
        // window has closed.
        driveCalculator([&](QDialog* frm) {
            auto* fallback = frm->findChild<QLabel*>("pnFundoBrower");
            auto* timer = frm->findChild<QTimer*>("Timer1");
            // The window is ready once Timer1 has stopped and the label has its text. Until then
            // false asks for another tick.
            if (!fallback || !timer || timer->isActive() || fallback->text().isEmpty()) return false;
            QTest::mouseClick(fallback, Qt::LeftButton);
            frm->findChild<QPlainTextEdit*>("mFBConf")->setPlainText("DefaultDbCachePages = 2048\nLockMemSize = 4M\n");
            frm->findChild<QPlainTextEdit*>("mDBConf")->setPlainText("bvd = /dados/bvd.fdb\n");
            frm->findChild<QPushButton*>("btnConfOK")->click();
            return true;
        }, timedOut);
        princ.btnConfAvancadaFB50_InstClick();
        QVERIFY(!timedOut);
        QCOMPARE(dialogs.urls, QStringList{pageUrl()});
        QCOMPARE(dialogs.infos, QStringList());
        // The line break that ends the pasted text adds no empty entry: two lines typed, two
        // entries stored.
        QCOMPARE(princ.fbConf(), (QStringList{"DefaultDbCachePages = 2048", "LockMemSize = 4M"}));
        QCOMPARE(princ.dbConf(), QStringList{"bvd = /dados/bvd.fdb"});
        QVERIFY(princ.findChild<QDialog*>("frmCalcIBSurgeon") == nullptr);  // destroyed after use
    }

    void browserOfTheLoadedModuleShowsThePage() {
        if (!BrowserRuntimeReady()) QSKIP("Qt WebEngine cannot run here");
        ScriptedDialogs dialogs;
        TfrmPrinc princ(&dialogs, bvd::HostConventions::Posix());
        princ.fbConf() = QStringList{"old"};
        // The list already holds an entry, so the opener asks before it goes on. This is the
        // prepared "yes".
        dialogs.questionAnswers = {true};
        QString browserClass;
        bool timedOut = false;
        driveCalculator([&](QDialog* frm) {
            QWidget* browser = frm->findChild<QWidget*>("Crm");
            auto* loading = frm->findChild<QLabel*>("lbCarregando");
            // isHidden tells whether the label itself was hidden, which is taken as the sign that
            // the page has loaded.
            if (!browser || !loading || !loading->isHidden()) return false;
            // Copied now because the window is destroyed before the comparison below. className
            // gives the exact class, so a subclass would not match.
            browserClass = QString::fromLatin1(browser->metaObject()->className());
            frm->findChild<QPushButton*>("btnSair")->click();  // left without saving
            return true;
        }, timedOut);
        princ.btnConfAvancadaFB50_InstClick();
        QVERIFY(!timedOut);
        QCOMPARE(browserClass, QString("QWebEngineView"));
        QCOMPARE(dialogs.infos, QStringList());
        QVERIFY(princ.fbConf().isEmpty());
        QVERIFY(princ.dbConf().isEmpty());
        QVERIFY(princ.findChild<QDialog*>("frmCalcIBSurgeon") == nullptr);
    }

    // A FIFO at the module's name: refused at once. Should the loader block on it anyway, the test
    // opens the FIFO's other end after a deadline, which lets the call return and the case fail.
    void moduleThatIsAFifoIsRefusedWithoutBlocking() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QByteArray fifo = QFile::encodeName(folder.filePath("libbvdinst_calculator.so"));
        QVERIFY(::mkfifo(fifo.constData(), 0600) == 0);
        SetCalculatorModuleFolder(folder.path());
        std::atomic<bool> done{false};
        QString error;
        OpenCalculatorFn found = nullptr;
        // The call gets its own thread so that this one can measure it. `found` and `error` are
        // plain variables, read here only after join; `done` is atomic and set last.
        std::thread call([&] {
            found = ResolveCalculator(error);
            done = true;
        });
        QElapsedTimer clock;
        clock.start();
        while (!done && clock.elapsed() < 5000) QThread::msleep(10);
        // Recorded before the rescue loop below, which sets `done` as well and would hide that the
        // call had been stuck.
        const bool blocked = !done;
        // A non-blocking open for writing fails while nobody reads the FIFO, so success means the
        // loader is waiting at the other end. Closing at once gives it end of file. `fd` keeps its
        // number after the close, so this happens only once.
        for (int fd = -1; !done; QThread::msleep(10)) {
            if (fd < 0 && (fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK)) >= 0) ::close(fd);
            // A thread that stays stuck could never be joined, so the whole program is ended
            // instead.
            if (clock.elapsed() > 20000) qFatal("the loader stays blocked on a FIFO");
        }
        // Joined before the checks, because a failing QVERIFY returns and destroying a thread that
        // is still joinable terminates the program.
        call.join();
        QVERIFY2(!blocked, "the loader blocked on a FIFO");
        QVERIFY(found == nullptr);
        QVERIFY2(error.contains(QString::fromUtf8("não é um arquivo comum")), qPrintable(error));
    }

    void moduleThatCannotBeLoadedIsReported() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        SetCalculatorModuleFolder(folder.path());
        QString error;
        QVERIFY(ResolveCalculator(error) == nullptr);
        QVERIFY2(error.contains(folder.path() + "/libbvdinst_calculator.so"), qPrintable(error));

        // A damaged file in its place: reported the same way, the lists stay empty.
        QFile damaged(folder.filePath("libbvdinst_calculator.so"));
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write("not a library");
        // Closed before the opener runs, so that the buffered bytes are on disk when the loader
        // looks at the file.
        damaged.close();
        ScriptedDialogs dialogs;
        TfrmPrinc princ(&dialogs, bvd::HostConventions::Posix());
        princ.fbConf() = QStringList{"DefaultDbCachePages = 2048"};
        princ.dbConf() = QStringList{"bvd = /dados/bvd.fdb"};
        dialogs.questionAnswers = {true};
        princ.btnConfAvancadaFB50_InstClick();
        QCOMPARE(dialogs.infos.size(), 1);
        QVERIFY2(dialogs.infos[0].startsWith(kLoadFailure), qPrintable(dialogs.infos[0]));
        QVERIFY2(dialogs.infos[0].size() > kLoadFailure.size(), "the reason follows");
        // Both lists were filled above. The "yes" to the opener's question empties them, and the
        // failed load does not bring the old entries back.
        QVERIFY(princ.fbConf().isEmpty());
        QVERIFY(princ.dbConf().isEmpty());
    }
};

// The two variables are set only where the caller gave no value, and before QApplication exists,
// because Qt picks its platform plugin while that object is built.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);  // as the program does for the module
    QApplication app(argc, argv);
    CalculatorModuleTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "gui_calculator_module.moc"
