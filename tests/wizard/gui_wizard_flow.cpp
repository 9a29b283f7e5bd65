// Page flow of the main window: start state, transitions, defaults of the server page, both
// validation tables, the job contract and the saved settings.
#include <QAbstractItemView>
#include <QCheckBox>
#include <QMovie>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QToolButton>

#include <QStyleHints>
#include <QWindow>

#include "WizardFixture.h"
#include "support/JobLogLines.h"

namespace {

// How a user presses a button of the bar. Each goes through the window system as the user's own
// input does: the mouse at the button's place in the window, the keys to the focused button.
enum class Press { DoubleClick, TwoQuickClicks, HeldEnter, HeldKeypadEnter, HeldSpace };

// Sends the input to the native window and not to the button, so Qt decides which control gets it.
// That matters when the page changes midway: the later events reach whatever is at that place, or
// has the focus, by then.
void press(QPushButton* b, Press how) {
    QWindow* win = b->window()->windowHandle();
    // The button's centre is converted to window coordinates once, before the first event, so a
    // second click lands on the same spot even if another button is there by then.
    const QPoint at = b->mapTo(b->window(), b->rect().center());
    if (how == Press::DoubleClick) {
        QTest::mouseDClick(win, Qt::LeftButton, Qt::NoModifier, at);
        return;
    }
    if (how == Press::TwoQuickClicks) {
        // Two complete clicks, sent one straight after the other and not as a double-click.
        QTest::mouseClick(win, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseClick(win, Qt::LeftButton, Qt::NoModifier, at);
        return;
    }
    // A held key: the press, the presses the keyboard repeats, the release.
    const int key = how == Press::HeldSpace ? Qt::Key_Space : how == Press::HeldEnter ? Qt::Key_Return : Qt::Key_Enter;
    const Qt::KeyboardModifiers mods = how == Press::HeldKeypadEnter ? Qt::KeypadModifier : Qt::NoModifier;
    const QString text = how == Press::HeldSpace ? QString(" ") : QString("\r");
    // Keys go to the focused control of the window, so the button needs the focus before the first
    // press.
    b->setFocus(Qt::TabFocusReason);
    qt_handleKeyEvent(win, QEvent::KeyPress, key, mods, text, false);
    // The last argument marks a press as an automatic repeat. A held key is thus one real press,
    // four repeats and a single release, which is how a handler can tell it from five separate
    // presses.
    for (int i = 0; i < 4; ++i) qt_handleKeyEvent(win, QEvent::KeyPress, key, mods, text, true);
    qt_handleKeyEvent(win, QEvent::KeyRelease, key, mods, text, false);
}

}  // namespace

// Walks the wizard's two roads, the server tasks and the conversion, from the welcome page to the
// end page. The hooks runInstallation, checkDatabase and runConversion stand in for the real work,
// so the tests decide its outcome and can look at the window while a job is running.
class WizardFlowTest : public QObject {
    Q_OBJECT
    WizardFixture f;

private slots:
    void init() { f.setUp(); }
    void cleanup() { f.tearDown(); }

    // Pins down the window before any input: title, page order, control names, empty fields and
    // hidden parts. Other tests build on these, above all on lists with nothing selected.
    void startState() {
        TfrmPrinc& w = *f.frm;
        QCOMPARE(w.windowTitle(), QString("Utilitário Versão 1.50.29.28 - [ Firebird 5.0.1.1469 ]"));
        QCOMPARE(f.page(), w.pageIni);
        QVERIFY(f.buttons(false, true));
        QCOMPARE(w.btnVoltar->text(), QString("Voltar"));
        QCOMPARE(w.btnAvanca->text(), QString("Avançar"));
        QCOMPARE(w.btnSair->text(), QString("Sair"));
        QCOMPARE(w.pcPrinc->count(), 9);
        // The order is the welcome page, the question, three pages of the server road, three of
        // the conversion road, and the shared end page.
        const char* pages[] = {"tsIni", "tsFB50", "tsFB50_Inst", "tsConfFB50_Inst", "tsExecFB50_Inst",
                               "tsFB25pFB50", "tsConfFB25pFB50", "tsExecFB25pFB50", "tsFim"};
        for (int i = 0; i < 9; ++i) QCOMPARE(w.pcPrinc->widget(i)->objectName(), QString(pages[i]));
        // Controls are found by their names.
        for (const char* name : {"cbFB50", "cbFB50_Inst", "ckAddFBClientSO", "pnConfFB50_Inst", "edCamFB50_Inst",
                                 "sbCamFB50_Inst", "edPortaFB50_Inst", "edNomeInstanciaFB50_Inst", "cbArqFB50_Inst",
                                 "btnConfAvancadaFB50_Inst", "pnDescompArq", "lbDescompArq", "ProgressBar",
                                 "ProgressBarTot", "edCamFB25", "edPortaFB25", "edCamFB50", "edPortaFB50", "edCamBD",
                                 "sbCamBD", "lbMsgFim", "lbLog", "Panel2", "imgGif_ExecFB50_Inst",
                                 "imgGif_ExecFB25pFB50"})
            QVERIFY2(w.findChild<QWidget*>(name) != nullptr, name);
        // isHidden tells whether the control itself was hidden. isVisible would not do, since it
        // is also false for any control on a page that is not the current one.
        QVERIFY(w.pageFB50_Inst->ckAddFBClientSO->isHidden());
        QVERIFY(!w.pageFB50_Inst->ckAddFBClientSO->isChecked());
        QVERIFY(w.pageExecFB50_Inst->pnDescompArq->isHidden());
        // Index -1 means nothing chosen. The wizard must not preselect an answer, or the Next
        // button would go on without the user having decided.
        QCOMPARE(w.pageFB50->cbFB50->currentIndex(), -1);
        QCOMPARE(w.pageFB50_Inst->cbFB50_Inst->currentIndex(), -1);
        QCOMPARE(w.pageConfFB50_Inst->cbArqFB50_Inst->currentIndex(), -1);
        // Collects the line edits by type, so a field added later is covered without touching this
        // test.
        for (QLineEdit* e : w.findChildren<QLineEdit*>()) QVERIFY2(e->text().isEmpty(), qPrintable(e->objectName()));
        QCOMPARE(w.pageFim->lbMsgFim->text(), QString("Processo Finalizado..."));
        QVERIFY(w.jobLog.isEmpty() && w.fbConf().isEmpty() && w.dbConf().isEmpty());
        QVERIFY(f.dlg->quiet());  // no settings file: no message either
        // The busy pictures are in place (they move once their page is shown).
        for (QLabel* l : {w.pageExecFB50_Inst->imgGif_ExecFB50_Inst, w.pageExecFB25pFB50->imgGif_ExecFB25pFB50})
            QVERIFY(l->movie() && l->movie()->isValid());
        QCOMPARE(w.btnAvanca->cursor().shape(), Qt::PointingHandCursor);
    }

    void buttonBarKeepsItsPlaces() {
        // Whatever is hidden, a visible button stays where it is on every other page: a second
        // click on the same spot never lands on another button.
        TfrmPrinc& w = *f.frm;
        // The order of this list is the index used throughout the test: place i in any result
        // belongs to button i.
        const QList<QPushButton*> bar{w.btnVoltar, w.btnAvanca, w.btnSair};
        // Forces the layout and handles pending events before measuring, since hiding a button
        // only schedules a new layout. A hidden button gives a null rectangle, which keeps the
        // other buttons at their index.
        auto places = [&] {
            w.Panel2->layout()->activate();
            QApplication::processEvents();
            QList<QRect> r;
            for (QPushButton* b : bar) r << (b->isHidden() ? QRect() : QRect(b->mapTo(&w, QPoint(0, 0)), b->size()));
            return r;
        };
        QList<QRect> all;  // every button shown
        QStringList seen;
        // Checks which buttons are shown, then compares the place of each visible one with the
        // reference in "all". The name is recorded in "seen", so the end of the test can prove
        // that the checks inside the job hooks ran as well.
        auto check = [&](const QString& where, bool back, bool next) {
            QVERIFY2(f.buttons(back, next), qPrintable(where));
            const QList<QRect> now = places();
            // The first page that shows back and next together becomes the reference, as the full
            // bar is visible there.
            if (all.isEmpty() && back && next) all = now;
            seen << where;
            for (int i = 0; i < bar.size(); ++i) {
                if (now[i].isNull() || all.isEmpty()) continue;
                QVERIFY2(now[i] == all[i], qPrintable(where + ": " + bar[i]->objectName()));
                QVERIFY2(w.rect().contains(now[i]), qPrintable(where + ": " + bar[i]->objectName()));
            }
        };
        // Measured before there is a reference, since one button is missing here. The comparison
        // follows once the next page has supplied "all".
        const QList<QRect> atStart = places();  // welcome page: back hidden
        f.next();
        check("tsFB50", true, true);
        for (int i = 0; i < bar.size(); ++i)
            if (!atStart[i].isNull()) QVERIFY2(atStart[i] == all[i], qPrintable("tsIni: " + bar[i]->objectName()));
        for (const char* task : {"Instalar Win64", "Desinstalar"}) {
            f.toServerSettings(task);
            check(QString("tsConfFB50_Inst ") + task, true, true);
            f.back();
            check("tsFB50_Inst", true, true);
            f.back();
        }
        f.toServerSettings("Instalar Win64");
        // The running page is current only while the job runs, so its check has to sit inside the
        // hook.
        w.hooks.runInstallation = [&] {
            check("tsExecFB50_Inst", false, false);
            return true;
        };
        f.next();
        check("tsFim", true, false);
        f.back();
        check("tsIni", false, true);
        f.conversionFiles();
        f.toConversionSettings();
        check("tsConfFB25pFB50", true, true);
        f.back();
        check("tsFB25pFB50", true, true);
        f.next();
        f.fillConversion();
        w.hooks.checkDatabase = [](int&, int&) { return true; };
        w.hooks.runConversion = [&] {
            check("tsExecFB25pFB50", false, false);
            return true;
        };
        f.next();
        check("tsFim after the conversion", true, false);
        // One check on the question page, four in the task loop, four around the server job up to
        // the welcome page less one, and the rest on the conversion road: 1 + 4 + 3 + 4 = 12.
        QCOMPARE(seen.size(), 12);  // every check above ran, the jobs' ones included
    }

