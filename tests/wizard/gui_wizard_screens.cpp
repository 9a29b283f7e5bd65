// The main window in the "Carbon" style, page by page, at its fixed size. With
// BVDINST_SCREENSHOT_DIR set (scripts/screenshot) the pictures are written there as PNG files.
#include <QImage>
#include <QLabel>
#include <QPixmap>

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

#include "WizardFixture.h"
#include "support/QtTestSupport.h"
#include "ui/uDialogsQt.h"
#include "wizard/uStyles.h"
#include "wizard/uTranslation.h"

// Drives the real wizard window through WizardFixture and checks what it draws: sizes, pixels,
// palettes and modal boxes. The translation and the style are applied once, before the fixture's
// setUp builds up the state for each test and tearDown clears it. shoot() checks the current
// page's layout and then passes the image to save(), which writes it only when a folder is
// configured. Tests that need real message boxes point the window at a local TDialogsQt, arm a
// modal watcher and only then trigger the box, because the triggering call does not return until
// the box is closed.
class WizardScreensTest : public QObject {
    Q_OBJECT
    WizardFixture f;

    // The checks come before save(), so a page that fails one leaves no picture. A failed Qt Test
    // macro returns from shoot() only: the test is marked as failed, but its caller goes on to the
    // next page.
    void shoot(const QString& name) {
        QApplication::processEvents();
        const QImage img = f.frm->grab().toImage();
        // grab() yields device pixels, so this size holds only at a scale factor of 1.
        QCOMPARE(img.size(), QSize(676, 293));
        // The dark style is on: the page background is dark.
        const QColor bg = img.pixelColor(img.width() - 5, img.height() / 2);
        // The sample is taken at x = 671, y = 146, near the right edge at half height. Lightness
        // runs from 0 to 255: the style's window colour #2b2b2b gives 43 and passes, while a usual
        // light grey background is far above 80.
        QVERIFY2(bg.lightness() < 80, qPrintable(name));
        // The shown page fills the room above the button bar and lays out its own controls (the
        // page stack does not ask hidden pages for their sizes).
        QWidget* page = f.frm->pcPrinc->currentWidget();
        QCOMPARE(page->size(), QSize(676, 293 - f.frm->Panel2->height()));
        for (QWidget* c : page->findChildren<QWidget*>()) {
            // isVisibleTo() asks whether the control would show with its page, so controls hidden
            // on purpose are not measured.
            if (!c->isVisibleTo(page)) continue;
            // A control's own position is relative to its direct parent. Mapping it to the page
            // lets nested controls be compared with the page's rectangle too.
            const QRect r(c->mapTo(page, QPoint(0, 0)), c->size());
            QVERIFY2(!r.isEmpty() && page->rect().contains(r), qPrintable(name + ": " + c->objectName()));
            // A label on one line that is narrower than its size hint would be cut off. Wrapping
            // labels are left out, since they can break the text instead.
            if (auto* l = qobject_cast<QLabel*>(c); l && !l->text().isEmpty() && !l->wordWrap())
                QVERIFY2(r.width() >= l->sizeHint().width(), qPrintable(name + ": " + l->text()));
        }
        save(img, name);
    }
    // Static, so that lambdas that do not capture the test object can call it. The folder must
    // already exist: QImage::save() does not create it, and a failed write fails the test.
    static void save(const QImage& img, const QString& name) {
        const QString dir = qEnvironmentVariable("BVDINST_SCREENSHOT_DIR");
        if (!dir.isEmpty()) QVERIFY(img.save(dir + "/" + name + ".png"));
    }

private slots:
    void initTestCase() {
        QVERIFY(InstallQtTranslation());  // as the program starts
        QVERIFY(ApplyStyleByName("Carbon"));
        // Asked after "Carbon" is applied: the later tests still expect its colours, so a failed
        // lookup must leave the current style in place.
        QVERIFY(!ApplyStyleByName("NoSuchStyle"));
    }
    void styleColors() {
        // Every colour the style draws with is in the resource (the style would otherwise fall
        // back to a default without a word).
        const QHash<QString, QColor> c = ReadStyleColors("Carbon");
        // A missing key yields an invalid QColor, and the failure message is the key itself.
        for (const char* key : {"window", "text", "field", "field-text", "field-border", "button", "button-hover",
                                "button-border", "accent", "selection", "selected-text", "disabled-text", "bar",
                                "bar-border", "link"})
            QVERIFY2(c.value(key).isValid(), key);
        QCOMPARE(c.value("window"), QColor("#2b2b2b"));
        QVERIFY(ReadStyleColors("NoSuchStyle").isEmpty());
        QVERIFY(ReadStyleColors("").isEmpty());
    }

