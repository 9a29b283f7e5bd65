// "Config. Avançada" in a program without the calculator module (every MinGW build) and without a
// browser it can drive: the window opens on its no-browser path instead of failing, and says why.
// Built and run on Linux (module folder pointed at an empty folder) and on Windows under Wine (no
// module next to the program).
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "../wizard/ScriptedDialogs.h"
#include "CalculatorWindowFixture.h"
#include "calculator/uCalcLoader.h"
#include "common/Files.h"
#include "common/HostConventions.h"
#include "wizard/uPrinc.h"

namespace {

// Limit handed to the shared helper for each window a case opens.
constexpr int kDeadlineMs = 15000;
// The top-level name "invalid" is reserved and never resolves, so no real page can answer. The
// cases only compare this text with what the window shows and opens.
const char* const kPageUrl = "https://calc.example.invalid/democalc.html?lang=pt_BR";

// Finds a control by name and marks the test as failed if it is missing. qFail does not leave the
// caller, so each script still has to test the pointer and return.
template <typename T>
T* child(QDialog* frm, const char* name) {
    T* w = frm->findChild<T*>(QLatin1String(name));
    if (!w) QTest::qFail(qPrintable(QStringLiteral("no control %1").arg(QLatin1String(name))), __FILE__, __LINE__);
    return w;
}

// The calculator window, whichever front end the loader chose.
QDialog* calculatorWindow(QWidget* w) {
    auto* frm = qobject_cast<QDialog*>(w);
    return frm && frm->objectName() == QLatin1String("frmCalcIBSurgeon") ? frm : nullptr;
}

// Binds the dialog type, the finder and the time limit for the shared helper. It is called before
// the opener's click, as the window exists only during that click. `failure` is filled through a
// reference and must outlive it.
void whileOpen(std::function<void(QDialog*)> script, QString& failure) {
    calctest::whileOpen<QDialog>(calculatorWindow, std::move(script), kDeadlineMs, failure);
}

}  // namespace

// The cases share one set-up: an empty folder in place of the module's, a page address, and a
// settings entry naming a browser that does not exist. Each case builds its own dialogs and
// opener, queues a script with whileOpen, clicks the opener and then checks what is left.
class CalculatorNoBrowserTest : public QObject {
    Q_OBJECT
    QTemporaryDir noModule_;
    // Path inside the temporary folder that is never created. It is kept because the window must
    // show it when it says which browser was not found.
    QString browser_;

private slots:
    // Runs once before the cases. A QVERIFY that fails here makes QtTest skip them all, which is
    // wanted: with a module or a browser present they would test another path.
    void initTestCase() {
        QVERIFY(noModule_.isValid());
        SetCalculatorModuleFolder(noModule_.path());
        bvd::setEnv("BVDINST_CALCULATOR_URL", kPageUrl);
        QVERIFY(!CalculatorModulePresent());
        // The browser named by the settings is not there: no other is looked for.
        browser_ = QDir(noModule_.path()).filePath(QStringLiteral("no-browser/chrome.exe"));
        QVERIFY(calctest::useBrowserSetting(noModule_.path(), browser_));
    }
    // The module folder and the environment belong to the whole process, so they are put back
    // here, while the temporary folder still exists.
    void cleanupTestCase() {
        SetCalculatorModuleFolder({});
        bvd::unsetEnv("BVDINST_CALCULATOR_URL");
        bvd::unsetEnv("BVDINST_SETTINGS");
    }