    // Crosses five kinds of press with two roads into ten rows. The enum travels as an int, a type
    // QFETCH handles without registration, and is cast back where it is used.
    void onePressMovesOnePage_data() {
        QTest::addColumn<int>("how");
        QTest::addColumn<bool>("conversion");
        const std::pair<Press, const char*> kinds[] = {{Press::DoubleClick, "double-click"},
                                                       {Press::TwoQuickClicks, "two quick clicks"},
                                                       {Press::HeldEnter, "held Enter"},
                                                       {Press::HeldKeypadEnter, "held keypad Enter"},
                                                       {Press::HeldSpace, "held Space"}};
        for (const auto& [how, name] : kinds)
            for (bool conversion : {false, true})
                QTest::addRow("%s, %s road", name, conversion ? "conversion" : "server") << int(how) << conversion;
    }
    void onePressMovesOnePage() {
        // Each press on every page of a road moves exactly one page: the second click of a
        // double-click, a click queued while the page changed and the presses of a held key land on
        // the next page's button at the same spot and are dropped. The task page's double-click
        // never starts the task unseen.
        QFETCH(int, how);
        QFETCH(bool, conversion);
        TfrmPrinc& w = *f.frm;
        int checks = 0, jobs = 0;
        // Counts the call and returns true in one expression, as the incremented counter is above
        // zero.
        w.hooks.runInstallation = [&] { return ++jobs > 0; };
        w.hooks.checkDatabase = [&](int&, int&) { return ++checks > 0; };
        w.hooks.runConversion = [&] { return ++jobs > 0; };
        f.conversionFiles();
        // A user looks at the page before pressing: longer than a double-click takes.
        const int look = QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100;
        // One step checks the starting page, waits, presses and checks the target. The wait
        // belongs before the press: without it the press would fall into the time in which the
        // wizard drops input after a page change.
        auto step = [&](QPushButton* button, QWidget* from, QWidget* to) {
            QCOMPARE(f.page(), from);
            QTest::qWait(look);
            press(button, Press(how));
            QCOMPARE(f.page()->objectName(), to->objectName());
        };
        step(w.btnAvanca, w.pageIni, w.pageFB50);
        if (!conversion) {
            f.choose(w.pageFB50->cbFB50, "Não");
            step(w.btnAvanca, w.pageFB50, w.pageFB50_Inst);
            f.choose(w.pageFB50_Inst->cbFB50_Inst, "Instalar Win64");
            step(w.btnAvanca, w.pageFB50_Inst, w.pageConfFB50_Inst);
            // Going back is tried from the same page as going on, so the guard is shown to hold
            // for both buttons. The next step returns to the settings page with the choice still
            // made.
            step(w.btnVoltar, w.pageConfFB50_Inst, w.pageFB50_Inst);
            step(w.btnAvanca, w.pageFB50_Inst, w.pageConfFB50_Inst);
            // Until here a second press could have started the task from the settings page without
            // the user having seen it; the count proves it did not.
            QCOMPARE(jobs, 0);
            // The hook returns at once, so one press passes over the running page and stops on the
            // end page.
            step(w.btnAvanca, w.pageConfFB50_Inst, w.pageFim);
        } else {
            f.choose(w.pageFB50->cbFB50, "Sim");
            step(w.btnAvanca, w.pageFB50, w.pageFB25pFB50);
            step(w.btnAvanca, w.pageFB25pFB50, w.pageConfFB25pFB50);
            step(w.btnVoltar, w.pageConfFB25pFB50, w.pageFB25pFB50);
            step(w.btnAvanca, w.pageFB25pFB50, w.pageConfFB25pFB50);
            f.fillConversion();
            QCOMPARE(checks, 0);
            step(w.btnAvanca, w.pageConfFB25pFB50, w.pageFim);
            // The database check runs once per press as well, not again for the surplus clicks or
            // repeats.
            QCOMPARE(checks, 1);
        }
        QCOMPARE(jobs, 1);
        // From the end page, back leads straight to the welcome page, not to the settings page
        // before it.
        step(w.btnVoltar, w.pageFim, w.pageIni);
        QVERIFY(f.dlg->quiet());
    }

    void envVarValue() {
        bvd::setEnv("PROGRAMFILES", "C:\\Program Files (x86)");
        QCOMPARE(f.frm->GetEnvVarValue("PROGRAMFILES"), QString("C:\\Program Files (x86)"));
        // Removed first, so the empty result does not depend on the environment the test is
        // started from. An undefined variable reads as an empty string, not as an error.
        bvd::unsetEnv("BVDINST_SURELY_UNDEFINED");
        QCOMPARE(f.frm->GetEnvVarValue("BVDINST_SURELY_UNDEFINED"), QString());
    }

    // Pressing Next without an answer keeps the page and drops the list down, on both pages that
    // ask through a list. No message box is involved, which the last line confirms.
    void emptyAnswerOpensTheList() {
        TfrmPrinc& w = *f.frm;
        f.next();
        QCOMPARE(f.page(), w.pageFB50);
        f.next();
        QCOMPARE(f.page(), w.pageFB50);
        QVERIFY(w.pageFB50->cbFB50->view()->isVisible());
        // The open list is closed before the focus is checked, so the check sees the focus that
        // remains with the box.
        w.pageFB50->cbFB50->hidePopup();
        QVERIFY(w.pageFB50->cbFB50->hasFocus());
        f.choose(w.pageFB50->cbFB50, "Não");
        f.next();
        QCOMPARE(f.page(), w.pageFB50_Inst);
        f.next();
        QCOMPARE(f.page(), w.pageFB50_Inst);
        QVERIFY(w.pageFB50_Inst->cbFB50_Inst->view()->isVisible());
        w.pageFB50_Inst->cbFB50_Inst->hidePopup();
        QVERIFY(w.pageFB50_Inst->cbFB50_Inst->hasFocus());
        QVERIFY(f.dlg->quiet());
    }

    // Moves back and forth across both roads and checks at the end that what was typed on one is
    // still there after a visit to the other. The log, in contrast, is emptied when leaving the
    // welcome page.
    void transitionsKeepTypedValues() {
        TfrmPrinc& w = *f.frm;
        w.jobLog << "old";
        f.next();  // tsIni -> tsFB50 clears the log
        QVERIFY(w.jobLog.isEmpty());
        QVERIFY(f.buttons(true, true));
        f.back();
        QCOMPARE(f.page(), w.pageIni);
        QVERIFY(f.buttons(false, true));
        f.toServerSettings("Reconfigurar");
        QVERIFY(f.buttons(true, true));
        // Port and instance differ from the defaults 3555 and "Firebird_50_Brenvold", so keeping
        // them cannot be confused with filling them in again.
        w.pageConfFB50_Inst->edPortaFB50_Inst->setText("4050");
        w.pageConfFB50_Inst->edNomeInstanciaFB50_Inst->setText("Minha");
        f.back();
        QCOMPARE(f.page(), w.pageFB50_Inst);
        QVERIFY(f.buttons(true, true));
        f.back();
        QCOMPARE(f.page(), w.pageFB50);
        f.choose(w.pageFB50->cbFB50, "Sim");
        f.next();
        QCOMPARE(f.page(), w.pageFB25pFB50);
        QVERIFY(f.buttons(true, true));
        f.next();
        QCOMPARE(f.page(), w.pageConfFB25pFB50);
        w.pageConfFB25pFB50->edCamBD->setText("/x/y.fdb");
        f.back();
        QCOMPARE(f.page(), w.pageFB25pFB50);
        f.back();
        QCOMPARE(f.page(), w.pageFB50);
        f.choose(w.pageFB50->cbFB50, "Não");
        f.next();
        f.next();  // the choice "Reconfigurar" is still made
        QCOMPARE(f.page(), w.pageConfFB50_Inst);
        QCOMPARE(w.pageConfFB50_Inst->edPortaFB50_Inst->text(), QString("4050"));
        QCOMPARE(w.pageConfFB50_Inst->edNomeInstanciaFB50_Inst->text(), QString("Minha"));
        QCOMPARE(w.pageConfFB25pFB50->edCamBD->text(), QString("/x/y.fdb"));
        QVERIFY(f.dlg->quiet());
    }