    void styleDrawsFocusBarAndLabels() {
        const QHash<QString, QColor> c = ReadStyleColors("Carbon");
        TfrmPrinc& w = *f.frm;
        f.toServerSettings("Instalar Win64");
        // Focus reaches the field only if its window is active, so hasFocus() is checked before
        // the pixels. Otherwise a focus problem would look like a wrong border colour.
        w.pageConfFB50_Inst->edPortaFB50_Inst->setFocus();
        QApplication::processEvents();
        QVERIFY(w.pageConfFB50_Inst->edPortaFB50_Inst->hasFocus());
        // Reads the middle pixel of the top row, where the border is drawn, away from the corners.
        auto topEdge = [](QWidget* x) { return x->grab().toImage().pixelColor(x->width() / 2, 0); };
        QCOMPARE(topEdge(w.pageConfFB50_Inst->edPortaFB50_Inst), c.value("accent"));                // focused field
        QCOMPARE(topEdge(w.pageConfFB50_Inst->edNomeInstanciaFB50_Inst), c.value("field-border"));  // the others
        QCOMPARE(topEdge(w.pageConfFB50_Inst->cbArqFB50_Inst), c.value("field-border"));
        QCOMPARE(topEdge(w.btnSair), c.value("button-border"));
        const QImage bar = w.Panel2->grab().toImage();
        QCOMPARE(bar.pixelColor(bar.width() / 2, 0), c.value("bar-border"));
        QCOMPARE(bar.pixelColor(bar.width() / 2, bar.height() - 2), c.value("bar"));
        // The end page is not the current one here, so its labels are checked through their
        // palettes rather than by pixels.
        QCOMPARE(w.pageFim->lbLog->palette().color(QPalette::WindowText), c.value("link"));
        QCOMPARE(w.pageFim->lbMsgFim->palette().color(QPalette::WindowText), c.value("selected-text"));
        QCOMPARE(w.pageConfFB50_Inst->edCamFB50_Inst->palette().color(QPalette::Base), c.value("field"));
    }

    void init() {
        // The tests take their paths, executable names and script names from f.host, so it is set
        // before the window is prepared.
        f.host = bvd::HostConventions::Native();  // what the user of this build sees
        f.setUp();
    }
    void cleanup() { f.tearDown(); }

    void pages() {
        const bool win = f.host.windows;
        const QString fb50 =
            win ? "C:\\Program Files\\Firebird\\Firebird_Brenvold_5_0\\" : "/opt/Firebird/Firebird_Brenvold_5_0/";
        shoot("wizard-welcome");
        f.toServerSettings("Instalar Win64");
        f.frm->pageConfFB50_Inst->edCamFB50_Inst->setText(fb50);
        shoot("wizard-server-settings");
        f.back();
        f.back();
        f.choose(f.frm->pageFB50->cbFB50, "Sim");
        f.next();
        f.next();
        f.frm->pageConfFB25pFB50->edCamFB25->setText(win ? "C:\\Program Files\\Firebird\\Firebird_2_5\\"
                                                         : "/opt/Firebird/Firebird_2_5/");
        f.frm->pageConfFB25pFB50->edPortaFB25->setText("3050");
        f.frm->pageConfFB25pFB50->edCamFB50->setText(fb50);
        f.frm->pageConfFB25pFB50->edPortaFB50->setText("3555");
        f.frm->pageConfFB25pFB50->edCamBD->setText(win ? "C:\\BRENVOLD\\KOLT_8\\ARQ2023\\KOLT2023.FDB"
                                                       : "/srv/BRENVOLD/KOLT_8/ARQ2023/KOLT2023.FDB");
        shoot("wizard-conversion-settings");
        // Jumps straight to the end page without running a job, so the message and the hidden
        // button that a finished job would leave are set by hand.
        f.frm->pcPrinc->setCurrentWidget(f.frm->pageFim);
        f.frm->pageFim->lbMsgFim->setText("Processo Finalizado com Sucesso...");
        f.frm->btnAvanca->hide();
        shoot("wizard-end");
        // After a verified conversion: its check of rows, the files it left with their sizes, and
        // the offer to delete them.
        const QString old = win ? "C:\\Program Files\\Firebird\\Firebird_2_5\\bin\\" : "/opt/Firebird/Firebird_2_5/bin/";
        // The sizes are 2.0, 1.2 and about 2.2 GiB, 5798205850 bytes or 5.4 GiB together. The
        // first is already one more than a signed 32-bit integer holds, hence the LL suffix.
        const std::vector<bvd::LeftoverFile> left = {{(old + "KOLT2023.FDB").toStdString(), 2147483648LL},
                                                     {(fb50 + "KOLT2023.FBK").toStdString(), 1288490189LL},
                                                     {(fb50 + "KOLT2023NOVO.FDB").toStdString(), 2362232013LL}};
        f.frm->pageFim->lbArqLog->setText(win ? "Log gravado em: C:\\Users\\suporte\\AppData\\Local\\Temp\\"
                                                "BvdInstFB_50_2026-12-18_14-05-33.log"
                                              : "Log gravado em: /tmp/BvdInstFB_50_2026-12-18_14-05-33.log");
        f.frm->pageFim->showConversionEnd("2 tabelas, 2500001 registros, 1 gerador", left, true, QString());
        QVERIFY(TfrmPrinc::isShown(f.frm->pageFim->btnApagarArqTemp));
        shoot("wizard-end-conversion");
    }