    void pastedProposalBecomesTheLists() {
        ScriptedDialogs dialogs;
        TfrmPrinc princ(&dialogs, bvd::HostConventions::Native());
        QString failure;
        whileOpen(
            [&](QDialog* frm) {
                auto* panel = child<QLabel>(frm, "pnFundoBrower");
                auto* save = child<QPushButton>(frm, "btnConfOK");
                auto* fb = child<QPlainTextEdit>(frm, "mFBConf");
                auto* db = child<QPlainTextEdit>(frm, "mDBConf");
                auto* pages = child<QTabWidget>(frm, "PageControl1");
                if (!panel || !save || !fb || !db || !pages) return;
                // Before the click: why no browser is driven, the address, and the page offered;
                // nothing can be saved or typed yet.
                for (const QString& part : {QStringLiteral("não foi encontrado"), QDir::toNativeSeparators(browser_),
                                            QString::fromLatin1(kPageUrl), QStringLiteral("Clique aqui")})
                    QVERIFY2(panel->text().contains(part), qPrintable(panel->text()));
                // The whole label acts as a link, and the cursor is what shows it.
                QCOMPARE(panel->cursor().shape(), Qt::PointingHandCursor);
                // The same offer as real buttons.
                auto* open = child<QPushButton>(frm, "btnAbrirNavegador");
                auto* retry = child<QPushButton>(frm, "btnTentarNovamente");
                if (!open || !retry) return;
                // isVisibleTo asks whether the control would show inside `frm`, so a control on a
                // tab that is not the current one does not pass.
                QVERIFY(open->isVisibleTo(frm) && retry->isVisibleTo(frm));
                QVERIFY(save->isHidden());
                QVERIFY(fb->isReadOnly() && db->isReadOnly());
                QVERIFY(dialogs.urls.isEmpty());
                // Compared by class name, so this test needs neither the header nor the library of
                // the browser widget.
                for (QWidget* w : frm->findChildren<QWidget*>())
                    QVERIFY2(!QByteArray(w->metaObject()->className()).contains("WebEngine"), w->metaObject()->className());

                // This click moves the window to its second state: the address is handed out, the
                // result tab comes to the front and saving becomes possible. The checks above have
                // to run before it.
                QTest::mouseClick(panel, Qt::LeftButton);
                QCOMPARE(dialogs.urls, QStringList{QString::fromLatin1(kPageUrl)});
                QCOMPARE(pages->currentWidget()->objectName(), QString("tsResult"));
                QVERIFY(!save->isHidden());
                // Above the boxes: what to do, and the address, selectable to be copied.
                auto* how = child<QLabel>(frm, "lbInstrucoes");
                if (!how) return;
                QVERIFY(how->isVisibleTo(frm));
                QVERIFY2(how->text().startsWith("Calcule na página aberta no seu navegador e cole abaixo"),
                         qPrintable(how->text()));
                QVERIFY(how->text().endsWith(QString::fromLatin1(kPageUrl)));
                QVERIFY(how->textInteractionFlags() & Qt::TextSelectableByMouse);
                // Typed key by key on purpose: a read-only box ignores keys, while setPlainText
                // would fill it all the same. The text arriving proves that the click unlocked the
                // boxes.
                QTest::keyClicks(fb, "DefaultDbCachePages = 2048");
                // Return starts a second line, which has to come back as a second entry of the
                // list.
                QTest::keyClick(fb, Qt::Key_Return);
                QTest::keyClicks(fb, "ServerMode = Super");
                QTest::keyClicks(db, "bvd = /dados/bvd.fdb");
                // Last step of the script, as saving closes the window and its controls are
                // destroyed afterwards.
                save->click();
            },
            failure);
        princ.btnConfAvancadaFB50_InstClick();
        // Looked at first: if the script failed or never finished, the list checks below would
        // only report the consequences.
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(princ.fbConf(), (QStringList{"DefaultDbCachePages = 2048", "ServerMode = Super"}));
        QCOMPARE(princ.dbConf(), QStringList{"bvd = /dados/bvd.fdb"});
        QVERIFY(dialogs.quiet());
        QVERIFY(princ.findChild<QDialog*>("frmCalcIBSurgeon") == nullptr);  // destroyed after use
    }