    void clientLibraryOptionFollowsTheChoice() {
        TfrmPrinc& w = *f.frm;
        // The uninstall choice sits between install choices, so the option has to disappear and
        // come back within one run.
        const std::pair<const char*, bool> cases[] = {
            {"Instalar Win32", true}, {"Desinstalar", false}, {"Instalar Win64", true}, {"Reconfigurar", true}};
        // Ticked once before the loop. Hiding the option must not untick it, so whether it is
        // shown and whether it is ticked are two separate facts.
        w.pageFB50_Inst->ckAddFBClientSO->setChecked(true);
        for (const auto& [choice, shown] : cases) {
            f.choose(w.pageFB50_Inst->cbFB50_Inst, choice);
            QCOMPARE(!w.pageFB50_Inst->ckAddFBClientSO->isHidden(), shown);
            QVERIFY(w.pageFB50_Inst->ckAddFBClientSO->isChecked());
        }
        // With no choice made the option is hidden, just as at the start.
        w.pageFB50_Inst->cbFB50_Inst->setCurrentIndex(-1);
        QVERIFY(w.pageFB50_Inst->ckAddFBClientSO->isHidden());
    }

    // Enters the server page under four tasks in turn and looks at what each does to the folder
    // and to the visible fields. Only the install choices overwrite the folder.
    void serverPageDefaultsWithoutConf() {
        TfrmPrinc& w = *f.frm;
        // An install choice takes the program-files folder in lower case when that folder exists,
        // which on Windows (file names ignore letter case) it always does.
        QString base = f.programFiles + "/";
#ifdef Q_OS_WIN
        base = base.toLower();
#endif
        // The expected folder ends with a separator, the form in which the wizard fills folder
        // fields.
        const QString def = base + "Firebird/Firebird_Brenvold_5_0/";
        f.toServerSettings("Instalar Win64");
        QCOMPARE(w.pageConfFB50_Inst->edCamFB50_Inst->text(), def);
        QCOMPARE(w.pageConfFB50_Inst->edNomeInstanciaFB50_Inst->text(), QString("Firebird_50_Brenvold"));
        QCOMPARE(w.pageConfFB50_Inst->edPortaFB50_Inst->text(), QString("3555"));
        QCOMPARE(w.pageConfFB50_Inst->cbArqFB50_Inst->currentText(), QString("Super"));
        for (QWidget* c :
             {(QWidget*)w.pageConfFB50_Inst->edPortaFB50_Inst, (QWidget*)w.pageConfFB50_Inst->cbArqFB50_Inst,
              (QWidget*)w.pageConfFB50_Inst->btnConfAvancadaFB50_Inst, (QWidget*)w.pageConfFB50_Inst->lbPortaFB50_Inst,
              (QWidget*)w.pageConfFB50_Inst->lbArqFB50_InstPadrao})
            QVERIFY(!c->isHidden());
        // An install choice replaces a typed folder with its default; a 32-bit server goes under
        // the 32-bit program-files folder.
        w.pageConfFB50_Inst->edCamFB50_Inst->setText("/somewhere/else/");
        // The task can only be changed on the page before, so each new case goes one page back,
        // chooses and enters the settings again. The defaults are applied on that entry.
        f.back();
        f.choose(w.pageFB50_Inst->cbFB50_Inst, "Instalar Win32");
        f.next();
        QCOMPARE(w.pageConfFB50_Inst->edCamFB50_Inst->text(), f.programFilesX86 + "/Firebird/Firebird_Brenvold_5_0/");
        // The other choices keep a typed folder.
        w.pageConfFB50_Inst->edCamFB50_Inst->setText("/somewhere/else/");
        f.back();
        f.choose(w.pageFB50_Inst->cbFB50_Inst, "Reconfigurar");
        f.next();
        QCOMPARE(w.pageConfFB50_Inst->edCamFB50_Inst->text(), QString("/somewhere/else/"));
        // "Desinstalar": folder and instance only.
        f.back();
        f.choose(w.pageFB50_Inst->cbFB50_Inst, "Desinstalar");
        f.next();
        // The panel around the fields stays; the port and architecture controls are hidden one by
        // one, because folder and instance share the page with them.
        QVERIFY(!w.pageConfFB50_Inst->pnConfFB50_Inst->isHidden());
        for (QWidget* c :
             {(QWidget*)w.pageConfFB50_Inst->edPortaFB50_Inst, (QWidget*)w.pageConfFB50_Inst->lbPortaFB50_Inst,
              (QWidget*)w.pageConfFB50_Inst->lbPortaFB50_InstPadrao, (QWidget*)w.pageConfFB50_Inst->cbArqFB50_Inst,
              (QWidget*)w.pageConfFB50_Inst->lbArqFB50_Inst, (QWidget*)w.pageConfFB50_Inst->lbArqFB50_InstPadrao,
              (QWidget*)w.pageConfFB50_Inst->btnConfAvancadaFB50_Inst})
            QVERIFY2(c->isHidden(), qPrintable(c->objectName()));
        QVERIFY(!w.pageConfFB50_Inst->edCamFB50_Inst->isHidden() &&
                !w.pageConfFB50_Inst->edNomeInstanciaFB50_Inst->isHidden());
    }

    // Shows how port and architecture are derived from an installation's firebird.conf. The mode
    // is matched without regard to case, so "superclassic" selects the entry "SuperClassic".
    void serverPageDefaultsFromAnExistingConf_data() {
        QTest::addColumn<QByteArray>("conf");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("arch");
        QTest::newRow("values") << QByteArray("RemoteServicePort = 3051\nServerMode = superclassic\n") << "3051"
                                << "SuperClassic";
        // A commented-out port does not count, so the default 3050 applies and not 3052. A mode
        // the list does not offer falls back to "Super".
        QTest::newRow("commented port, odd mode")
            << QByteArray("#RemoteServicePort = 3052\nServerMode = Turbo\n") << "3050" << "Super";
        // A file that exists but says nothing gives the server's own port 3050, whereas the page
        // without any file proposes 3555.
        QTest::newRow("empty file") << QByteArray("") << "3050" << "Super";
        QTest::newRow("classic") << QByteArray("ServerMode=Classic\nRemoteServicePort=3333\n") << "3333" << "Classic";
    }
    void serverPageDefaultsFromAnExistingConf() {
        QFETCH(QByteArray, conf);
        QFETCH(QString, port);
        QFETCH(QString, arch);
        TfrmPrinc& w = *f.frm;
        f.installation("fb5", true, true, conf);
        // The folder has to be in the field before the page is entered, since that is when the
        // file is read. "Reconfigurar" leaves the folder as typed.
        w.pageConfFB50_Inst->edCamFB50_Inst->setText(f.path("fb5") + "/");
        f.toServerSettings("Reconfigurar");
        QCOMPARE(w.pageConfFB50_Inst->edPortaFB50_Inst->text(), port);
        QCOMPARE(w.pageConfFB50_Inst->cbArqFB50_Inst->currentText(), arch);
        // Values already in the fields win over the file.
        f.back();
        // Changed while the page before is showing. Entering again must not read the file over a
        // port and an architecture that are already filled in.
        w.pageConfFB50_Inst->edPortaFB50_Inst->setText("4000");
        f.choose(w.pageConfFB50_Inst->cbArqFB50_Inst, "Classic");
        f.next();
        QCOMPARE(w.pageConfFB50_Inst->edPortaFB50_Inst->text(), QString("4000"));
        QCOMPARE(w.pageConfFB50_Inst->cbArqFB50_Inst->currentText(), QString("Classic"));
    }

