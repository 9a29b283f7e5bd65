// The calculator window against a local page with the calculator's ids and copy function, in a
// real Qt WebEngine view (offscreen).
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QComboBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>
#include <QtTest>
#include <functional>
#include <optional>

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

#include "calculator/uBrowserRuntime.h"
#include "calculator/uCalcLoader.h"
#include "calculator/uCalcIBSurgeon.h"
#include "common/Files.h"
#include "common/HostConventions.h"
#include "installation/ConfFiles.h"
#include "ui/uDialogs.h"
#include "wizard/uPrinc.h"

namespace {

constexpr int kLoadTimeoutMs = 30000;
const QString kSaveNotice = QString::fromUtf8("Clique no botão “Salvar” para aplicar as configurações!");
const QString kNoProposal = QStringLiteral("Não encontrado parâmetros do \"firebird.conf\". Verifique!");
constexpr int64_t kGiB = 1073741824;

// Answers the program's dialogs without showing any, so no message box blocks a test. Texts are
// kept in the order they came, and questions take the prepared answers from the front of the list.
// Errors join the informations with "ERRO: " before them, so a test that expects that list to be
// empty also fails on an error nobody expected.
class ScriptedDialogs : public IDialogs {
public:
    QStringList informations, questions, openedUrls;
    QList<bool> answers;  // answers to questions, in order; No when exhausted

    void information(QWidget*, const QString& text) override { informations << text; }
    bool question(QWidget*, const QString& text) override {
        questions << text;
        return answers.isEmpty() ? false : answers.takeFirst();
    }
    void error(QWidget*, const QString& text) override { informations << "ERRO: " + text; }
    bool inputText(QWidget*, const QString&, const QString&, bool, QString& value) override {
        // Behaves as a cancelled input: the value is emptied and the result is false. The two
        // pickers below also report a cancel, but leave their path as it was.
        value.clear();
        return false;
    }
    bool pickFolder(QWidget*, const QString&, QString&) override { return false; }
    bool pickDatabaseFile(QWidget*, const QString&, QString&) override { return false; }
    void openUrl(const QString& url) override { openedUrls << url; }
};

QString pageUrl(const QString& file = QStringLiteral("calc_page.html"), const QString& query = QStringLiteral("lang=pt_BR")) {
    return QUrl::fromLocalFile(QStringLiteral(BVDINST_TEST_DATA "/calculator/") + file).toString() + "?" + query;
}

// The test pages over HTTP on loopback, for a calculator address that cannot be reached at first:
// while `mode` is not Serving, every connection is cut at once or answered with 503.
class LocalWebServer : public QTcpServer {
public:
    enum Mode { Serving, Cutting, Unavailable };
    // Read when a connection comes in and again when its request is complete, so a test can change
    // it while the server runs and the next load meets the new behaviour.
    Mode mode = Serving;

    LocalWebServer() {
        // Port 0 lets the system choose a free port; url() reads the chosen one back through
        // serverPort().
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) serve(socket);
        });
    }
    QString url(const QString& file, const QString& query) const {
        return QStringLiteral("http://127.0.0.1:%1/%2?%3").arg(serverPort()).arg(file, query);
    }

private:
    void serve(QTcpSocket* socket) {
        // Connected before the mode is looked at, so that a connection cut below is freed as well
        // and not kept until the server itself goes.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        if (mode == Cutting) {
            socket->abort();
            return;
        }
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            // A request may arrive in several pieces. They are gathered in a property of the
            // socket, and nothing is answered before the blank line that ends the headers.
            QByteArray request = socket->property("request").toByteArray() + socket->readAll();
            socket->setProperty("request", request);
            if (!request.contains("\r\n\r\n")) return;
            // From "GET /calc_page.html?lang=pt_BR HTTP/1.1" this takes the second word and cuts
            // it at the question mark, leaving "/calc_page.html"; a request line without a second
            // word leaves an empty path.
            const QByteArray path = request.split(' ').value(1).split('?').value(0);
            QFile file(QStringLiteral(BVDINST_TEST_DATA "/calculator/") + QString::fromLatin1(path.mid(1)));
            QByteArray status = "200 OK", body;
            if (mode == Unavailable) {
                status = "503 Service Unavailable";
                body = "<html><body>Servidor fora do ar</body></html>";
            } else if (path.lastIndexOf('/') != 0 || !file.open(QIODevice::ReadOnly)) {
                // Only files lying directly in the test folder are served: "/a/b.html" has its
                // last slash at position 2, not 0, and gets this answer before any file is opened.
                // A file that cannot be opened gets it too.
                status = "404 Not Found";
            } else {
                body = file.readAll();
            }
            socket->write("HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            // Closes only after the bytes written above have gone out, unlike the abort() of the
            // Cutting mode.
            socket->disconnectFromHost();
        });
    }
};

// Result of a script in the page, waiting for it within a bound.
QVariant js(QWebEngineView* view, const QString& script) {
    QVariant result;
    bool done = false;
    // The answer comes through the event loop, so this callback runs during the waiting below and
    // not before runJavaScript returns.
    view->page()->runJavaScript(script, [&](const QVariant& r) {
        result = r;
        done = true;
    });
    QElapsedTimer t;
    t.start();
    while (!done && t.elapsed() < 10000) QTest::qWait(10);
    // Without an answer in ten seconds this is still an invalid QVariant, which reads as an empty
    // text or false: a comparison with any other value then fails and the test does not hang.
    return result;
}

