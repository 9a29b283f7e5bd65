// Input fields of the main window (filters, keyboard, leave-field completion, pickers), the
// calculator opener, the execution log and closing while a job runs.
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>

#include "WizardFixture.h"
#if BVDINST_HAS_CALCULATOR_MODULE
#include "calculator/uCalcIBSurgeon.h"
#endif
#include "support/QtTestSupport.h"
#include "wizard/uLog.h"

using bvdtest::whenModal;

namespace {
// Types text key by key; characters outside ASCII go as key events carrying their text.
void typeText(QWidget* w, const QString& text) {
    // Splits by character range because QTest::keyClicks works from ASCII key codes. In
    // "Instância-1" ten characters take that path, while "â" (code 226) goes out as Key_unknown
    // with its text attached, and the text is what a line edit inserts.
    for (QChar c : text) {
        if (c.unicode() < 128) QTest::keyClicks(w, QString(c));
        else QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}
}  // namespace

class WizardFieldsTest : public QObject {
    Q_OBJECT
    WizardFixture f;

private slots:
    void init() { f.setUp(); }
    void cleanup() { f.tearDown(); }

    // Feeds the field filters through their three entry paths: single keys, the clipboard and
    // setText. The ports keep digits only, while the instance name also turns blanks into
    // underscores.
    void portAndInstanceFilters() {
        TfrmPrinc& w = *f.frm;
        f.toServerSettings("Reconfigurar");
        for (QLineEdit* port : {w.pageConfFB50_Inst->edPortaFB50_Inst, w.pageConfFB25pFB50->edPortaFB25,
                                w.pageConfFB25pFB50->edPortaFB50}) {
            port->clear();
            port->setFocus();
            // The letter is dropped on arrival and typing carries on after it, so "30a50" gives
            // "3050" and not "30".
            QTest::keyClicks(port, "30a50");
            QCOMPARE(port->text(), QString("3050"));
            // Editing keys must get past the filter: Backspace removes the last digit and turns
            // "3050" into "305".
            QTest::keyClick(port, Qt::Key_Backspace);
            QCOMPARE(port->text(), QString("305"));
        }
        QLineEdit* name = w.pageConfFB50_Inst->edNomeInstanciaFB50_Inst;
        // A blank becomes an underscore, while a hyphen or an accented letter vanishes without a
        // substitute. "Instância-1" therefore loses two of its eleven characters and ends as
        // "Instncia1".
        const std::pair<QString, QString> typed[] = {{"Firebird 50 Test", "Firebird_50_Test"}, {"Instância-1", "Instncia1"}};
        for (const auto& [in, out] : typed) {
            name->clear();
            name->setFocus();
            typeText(name, in);
            QCOMPARE(name->text(), out);
        }
        // Pasted and program-set text obeys the same rule; the cursor stays after the pasted part.
        name->setText("ab");
        // With the cursor between "a" and "b", the clipboard's "x y;&z" is reduced to the four
        // characters "x_yz" before it goes in. The result is "ax_yzb" and the cursor moves from 1
        // to 1 + 4 = 5; counting the raw six characters would put it elsewhere.
        name->setCursorPosition(1);
        QApplication::clipboard()->setText("x y;&z");
        name->paste();
        QCOMPARE(name->text(), QString("ax_yzb"));
        QCOMPARE(name->cursorPosition(), 5);
        // setText emits no textEdited signal, so a filter bound to user edits alone would let "35
        // 55x" through here.
        w.pageConfFB25pFB50->edPortaFB50->setText("35 55x");
        QCOMPARE(w.pageConfFB25pFB50->edPortaFB50->text(), QString("3555"));
        w.pageConfFB25pFB50->edPortaFB25->clear();
        w.pageConfFB25pFB50->edPortaFB25->setFocus();
        // A line break inside the pasted text is dropped like any other non-digit, and the digits
        // on both sides of it are joined.
        QApplication::clipboard()->setText("30\n50");
        w.pageConfFB25pFB50->edPortaFB25->paste();
        QCOMPARE(w.pageConfFB25pFB50->edPortaFB25->text(), QString("3050"));
        // Five digits at most: a sixth typed or pasted is refused, never cut into another port.
        const struct {
            // One row is one round: the field starts with "before", gets the keys of "typed", then
            // a paste of "pasted" unless that is empty, and must end as "after".
            QString before, typed, pasted, after;
        } lengths[] = {{"", "885461", "", "88546"}, {"", "", " 31031 ", "31031"}, {"3050", "", "123456", "3050"},
                       {"305", "", "12", "30512"}, {"3055", "", "123", "3055"}};
        for (const auto& c : lengths) {
            for (QLineEdit* port : {w.pageConfFB50_Inst->edPortaFB50_Inst, w.pageConfFB25pFB50->edPortaFB25,
                                    w.pageConfFB25pFB50->edPortaFB50}) {
                // The length counts digits after filtering, so " 31031 " fits although it has
                // seven characters. "305" plus "12" makes exactly five and is taken; "3055" plus
                // "123" would make seven, so the whole paste is refused and "3055" stays, not
                // "30551".
                port->setText(c.before);
                port->setFocus();
                // Moves the cursor to the end without selecting, so what follows is appended to
                // the starting text and does not replace it.
                port->end(false);
                QTest::keyClicks(port, c.typed);
                QApplication::clipboard()->setText(c.pasted);
                if (!c.pasted.isEmpty()) port->paste();
                QCOMPARE(port->text(), c.after);
            }
        }
    }