    // Holds one refused input per row with its message and the field that gets the focus. The row
    // is otherwise filled well enough to pass the earlier checks, so the message also shows the
    // order of the checks.
    void serverValidation_data() {
        QTest::addColumn<QString>("task");
        QTest::addColumn<QString>("folder");  // relative to the test folder; "" leaves the field empty
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("instance");
        QTest::addColumn<int>("arch");  // -1: none
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("focus");
        const QString folderFocus = "edCamFB50_Inst";
        QTest::newRow("1 folder empty") << "Reconfigurar" << "" << "3555" << "X" << 0
                                        << "Informe o local / caminho da instalação do Firebird 5.0!" << folderFocus;
        // "afile" is created as a plain file, so a folder below it cannot come into being even for
        // an installation.
        QTest::newRow("2 folder cannot exist") << "Instalar Win64" << "afile/sub" << "3555" << "X" << 0
                                               << "Diretório não encontrado. Verifique!" << folderFocus;
        // The folder is given without its closing separator and must still be recognised as
        // holding an installation.
        QTest::newRow("3 already installed, no trailing separator")
            << "Instalar Win32" << "full" << "3555" << "X" << 0
            << "Instalação já realizada no local / caminho informado. Tente desinstalar ou reconfigurar!" << folderFocus;
        // Only an installation creates its folder, and only when it runs.
        QTest::newRow("4 reconfigure a missing folder") << "Reconfigurar" << "new/folder" << "3555" << "X" << 0
                                                        << "Diretório não encontrado. Verifique!" << folderFocus;
        QTest::newRow("4b uninstall a missing folder") << "Desinstalar" << "new/folder" << "" << "X" << -1
                                                       << "Diretório não encontrado. Verifique!" << folderFocus;
        // A missing folder is accepted for an installation, so the check goes on and stops at the
        // empty instance name instead. The test then verifies that the folder was not created on
        // the way.
        QTest::newRow("4c install refused into a missing folder") << "Instalar Win64" << "new/folder" << "3555" << ""
                                                                  << 0 << "Informe o nome da Instância do Firebird 5.0!"
                                                                  << "edNomeInstanciaFB50_Inst";
        QTest::newRow("4d reconfigure without server") << "Reconfigurar" << "empty" << "3555" << "X" << 0
                                                       << "Instalação não encontrada no local / caminho informado. Verifique!"
                                                       << folderFocus;
        QTest::newRow("5 reconfigure without uninstall script")
            << "Reconfigurar" << "serveronly" << "3555" << "X" << 0
            << "Arquivos necessário para reconfiguração no encontrados. Verifique!" << folderFocus;
        // Uninstalling leaves port and architecture empty in these rows. They are hidden for this
        // task and must not be asked for.
        QTest::newRow("6 uninstall without uninstall script")
            << "Desinstalar" << "serveronly" << "" << "X" << -1
            << "Arquivos necessário para desinstalação no encontrados. Verifique!" << folderFocus;
        QTest::newRow("7 port empty") << "Reconfigurar" << "full" << "" << "X" << 0
                                      << "Informe a porta do Firebird 5.0!" << "edPortaFB50_Inst";
        // The port is empty here as well, yet the complaint is about the instance, so the port
        // check is skipped for this task.
        QTest::newRow("8 instance empty") << "Desinstalar" << "full" << "" << "" << -1
                                          << "Informe o nome da Instância do Firebird 5.0!" << "edNomeInstanciaFB50_Inst";
        QTest::newRow("9 no architecture") << "Reconfigurar" << "full" << "3555" << "X" << -1
                                           << "Informe a arquitetura do Firebird 5.0" << "cbArqFB50_Inst";
    }
    // Builds the folders the rows refer to, fills the page and presses Next. A refusal means
    // exactly one message, no page change, no job and the focus on the field to correct.
    void serverValidation() {
        QFETCH(QString, task);
        QFETCH(QString, folder);
        QFETCH(QString, port);
        QFETCH(QString, instance);
        QFETCH(int, arch);
        QFETCH(QString, message);
        QFETCH(QString, focus);
        TfrmPrinc& w = *f.frm;
        f.installation("full", true, true);
        f.installation("serveronly", true, false);
        f.file("afile", "not a folder");
        QVERIFY(QDir().mkpath(f.path("empty")));
        bool ran = false;
        w.hooks.runInstallation = [&] { return ran = true; };
        f.toServerSettings(task);
        // Filled in after entering the page, because an install choice would replace the folder
        // with its default on entry. An empty cell stays empty; f.path would turn it into a path
        // inside the test folder.
        w.pageConfFB50_Inst->edCamFB50_Inst->setText(folder.isEmpty() ? QString() : f.path(folder));
        w.pageConfFB50_Inst->edPortaFB50_Inst->setText(port);
        w.pageConfFB50_Inst->edNomeInstanciaFB50_Inst->setText(instance);
        w.pageConfFB50_Inst->cbArqFB50_Inst->setCurrentIndex(arch);
        f.next();
        QCOMPARE(f.dlg->infos, QStringList{message});
        QCOMPARE(f.page(), w.pageConfFB50_Inst);
        QVERIFY(!ran);
        // The architecture is a list, so the wizard opens it. The list is closed again here,
        // before the focus is read in the next check.
        if (focus == "cbArqFB50_Inst") {  // its list is dropped down
            QVERIFY(w.pageConfFB50_Inst->cbArqFB50_Inst->view()->isVisible());
            w.pageConfFB50_Inst->cbArqFB50_Inst->hidePopup();
        }
        QCOMPARE(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(), focus);
        QVERIFY2(!QDir(f.path("new")).exists(), "a refused task leaves no folder behind");
    }

    // Follows a successful task from the running page to the saved settings, then opens a second
    // window to see them read back.
    void serverTaskSucceeds() {
        TfrmPrinc& w = *f.frm;
        f.toServerSettings("Instalar Win64");
        const QString folder = w.pageConfFB50_Inst->edCamFB50_Inst->text();
        w.jobLog << "earlier";
        // The checks sit in an inner lambda without a result, since QCOMPARE leaves its function
        // with a plain return and the hook has to return a bool.
        w.hooks.runInstallation = [&] {
            // The running page, both buttons hidden, the end text reset.
            [&] {
                QCOMPARE(f.page(), w.pageExecFB50_Inst);
                QVERIFY(f.buttons(false, false));
                QCOMPARE(w.pageExecFB50_Inst->imgGif_ExecFB50_Inst->movie()->state(), QMovie::Running);
                QCOMPARE(w.pageFim->lbMsgFim->text(), QString("Processo Finalizado..."));
                QVERIFY(!QDir(folder).exists());  // only the job creates it
            }();
            w.jobLog << "Existe - Download_ArqConfFB_50.exe" << "- OK";
            return true;
        };
        f.next();
        QCOMPARE(f.page(), w.pageFim);
        QVERIFY(f.buttons(true, false));
        QCOMPARE(w.pageFim->lbMsgFim->text(), QString("Processo Finalizado com Sucesso..."));
        // Starting a job does not empty the log, so "earlier" stays in front. The first "- OK"
        // comes from the job, the second from the wizard as the overall result.
        QCOMPARE(w.jobLog, (QStringList{"earlier", "Existe - Download_ArqConfFB_50.exe", "- OK", "- OK"}));
        // Compares the whole file, so the order of the keys, the closing separator of the folder
        // and the absence of further keys are part of the check.
        QCOMPARE(f.settings(), ("[CONFIG]\nCamFB50=" + folder + "\nPortaFB50=3555\nInstanciaFB50=Firebird_50_Brenvold\n"
                                "ArqFB50=Super\n")
                                   .toUtf8());
        QVERIFY(f.dlg->quiet());

        // The next start fills both pages with the shared folder and port.
        f.frm.reset();
        f.createWindow();
        // CamFB50 and PortaFB50 each feed two fields, one on the server page and one on the
        // conversion page.
        QCOMPARE(f.frm->pageConfFB50_Inst->edCamFB50_Inst->text(), folder);
        QCOMPARE(f.frm->pageConfFB25pFB50->edCamFB50->text(), folder);
        QCOMPARE(f.frm->pageConfFB25pFB50->edPortaFB50->text(), QString("3555"));
        QCOMPARE(f.frm->pageConfFB50_Inst->edPortaFB50_Inst->text(), QString("3555"));
        QCOMPARE(f.frm->pageConfFB50_Inst->cbArqFB50_Inst->currentText(), QString("Super"));
    }

    // Covers the two ways a job can fail, returning false and throwing. Both end on the end page
    // with the error text and a log closed by "- ERRO"; only the exception also opens an error
    // box. Neither writes settings.
    void serverTaskFailsOrRaises() {
        TfrmPrinc& w = *f.frm;
        f.toServerSettings("Instalar Win32");
        w.hooks.runInstallation = [&] {
            w.jobLog << "Existe - 7z.dll";
            return false;
        };
        f.next();
        QCOMPARE(f.page(), w.pageFim);
        QVERIFY(f.buttons(true, false));
        QCOMPARE(w.pageFim->lbMsgFim->text(), QString("Processo Finalizado com Erros !!!"));
        QCOMPARE(w.jobLog, (QStringList{"Existe - 7z.dll", "- ERRO"}));
        QVERIFY(!QFile::exists(f.settingsPath()));
        QVERIFY(f.dlg->quiet());

        // Raised error: end page first, then the error box; the log gives its reason and ends as
        // failed, nothing saved.
        f.back();
        f.toServerSettings("Instalar Win32");
        // The way from the welcome page to the server settings has emptied the log, so the lines
        // checked below belong to the second job alone.
        QCOMPARE(w.jobLog, QStringList());
        // The return type has to be spelled out: the body only throws, so it would be deduced as
        // void and would not fit a hook that returns bool.
        w.hooks.runInstallation = [&]() -> bool {
            w.jobLog << "Descompacta - Firebird_50_Win32.zip";
            throw std::runtime_error("Ocorreram problemas!!!\rErro: disco cheio");
        };
        f.next();
        QCOMPARE(f.page(), w.pageFim);
        QVERIFY(f.buttons(true, false));
        QCOMPARE(f.dlg->errors, QStringList{"Ocorreram problemas!!!\rErro: disco cheio"});
        // The carriage return in the error text becomes a blank in the log, which keeps the reason
        // in one entry. The error box gets the text unchanged.
        QCOMPARE(w.jobLog, (QStringList{"Descompacta - Firebird_50_Win32.zip",
                                      "- ERRO: Ocorreram problemas!!! Erro: disco cheio", "- ERRO"}));
        QCOMPARE(w.pageFim->lbMsgFim->text(), QString("Processo Finalizado com Erros !!!"));
        // The log file holds the same lines, the error's reason included.
        QFile file(w.jobLogFile);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(w.jobLogFile));
        // The header and the times differ from run to run and are stripped first. The rest is
        // split at the host's line ending and must equal the log in memory, entry by entry.
        QCOMPARE(QString::fromStdString(bvdtest::withoutHeaderAndTimes(file.readAll().toStdString())).split(QString::fromStdString(w.host.newline()), Qt::SkipEmptyParts),
                 w.jobLog);
        QVERIFY(!QFile::exists(f.settingsPath()));
    }