// Waits until the load-end handling of `count` loads has run to its end (loading label hidden).
bool waitForLoads(TfrmCalcIBSurgeon& frm, int count) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < kLoadTimeoutMs) {
        // Both conditions count. The label alone is also hidden after a failed load, which leaves
        // the count where it was, and the count alone does not show that the handling has
        // finished.
        if (frm.loadEndCount() >= count && frm.lbCarregando->isHidden()) return true;
        QTest::qWait(20);
    }
    return false;
}

// The wizard's architecture `arch` on a machine of 16 GiB with 8 logical processors.
void onMachine(TfrmCalcIBSurgeon& frm, const QString& arch) {
    // To be called before the window is shown: the first load that succeeds fills the page from
    // these values.
    frm._ArqFB50_Inst = arch;
    frm.totalRamSource = [] { return 16 * kGiB; };
    frm.logicalCpuSource = [] { return 8u; };
}

// Waits for the browser to exist and for its next load to end; the load's outcome, or nothing at the deadline.
std::optional<bool> waitForNextLoad(TfrmCalcIBSurgeon& frm) {
    QElapsedTimer t;
    t.start();
    while (!frm.Crm && t.elapsed() < kLoadTimeoutMs) QTest::qWait(20);
    // Nothing at all is kept apart from false, so a test that expects a failed load does not pass
    // because the browser never came. Both waits share the one deadline.
    if (!frm.Crm) return std::nullopt;
    std::optional<bool> outcome;
    // Only the first outcome is kept, even if another load ends before the loop below looks again.
    const auto connection = QObject::connect(frm.Crm, &QWebEngineView::loadFinished, [&outcome](bool ok) {
        if (!outcome) outcome = ok;
    });
    while (!outcome && t.elapsed() < kLoadTimeoutMs) QTest::qWait(20);
    // The slot writes to a local variable, so the connection must not outlive this call; later
    // loads of the same view would otherwise write to a variable that is gone.
    QObject::disconnect(connection);
    return outcome;
}

// Runs `step` every 20 ms while a modal call runs, until it returns true; closes the window after a
// time-out so that a failing test cannot hang.
void driveWhileModal(QWidget* windowToClose, std::function<bool()> step, bool& timedOut) {
    // This function returns before the modal call begins. Timer and clock therefore live on the
    // heap, tick inside the modal event loop, and are freed by whichever end comes first, success
    // or time-out. What `step` refers to, and `timedOut`, must outlive the modal call.
    auto* timer = new QTimer;
    auto* clock = new QElapsedTimer;
    clock->start();
    timedOut = false;
    QObject::connect(timer, &QTimer::timeout, [=, &timedOut] {
        // The step comes before the clock, so one that succeeds on a late tick still counts as a
        // success and `timedOut` stays false.
        if (step()) {
            timer->stop();
            timer->deleteLater();
            delete clock;
        } else if (clock->elapsed() > kLoadTimeoutMs) {
            timedOut = true;
            timer->stop();
            timer->deleteLater();
            delete clock;
            if (windowToClose) windowToClose->close();
        }
    });
    timer->start(20);
}

}  // namespace

class CalculatorWindowTest : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs this before each test function. A test that needs another address sets it
    // afterwards and before its window loads anything; the next test starts again from the local
    // page.
    void init() {
        bvd::setEnv("BVDINST_CALCULATOR_URL", pageUrl().toStdString());
        SetOsDescriptionProvider({});
    }
    // Runs after a failed test too. A failing QVERIFY leaves its function at once, so a provider
    // set in the test would otherwise reach the next one.
    void cleanup() { SetOsDescriptionProvider({}); }

    void startUpChecksTheRuntimeFilesOnly();
    void firstLoadFillsThePageAndLaterLoadsOfferSave();
    void aFailedFirstLoadIsNotFilledAndOffersNoSave_data();
    void aFailedFirstLoadIsNotFilledAndOffersNoSave();
    void aResultInAnEmbeddedFrameOffersSave();
    void anAddressNobodyAnswersShowsTheProgramsOwnPage_data();
    void anAddressNobodyAnswersShowsTheProgramsOwnPage();
    void thePageCannotReadTheClipboard();
    void captureRefusesAMissingProposalAndNeverTakesStaleClipboardText();
    void exitClosesThroughTheProtocolAndReturnsAfterTheBrowserIsGone();
    void exitAfterSaveIsOfferedAsksFirst();
    void popUpsOpenOnlyWebAddressesInTheUsersBrowser();
    void xpFallbackLetsTheUserPasteTheProposal();
    void openerTakesTheLinesAndTheInstallationWritesThem();
};