    void uninstallQuestionAndPortMessage() {
        // The boxes the user meets over the real window: the uninstall question, whose default
        // answer (Enter) is No, and a port out of range.
        TDialogsQt dialogs;
        TfrmPrinc& w = *f.frm;
        w.dialogs = &dialogs;
        int ran = 0;
        // Counts the call and reports success in one expression; ran staying at 0 proves that no
        // installation or removal was started.
        w.hooks.runInstallation = [&] { return ++ran > 0; };
        f.file("fb5/" + QString::fromStdString(f.host.serverExecutable));
        f.file("fb5/" + QString::fromStdString(f.host.script("uninstall_service")));
        f.toServerSettings("Desinstalar");
        const QString folder = QString::fromStdString(f.host.withTrailingSeparator(f.path("fb5").toStdString()));
        w.pageConfFB50_Inst->edCamFB50_Inst->setText(folder);
        QString title, text;
        bool noIsDefault = false;
        // Armed before f.next(), which blocks inside the box's own event loop. The lambda runs
        // during that time, and ok() afterwards tells whether the box was met and handled.
        auto modal = bvdtest::whenModal<QMessageBox>([&](QMessageBox* box) {
            title = box->windowTitle();
            text = box->text();
            noIsDefault = box->defaultButton() == box->button(QMessageBox::No);
            QApplication::processEvents();
            save(box->grab().toImage(), "uninstall-question");
            // Return presses the default button. With "No" as the default the removal is refused,
            // so ran stays 0 and the settings page remains.
            QTest::keyClick(box, Qt::Key_Return);
        });
        f.next();
        QVERIFY2(modal->ok(), qPrintable(modal->failure()));
        QCOMPARE(title, QString("Atenção"));
        QVERIFY2(text.contains(folder), qPrintable(text));
        QVERIFY(noIsDefault);
        QCOMPARE(ran, 0);
        QCOMPARE(f.page(), w.pageConfFB50_Inst);

        f.back();
        f.choose(w.pageFB50_Inst->cbFB50_Inst, "Instalar Win64");
        f.next();
        // keyClicks() types into the existing text, so the field is emptied first; 88546 is then
        // the whole value, above the limit of 65535.
        w.pageConfFB50_Inst->edPortaFB50_Inst->clear();
        QTest::keyClicks(w.pageConfFB50_Inst->edPortaFB50_Inst, "88546");
        modal = bvdtest::whenModal<QMessageBox>([&](QMessageBox* box) {
            title = box->windowTitle();
            text = box->text();
            QApplication::processEvents();
            save(box->grab().toImage(), "port-message");
            QTest::keyClick(box, Qt::Key_Return);
        });
        f.next();
        QVERIFY2(modal->ok(), qPrintable(modal->failure()));
        QCOMPARE(title, QString("Atenção"));
        QCOMPARE(text, QString("A porta do Firebird 5.0 deve estar entre 1 e 65535!"));
        QCOMPARE(ran, 0);
        QCOMPARE(f.page(), w.pageConfFB50_Inst);
        // The window holds a plain pointer to the local dialogs object, so the scripted dialogs
        // are put back before that object goes out of scope.
        w.dialogs = f.dlg.get();
    }