    // Leaving asks only when something pasted would be lost.
    void emptyProposalIsRefusedAndLeavingAsksOnlyWhenSomethingWasPasted() {
        ScriptedDialogs dialogs;
        TfrmPrinc princ(&dialogs, bvd::HostConventions::Native());
        // A single answer, "no", for the one question expected. The two other presses, on save and
        // on the last leave, must not ask.
        dialogs.questionAnswers = {false};
        QString failure;
        whileOpen(
            [&](QDialog* frm) {
                auto* open = child<QPushButton>(frm, "btnAbrirNavegador");
                auto* save = child<QPushButton>(frm, "btnConfOK");
                auto* leave = child<QPushButton>(frm, "btnSair");
                auto* fb = child<QPlainTextEdit>(frm, "mFBConf");
                if (!open || !save || !leave || !fb) return;
                open->click();  // the button does what the text's click does
                QCOMPARE(dialogs.urls, QStringList{QString::fromLatin1(kPageUrl)});
                QVERIFY(!save->isHidden());
                // Refused with a message and the window stays open, so the script can go on with
                // the same controls.
                save->click();  // nothing pasted
                QCOMPARE(dialogs.infos, QStringList{"Não encontrado parâmetros do \"firebird.conf\". Verifique!"});
                QVERIFY(frm->isVisible());
                fb->setPlainText("DefaultDbCachePages = 2048");
                leave->click();  // "No": stays
                QVERIFY(frm->isVisible());
                // Blanks and line breaks alone do not count as pasted text, so this leave closes
                // the window without a question.
                fb->setPlainText("  \n");
                leave->click();  // nothing to lose: leaves without asking
            },
            failure);
        princ.btnConfAvancadaFB50_InstClick();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // One entry for two presses of the leave button: the first found text in the box, the
        // second found only blanks.
        QCOMPARE(dialogs.questionsAsked, QStringList{"Deseja sair sem salvar?"});
        QVERIFY(princ.fbConf().isEmpty());
        QVERIFY(princ.dbConf().isEmpty());
    }

    // "Tentar novamente" says each try, also one that fails at once.
    void retryShowsEachTry() {
        ScriptedDialogs dialogs;
        TfrmPrinc princ(&dialogs, bvd::HostConventions::Native());
        QString failure;
        whileOpen(
            [&](QDialog* frm) {
                auto* panel = child<QLabel>(frm, "pnFundoBrower");
                auto* retry = child<QPushButton>(frm, "btnTentarNovamente");
                auto* leave = child<QPushButton>(frm, "btnSair");
                if (!panel || !retry || !leave) return;
                QVERIFY(!panel->text().startsWith("Tentativa"));
                // Opening the window was the first try and shows no number, so the first press
                // announces 2 and the second 3.
                for (int n : {2, 3}) {
                    retry->click();
                    // Only the part before the time is compared, for example "Tentativa 2 às ",
                    // since the time itself changes from run to run.
                    QVERIFY2(panel->text().startsWith(QString("Tentativa %1 às ").arg(n)), qPrintable(panel->text()));
                    QVERIFY(panel->text().contains("não foi encontrado"));
                    // The button has to survive a failed try, or the second pass of this loop
                    // could not be offered to the user.
                    QVERIFY(retry->isVisibleTo(frm));
                }
                leave->click();
            },
            failure);
        princ.btnConfAvancadaFB50_InstClick();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(dialogs.quiet());
    }

    void leavingBeforeOpeningThePageAsksNothing() {
        ScriptedDialogs dialogs;
        TfrmPrinc princ(&dialogs, bvd::HostConventions::Native());
        // An old entry makes the opener ask its question before the window is opened.
        princ.fbConf() = QStringList{"old = 1"};
        dialogs.questionAnswers = {true};  // "apagar e reconfigurar?"
        QString failure;
        whileOpen(
            [&](QDialog* frm) {
                if (auto* leave = child<QPushButton>(frm, "btnSair")) leave->click();
            },
            failure);
        princ.btnConfAvancadaFB50_InstClick();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(dialogs.questionsAsked.size(), 1);  // only the opener's own question
        // The old entry is gone although nothing was saved: the "yes" to the opener empties the
        // list, and leaving the window does not restore it.
        QVERIFY(princ.fbConf().isEmpty());
        QVERIFY(dialogs.urls.isEmpty());
    }
};

// Without a platform chosen by the caller the windows are drawn offscreen, so no display is
// needed. The variable has to be set before QApplication is built.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    CalculatorNoBrowserTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "gui_calculator_nobrowser.moc"