    // After an uninstallation the settings never name the deleted folder (with another
    // installation's port); another installation remembered stays as it was.
    void uninstallForgetsTheDeletedFolder_data() {
        QTest::addColumn<bool>("rememberedIsThisOne");
        QTest::newRow("another installation remembered") << false;
        QTest::newRow("this installation remembered") << true;
    }
    void uninstallForgetsTheDeletedFolder() {
        QFETCH(bool, rememberedIsThisOne);
        const QString fb5 = f.path("fb5") + "/";
        // Both rows start with a complete set of settings that differ only in the folder: the one
        // about to be removed, or another one.
        const QByteArray before = "[CONFIG]\nCamFB50=" + (rememberedIsThisOne ? fb5 : QString("/old/")).toUtf8() +
                                  "\nPortaFB50=3050\nInstanciaFB50=Old\nArqFB50=Classic\n";
        f.file("temp/BvdInstFB_50.ini", before);
        // The settings are read when a window is built, so the old one is dropped and a new one
        // made after the file is written.
        f.frm.reset();
        f.createWindow();
        TfrmPrinc& w = *f.frm;
        f.installation("fb5", true, true);
        w.pageConfFB50_Inst->edCamFB50_Inst->setText(fb5);
        w.pageConfFB50_Inst->edNomeInstanciaFB50_Inst->setText("Firebird_50_Brenvold");
        w.hooks.runInstallation = [] { return true; };
        f.toServerSettings("Desinstalar");
        // Filled in again on the settings page, so that the task refers to this folder whatever
        // the remembered settings put there.
        w.pageConfFB50_Inst->edCamFB50_Inst->setText(fb5);
        f.dlg->questionAnswers = {true};
        f.next();
        QCOMPARE(w.pageFim->lbMsgFim->text(), QString("Processo Finalizado com Sucesso..."));
        // Forgetting empties the four values but keeps their keys. If the settings name another
        // installation, the file must stay the same byte for byte.
        QCOMPARE(f.settings(), rememberedIsThisOne ? QByteArray("[CONFIG]\nCamFB50=\nPortaFB50=\nInstanciaFB50=\nArqFB50=\n")
                                                   : before);
    }

    // Compares both sides on one entry to the settings page. A configuration file, even with its
    // port commented out, outranks the typed 4000 and gives 3050; without such a file the typed
    // 3556 stays.
    void conversionPortsFollowTheInstallations() {
        TfrmPrinc& w = *f.frm;
        f.installation("fb25", true, false, "# RemoteServicePort = 3051\n");
        f.installation("fb50", true, false);
        f.next();
        f.choose(w.pageFB50->cbFB50, "Sim");
        f.next();
        // The folders and ports are filled in while the page before is showing, because the ports
        // are taken from the installations on entry to the settings page.
        w.pageConfFB25pFB50->edCamFB25->setText(f.path("fb25"));
        w.pageConfFB25pFB50->edPortaFB25->setText("4000");
        w.pageConfFB25pFB50->edCamFB50->setText(f.path("fb50"));
        w.pageConfFB25pFB50->edPortaFB50->setText("3556");
        f.next();
        QCOMPARE(f.page(), w.pageConfFB25pFB50);
        QCOMPARE(w.pageConfFB25pFB50->edPortaFB25->text(),
                 QString("3050"));  // the installation's port wins over the typed one
        QCOMPARE(w.pageConfFB25pFB50->edPortaFB50->text(), QString("3556"));  // no firebird.conf: the typed port stays
    }

    // Calls the reader directly with a folder and a fallback port. A file that exists decides
    // alone, with 3050 when it names no port; the fallback counts when there is no file or no
    // folder.
    void readServerPort() {
        TfrmPrinc& w = *f.frm;
        f.installation("a", false, false, "RemoteServicePort = 3051 # comment\n");
        f.installation("b", false, false, "#RemoteServicePort = 3051\n");
        f.installation("c", false, false);
        // Text after the number, here a comment, is not taken into the port.
        QCOMPARE(w.ReadServerPort(f.path("a"), "4000"), QString("3051"));
        // Blanks around the folder and a closing separator make no difference to where the file is
        // looked for.
        QCOMPARE(w.ReadServerPort(" " + f.path("a") + "/ ", ""), QString("3051"));
        QCOMPARE(w.ReadServerPort(f.path("b"), "4000"), QString("3050"));
        // The fallback is trimmed before it is returned, so " 4000 " comes back as "4000".
        QCOMPARE(w.ReadServerPort(f.path("c"), " 4000 "), QString("4000"));
        QCOMPARE(w.ReadServerPort("", " 4000 "), QString("4000"));
        QCOMPARE(w.ReadServerPort("  ", ""), QString());
    }