    // The running page with "Cancelar" while a real job runs, and the question it asks first (No is
    // the default answer: Enter lets the job go on).
    void runningPageAndCancelQuestion() {
        TDialogsQt dialogs;
        TfrmPrinc& w = *f.frm;
        f.file("fb5/" + QString::fromStdString(f.host.serverExecutable));
        f.file("fb5/" + QString::fromStdString(f.host.script("uninstall_service")),
               f.host.windows ? "@exit /b 0\r\n" : "exit 0\n");
        if (!f.host.windows)
            QFile::setPermissions(f.path("fb5/" + QString::fromStdString(f.host.script("uninstall_service"))),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        f.toServerSettings("Desinstalar");
        w.pageConfFB50_Inst->edCamFB50_Inst->setText(
            QString::fromStdString(f.host.withTrailingSeparator(f.path("fb5").toStdString())));
        w.pageConfFB50_Inst->edNomeInstanciaFB50_Inst->setText("Firebird_50_Brenvold");
        // Answered by the scripted dialogs, which are still in place when the job is started; the
        // real ones are swapped in only for the cancel question.
        f.dlg->questionAnswers = {true};  // the uninstall question
        bool shot = false, noIsDefault = false;
        QString text;
        w.hooks.installationServices = [&](bvd::InstallationServices& s) {
            s.beforeStep = [&](const std::string& title) {
                // The hook is called before each step. Acting on this one title takes the picture
                // and clicks "Cancelar" once.
                if (title != "Executa - uninstall_service FB") return;
                // The hook runs on the job's thread, while widgets may be touched only on the GUI
                // thread. The blocking call holds the job before its step while the question is
                // open, and keeps the variables captured by reference alive.
                w.onGuiThread(
                    [&] {
                        QVERIFY(TfrmPrinc::isShown(w.btnCancelar));
                        shoot("wizard-running");
                        w.dialogs = &dialogs;
                        auto modal = bvdtest::whenModal<QMessageBox>([&](QMessageBox* box) {
                            text = box->text();
                            noIsDefault = box->defaultButton() == box->button(QMessageBox::No);
                            QApplication::processEvents();
                            save(box->grab().toImage(), "cancel-question");
                            QTest::keyClick(box, Qt::Key_Return);
                        });
                        w.btnCancelar->click();
                        QVERIFY2(modal->ok(), qPrintable(modal->failure()));
                        w.dialogs = f.dlg.get();
                        // Reached only if the checks above passed, since a failed one returns from
                        // this lambda; the test verifies the flag after the job.
                        shot = true;
                    },
                    true);
            };
        };
        f.next();
        QVERIFY(shot);
        QVERIFY(noIsDefault);
        QVERIFY2(text.startsWith("Deseja cancelar a execução?"), qPrintable(text));
        // "Não": the job went on to its end.
        QCOMPARE(f.page(), w.pageFim);
        QVERIFY2(!w.jobLog.join('\n').contains("Execução interrompida"), qPrintable(w.jobLog.join('\n')));
        QVERIFY(w.btnCancelar->isHidden());
    }

    void pickersAndPrompt() {
        // Qt's own texts of the pickers in Portuguese, and the owner prompt.
        TDialogsQt dialogs;
        QString chosen;
        // Returns a handler for one picture name. The name is captured by value because the
        // handler runs later, when the temporary string passed in is gone. Taking a QDialog lets
        // it serve both file and input dialogs.
        auto grabAndClose = [](const QString& name) {
            return [name](QDialog* d) {
                QApplication::processEvents();
                save(d->grab().toImage(), name);
                // Escape rejects the dialog, so each picker and the prompt must return false.
                QTest::keyClick(d, Qt::Key_Escape);
            };
        };
        auto modal = bvdtest::whenModal<QFileDialog>(grabAndClose("picker-folder"));
        QVERIFY(!dialogs.pickFolder(f.frm.get(), f.tmp->path(), chosen));
        QVERIFY2(modal->ok(), qPrintable(modal->failure()));
        modal = bvdtest::whenModal<QFileDialog>(grabAndClose("picker-database"));
        QVERIFY(!dialogs.pickDatabaseFile(f.frm.get(), f.tmp->path(), chosen));
        QVERIFY2(modal->ok(), qPrintable(modal->failure()));
        modal = bvdtest::whenModal<QInputDialog>(grabAndClose("owner-prompt"));
        QVERIFY(!dialogs.inputText(f.frm.get(), "Banco de Dados", "Usuário Proprietário:", false, chosen));
        QVERIFY2(modal->ok(), qPrintable(modal->failure()));
    }
};

QTEST_MAIN(WizardScreensTest)
#include "gui_wizard_screens.moc"