    // Walks the focus through folder, port and database fields, first with the arrows and then
    // with both Enter keys. In line edits Up and Down change the field; in a list they change the
    // selection, so the two kinds of control are checked apart.
    void keyboardNavigation() {
        TfrmPrinc& w = *f.frm;
        f.toConversionSettings();
        w.pageConfFB25pFB50->edPortaFB50->setFocus();
        QTest::keyClick(w.pageConfFB25pFB50->edPortaFB50, Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), w.pageConfFB25pFB50->edCamBD);
        QTest::keyClick(w.pageConfFB25pFB50->edCamBD, Qt::Key_Up);
        QCOMPARE(QApplication::focusWidget(), w.pageConfFB25pFB50->edPortaFB50);
        QTest::keyClick(w.pageConfFB25pFB50->edPortaFB50, Qt::Key_Up);
        QCOMPARE(QApplication::focusWidget(), w.pageConfFB25pFB50->edCamFB50);
        QTest::keyClick(w.pageConfFB25pFB50->edCamFB50, Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), w.pageConfFB25pFB50->edPortaFB50);
        // The keypad's Enter is a different key code from Return and carries KeypadModifier, so a
        // handler that knows only Key_Return would miss it.
        QTest::keyClick(w.pageConfFB25pFB50->edPortaFB50, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(QApplication::focusWidget(), w.pageConfFB25pFB50->edCamBD);

        // Lists: Enter moves on, the arrows keep their own meaning.
        f.back();
        // Two steps back lead from the conversion settings over the conversion's first page to the
        // yes/no question.
        f.back();
        QCOMPARE(f.page(), w.pageFB50);
        w.pageFB50->cbFB50->setCurrentIndex(0);
        w.pageFB50->cbFB50->setFocus();
        QTest::keyClick(w.pageFB50->cbFB50, Qt::Key_Down);
        QCOMPARE(w.pageFB50->cbFB50->currentText(), QString("Não"));
        QCOMPARE(QApplication::focusWidget(), w.pageFB50->cbFB50);
        QTest::keyClick(w.pageFB50->cbFB50, Qt::Key_Return);
        // Only the departure is pinned down, not the control that receives the focus. The next
        // check makes sure Enter did not alter the selected entry on the way.
        QVERIFY(QApplication::focusWidget() != w.pageFB50->cbFB50);
        QCOMPARE(w.pageFB50->cbFB50->currentText(), QString("Não"));
    }