    void portRules_data() {
        // Where a port comes from, the text there, and what the wizard makes of it: the port the
        // field and the job end with, or the message on the field. A value that is no port
        // counts as absent where one is read (the conf files' default 3050, the settings file's
        // nothing), and is never cut down to 16 bits (88546 would be 23010).
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("message");
        // Pairs a text with the port it should become; an empty port marks a value outside 1 to
        // 65535. A leading zero is removed, so "03050" becomes "3050".
        const std::pair<const char*, const char*> values[] = {
            {"1", "1"}, {"65535", "65535"}, {"03050", "3050"}, {"0", ""}, {"65536", ""}, {"88546", ""}, {"885461", ""}};
        const std::pair<const char*, const char*> fields[] = {
            {"edPortaFB50_Inst", "A porta do Firebird 5.0 deve estar entre 1 e 65535!"},
            {"edPortaFB25", "A porta do Firebird 2.5 / 3.0 deve estar entre 1 e 65535!"},
            {"edPortaFB50", "A porta do Firebird 5.0 deve estar entre 1 e 65535!"}};
        // Seven values times three fields, two conf pages and the settings file give 42 rows. The
        // text "885461" is cut to 88546 in a field, as the sixth key is refused, and is still out
        // of range.
        for (const auto& [text, port] : values) {
            // Looks at the first character: for an empty string it is the terminating zero, which
            // marks the value as no port.
            const bool valid = *port != 0;
            for (const auto& [field, message] : fields)
                QTest::addRow("typed into %s: %s", field, text) << field << text << port << (valid ? "" : message);
            // A bad port in firebird.conf produces no message. It is treated like a missing one
            // and gives 3050, so the expected message is empty in these rows.
            for (const char* conf : {"firebird.conf, server page", "firebird.conf, conversion page"})
                QTest::addRow("%s: %s", conf, text) << conf << text << (valid ? port : "3050") << "";
            QTest::addRow("settings file: %s", text) << "settings file" << text << port << "";
        }
    }
    // One body serves the four kinds of source. A source starting with "ed" names a field to type
    // into, two others name the page that reads a firebird.conf, and the last is the settings
    // file.
    void portRules() {
        QFETCH(QString, source);
        QFETCH(QString, text);
        QFETCH(QString, port);
        QFETCH(QString, message);
        TfrmPrinc& w = *f.frm;
        // Filled by the hooks at the moment they are called. It shows the port the work would
        // really use, and being empty it proves that no work was started.
        QString ran;  // the port the job or the check started with
        w.hooks.runInstallation = [&] {
            ran = w.pageConfFB50_Inst->edPortaFB50_Inst->text();
            return true;
        };
        w.hooks.checkDatabase = [&](int&, int&) {
            ran = w.pageConfFB25pFB50->edPortaFB25->text() + " " + w.pageConfFB25pFB50->edPortaFB50->text();
            return true;
        };
        w.hooks.runConversion = [] { return true; };
        if (source.startsWith("ed")) {
            auto* field = w.findChild<QLineEdit*>(source);
            // Decides which road the field belongs to, and with it the page to fill, the hook that
            // reports the port and the page a refusal stays on.
            const bool server = field == w.pageConfFB50_Inst->edPortaFB50_Inst;
            if (server) {
                f.toServerSettings("Instalar Win64");
            } else {
                f.conversionFiles();
                f.toConversionSettings();
                f.fillConversion();
            }
            field->clear();
            field->setFocus();
            QTest::keyClicks(field, text);  // as typed: the field takes five digits at most
            f.next();
            QCOMPARE(f.dlg->infos, message.isEmpty() ? QStringList() : QStringList{message});
            if (!message.isEmpty()) {
                // The cast gives both branches a common type; the two page classes differ, and the
                // conditional needs one pointer type to compare with the current page.
                QCOMPARE(f.page(), server ? static_cast<QWidget*>(w.pageConfFB50_Inst) : w.pageConfFB25pFB50);
                QCOMPARE(QApplication::focusWidget(), field);
                QVERIFY(ran.isEmpty());
                return;
            }
            QCOMPARE(f.page(), w.pageFim);
            // For a conversion both ports are reported, joined by a blank. The one not under test
            // keeps the value from fillConversion, so 65535 typed into the old port gives "65535
            // 3555", and into the new one "3050 65535".
            QCOMPARE(ran, server ? port : field == w.pageConfFB25pFB50->edPortaFB25 ? port + " 3555" : "3050 " + port);
            // The settings file keeps the port as the servers read it.
            const QByteArray key = field == w.pageConfFB25pFB50->edPortaFB25 ? "PortaFB25" : "PortaFB50";
            // The line breaks on both sides make it a whole-line match. Without them the port "1"
            // would also be found in a line that merely begins with it.
            QVERIFY2(f.settings().contains("\n" + key + "=" + port.toUtf8() + "\n"), f.settings().constData());
        } else if (source == "firebird.conf, server page") {
            f.installation("fb5", true, true, "RemoteServicePort = " + text.toUtf8() + "\n");
            w.pageConfFB50_Inst->edCamFB50_Inst->setText(f.path("fb5") + "/");
            f.toServerSettings("Reconfigurar");
            QCOMPARE(w.pageConfFB50_Inst->edPortaFB50_Inst->text(), port);
        } else if (source == "firebird.conf, conversion page") {
            f.installation("fb25", true, false, "RemoteServicePort = " + text.toUtf8() + "\n");
            w.pageConfFB25pFB50->edCamFB25->setText(f.path("fb25") + "/");
            f.toConversionSettings();
            QCOMPARE(w.pageConfFB25pFB50->edPortaFB25->text(), port);
            // The fallback 4000 must not show up even when the file's port is invalid: the file
            // exists, so the result is its port or 3050.
            QCOMPARE(w.ReadServerPort(f.path("fb25"), "4000"), port);
        } else {
            // The window goes away before the file is written and the new one reads it while being
            // built. An invalid stored port leaves the fields empty, without a message.
            f.frm.reset();
            f.file("temp/BvdInstFB_50.ini", "[CONFIG]\nPortaFB25=" + text.toUtf8() + "\nPortaFB50=" + text.toUtf8() + "\n");
            f.createWindow();
            // The key PortaFB50 fills a field on the conversion page and one on the server page,
            // so both are checked.
            for (QLineEdit* e : {f.frm->pageConfFB25pFB50->edPortaFB25, f.frm->pageConfFB25pFB50->edPortaFB50,
                                 f.frm->pageConfFB50_Inst->edPortaFB50_Inst})
                QCOMPARE(e->text(), port);
        }
        QVERIFY(f.dlg->quiet());
    }

    void uninstallAsksFirst() {
        // Naming the folder and the instance; No (the default) leaves the page as it was.
        TfrmPrinc& w = *f.frm;
        f.installation("fb5", true, true);
        // A database file inside the folder, used below to confirm that a refused uninstallation
        // touches nothing there.
        f.file("fb5/DADOS.FDB", "dados");
        int ran = 0;
        w.hooks.runInstallation = [&] { return ++ran > 0; };
        f.toServerSettings("Desinstalar");
        const QString folder = f.path("fb5") + "/";
        w.pageConfFB50_Inst->edCamFB50_Inst->setText(folder);
        w.pageConfFB50_Inst->edNomeInstanciaFB50_Inst->setText("Firebird_50_Brenvold");
        w.pageConfFB50_Inst->edNomeInstanciaFB50_Inst->setFocus();
        const QString question = "Deseja realmente desinstalar o Firebird 5.0 da pasta \"" + folder +
                                 "\"?\r\rO serviço da instância \"Firebird_50_Brenvold\" será removido e os arquivos "
                                 "da instalação serão apagados.";
        // A queued false is the answer No. The wizard has to stop before the running page, so the
        // job count, the page, the buttons, the focus and the log are all checked for being
        // unchanged.
        f.dlg->questionAnswers = {false};
        f.next();
        QCOMPARE(f.dlg->questionsAsked, QStringList{question});
        QCOMPARE(ran, 0);
        QCOMPARE(f.page(), w.pageConfFB50_Inst);
        QVERIFY(f.buttons(true, true));
        QCOMPARE(w.pageConfFB50_Inst->edCamFB50_Inst->text(), folder);
        QCOMPARE(QApplication::focusWidget(), w.pageConfFB50_Inst->edNomeInstanciaFB50_Inst);
        QVERIFY(QFile::exists(f.path("fb5/DADOS.FDB")));
        QVERIFY(w.jobLog.isEmpty());
        QVERIFY(f.dlg->infos.isEmpty() && f.dlg->errors.isEmpty());

        f.dlg->questionAnswers = {true};
        f.next();
        // The second attempt asks again; an earlier No is not remembered as an answer.
        QCOMPARE(f.dlg->questionsAsked.size(), 2);
        QCOMPARE(ran, 1);
        QCOMPARE(f.page(), w.pageFim);

        // The other tasks ask nothing.
        f.back();
        f.toServerSettings("Reconfigurar");
        f.next();
        QCOMPARE(ran, 2);
        QCOMPARE(f.dlg->questionsAsked.size(), 2);
    }

    // Leaves checkDatabase alone, so the wizard's own check runs and asks through f.dlg. Only
    // runConversion is replaced, to notice a conversion that starts in spite of the cancel.
    void cancelOnTheOwnerPromptEndsTheCheck() {
        // The real check, for a database the catalogue does not know: it asks for the owner.
        // Cancelled, it connects nowhere (the old port here answers nothing: a connection would
        // end in the error box) and the page stays as it was.
        TfrmPrinc& w = *f.frm;
        f.conversionFiles("not a catalogued name");
        bool ran = false;
        w.hooks.runConversion = [&] { return ran = true; };
        f.toConversionSettings();
        f.fillConversion();
        w.pageConfFB25pFB50->edPortaFB25->setText("1");
        const QString user = "Banco de Dados|Usuário Proprietário:", password = "Banco de Dados|Senha Proprietário:";
        // Covers a cancel at each of the two prompts. In the first case a password is queued as
        // well, and it must not be asked for once the user name was cancelled.
        const struct {
            std::deque<std::optional<QString>> answers;
            QStringList asked;
        } cases[] = {{{std::nullopt, QString("segredo")}, {user}}, {{QString("DONO"), std::nullopt}, {user, password}}};
        for (const auto& c : cases) {
            // Emptied for each round, so the prompts recorded belong to this case alone.
            f.dlg->inputsAsked.clear();
            f.dlg->inputAnswers = c.answers;
            w.btnAvanca->setFocus();
            f.next();
            QCOMPARE(f.dlg->inputsAsked, c.asked);
            // A connection attempt would fail on port 1 and open the error box, so the absence of
            // dialogs shows that none was made. The errors are printed if there are some.
            QVERIFY2(f.dlg->quiet(), qPrintable(f.dlg->errors.join(" / ")));
            QCOMPARE(f.page(), w.pageConfFB25pFB50);
            QVERIFY(f.buttons(true, true));
            QVERIFY(!ran);
            QVERIFY(w.jobLog.isEmpty());
        }
    }