// One set of dialogs serves the whole test, so the message counts further down include the message
// about the missing helper.
void CalculatorWindowTest::startUpChecksTheRuntimeFilesOnly() {
    ScriptedDialogs dialogs;
    QVERIFY(StartBrowserRuntime(dialogs));
    QVERIFY(dialogs.informations.isEmpty());

    // The variable belongs to the whole process and the browser of the later tests depends on it,
    // so the old value is kept and put back before the test goes on to the other cases.
    const std::string saved = bvd::getEnv("QTWEBENGINEPROCESS_PATH");
    bvd::setEnv("QTWEBENGINEPROCESS_PATH", "/nonexistent/helper/QtWebEngineProcess");
    QVERIFY(!StartBrowserRuntime(dialogs));
    // The message names the folder and not the helper itself: the file name at the end of the path
    // set above is cut off and the last separator stays.
    QCOMPARE(dialogs.informations,
             QStringList{QString::fromUtf8("Arquivos necessários para execução não encontrados no diretório:\r\r"
                                           "/nonexistent/helper/\r\r"
                                           "Reinstale a aplicação se persistir o problema entre em contato com o "
                                           "suporte técnico.")});
    QVERIFY(!BrowserRuntimeReady());

    // Without the runtime the window never creates a browser (the engine would abort the process):
    // it keeps waiting with the loading label, and "Sair" closes it at once.
    {
        TfrmCalcIBSurgeon frm(nullptr, &dialogs);
        frm.show();
        // Nothing signals that a browser was not created, so a second of events passes first to
        // let a late one show itself.
        QTest::qWait(1000);
        QVERIFY(frm.Crm == nullptr);
        QVERIFY(!frm.lbCarregando->isHidden());
        QVERIFY(frm.Timer1->isActive());
        frm.btnSair->click();
        QVERIFY(frm.isHidden());
        QVERIFY(!frm.Timer1->isActive());
        // No load ended and no proposal was offered, so there is nothing to lose and "Sair" asks
        // nothing.
        QVERIFY(dialogs.questions.isEmpty());
    }

    // On XP nothing is checked and nothing is said.
    SetOsDescriptionProvider([] { return std::string("Windows XP Professional Service Pack 3"); });
    QVERIFY(!IsBrowserSupported());
    QVERIFY(StartBrowserRuntime(dialogs));
    // Still the single message from before, although the helper's path is wrong at this point too:
    // on XP the check is skipped and not merely passed.
    QCOMPARE(dialogs.informations.size(), 1);
    SetOsDescriptionProvider({});

    // An empty saved value is taken as "was not set", and the variable is removed instead of being
    // left behind empty.
    if (saved.empty())
        bvd::unsetEnv("QTWEBENGINEPROCESS_PATH");
    else
        bvd::setEnv("QTWEBENGINEPROCESS_PATH", saved);
    QVERIFY(BrowserRuntimeReady());

#ifdef Q_OS_LINUX
    // As root the engine starts only with its sandbox disabled; otherwise it would end the process.
    if (geteuid() == 0) {
        const QByteArray disable = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
        const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
        // main() normally puts --no-sandbox into these flags, so they are replaced by a set
        // without it. The steps below then show that either the variable or the flag is enough by
        // itself.
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
        const int before = dialogs.informations.size();
        QVERIFY(!BrowserRuntimeReady());
        QVERIFY(!StartBrowserRuntime(dialogs));
        // Start-up fails here without a message of its own: the runtime files are all there, so
        // the text about missing files would mislead.
        QCOMPARE(dialogs.informations.size(), before);
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        QVERIFY(BrowserRuntimeReady());
        qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
        QVERIFY(BrowserRuntimeReady());
        // A null array means that the variable was not set, and then it is removed again instead
        // of being set to an empty value.
        if (disable.isNull()) qunsetenv("QTWEBENGINE_DISABLE_SANDBOX"); else qputenv("QTWEBENGINE_DISABLE_SANDBOX", disable);
        if (flags.isNull()) qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS"); else qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    }
#endif

    // The resources folder is checked as well.
    QTemporaryDir empty;
    bvd::setEnv("QTWEBENGINE_RESOURCES_PATH", empty.path().toStdString());
    // The result is kept in a variable so that the environment is restored before the check, which
    // leaves the function when it fails. An empty result means that no folder is missing.
    const QString missing = MissingBrowserRuntimeFolder();
    bvd::unsetEnv("QTWEBENGINE_RESOURCES_PATH");
    // Debian installs the resources under Qt's data folder, so they are found there after all.
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
}

void CalculatorWindowTest::firstLoadFillsThePageAndLaterLoadsOfferSave() {
    ScriptedDialogs dialogs;
    TfrmCalcIBSurgeon frm(nullptr, &dialogs);
    // Blanks and lower case on purpose: the page must still end up with the Classic choice, which
    // is ArRadios2 below.
    frm._ArqFB50_Inst = QStringLiteral(" classic ");
    // A machine of 16 GiB may report a little less. The page must get 16, so cutting 15.9 down to
    // whole GiB, which gives 15, would fail here.
    frm.totalRamSource = [] { return static_cast<int64_t>(15.9 * kGiB); };
    frm.logicalCpuSource = [] { return 8u; };
    frm.show();
    // Checked before the event loop has turned, so this is the window's state before any load
    // could end: label shown, no "Salvar", and the page's tab in front with the tab bar hidden.
    QVERIFY(!frm.lbCarregando->isHidden());
    QVERIFY(frm.btnConfOK->isHidden());
    QCOMPARE(frm.PageControl1->currentWidget(), frm.tsLink);
    QVERIFY(frm.PageControl1->tabBar()->isHidden());

    QVERIFY(waitForLoads(frm, 1));
    QVERIFY(frm.Crm);
    QCOMPARE(frm.Crm->contextMenuPolicy(), Qt::NoContextMenu);
    QCOMPARE(js(frm.Crm, "document.getElementById('ram_param').value").toString(), QStringLiteral("16"));
    QCOMPARE(js(frm.Crm, "document.getElementById('cores_param').value").toString(), QStringLiteral("8"));
    QCOMPARE(js(frm.Crm, "document.getElementById('pageSizeId').value").toString(), QStringLiteral("8192"));
    QCOMPARE(js(frm.Crm, "document.getElementById('ArRadios2').checked").toBool(), true);
    QCOMPARE(js(frm.Crm, "document.getElementById('Radios7').checked").toBool(), true);
    // Puts the state of eleven radio buttons into one text, d for disabled. Only positions 7 and
    // 10 are free, Radios7 and ArRadios2, which are the two found checked above; the user cannot
    // move to another choice.
    QCOMPARE(js(frm.Crm,
                "['Radios1','Radios2','Radios3','Radios4','Radios5','Radios6','Radios7','Radios8','ArRadios1',"
                "'ArRadios2','ArRadios3'].map(function(id){return document.getElementById(id).disabled ? 'd' : "
                "'-';}).join('')")
                 .toString(),
             QStringLiteral("dddddd-dd-d"));
    QVERIFY(frm.btnConfOK->isHidden());
    QVERIFY(dialogs.informations.isEmpty());

    // The user calculates: the page loads again with the proposal.
    js(frm.Crm, "document.getElementById('btnCalc').click(); true");
    // The second load that ends well is the first one that can carry a proposal, so "Salvar", its
    // notice and the focus come with it.
    QVERIFY(waitForLoads(frm, 2));
    QVERIFY(!frm.btnConfOK->isHidden());
    QCOMPARE(dialogs.informations, QStringList{kSaveNotice});
    QCOMPARE(frm.focusWidget(), frm.btnConfOK);
    // Later loads lock the page again but keep quiet.
    frm.Crm->reload();
    QVERIFY(waitForLoads(frm, 3));
    QCOMPARE(dialogs.informations.size(), 1);
    QCOMPARE(js(frm.Crm, "document.getElementById('ArRadios1').disabled && document.getElementById('Radios8').disabled")
                 .toBool(),
             true);

    // A QPointer becomes null when the view is destroyed, so the end of the browser can be watched
    // without touching a deleted object.
    QPointer<QWebEngineView> view = frm.Crm;
    frm.btnConfOK->click();
    // Hidden at once; the browser goes afterwards.
    QVERIFY(frm.isHidden());
    QVERIFY(frm.retornoTelaOK);
    // The first line repeats what the page calculated with, so it shows that the filled values
    // were really used and not just displayed: configuration 7, Classic, 16 GiB, 8 processors,
    // page size 8192.
    QCOMPARE(frm.mFBConf->toPlainText(), QStringLiteral("#Calculadora: cfg=7 arch=Classic ram=16 cores=8 page=8192\n"
                                                        "DefaultDbCachePages = 16000\n"
                                                        "TempCacheLimit = 512M\n"));
    QCOMPARE(frm.mDBConf->toPlainText(), QString::fromUtf8("#databases.conf para página 8192\nbvd = /dados/bvd.fdb\n"));
    // After the capture the clipboard holds the databases.conf text, not the firebird.conf one.
    QCOMPARE(QGuiApplication::clipboard()->text(), frm.mDBConf->toPlainText());
    QTRY_VERIFY_WITH_TIMEOUT(view.isNull(), 10000);
    QCOMPARE(dialogs.questions, QStringList{});
}

void CalculatorWindowTest::aFailedFirstLoadIsNotFilledAndOffersNoSave_data() {
    // The mode travels as an int, a type that test data columns know without registration, and is
    // cast back to the enum in the test.
    QTest::addColumn<int>("mode");
    QTest::newRow("connection cut") << int(LocalWebServer::Cutting);
    QTest::newRow("503") << int(LocalWebServer::Unavailable);
}

void CalculatorWindowTest::aFailedFirstLoadIsNotFilledAndOffersNoSave() {
    QFETCH(int, mode);
    LocalWebServer server;
    QVERIFY(server.isListening());
    // Set before the window exists, so that its very first request already meets the failing
    // server.
    server.mode = LocalWebServer::Mode(mode);
    bvd::setEnv("BVDINST_CALCULATOR_URL", server.url("calc_page.html", "lang=pt_BR").toStdString());
    ScriptedDialogs dialogs;
    TfrmCalcIBSurgeon frm(nullptr, &dialogs);
    onMachine(frm, QStringLiteral("Super"));
    frm.show();
    QCOMPARE(waitForNextLoad(frm), std::optional<bool>(false));
    QTRY_VERIFY_WITH_TIMEOUT(frm.lbCarregando->isHidden(), 10000);
    // The failed load hides the label but is not counted. That is why the reload below is load 1
    // again, gets the page filled and offers no "Salvar" yet.
    QCOMPARE(frm.loadEndCount(), 0);
    QVERIFY(frm.btnConfOK->isHidden());

    // The address answers now; the user reloads from the error page.
    server.mode = LocalWebServer::Serving;
    frm.Crm->reload();
    QVERIFY(waitForLoads(frm, 1));
    QCOMPARE(js(frm.Crm, "document.getElementById('ram_param').value").toString(), QStringLiteral("16"));
    QCOMPARE(js(frm.Crm, "document.getElementById('cores_param').value").toString(), QStringLiteral("8"));
    QVERIFY(frm.btnConfOK->isHidden());
    QVERIFY(dialogs.informations.isEmpty());

    js(frm.Crm, "document.getElementById('btnCalc').click(); true");
    QVERIFY(waitForLoads(frm, 2));
    QVERIFY(!frm.btnConfOK->isHidden());
    frm.btnConfOK->click();
    QVERIFY(frm.retornoTelaOK);
    // Only the first line is compared; it proves that the values filled in after the failure
    // reached the calculation, here with Super as the architecture.
    QVERIFY2(frm.mFBConf->toPlainText().startsWith("#Calculadora: cfg=7 arch=Super ram=16 cores=8 page=8192\n"),
             qPrintable(frm.mFBConf->toPlainText()));
    // The browser goes after the window is hidden and needs the event loop for it, so the test
    // waits here while the window object still exists.
    QTRY_VERIFY_WITH_TIMEOUT(frm.Crm == nullptr, 10000);
}

void CalculatorWindowTest::anAddressNobodyAnswersShowsTheProgramsOwnPage_data() {
    QTest::addColumn<QString>("way");
    // The rows share everything up to the two buttons. "retry" then stays in this window, while
    // "paste" and "leave" go through the user's browser and differ in whether text was entered.
    QTest::newRow("Tentar novamente") << QStringLiteral("retry");
    QTest::newRow("Abrir no navegador, colar e salvar") << QStringLiteral("paste");
    QTest::newRow("Abrir no navegador e sair sem colar") << QStringLiteral("leave");
}

// Offline: a loopback port nothing listens on. The window shows the program's Portuguese page (the
// address, the reason, two ways on) in place of the browser's English one.
void CalculatorWindowTest::anAddressNobodyAnswersShowsTheProgramsOwnPage() {
    QFETCH(QString, way);
    const bool retry = way == QStringLiteral("retry");
    quint16 port = 0;
    {
        // The system names a free port and the probe gives it up at the end of the block, so
        // connections to it are refused. The number is kept because a server takes that same port
        // later.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    const QString url = QStringLiteral("http://127.0.0.1:%1/calc_page.html?lang=pt_BR").arg(port);
    bvd::setEnv("BVDINST_CALCULATOR_URL", url.toStdString());
    ScriptedDialogs dialogs;
    TfrmCalcIBSurgeon frm(nullptr, &dialogs);
    onMachine(frm, QStringLiteral("Super"));
    frm.show();
    QCOMPARE(waitForNextLoad(frm), std::optional<bool>(false));
    auto* page = frm.findChild<QWidget*>(QStringLiteral("pnErroPagina"));
    QVERIFY2(page, "no page of the program's own");
    QTRY_VERIFY_WITH_TIMEOUT(page->isVisible(), 10000);
    QVERIFY(!frm.Crm->isVisible());
    QStringList texts;
    // The texts of all labels are joined, so the checks do not depend on which label carries the
    // address or the advice.
    for (const QLabel* l : page->findChildren<QLabel*>()) texts << l->text();
    const QString all = texts.join('\n');
    QVERIFY2(all.contains(QStringLiteral("Endereço: ") + url), qPrintable(all));
    // Looked at again until it appears, because the reason may be filled in after the page is
    // already visible.
    QTRY_VERIFY2_WITH_TIMEOUT(frm.findChild<QLabel*>(QStringLiteral("lbErroMotivo"))->text().contains(
                                  QStringLiteral("O servidor recusou a conexão")),
                              qPrintable(frm.findChild<QLabel*>(QStringLiteral("lbErroMotivo"))->text()), 10000);
    QVERIFY2(all.contains(QStringLiteral("internet")), qPrintable(all));
    auto* again = page->findChild<QPushButton*>(QStringLiteral("btnTentarNovamente"));
    auto* outside = page->findChild<QPushButton*>(QStringLiteral("btnAbrirNavegador"));
    QVERIFY(again && outside);
    QCOMPARE(again->text(), QStringLiteral("Tentar novamente"));
    QCOMPARE(outside->text(), QStringLiteral("Abrir no navegador"));
    QVERIFY(frm.btnConfOK->isHidden());

    if (retry) {
        // The address answers now: the calculator comes, filled as on a first load.
        LocalWebServer server;
        // The constructor has already taken a port of its own choice. It is given up so that the
        // server can listen on the one the window failed to reach; the connection handling stays
        // in place.
        server.close();
        QVERIFY2(server.listen(QHostAddress::LocalHost, port), "the port was taken meanwhile");
        again->click();
        // The error page must go with the click itself and not only when the new load ends.
        QVERIFY(page->isHidden());
        QVERIFY(waitForLoads(frm, 1));
        QVERIFY(frm.Crm->isVisible());
        QCOMPARE(js(frm.Crm, "document.getElementById('ram_param').value").toString(), QStringLiteral("16"));
        frm.close();
    } else {
        // The page in the user's browser; the proposals are pasted here and saved as pasted.
        outside->click();
        // The user's browser gets the whole configured address with its query, so it opens in the
        // same language.
        QCOMPARE(dialogs.openedUrls, QStringList{url});
        QCOMPARE(frm.PageControl1->currentWidget(), frm.tsResult);
        QVERIFY(!frm.mFBConf->isReadOnly());
        // "Salvar" is offered without any load that succeeded, since the text now comes from the
        // user and not from the page.
        QVERIFY(!frm.btnConfOK->isHidden());
        if (way == QStringLiteral("leave")) {
            // Nothing pasted, nothing to lose: no question.
            frm.mFBConf->setPlainText(QStringLiteral("  \n"));
            frm.btnSair->click();
            QVERIFY2(dialogs.questions.isEmpty(), qPrintable(dialogs.questions.join('\n')));
            QVERIFY(frm.isHidden());
            QVERIFY(!frm.retornoTelaOK);
            QTRY_VERIFY_WITH_TIMEOUT(frm.Crm == nullptr, 10000);
            return;
        }
        // Text in the databases.conf field alone is already something to lose, so "Sair" asks. The
        // answer No leaves the window open with what was typed.
        frm.mDBConf->setPlainText(QStringLiteral("BANCO = /dados/banco.fdb\n"));
        dialogs.answers = {false};
        frm.btnSair->click();
        QCOMPARE(dialogs.questions, QStringList{QStringLiteral("Deseja sair sem salvar?")});
        QVERIFY(frm.isVisible());
        frm.mFBConf->setPlainText(QStringLiteral("DefaultDbCachePages = 2048\n"));
        frm.btnConfOK->click();
        QVERIFY(frm.retornoTelaOK);
        // The text is taken exactly as pasted; nothing from the page that failed replaces it.
        QCOMPARE(frm.mFBConf->toPlainText(), QStringLiteral("DefaultDbCachePages = 2048\n"));
    }
    QTRY_VERIFY_WITH_TIMEOUT(frm.Crm == nullptr, 10000);
}

void CalculatorWindowTest::aResultInAnEmbeddedFrameOffersSave() {
    bvd::setEnv("BVDINST_CALCULATOR_URL", pageUrl("calc_page.html", "lang=pt_BR&frame=1").toStdString());
    ScriptedDialogs dialogs;
    TfrmCalcIBSurgeon frm(nullptr, &dialogs);
    onMachine(frm, QStringLiteral("Classic"));
    frm.show();
    QVERIFY(waitForLoads(frm, 1));
    // Kept for the comparison after the calculation: if the address is unchanged, it was the frame
    // that loaded and not the page around it.
    const QUrl pageAddress = frm.Crm->url();
    // The frame that loads with the page is part of that load: no later load, no "Salvar".
    QTest::qWait(500);
    QCOMPARE(frm.loadEndCount(), 1);
    QVERIFY(frm.btnConfOK->isHidden());

    // The calculation loads only the embedded frame.
    js(frm.Crm, "document.getElementById('btnCalc').click(); true");
    // A frame's load counts like a load of the whole page once the first load is over, although
    // the view's own address does not move.
    QVERIFY(waitForLoads(frm, 2));
    QVERIFY(!frm.btnConfOK->isHidden());
    QCOMPARE(dialogs.informations, QStringList{kSaveNotice});
    QCOMPARE(frm.Crm->url(), pageAddress);
    frm.btnConfOK->click();
    QVERIFY(frm.retornoTelaOK);
    QCOMPARE(frm.mFBConf->toPlainText(), QStringLiteral("#Calculadora: cfg=7 arch=Classic ram=16 cores=8 page=8192\n"
                                                        "DefaultDbCachePages = 16000\n"
                                                        "TempCacheLimit = 512M\n"));
    QTRY_VERIFY_WITH_TIMEOUT(frm.Crm == nullptr, 10000);
}

void CalculatorWindowTest::thePageCannotReadTheClipboard() {
    const QString secret = QStringLiteral("senha-copiada-pelo-usuario");
    // Placed before the page loads, so that its attempts to read during loading would find
    // something to take.
    QGuiApplication::clipboard()->setText(secret);
    bvd::setEnv("BVDINST_CALCULATOR_URL", pageUrl("calc_page.html", "lang=pt_BR&paste=1").toStdString());
    ScriptedDialogs dialogs;
    TfrmCalcIBSurgeon frm(nullptr, &dialogs);
    frm.show();
    QVERIFY(waitForLoads(frm, 1));
    // The page leaves "pending" in this variable until its asynchronous read has ended either way;
    // comparing sooner would prove nothing.
    QTRY_VERIFY_WITH_TIMEOUT(js(frm.Crm, "window.pasteAsync").toString() != "pending", 10000);
    QCOMPARE(js(frm.Crm, "window.pasteCommand").toString(), QStringLiteral("false:"));
    QVERIFY2(!js(frm.Crm, "window.pasteAsync").toString().contains(secret),
             qPrintable(js(frm.Crm, "window.pasteAsync").toString()));
    // Nor later, from a script of the page.
    QCOMPARE(js(frm.Crm, "var a = document.getElementById('copy_fb_area'); a.focus(); "
                         "document.execCommand('paste') + ':' + a.value")
                 .toString(),
             QStringLiteral("false:"));
    QCOMPARE(QGuiApplication::clipboard()->text(), secret);
}

void CalculatorWindowTest::captureRefusesAMissingProposalAndNeverTakesStaleClipboardText() {
    ScriptedDialogs dialogs;
    TfrmCalcIBSurgeon frm(nullptr, &dialogs);
    frm._ArqFB50_Inst = QStringLiteral("Super");
    frm.show();
    QVERIFY(waitForLoads(frm, 1));
    frm.Crm->reload();  // a later load without a proposal: "Salvar" offered, areas empty
    QVERIFY(waitForLoads(frm, 2));
    QVERIFY(!frm.btnConfOK->isHidden());
    // Drops the notice that came with the second load, so that the counts below start from zero.
    dialogs.informations.clear();

    // The two areas of the page are empty, so a capture that simply trusted the clipboard would
    // take this text as the proposal. Both fields staying empty shows that it does not.
    QGuiApplication::clipboard()->setText(QStringLiteral("texto antigo do usuário"));
    frm.btnConfOK->click();
    QCOMPARE(dialogs.informations, QStringList{kNoProposal});
    QCOMPARE(frm.mFBConf->toPlainText(), QString());
    QCOMPARE(frm.mDBConf->toPlainText(), QString());
    QVERIFY(!frm.retornoTelaOK);
    // A refused capture leaves the window and its page as they are, so the user can calculate and
    // press "Salvar" again, as the steps below do.
    QVERIFY(frm.isVisible());

    // Blank lines only count as no proposal as well.
    js(frm.Crm, "document.getElementById('copy_fb_area').value = ' \\n\\t\\n'; true");
    frm.btnConfOK->click();
    // The notice is repeated for each attempt: one for the empty area, one for the area with
    // blanks only.
    QCOMPARE(dialogs.informations.size(), 2);
    QCOMPARE(dialogs.informations.last(), kNoProposal);
    QVERIFY(frm.isVisible());

    // A proposal is accepted with an empty databases.conf.
    js(frm.Crm, "document.getElementById('copy_fb_area').value = 'DefaultDbCachePages = 2048\\n'; true");
    frm.btnConfOK->click();
    QVERIFY(frm.retornoTelaOK);
    QCOMPARE(frm.mFBConf->toPlainText(), QStringLiteral("DefaultDbCachePages = 2048\n"));
    QCOMPARE(frm.mDBConf->toPlainText(), QString());
    QVERIFY(frm.isHidden());
    QTRY_VERIFY_WITH_TIMEOUT(frm.Crm == nullptr, 10000);
}

void CalculatorWindowTest::exitClosesThroughTheProtocolAndReturnsAfterTheBrowserIsGone() {
    ScriptedDialogs dialogs;
    TfrmCalcIBSurgeon frm(nullptr, &dialogs);
    QPointer<QWebEngineView> view;
    bool hiddenAtExit = false, browserAliveAtExit = false, timedOut = false;
    // "Sair" as soon as the browser exists, while the page may still be loading: no question.
    driveWhileModal(&frm, [&] {
        // Returning false keeps the timer going; the step acts on the first tick that finds a
        // browser.
        if (!frm.Crm) return false;
        view = frm.Crm;
        frm.btnSair->click();
        hiddenAtExit = frm.isHidden();
        // Recorded right after the click: the window is hidden by then, but the view is still
        // there, since it is taken down afterwards and not inside the click.
        browserAliveAtExit = !view.isNull();
        return true;
    }, timedOut);
    const int result = frm.exec();
    QVERIFY(!timedOut);
    QVERIFY(hiddenAtExit);
    QVERIFY(browserAliveAtExit);
    // exec() has returned and the view is gone, so the opener gets control back only after the
    // browser has ended and can delete the window at once.
    QVERIFY(view.isNull());
    QCOMPARE(result, int(QDialog::Rejected));
    QVERIFY(!frm.retornoTelaOK);
    QVERIFY(dialogs.questions.isEmpty());
}

void CalculatorWindowTest::exitAfterSaveIsOfferedAsksFirst() {
    ScriptedDialogs dialogs;
    TfrmCalcIBSurgeon frm(nullptr, &dialogs);
    frm.show();
    QVERIFY(waitForLoads(frm, 1));
    frm.Crm->reload();
    QVERIFY(waitForLoads(frm, 2));

    // No first and Yes on the second click. The first answer must change nothing, so the window
    // and its browser are both checked before the second is prepared.
    dialogs.answers = {false};
    frm.btnSair->click();
    QCOMPARE(dialogs.questions, QStringList{QStringLiteral("Deseja sair sem salvar?")});
    QVERIFY(frm.isVisible());
    QVERIFY(frm.Crm);

    dialogs.answers = {true};
    frm.btnSair->click();
    QCOMPARE(dialogs.questions.size(), 2);
    QVERIFY(frm.isHidden());
    QTRY_VERIFY_WITH_TIMEOUT(frm.Crm == nullptr, 10000);
    // Leaving without saving must not look like a saved proposal to the opener.
    QVERIFY(!frm.retornoTelaOK);
}

void CalculatorWindowTest::popUpsOpenOnlyWebAddressesInTheUsersBrowser() {
    ScriptedDialogs dialogs;
    TfrmCalcIBSurgeon frm(nullptr, &dialogs);
    frm.show();
    QVERIFY(waitForLoads(frm, 1));
    // Counted beforehand, because a pop-up opened by the program itself would show up as one more
    // top-level window.
    const int windowsBefore = QApplication::topLevelWidgets().size();
    js(frm.Crm, "document.getElementById('linkAjuda').click(); true");
    // The click is handled by the browser in its own time, so the address is waited for instead of
    // being read at once.
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.openedUrls, QStringList{QStringLiteral("https://example.test/ajuda?x=1")}, 10000);
    js(frm.Crm, "document.getElementById('linkLocal').click(); window.open('file:///etc/passwd'); true");
    // Neither of the two file addresses may lead to anything, and there is no event to wait for,
    // so a fixed half second is left for a wrong opening to appear.
    QTest::qWait(500);
    QCOMPARE(dialogs.openedUrls.size(), 1);
    QCOMPARE(QApplication::topLevelWidgets().size(), windowsBefore);
    QCOMPARE(frm.loadEndCount(), 1);  // the page itself stayed where it was
}

void CalculatorWindowTest::xpFallbackLetsTheUserPasteTheProposal() {
    // Here "xp" is in lower case, in the start-up test it is in capitals: the system has to be
    // recognised in both.
    SetOsDescriptionProvider([] { return std::string("Microsoft Windows xp Service Pack 3 (Version 5.1, Build 2600)"); });
    ScriptedDialogs dialogs;
    TfrmCalcIBSurgeon frm(nullptr, &dialogs);
    bool timedOut = false;
    bool fallbackShown = false;
    driveWhileModal(&frm, [&] {
        // The fallback is complete once the timer has stopped and the panel has its text; until
        // then the step waits for the next tick.
        if (frm.Timer1->isActive() || frm.pnFundoBrower->text().isEmpty()) return false;
        fallbackShown =
            frm.pnFundoBrower->text() ==
                QString::fromUtf8("Página não poderá ser visualizada pois essa versão do Windows não é compatível. "
                                  "Clique aqui para visualizar.") &&
            frm.pnFundoBrower->cursor().shape() == Qt::PointingHandCursor && frm.CEFWindowParent1->isHidden() &&
            frm.lbCarregando->isHidden() && frm.btnConfOK->isHidden() && frm.Crm == nullptr;
        QTest::mouseClick(frm.pnFundoBrower, Qt::LeftButton);
        // A failing QCOMPARE returns without a value, which a step that returns bool cannot do. In
        // a lambda of its own it leaves only that lambda, and the steps below still run and bring
        // the modal call to its end.
        [&] {
            QCOMPARE(dialogs.openedUrls, QStringList{pageUrl()});
            QCOMPARE(frm.PageControl1->currentWidget(), frm.tsResult);
            QVERIFY(!frm.mFBConf->isReadOnly());
            QVERIFY(!frm.mDBConf->isReadOnly());
            QVERIFY(!frm.btnConfOK->isHidden());
        }();
        // Two of the three clicks are refused, for an empty field and for one with blanks only,
        // and each adds the same notice. The third finds a proposal and closes the window, which
        // ends exec() below.
        frm.btnConfOK->click();  // nothing pasted yet
        frm.mFBConf->setPlainText(QStringLiteral("\n   \n\t"));
        frm.btnConfOK->click();  // blank lines only
        frm.mFBConf->setPlainText(QStringLiteral("DefaultDbCachePages = 2048\nTempCacheLimit = 1G\nLockMemSize = 4M\n"));
        frm.btnConfOK->click();
        return true;
    }, timedOut);
    frm.exec();
    QVERIFY(!timedOut);
    QVERIFY(fallbackShown);
    QCOMPARE(dialogs.informations, (QStringList{kNoProposal, kNoProposal}));
    QVERIFY(frm.retornoTelaOK);
    // The databases.conf field was never filled, and the proposal was accepted all the same.
    QCOMPARE(frm.mDBConf->toPlainText(), QString());
}

void CalculatorWindowTest::openerTakesTheLinesAndTheInstallationWritesThem() {
    ScriptedDialogs dialogs;
    TfrmPrinc princ(&dialogs, bvd::HostConventions::Posix());
    princ.pageConfFB50_Inst->cbArqFB50_Inst->setCurrentText(QStringLiteral("Classic"));
    bool timedOut = false;
    int stage = 0;
    driveWhileModal(nullptr, [&] {
        // The window exists only while the opener's call runs, so it is searched for afresh on
        // each tick and no pointer is kept between them.
        auto* frm = princ.findChild<TfrmCalcIBSurgeon*>();
        if (!frm || !frm->Crm) return false;
        if (stage == 0 && frm->loadEndCount() >= 1 && frm->lbCarregando->isHidden()) {
            // Sent without waiting for an answer: js() would turn an event loop inside this
            // timer's slot, and further ticks would enter the step again.
            frm->Crm->page()->runJavaScript("document.getElementById('btnCalc').click();");
            // Makes the calculation start once. Without it, each tick until the next load begins
            // would press the button again.
            stage = 1;
        } else if (stage == 1 && !frm->btnConfOK->isHidden() && frm->lbCarregando->isHidden()) {
            frm->btnConfOK->click();
            return true;
        }
        return false;
    }, timedOut);
    // The opener's lists come from a saved proposal only; the machine's own values fill the page.
    princ.btnConfAvancadaFB50_InstClick();
    QVERIFY(!timedOut);
    QVERIFY(princ.findChild<TfrmCalcIBSurgeon*>() == nullptr);
    QCOMPARE(princ.fbConf().size(), 3);  // three lines ending with a line break: three entries
    // Only the start of the line is compared, as memory and processor numbers come from the
    // machine that runs the test.
    QVERIFY(princ.fbConf()[0].startsWith(QStringLiteral("#Calculadora: cfg=7 arch=Classic ram=")));
    QVERIFY(princ.fbConf()[1].startsWith(QStringLiteral("DefaultDbCachePages = ")));
    QCOMPARE(princ.dbConf(), (QStringList{QString::fromUtf8("#databases.conf para página 8192"),
                                         QStringLiteral("bvd = /dados/bvd.fdb")}));

    // What the installation then writes from that proposal.
    QTemporaryDir folder;
    const auto host = bvd::HostConventions::Posix();
    const std::string install = host.withTrailingSeparator(folder.path().toStdString());
    // Gives the installation two kinds of line to deal with: a port that is commented out and a
    // server mode that is in force.
    bvd::writeFileBytes(install + "firebird.conf", "#RemoteServicePort = 3050\nServerMode = Super\n");
    std::vector<std::string> fb, db;
    for (const QString& l : princ.fbConf()) fb.push_back(l.toStdString());
    for (const QString& l : princ.dbConf()) db.push_back(l.toStdString());
    QVERIFY(bvd::ApplyCalculatorFirebirdConf(host, install, fb, true, "Classic", true, 3555));
    QVERIFY(bvd::ApplyCalculatorDatabasesConf(host, install, db));
    // The proposal's own lines come first and the installation's settings follow. The old mode
    // line stays behind the new one as a remark, "ServerMode = Classic ##ServerMode = Super",
    // while the commented port line is replaced whole by 3555 and ends up last.
    std::string expected;
    for (const auto& l : fb) expected += l + "\n";
    expected +=
        "AuthServer = Legacy_Auth, Srp, Win_Sspi #AuthServer = Legacy_Auth, Srp, Win_Sspi\n"
        "AuthClient = Legacy_Auth, Srp, Win_Sspi #AuthClient = Legacy_Auth, Srp, Win_Sspi\n"
        "UserManager = Legacy_UserManager #UserManager = Legacy_UserManager\n"
        "DataTypeCompatibility = 2.5 #DataTypeCompatibility = 2.5\n"
        "WireCrypt = Disabled #WireCrypt = Disabled\n"
        "ServerMode = Classic ##ServerMode = Super\n"
        "RemoteServicePort = 3555\n";
    QCOMPARE(QString::fromStdString(bvd::readFileBytes(install + "firebird.conf")), QString::fromStdString(expected));
    QCOMPARE(QString::fromStdString(bvd::readFileBytes(install + "databases.conf")),
             QString::fromUtf8("#databases.conf para página 8192\nbvd = /dados/bvd.fdb\n"));
}

int main(int argc, char** argv) {
    // Set before anything of the engine starts, since it reads them at its start. Values given
    // from outside are kept, so a run can choose other flags or a real screen.
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt WebEngine needs shared OpenGL contexts, and the attribute takes effect only when it is
    // set before the application object is created.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    CalculatorWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "gui_calculator.moc"