    void enterPressesTheFocusedButton() {
        // As Space does; the key goes where the focus is, as a user's key does.
        TfrmPrinc& w = *f.frm;
        // Waits out the double-click time, gives the button the focus and sends one key to
        // whatever control then has it. The focus check comes before the key, since a key sent
        // elsewhere could make a wrong result look right.
        auto press = [](QPushButton* b, Qt::Key key) {
            // After a look at the page, as a user: a press right after a page change is dropped.
            QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100);
            b->setFocus(Qt::TabFocusReason);
            QVERIFY2(b->hasFocus(), qPrintable(b->objectName()));
            // A null widget makes QTest deliver the key to the current focus widget. Naming the
            // button here would reach it even when it had no focus.
            QTest::keyClick(static_cast<QWidget*>(nullptr), key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        };
        int opened = 0;
        // Returning false means "left without saving", so no proposal is stored and the following
        // rounds open the calculator without the question about an existing configuration.
        w.hooks.openCalculator = [&](const QString&, QStringList&, QStringList&) {
            ++opened;
            return false;
        };
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
            const QString tag = QKeySequence(key).toString();
            press(w.btnAvanca, key);
            QVERIFY2(f.page() == w.pageFB50, qPrintable(tag));
            press(w.btnVoltar, key);
            QVERIFY2(f.page() == w.pageIni, qPrintable(tag));
            f.toServerSettings("Instalar Win64");
            // The counter runs on through the three keys, so each round compares with its own
            // starting value and expects exactly one more call.
            const int before = opened;
            press(w.pageConfFB50_Inst->btnConfAvancadaFB50_Inst, key);
            QVERIFY2(opened == before + 1, qPrintable(tag));
            f.back();
            f.back();
            f.back();
            QCOMPARE(f.page(), w.pageIni);
        }
    }

    void exampleLabelsFollowTheHostConventions() {
        // The vendor's texts exactly under Windows conventions; on a POSIX host the same places
        // as such a host has them, never a drive letter.
        const char* names[] = {"lbCamFB50_InstPadrao", "lbCamFB25Padrao25", "lbCamFB25Padrao30", "lbCamFB50Padrao",
                               "lbCamBDPadrao", "lbPortaFB25Padrao", "lbPortaFB50Padrao", "lbPortaFB50_InstPadrao",
                               "lbArqFB50_InstPadrao"};
        const struct {
            bvd::HostConventions host;
            QStringList texts;
        } cases[] = {
            {bvd::HostConventions::Windows(),
             {"C:\\PROGRAM FILES\\FIREBIRD\\FIREBIRD_BRENVOLD_5_0", "C:\\PROGRAM FILES\\FIREBIRD\\FIREBIRD_2_5",
              "C:\\PROGRAM FILES\\FIREBIRD\\FIREBIRD_3_0", "C:\\PROGRAM FILES\\FIREBIRD\\FIREBIRD_BRENVOLD_5_0",
              "C:\\BRENVOLD\\KOLT_8\\ARQ2023\\KOLT2023.FDB", "3050", "3555", "3555", "SUPER"}},
            {bvd::HostConventions::Posix(),
             {"/opt/Firebird/Firebird_Brenvold_5_0", "/opt/Firebird/Firebird_2_5", "/opt/Firebird/Firebird_3_0",
              "/opt/Firebird/Firebird_Brenvold_5_0", "/srv/BRENVOLD/KOLT_8/ARQ2023/KOLT2023.FDB", "3050", "3555", "3555",
              "SUPER"}},
        };
        // Each round builds a separate window for the given host conventions, so both sets of
        // texts are checked on whichever system runs the test. The order of "names" must match the
        // order of "texts", because the labels are compared by position.
        for (const auto& c : cases) {
            TfrmPrinc frm(f.dlg.get(), c.host);
            QStringList shown;
            for (const char* name : names) {
                auto* l = frm.findChild<QLabel*>(name);
                // A label that cannot be found contributes a placeholder with its name. The
                // positions of the others hold, and the failure message tells which one is absent.
                shown << (l ? l->text() : QString("(no %1)").arg(name));
            }
            QCOMPARE(shown, c.texts);
        }
    }

    // Leaving a folder field trims the text, adds the closing separator and then takes the port
    // from that folder's firebird.conf. The test goes through the real focus change first and
    // later calls the exit handlers directly.
    void leavingAFolderFieldCompletesItAndReadsThePort() {
        TfrmPrinc& w = *f.frm;
        f.installation("Firebird_2_5", true, false, "RemoteServicePort = 3051\n");
        f.toConversionSettings();
        w.pageConfFB25pFB50->edCamFB25->setFocus();
        w.pageConfFB25pFB50->edCamFB25->setText("  " + f.path("Firebird_2_5") + " ");
        // A deliberately different port, so the 3051 found after Tab can only have come from the
        // configuration file.
        w.pageConfFB25pFB50->edPortaFB25->setText("4000");
        QTest::keyClick(w.pageConfFB25pFB50->edCamFB25, Qt::Key_Tab);
        QCOMPARE(w.pageConfFB25pFB50->edCamFB25->text(), f.path("Firebird_2_5") + "/");
        QCOMPARE(w.pageConfFB25pFB50->edPortaFB25->text(), QString("3051"));
        // A folder without firebird.conf keeps the typed port; an empty folder stays empty.
        f.installation("nofb", false, false);
        w.pageConfFB25pFB50->edCamFB50->setText(f.path("nofb"));
        w.pageConfFB25pFB50->edPortaFB50->setText("3556");
        w.pageConfFB25pFB50->edCamFB50->setFocus();
        QTest::keyClick(w.pageConfFB25pFB50->edCamFB50, Qt::Key_Tab);
        QCOMPARE(w.pageConfFB25pFB50->edCamFB50->text(), f.path("nofb") + "/");
        QCOMPARE(w.pageConfFB25pFB50->edPortaFB50->text(), QString("3556"));
        w.pageConfFB25pFB50->edCamFB50->clear();
        // Calls the handler directly on the empty field. Adding a separator here would turn "no
        // folder" into "/", the root folder, which is why empty must stay empty.
        w.edCamFB50Exit();
        QCOMPARE(w.pageConfFB25pFB50->edCamFB50->text(), QString());
        QCOMPARE(w.pageConfFB25pFB50->edPortaFB50->text(), QString("3556"));
        // Text already ending with the separator is left as it is.
        w.pageConfFB25pFB50->edCamFB25->setText(f.path("Firebird_2_5") + "/ ");
        // The text ends in a separator followed by a blank, and even that blank survives: a folder
        // that needs no separator is not rewritten.
        w.edCamFB25Exit();
        QCOMPARE(w.pageConfFB25pFB50->edCamFB25->text(), f.path("Firebird_2_5") + "/ ");
        QCOMPARE(w.pageConfFB25pFB50->edPortaFB25->text(), QString("3051"));
        QVERIFY(f.dlg->quiet());
    }

    void folderAndFilePickers() {
        TfrmPrinc& w = *f.frm;
        f.installation("FB25", true, false, "RemoteServicePort=3052\n");
        w.pageConfFB25pFB50->edCamFB25->setText("/start/");
        w.pageConfFB25pFB50->edPortaFB25->setText("1");
        // Answers are used in order, one per picker call; std::nullopt stands for a cancelled
        // dialog. The first click therefore gets the folder and the second gets nothing.
        f.dlg->folderAnswers = {f.path("FB25"), std::nullopt};
        w.pageConfFB25pFB50->sbCamFB25->click();
        // The picker opens at the folder already in the field.
        QCOMPARE(f.dlg->folderStarts, QStringList{"/start/"});
        QCOMPARE(w.pageConfFB25pFB50->edCamFB25->text(), f.path("FB25") + "/");
        QCOMPARE(w.pageConfFB25pFB50->edPortaFB25->text(), QString("3052"));
        w.pageConfFB25pFB50->sbCamFB25->click();  // cancelled: nothing changes
        QCOMPARE(w.pageConfFB25pFB50->edCamFB25->text(), f.path("FB25") + "/");

        // An answer that already ends with the separator must not get a second one. The port 7 set
        // next is replaced by the file's 3052, as for the other folder field.
        f.dlg->folderAnswers = {f.path("FB25") + "/"};
        w.pageConfFB25pFB50->edPortaFB50->setText("7");
        w.pageConfFB25pFB50->sbCamFB50->click();
        QCOMPARE(w.pageConfFB25pFB50->edCamFB50->text(), f.path("FB25") + "/");
        QCOMPARE(w.pageConfFB25pFB50->edPortaFB50->text(), QString("3052"));

        // The server page's picker leaves its port alone.
        f.dlg->folderAnswers = {f.path("FB25")};
        w.pageConfFB50_Inst->edPortaFB50_Inst->setText("3555");
        w.pageConfFB50_Inst->sbCamFB50_Inst->click();
        QCOMPARE(w.pageConfFB50_Inst->edCamFB50_Inst->text(), f.path("FB25") + "/");
        QCOMPARE(w.pageConfFB50_Inst->edPortaFB50_Inst->text(), QString("3555"));

        // The chosen file name is trimmed but gets no separator, unlike a folder. The second
        // answer is a cancel and must leave the first result in place.
        f.dlg->fileAnswers = {" /data/KOLT2023.FDB ", std::nullopt};
        w.pageConfFB25pFB50->edCamBD->setText("/old.fdb");
        w.pageConfFB25pFB50->sbCamBD->click();
        QCOMPARE(f.dlg->fileStarts, QStringList{"/old.fdb"});
        QCOMPARE(w.pageConfFB25pFB50->edCamBD->text(), QString("/data/KOLT2023.FDB"));
        w.pageConfFB25pFB50->sbCamBD->click();
        QCOMPARE(w.pageConfFB25pFB50->edCamBD->text(), QString("/data/KOLT2023.FDB"));
    }

    // Follows the two configuration lists through four situations: first opening, refusal to
    // overwrite, agreement to overwrite, and leaving the calculator without saving.
    void calculatorOpener() {
        TfrmPrinc& w = *f.frm;
        f.toServerSettings("Instalar Win64");
        f.choose(w.pageConfFB50_Inst->cbArqFB50_Inst, "SuperClassic");
        QString archSeen;
        int opened = 0;
        w.hooks.openCalculator = [&](const QString& arch, QStringList& fb, QStringList& db) {
            ++opened;
            archSeen = arch;
            fb = {"DefaultDbCachePages = 2048", "ServerMode = SuperClassic"};
            db = {"kolt = /data/KOLT.FDB"};
            return true;
        };
        w.pageConfFB50_Inst->btnConfAvancadaFB50_Inst->click();  // no proposal yet: no question
        QVERIFY(f.dlg->questionsAsked.isEmpty());
        QCOMPARE(archSeen, QString("SuperClassic"));
        QCOMPARE(w.fbConf().size(), 2);
        QCOMPARE(w.dbConf(), QStringList{"kolt = /data/KOLT.FDB"});

        const QString q = "Já existe uma configuração salva para o \"firebird.conf\". Deseja apagar e reconfigurar?";
        f.dlg->questionAnswers = {false};
        w.pageConfFB50_Inst->btnConfAvancadaFB50_Inst->click();  // No keeps both lists
        QCOMPARE(f.dlg->questionsAsked, QStringList{q});
        // Answering No must return before the calculator is called, so the count stays at 1 and
        // the two lists keep their 2 and 1 entries.
        QCOMPARE(opened, 1);
        QCOMPARE(w.fbConf().size(), 2);
        QCOMPARE(w.dbConf().size(), 1);

        f.dlg->questionAnswers = {true};
        // The inner lambda exists because QVERIFY leaves its function with a plain return, which
        // does not compile in a lambda that returns bool. Its false result also means the entry
        // "ignored" must not reach the window.
        w.hooks.openCalculator = [&](const QString&, QStringList& fb, QStringList&) {
            // The lists are emptied before the window opens.
            [&] { QVERIFY(w.fbConf().isEmpty() && w.dbConf().isEmpty()); }();
            fb = {"ignored"};
            return false;  // left without saving
        };
        w.pageConfFB50_Inst->btnConfAvancadaFB50_Inst->click();
        // Agreeing to reconfigure is final: leaving without saving does not bring the earlier
        // entries back.
        QVERIFY(w.fbConf().isEmpty());
        QVERIFY(w.dbConf().isEmpty());
    }

    void calculatorWindowResultBecomesTheLists() {
#if !BVDINST_HAS_CALCULATOR_MODULE
        QSKIP("This build has no embedded browser (no Qt WebEngine for MinGW): its calculator window is "
              "the no-browser one, tested by gui_calculator_nobrowser.");
#else
        // The real window: its memos' lines, one entry per line, a final line break adds nothing.
        TfrmPrinc& w = *f.frm;
        // Set before the window opens, so that the calculator starts on a local page that is not
        // there and the result depends on the memos filled below.
        bvd::setEnv("BVDINST_CALCULATOR_URL", "file:///nonexistent/calc.html");
        f.toServerSettings("Instalar Win64");
        bool seen = false;
        // The handler has to be registered before the click, because the click does not return
        // until the modal window closes. The handler fills the window and closes it from inside
        // that wait.
        auto modal = whenModal<TfrmCalcIBSurgeon>([&](TfrmCalcIBSurgeon* calc) {
            seen = true;
            QCOMPARE(calc->_ArqFB50_Inst, QString("Super"));
            calc->mFBConf->setPlainText("A = 1\nB = 2\n");
            // An empty line in the middle counts as an entry, so this text gives three, while the
            // closing line break of "A = 1\nB = 2\n" leaves two.
            calc->mDBConf->setPlainText("db = /x.fdb\n\nend");
            calc->retornoTelaOK = true;
            calc->accept();
        });
        w.btnConfAvancadaFB50_InstClick();
        QVERIFY(seen);
        QCOMPARE(w.fbConf(), (QStringList{"A = 1", "B = 2"}));
        QCOMPARE(w.dbConf(), (QStringList{"db = /x.fdb", "", "end"}));
        QVERIFY(w.findChild<TfrmCalcIBSurgeon*>() == nullptr);  // destroyed after use
#endif
    }

    void executionLog() {
        TfrmPrinc& w = *f.frm;
        w.lbLogClick();
        QCOMPARE(f.dlg->infos, QStringList{"Nenhuma informação encontrada!"});
        // Entries made of nothing or of blanks count as no log at all, so the second click gives
        // the message again and not an empty window.
        w.jobLog << "" << "  ";
        w.lbLogClick();
        QCOMPARE(f.dlg->infos.size(), 2);

        QString shown, caption;
        bool readOnly = false;
        auto modal = whenModal<TfrmLog>([&](TfrmLog* log) {
            caption = log->windowTitle();
            shown = log->mLog->toPlainText();
            readOnly = log->mLog->isReadOnly();
            QTest::mouseClick(log->btnSair, Qt::LeftButton);
        });
        // The end page's link opens it.
        f.next();  // clears the log
        // Filled after f.next(), which would have emptied it. The end page is then selected
        // directly, with no job run.
        w.jobLog = QStringList{"Existe - 7z.dll", "- OK", "- OK"};
        w.pcPrinc->setCurrentWidget(w.pageFim);
        // Lets the page be laid out before the click, which aims at a point inside the link label.
        QApplication::processEvents();
        QTest::mouseClick(w.pageFim->lbLog, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        QCOMPARE(caption, QString("Log de Execução"));
        // Every entry ends with a line break, the last one too, so three entries give three
        // breaks.
        QCOMPARE(shown, QString("Existe - 7z.dll\n- OK\n- OK\n"));
        QVERIFY(readOnly);
        QVERIFY(w.findChild<TfrmLog*>() == nullptr);
        QCOMPARE(f.dlg->infos.size(), 2);
    }

    // Each job's log goes to a file of its own in the temporary folder, named on the end page; the
    // window shows it wrapped, from its first error line, and copies all of it.
    void jobLogFileAndWindow() {
        TfrmPrinc& w = *f.frm;
        // The text is 8 + 12 × 27 = 332 characters long, more than the window shows in one row, so
        // it has to wrap for the check on the horizontal bar to mean anything.
        const QString longLine = "- ERRO: " + QString("servidor recusou a conexão ").repeated(12);
        const QStringList stepsBefore = [] {
            QStringList l;
            // Sixty pairs give 120 lines. In the failed case the error line has 120 lines above
            // and more than 120 below, so showing it at the top cannot be confused with opening at
            // the start or at the end.
            for (int i = 0; i < 60; ++i) l << QString("Passo %1").arg(i) << "- OK";
            return l;
        }();
        const struct {
            bool ok;
            QStringList steps;
            QString topLine;  // the line the window opens at; empty: at the end
        } cases[] = {
            {false, stepsBefore + QStringList{longLine, "Passo final", "- OK"} + stepsBefore, longLine},
            {true, stepsBefore, QString()},
        };
        QStringList files;
        for (const auto& c : cases) {
            f.installation("fb5", true, true);
            f.toServerSettings("Desinstalar");
            w.pageConfFB50_Inst->edCamFB50_Inst->setText(f.path("fb5") + "/");
            f.dlg->questionAnswers = {true};  // "Desinstalar" asks first
            w.hooks.runInstallation = [&] {
                w.jobLog << c.steps;
                return c.ok;
            };
            f.next();
            QCOMPARE(f.page(), w.pageFim);
            // The wizard itself adds the closing line from the job's return value, after whatever
            // the job logged.
            const QStringList expected = c.steps + QStringList{c.ok ? "- OK" : "- ERRO"};
            QCOMPARE(w.jobLog, expected);

            // The file: in TEMP, named after the date and time, the whole log, for the user alone.
            const QFileInfo file(w.jobLogFile);
            QCOMPARE(QDir::cleanPath(file.absolutePath()), QDir::cleanPath(f.temp));
            QVERIFY2(QRegularExpression("^BvdInstFB_50_\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}-\\d{2}(_\\d+)?\\.log$")
                         .match(file.fileName())
                         .hasMatch(),
                     qPrintable(file.fileName()));
            QVERIFY(!files.contains(file.fileName()));  // two jobs in the same second keep both logs
            files << file.fileName();
            QCOMPARE(jobLogFileBody(w.jobLogFile, QString::fromStdString(w.host.newline())), expected);
#ifndef Q_OS_WIN
            // Qt reports the current user's rights beside the owner's, so the User flags are
            // masked out. What remains must be exactly read and write for the owner, with nothing
            // for group or others.
            QCOMPARE(file.permissions() & ~(QFile::ReadUser | QFile::WriteUser),
                     QFile::ReadOwner | QFile::WriteOwner);
#endif
            QVERIFY2(w.pageFim->lbArqLog->isVisible() &&
                         w.pageFim->lbArqLog->text().contains(QDir::toNativeSeparators(w.jobLogFile)),
                     qPrintable(w.pageFim->lbArqLog->text()));

            // The window: wrapped, at the first error line (else at the end), "Copiar" takes it all.
            QString top, clipboard;
            // The starting values are the failing ones for the horizontal bar and for the log
            // opened at its end, so a handler that never ran cannot pass unnoticed.
            bool horizontalBar = true, endShown = false;
            QSize grown;
            auto modal = whenModal<TfrmLog>([&](TfrmLog* frm) {
                QTest::qWait(50);
                // A wrapped line is still one text block, so the block at the top left corner
                // yields the whole error line and not just its first row.
                top = frm->mLog->cursorForPosition(QPoint(4, 4)).block().text();
                const int bottom =
                    frm->mLog->cursorForPosition(QPoint(4, frm->mLog->viewport()->height() - 4)).block().blockNumber();
                // Block numbers start at 0 and the closing line break adds an empty block. For 121
                // entries that makes 122 blocks, and seeing number 120, the last entry, is enough.
                endShown = bottom >= frm->mLog->document()->blockCount() - 2;
                horizontalBar = frm->mLog->horizontalScrollBar()->isVisible();
                frm->resize(frm->width() + 200, frm->height() + 100);
                grown = frm->size();
                // Emptied first, so that the text read afterwards can only come from the copy
                // button.
                QGuiApplication::clipboard()->clear();
                QTest::mouseClick(frm->btnCopiar, Qt::LeftButton);
                clipboard = QGuiApplication::clipboard()->text();
                QTest::mouseClick(frm->btnSair, Qt::LeftButton);
            });
            QTest::mouseClick(w.pageFim->lbLog, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
            QVERIFY2(modal->ok(), qPrintable(modal->failure()));
            if (!c.ok) QCOMPARE(top, c.topLine);
            QCOMPARE(endShown, c.ok);
            QVERIFY(!horizontalBar);
            QVERIFY(grown.width() > 640);
            QCOMPARE(clipboard, expected.join('\n') + '\n');
            f.back();
        }
    }

    void closingRemovesTheWorkFolder() {
        const QString work = f.frm->GetWorkFolder(false);
        QVERIFY(!work.isEmpty());
        // f.file takes a path relative to the test folder, hence the conversion. The file makes
        // the work folder non-empty, so removing it has to include its contents.
        f.file(QDir(f.tmp->path()).relativeFilePath(work) + "/ExecFB25toFB50.sh", "echo");
        QVERIFY(QDir(work).exists());
        f.frm->close();
        f.frm.reset();
        QVERIFY(!QDir(work).exists());
    }

    void closingDuringAJobWaitsForIt() {
        TfrmPrinc& w = *f.frm;
        f.toServerSettings("Instalar Win64");
        bool stillOpen = false;
        // Tries both ways of closing from inside the job, then handles pending events, since a
        // close request could take effect there. The window must still be visible and busy at that
        // point.
        w.hooks.runInstallation = [&] {
            w.close();
            w.btnSair->click();
            QApplication::processEvents();  // as the extraction does
            stillOpen = w.isVisible() && w.isBusy();
            return true;
        };
        f.next();
        QVERIFY(stillOpen);
        QVERIFY(!w.isVisible());  // closed once the job had returned
        QCOMPARE(w.jobLog.last(), QString("- OK"));
        QVERIFY(!f.settings().isEmpty());  // the job completed its saving

        // Idle, the exit button closes at once.
        f.frm.reset();
        // A new window is needed because the first one has been closed. This one has no job
        // running, so there is nothing to wait for.
        f.createWindow();
        f.frm->btnSair->click();
        QVERIFY(!f.frm->isVisible());
    }
};

// Supplies main() with a QApplication and runs the slots. The .moc include below is needed because
// the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_MAIN(WizardFieldsTest)
#include "gui_wizard_fields.moc"