    // The rows are numbered in the order of the checks: old folder, new folder, ports, database
    // file, and finally the result of the database check. Each row is valid up to its own point.
    void conversionValidation_data() {
        QTest::addColumn<QString>("fb25");
        QTest::addColumn<QString>("fb50");
        QTest::addColumn<QString>("port25");
        QTest::addColumn<QString>("port50");
        QTest::addColumn<QString>("db");
        QTest::addColumn<int>("current");  // what the check reports; -2: the check passes
        QTest::addColumn<int>("recommended");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("focus");
        QTest::newRow("1") << "" << "new" << "3050" << "3555" << "db/K.FDB" << -2 << 0
                           << "Informe o local / caminho da instalação do Firebird 2.5 / 3.0!" << "edCamFB25";
        QTest::newRow("2") << "missing" << "new" << "3050" << "3555" << "db/K.FDB" << -2 << 0
                           << "Diretório não encontrado (Firebird 2.5 / 3.0). Verifique!" << "edCamFB25";
        // The folder exists but holds no server program, which gives a different message from a
        // missing folder.
        QTest::newRow("3") << "empty" << "new" << "3050" << "3555" << "db/K.FDB" << -2 << 0
                           << "Instalação não encontrada no local / caminho informado (Firebird 2.5 / 3.0). Verifique!"
                           << "edCamFB25";
        QTest::newRow("4") << "old25" << "" << "3050" << "3555" << "db/K.FDB" << -2 << 0
                           << "Informe o local / caminho da instalação do Firebird 5.0!" << "edCamFB50";
        QTest::newRow("5") << "old30" << "missing" << "3050" << "3555" << "db/K.FDB" << -2 << 0
                           << "Diretório não encontrado (Firebird 5.0). Verifique!" << "edCamFB50";
        // "old25" passes as the old installation in other rows but is refused as the new one,
        // since its server file lies in bin, where a 5.0 installation is not recognised by it.
        QTest::newRow("6") << "old30" << "old25" << "3050" << "3555" << "db/K.FDB" << -2 << 0
                           << "Instalação não encontrada no local / caminho informado (Firebird 5.0). Verifique!"
                           << "edCamFB50";
        QTest::newRow("7") << "old25" << "new" << "" << "3555" << "db/K.FDB" << -2 << 0
                           << "Informe a porta do Firebird 2.5 / 3.0!" << "edPortaFB25";
        QTest::newRow("8") << "old25" << "new" << "3050" << "" << "db/K.FDB" << -2 << 0
                           << "Informe a porta do Firebird 5.0!" << "edPortaFB50";
        QTest::newRow("9 missing file") << "old25" << "new" << "3050" << "3555" << "db/NONE.FDB" << -2 << 0
                                        << "Informe o local / caminho físico do banco de dados!" << "edCamBD";
        // A folder of that name exists, but the database has to be a file, so the answer is the
        // same as for a missing one.
        QTest::newRow("9 a folder") << "old25" << "new" << "3050" << "3555" << "db" << -2 << 0
                                    << "Informe o local / caminho físico do banco de dados!" << "edCamBD";
        // The check returns false with -1 for both numbers, which the wizard reports as no
        // connection.
        QTest::newRow("10") << "old25" << "new" << "3050" << "3555" << "db/K.FDB" << -1 << -1
                            << "Não foi possível efetuar conexão com o banco de dados. Verifique!" << "edCamBD";
        // With real numbers the same false result means the database's scripts are too old, and
        // both values, 120 and 130, appear in the message.
        QTest::newRow("11") << "old25" << "new" << "3050" << "3555" << "db/K.FDB" << 120 << 130
                            << "Banco de dados com scripts inferiores ao recomendado. Verifique!\r\rScript atual: 120\r"
                               "Script recomendado: 130"
                            << "edCamBD";
    }
    void conversionValidation() {
        QFETCH(QString, fb25);
        QFETCH(QString, fb50);
        QFETCH(QString, port25);
        QFETCH(QString, port50);
        QFETCH(QString, db);
        QFETCH(int, current);
        QFETCH(int, recommended);
        QFETCH(QString, message);
        QFETCH(QString, focus);
        TfrmPrinc& w = *f.frm;
        QDir().mkpath(f.path("empty"));
        // Two layouts are accepted for the old side: bin/fbserver, used by "old25", and a server
        // file directly in the folder, used by "old30".
        f.file("old25/bin/fbserver");
        f.file("old30/firebird");
        f.installation("new", true, false);
        f.file("db/K.FDB", "data");
        bool checked = false, ran = false;
        // The value -2 belongs to the test table alone. It is translated into a passed check, with
        // -1 in both numbers, so the wizard does not get to see it.
        w.hooks.checkDatabase = [&](int& c, int& r) {
            checked = true;
            c = current == -2 ? -1 : current;
            r = current == -2 ? -1 : recommended;
            return current == -2;
        };
        w.hooks.runConversion = [&] { return ran = true; };
        f.toConversionSettings();
        // Keeps an empty cell empty. Run through f.path it would name the test folder, which
        // exists, and the "folder empty" rows would test something else.
        auto rel = [&](const QString& p) { return p.isEmpty() ? QString() : f.path(p); };
        w.pageConfFB25pFB50->edCamFB25->setText(rel(fb25));
        w.pageConfFB25pFB50->edCamFB50->setText(rel(fb50));
        w.pageConfFB25pFB50->edPortaFB25->setText(port25);
        w.pageConfFB25pFB50->edPortaFB50->setText(port50);
        w.pageConfFB25pFB50->edCamBD->setText(rel(db));
        w.btnAvanca->setFocus();  // leaving the folder fields is covered elsewhere
        f.next();
        QCOMPARE(f.dlg->infos, QStringList{message});
        QCOMPARE(f.page(), w.pageConfFB25pFB50);
        QVERIFY(!ran);
        // The database check is reached only when the fields are in order, so it must have run in
        // rows 10 and 11 and in no other.
        QCOMPARE(checked, current != -2);
        QCOMPARE(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(), focus);
    }

    // An exception from the check is shown in the error box with its own text, not as one of the
    // wizard's messages. The settings page stays and the conversion does not start.
    void conversionCheckRaisesAnError() {
        TfrmPrinc& w = *f.frm;
        f.conversionFiles();
        bool ran = false;
        // The lambda only throws, so its bool result has to be declared for it to match the hook.
        w.hooks.checkDatabase = [](int&, int&) -> bool {
            throw std::runtime_error("Não foi possível efetuar conexão com o banco de dados. Verifique!\r\rErro: \rrefused");
        };
        w.hooks.runConversion = [&] { return ran = true; };
        f.toConversionSettings();
        f.fillConversion();
        f.next();
        QCOMPARE(f.dlg->errors,
                 QStringList{"Não foi possível efetuar conexão com o banco de dados. Verifique!\r\rErro: \rrefused"});
        QVERIFY(f.dlg->infos.isEmpty());
        QCOMPARE(f.page(), w.pageConfFB25pFB50);
        QVERIFY(!ran);
    }

    // Runs the conversion twice, first failing and then succeeding, on a settings file that
    // already holds a value from the other road.
    void conversionJobAndSettings() {
        TfrmPrinc& w = *f.frm;
        // The old installation is given through bin/fb_inet_server here, a further server file
        // that must be accepted.
        f.conversionFiles({}, "old/bin/fb_inet_server");
        f.file("temp/BvdInstFB_50.ini", "[CONFIG]\nInstanciaFB50=Keep\n");
        w.hooks.checkDatabase = [](int&, int&) { return true; };
        w.hooks.runConversion = [&] {
            [&] {
                QCOMPARE(f.page(), w.pageExecFB25pFB50);
                QVERIFY(f.buttons(false, false));
                QCOMPARE(w.pageExecFB25pFB50->imgGif_ExecFB25pFB50->movie()->state(), QMovie::Running);
            }();
            w.jobLog << "Local / Caminho Físico do Banco de Dados" << "- ERRO";
            return false;
        };
        f.toConversionSettings();
        f.fillConversion();
        f.next();
        QCOMPARE(f.page(), w.pageFim);
        QCOMPARE(w.pageFim->lbMsgFim->text(), QString("Processo Finalizado com Erros !!!"));
        // One "- ERRO" was logged by the job, the other is the wizard's closing line for the false
        // result.
        QCOMPARE(w.jobLog, (QStringList{"Local / Caminho Físico do Banco de Dados", "- ERRO", "- ERRO"}));
        QCOMPARE(f.settings(), QByteArray("[CONFIG]\nInstanciaFB50=Keep\n"));  // a failed job writes nothing

        f.back();
        QCOMPARE(f.page(), w.pageIni);
        QCOMPARE(w.jobLog.size(), 3);  // going back keeps the log
        // Going on from the welcome page empties the log, so the second run below is compared
        // without the three old lines.
        f.toConversionSettings();
        f.fillConversion();
        w.hooks.runConversion = [&] {
            w.jobLog << "Retorno Execução" << "- OK";
            return true;
        };
        f.next();
        QCOMPARE(w.pageFim->lbMsgFim->text(), QString("Processo Finalizado com Sucesso..."));
        QCOMPARE(w.jobLog, (QStringList{"Retorno Execução", "- OK", "- OK"}));
        // The existing key stays in its place and the conversion's four keys follow it. The
        // instance name is not part of the conversion, so "Keep" must survive.
        QCOMPARE(f.settings(), ("[CONFIG]\nInstanciaFB50=Keep\nCamFB25=" + f.path("old") + "/\nPortaFB25=3050\nCamFB50=" +
                                f.path("new") + "/\nPortaFB50=3555\n")
                                   .toUtf8());
        QVERIFY(f.dlg->quiet());
    }

    // The running page follows the watcher's events, sent from another thread while the job runs:
    // the phase, a bar per phase (the unmeasured checks as a busy bar), the share done and the time left.
    void conversionProgressOnTheRunningPage() {
        TfrmPrinc& w = *f.frm;
        using bvd::ConversionPhase;
        // One row is one event with what the page must show for it: the phase, its own percentage
        // and the seconds left go in; five bar values and two texts are expected.
        struct Step {
            ConversionPhase phase;
            int percent;
            double secondsLeft;
            QList<int> bars;  // -1: busy
            QString phaseText, timeText;
        };
        // The overall share differs from the phase's own: 40 percent of the first phase is 1
        // percent of the whole. A negative time means not known yet, 200 seconds read 00:03:20 and
        // 125 read 00:02:05.
        const QList<Step> steps = {
            {ConversionPhase::WorkingCopy, 40, -1, {40, 0, 0, 0, 0}, "Etapa 1 de 5: Cópia de trabalho",
             "Concluído: 1% - calculando o tempo restante..."},
            {ConversionPhase::Checks, 0, 200, {100, -1, 0, 0, 0}, "Etapa 2 de 5: Verificação",
             "Concluído: 3% - tempo restante estimado: 00:03:20"},
            {ConversionPhase::Restore, 50, 125, {100, 100, 100, 50, 0}, "Etapa 4 de 5: Restauração",
             "Concluído: 74% - tempo restante estimado: 00:02:05"},
            {ConversionPhase::Exchange, 100, 0, {100, 100, 100, 100, 100}, "Etapa 5 de 5: Troca de arquivos",
             "Conversão concluída; conferindo o resultado..."},
        };
        f.conversionFiles({}, "old/bin/fb_inet_server");
        w.hooks.checkDatabase = [](int&, int&) { return true; };
        int checked = 0;
        w.hooks.runConversion = [&] {
            // Called inside the running job and before the first event. The checks that follow
            // expect the bars at zero and the preparing text, and the returned function is what
            // the events are sent through.
            const bvd::ConversionProgressFn sink = w.startConversionProgress();
            [&] {
                QCOMPARE(w.pageExecFB25pFB50->lbFaseConv->text(), QString("Preparando a conversão..."));
                for (QProgressBar* bar : w.pageExecFB25pFB50->pbFaseConv) QCOMPARE(bar->value(), 0);
                for (const Step& s : steps) {
                    bvd::ConversionProgressEvent e;
                    e.phase = s.phase;
                    e.percent = s.percent;
                    // The overall percentage is computed with the program's own function, while
                    // the expected text holds the number itself, so a change in the weight of the
                    // phases shows up here.
                    e.overallPercent = bvd::OverallPercent(s.phase, s.percent);
                    e.secondsLeft = s.secondsLeft;
                    // The event is sent from a worker thread, but labels may be changed in the GUI
                    // thread only. The update can therefore arrive later, which is why the next
                    // line keeps handling events until the text appears or five seconds have
                    // passed.
                    w.runOffGuiThread([&] { sink(e); });
                    QTRY_COMPARE_WITH_TIMEOUT(w.pageExecFB25pFB50->lbFaseConv->text(), s.phaseText, 5000);
                    // Phases before the current one must be full even without an event of their
                    // own: the third one is skipped in the table and still has to read 100 when
                    // the fourth reports.
                    for (int i = 0; i < bvd::kConversionPhaseCount; ++i) {
                        QProgressBar* bar = w.pageExecFB25pFB50->pbFaseConv[i];
                        // A progress bar whose maximum is 0 is Qt's busy display, used for the
                        // phase that has no measured progress. The other bars run to 100.
                        if (s.bars[i] < 0)
                            QCOMPARE(bar->maximum(), 0);
                        else
                            QCOMPARE(QList<int>({bar->maximum(), bar->value()}), QList<int>({100, s.bars[i]}));
                    }
                    QCOMPARE(w.pageExecFB25pFB50->lbTempoRestanteConv->text(), s.timeText);
                    QVERIFY(w.pageExecFB25pFB50->pnProgressoConv->isVisible());
                    ++checked;
                }
            }();
            return true;
        };
        f.toConversionSettings();
        f.fillConversion();
        f.next();
        // A failed comparison leaves just the inner lambda, so the count confirms that the loop
        // reached its end for each row of the table.
        QCOMPARE(checked, steps.size());
        QCOMPARE(f.page(), w.pageFim);
    }

    // Separates saved values from typed ones: after a failed job, going back to the welcome page
    // loads the settings file over the fields, and a field without a saved value keeps what was
    // typed.
    void backFromTheEndPageRestoresSavedValues() {
        TfrmPrinc& w = *f.frm;
        // Written after the window was built, so its values are not in the fields yet. They can
        // only arrive through the way back from the end page.
        f.file("temp/BvdInstFB_50.ini", "[CONFIG]\nCamFB50=/saved/fb5/\nPortaFB50=3999\nArqFB50=classic\n");
        f.installation("typed", false, false);
        w.pageConfFB50_Inst->edCamFB50_Inst->setText(f.path("typed") + "/");
        w.hooks.runInstallation = [] { return false; };
        f.toServerSettings("Reconfigurar");
        w.pageConfFB50_Inst->edPortaFB50_Inst->setText("4111");
        w.pageConfFB50_Inst->edNomeInstanciaFB50_Inst->setText("Typed");
        f.choose(w.pageConfFB50_Inst->cbArqFB50_Inst, "Super");
        w.hooks.runInstallation = [] { return false; };
        // Completes the folder with a server file and an uninstall script, the two things the
        // reconfigure check looks for. Without them the page would refuse and the end page would
        // not be reached.
        f.file("typed/firebird");
        f.file("typed/uninstall_service.sh");
        f.next();
        QCOMPARE(f.page(), w.pageFim);
        f.back();
        QCOMPARE(f.page(), w.pageIni);
        QVERIFY(f.buttons(false, true));
        // The folder key serves both roads, so the saved path has to appear on the server page and
        // on the conversion page.
        QCOMPARE(w.pageConfFB50_Inst->edCamFB50_Inst->text(), QString("/saved/fb5/"));
        QCOMPARE(w.pageConfFB25pFB50->edCamFB50->text(), QString("/saved/fb5/"));
        QCOMPARE(w.pageConfFB50_Inst->edPortaFB50_Inst->text(), QString("3999"));
        // InstanciaFB50 is absent from the file, and absent does not mean empty.
        QCOMPARE(w.pageConfFB50_Inst->edNomeInstanciaFB50_Inst->text(), QString("Typed"));  // no saved value: kept
        QCOMPARE(w.pageConfFB50_Inst->cbArqFB50_Inst->currentText(), QString("Classic"));
    }

    void loadSettingsRules_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("instance");
        QTest::addColumn<QString>("arch");
        QTest::addColumn<QString>("port25");
        // The stored architecture is trimmed and matched without regard to case, so " classic "
        // selects "Classic".
        QTest::newRow("classic lower case") << QByteArray("[CONFIG]\nArqFB50= classic \nPortaFB25=3050\n") << ""
                                            << "Classic" << "3050";
        // An architecture the list does not offer selects nothing at this point; the fallback to
        // "Super" comes on entering the server page.
        QTest::newRow("unknown architecture") << QByteArray("[CONFIG]\nArqFB50=Turbo\n") << "" << "" << "";
        QTest::newRow("blank instance") << QByteArray("[CONFIG]\nInstanciaFB50=   \n") << "" << "" << "";
        // The instance name ends up on a command line: the field's character rule applies to stored values.
        QTest::newRow("unsafe instance") << QByteArray("[CONFIG]\nInstanciaFB50=Fb 50&del x\nPortaFB25=30a50\n")
                                         << "Fb_50del_x" << "" << "3050";
        QTest::newRow("damaged file") << QByteArray("\x00\xff[[[\n=\n") << "" << "" << "";
    }
    void loadSettingsRules() {
        QFETCH(QByteArray, ini);
        QFETCH(QString, instance);
        QFETCH(QString, arch);
        QFETCH(QString, port25);
        // The file must be in place before the window is built, and the old window is gone by
        // then, so it cannot interfere with the file.
        f.frm.reset();
        f.file("temp/BvdInstFB_50.ini", ini);
        f.createWindow();
        QCOMPARE(f.frm->pageConfFB50_Inst->edNomeInstanciaFB50_Inst->text(), instance);
        QCOMPARE(f.frm->pageConfFB50_Inst->cbArqFB50_Inst->currentText(), arch);
        QCOMPARE(f.frm->pageConfFB25pFB50->edPortaFB25->text(), port25);
        QVERIFY(f.dlg->quiet());
        // With no architecture stored, entering the server page selects Super.
        f.toServerSettings("Instalar Win64");
        // A stored architecture is kept on entering the page, and an empty choice becomes "Super".
        // The default is thus applied on entry and not while loading.
        QCOMPARE(f.frm->pageConfFB50_Inst->cbArqFB50_Inst->currentText(), arch.isEmpty() ? QString("Super") : arch);
    }
};

// Provides main() for this test program. The .moc include after it brings in the generated code
// for the Q_OBJECT class defined above, without which the program would not link.
QTEST_MAIN(WizardFlowTest)
#include "gui_wizard_flow.moc"
