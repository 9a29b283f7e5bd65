// A job's steps run off the GUI thread: while a real (stand-in) service script runs, the window's
// event loop keeps turning, the busy picture moves, and "Sair" is answered at once.
#include <QElapsedTimer>
#include <QLabel>
#include <QMovie>
#include <QSet>
#include <QThread>
#include <QTimer>

#include "WizardFixture.h"
#include "common/Interruption.h"
#include "machine/funcoesWin.h"

// Records on which thread the owner prompt was asked.
class ThreadRecordingDialogs : public ScriptedDialogs {
public:
    QList<bool> promptsOnGuiThread;
    bool inputText(QWidget* parent, const QString& caption, const QString& prompt, bool hidden,
                   QString& value) override {
        promptsOnGuiThread << (QThread::currentThread() == qApp->thread());
        return ScriptedDialogs::inputText(parent, caption, prompt, hidden, value);
    }
};

class WizardJobsTest : public QObject {
    Q_OBJECT
    WizardFixture f;

    static constexpr int kScriptSeconds = 2;

    // An installation folder whose uninstall script sleeps: "Desinstalar" runs it, then deletes
    // the folder.
    QString sleepingUninstall() {
        const QString folder = f.path("fb5");
        f.installation("fb5", true, false);
        f.file("fb5/" + QString::fromStdString(f.frm->host.script("uninstall_service")),
               "sleep " + QByteArray::number(kScriptSeconds) + "\n");
        f.toServerSettings("Desinstalar");
        f.frm->pageConfFB50_Inst->edCamFB50_Inst->setText(folder + "/");
        f.frm->pageConfFB50_Inst->edNomeInstanciaFB50_Inst->setText("Firebird_50_Brenvold");
        f.dlg->questionAnswers = {true};  // "Desinstalar" asks first
        return folder;
    }

private slots:
    void init() {
#ifdef _WIN32
        QSKIP("the stand-in service script is a POSIX shell script");
#endif
        f.setUp();
    }
    void cleanup() { f.tearDown(); }

    void eventLoopTurnsWhileAServiceScriptRuns() {
        TfrmPrinc& w = *f.frm;
        const QString folder = sleepingUninstall();
        QMovie* busy = w.pageExecFB50_Inst->imgGif_ExecFB50_Inst->movie();
        QVERIFY(busy->frameCount() > 1);

        // A 50 ms timer of the test: the gaps between its ticks while the job runs, and the busy
        // picture's frames it saw.
        QElapsedTimer clock;
        qint64 last = -1, longestGap = 0;
        int ticks = 0;
        QSet<int> frames;
        QTimer timer;
        timer.setInterval(50);
        connect(&timer, &QTimer::timeout, [&] {
            if (f.page() != w.pageExecFB50_Inst) return;
            const qint64 now = clock.elapsed();
            if (last >= 0) longestGap = qMax(longestGap, now - last);
            last = now;
            ++ticks;
            frames << busy->currentFrameNumber();
        });
        clock.start();
        timer.start();
        f.next();  // returns when the job has ended
        timer.stop();
        const qint64 took = clock.elapsed();

        QCOMPARE(f.page(), w.pageFim);
        QCOMPARE(w.pageFim->lbMsgFim->text(), QString("Processo Finalizado com Sucesso..."));
        QVERIFY(!QDir(folder).exists());
        QVERIFY2(took >= kScriptSeconds * 1000, qPrintable(QString::number(took)));
        // Blocked, the timer would have waited for the whole script.
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
        QVERIFY2(longestGap < 1000, qPrintable(QString::number(longestGap)));
        QVERIFY2(frames.size() >= 2, "the busy picture moved");
    }

    void sairDuringAJobIsShownAtOnceAndClosesAfterIt() {
        TfrmPrinc& w = *f.frm;
        sleepingUninstall();
        QVERIFY(w.btnSair->isEnabled());
        QVERIFY(w.pageExecFB50_Inst->lbSairExecFB50_Inst->isHidden());

        bool clicked = false, shownAtOnce = false, stillRunning = false;
        QTimer::singleShot(300, &w, [&] {
            clicked = f.page() == w.pageExecFB50_Inst;
            w.btnSair->click();
            // Before the job has ended: the button is disabled and the page says why nothing closes.
            shownAtOnce = !w.btnSair->isEnabled() && TfrmPrinc::isShown(w.pageExecFB50_Inst->lbSairExecFB50_Inst) &&
                          w.pageExecFB50_Inst->lbSairExecFB50_Inst->text() == "Saindo ao término da execução..." &&
                          w.isVisible();
            stillRunning = w.isBusy() && w.closePending() && f.page() == w.pageExecFB50_Inst;
        });
        f.next();
        QVERIFY(clicked);
        QVERIFY(shownAtOnce);
        QVERIFY(stillRunning);
        // The job ran to its end, then the window closed, after a box telling how it ended and
        // where its log is; the log file ends with the result.
        QCOMPARE(w.jobLog.last(), QString("- OK"));
        QVERIFY(!w.isVisible());
        QVERIFY(!w.closePending());
        QVERIFY(!w.jobLogFile.isEmpty());
        QCOMPARE(f.dlg->infos, QStringList{"Processo Finalizado com Sucesso...\rLog gravado em: " + w.jobLogFile});
        QFile log(w.jobLogFile);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().endsWith("- OK\n"));
    }

    // The running page names each step of the server task as it begins, numbered in order out of
    // the steps planned, the last one included.
    void serverJobShowsEachStepAsItBegins() {
        TfrmPrinc& w = *f.frm;
        sleepingUninstall();
        QStringList titles, shown;
        w.hooks.installationServices = [&](bvd::InstallationServices& s) {
            s.beforeStep = [&](const std::string& title) {
                // The page's call was queued before this hook ran: a blocking call after it sees it.
                w.onGuiThread(
                    [&, t = QString::fromStdString(title)] {
                        titles << t;
                        shown << w.pageExecFB50_Inst->lbEtapaFB50_Inst->toolTip();
                        QVERIFY(TfrmPrinc::isShown(w.pageExecFB50_Inst->lbEtapaFB50_Inst));
                    },
                    true);
            };
        };
        f.next();
        QCOMPARE(w.pageFim->lbMsgFim->text(), QString("Processo Finalizado com Sucesso..."));
        QVERIFY(titles.contains("Executa - uninstall_service FB"));
        QVERIFY2(titles.size() >= 3, qPrintable(titles.join(" | ")));
        // A successful uninstall takes the steps it planned: each is "Etapa N de M".
        QStringList expected;
        for (int i = 0; i < titles.size(); ++i)
            expected << QString("Etapa %1 de %2: %3").arg(i + 1).arg(titles.size()).arg(titles[i]);
        QCOMPARE(shown, expected);
        // Every title is a line of the log, in the same order.
        qsizetype at = 0;
        for (const QString& t : titles) {
            at = w.jobLog.indexOf(t, at);
            QVERIFY2(at >= 0, qPrintable(t));
        }
    }

    // After a conversion the end page shows its check of rows and the files it left with their
    // sizes; after a verified one it offers to delete them, asks first, and logs what it deleted.
    void endPageShowsLeftoversAndDeletesThemWhenAsked() {
        TfrmPrinc& w = *f.frm;
        struct Case {
            const char* name;
            bool verified;
        };
        for (const Case c : {Case{"verified", true}, Case{"not checked", false}}) {
            f.conversionFiles("data");
            // What the script leaves: the working copy in the old server's folder, the backup
            // and the restored database in the new server's.
            const QStringList names{"old/K.FDB", "new/K.FBK", "new/KNOVO.FDB"};
            const QList<int> sizes{1000, 2000, 3000};
            QStringList leftovers;
            for (int i = 0; i < names.size(); ++i) {
                f.file(names[i], QByteArray(sizes[i], 'x'));
                leftovers << f.path(names[i]);
            }
            f.file("KANTERIOR.FDB", "original");
            w.hooks.checkDatabase = [](int&, int&) { return true; };
            w.hooks.runConversion = [&] {
                if (c.verified) w.jobLog << "Verifica - Registros das tabelas" << "- OK: 2 tabelas, 2500001 registros, 1 gerador";
                return true;
            };
            f.toConversionSettings();
            f.fillConversion();
            f.next();
            QVERIFY2(f.page() == w.pageFim, c.name);
            TPageFim& end = *w.pageFim;
            QCOMPARE(end.lbMsgFim->text(), QString("Processo Finalizado com Sucesso..."));
            QCOMPARE(TfrmPrinc::isShown(end.lbConferenciaFim), c.verified);
            if (c.verified)
                QCOMPARE(end.lbConferenciaFim->text(), QString("Registros conferidos: 2 tabelas, 2500001 registros, 1 gerador"));
            QVERIFY(TfrmPrinc::isShown(end.lbArqTempFim));
            const QString listed = end.lbArqTempFim->text();
            for (int i = 0; i < leftovers.size(); ++i) {
                const QString line = leftovers[i] + " (" +
                                     QString::fromStdString(bvd::TFuncoesWin::FormatBytes(sizes[i])) + ")";
                QVERIFY2(listed.contains(line), qPrintable(listed));
            }
            QVERIFY2(!listed.contains("ANTERIOR") && !listed.contains(f.path("K.FDB") + " "), qPrintable(listed));
            QCOMPARE(TfrmPrinc::isShown(end.btnApagarArqTemp), c.verified);
            if (!c.verified) {
                w.btnVoltar->click();
                for (const QString& p : leftovers) QVERIFY(QFile::remove(p));
                continue;
            }
            QCOMPARE(end.btnApagarArqTemp->text(),
                     "Apagar arquivos temporários da conversão (" +
                         QString::fromStdString(bvd::TFuncoesWin::FormatBytes(6000)) + ")");
            // "Não" deletes nothing.
            f.dlg->questionAnswers = {false};
            end.btnApagarArqTemp->click();
            QCOMPARE(f.dlg->questionsAsked.size(), 1);
            QVERIFY(f.dlg->questionsAsked[0].startsWith("Apagar os arquivos temporários da conversão?"));
            for (const QString& p : leftovers) QVERIFY(QFile::exists(p));
            // "Sim" deletes the three, logs each in the window's log and in the log file, and
            // leaves the database and its original's copy.
            f.dlg->questionAnswers = {true};
            end.btnApagarArqTemp->click();
            for (const QString& p : leftovers) QVERIFY2(!QFile::exists(p), qPrintable(p));
            QVERIFY(QFile::exists(f.path("K.FDB")) && QFile::exists(f.path("KANTERIOR.FDB")));
            QVERIFY(end.btnApagarArqTemp->isHidden() && end.lbArqTempFim->isHidden());
            QFile log(w.jobLogFile);
            QVERIFY(log.open(QIODevice::ReadOnly));
            const QString written = QString::fromUtf8(log.readAll());
            for (int i = 0; i < leftovers.size(); ++i) {
                const QString line = "Apagado - " + leftovers[i] + " (" +
                                     QString::fromStdString(bvd::TFuncoesWin::FormatBytes(sizes[i])) + ")";
                QVERIFY2(w.jobLog.contains(line), qPrintable(w.jobLog.join("\n")));
                QVERIFY2(written.contains(line + "\n"), qPrintable(written));
            }
            QVERIFY(log.permissions() == (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser));
            QVERIFY(f.dlg->infos.isEmpty());
            f.dlg->questionsAsked.clear();
            w.btnVoltar->click();
        }
    }

    // "Cancelar" shows only while a job runs and asks first: "Não" lets the job go on; "Sim" stops it
    // before its next step, which is logged, and nothing of that step is done.
    void cancelarAsksThenStopsTheJobBeforeItsNextStep() {
        TfrmPrinc& w = *f.frm;
        QVERIFY(w.btnCancelar->isHidden());
        for (bool yes : {false, true}) {
            const QString folder = sleepingUninstall();
            f.dlg->questionAnswers = {true, yes};  // "Desinstalar" asks, then "Cancelar" does
            bool shownWhileRunning = false;
            w.hooks.installationServices = [&](bvd::InstallationServices& s) {
                s.beforeStep = [&](const std::string& title) {
                    if (title != "Executa - uninstall_service FB") return;
                    w.onGuiThread(
                        [&] {
                            shownWhileRunning = TfrmPrinc::isShown(w.btnCancelar) && w.btnCancelar->isEnabled();
                            w.btnCancelar->click();
                        },
                        true);
                };
            };
            f.next();
            bvd::ClearInterruption();
            QVERIFY(shownWhileRunning);
            QVERIFY(w.btnCancelar->isHidden());
            QCOMPARE(f.page(), w.pageFim);
            QCOMPARE(f.dlg->questionsAsked.size(), 2);
            QVERIFY2(f.dlg->questionsAsked[1].startsWith("Deseja cancelar a execução?"), qPrintable(f.dlg->questionsAsked[1]));
            if (!yes) {
                QCOMPARE(w.pageFim->lbMsgFim->text(), QString("Processo Finalizado com Sucesso..."));
                QVERIFY(!QDir(folder).exists());
                w.btnVoltar->click();
                f.dlg->questionsAsked.clear();
                continue;
            }
            QCOMPARE(w.pageFim->lbMsgFim->text(), QString("Processo Finalizado com Erros !!!"));
            const QStringList tail = w.jobLog.mid(w.jobLog.size() - 3);
            QCOMPARE(tail, (QStringList{"Executa - uninstall_service FB",
                                        "- ERRO: Execução interrompida (cancelada pelo usuário)", "- ERRO"}));
            QVERIFY(QDir(folder).exists());
        }
    }

    // The database check runs off the GUI thread; the owner prompt it needs is still asked on it.
    void ownerPromptOfTheCheckIsAskedOnTheGuiThread() {
        auto* dialogs = new ThreadRecordingDialogs;
        f.dlg.reset(dialogs);
        f.frm.reset();
        f.createWindow();
        TfrmPrinc& w = *f.frm;
        f.conversionFiles("not a catalogued name");
        bool ran = false;
        w.hooks.runConversion = [&] { return ran = true; };
        f.toConversionSettings();
        f.fillConversion();
        w.pageConfFB25pFB50->edPortaFB25->setText("1");  // nothing listens there: the connection fails at once
        dialogs->inputAnswers = {QString("DONO"), QString("segredo")};
        w.btnAvanca->setFocus();
        f.next();
        QCOMPARE(dialogs->promptsOnGuiThread, (QList<bool>{true, true}));
        // The check's own error, raised on the worker, reaches the error box on the GUI thread.
        QCOMPARE(dialogs->errors.size(), 1);
        QVERIFY2(dialogs->errors[0].startsWith("Não foi possível efetuar conexão com o banco de dados. Verifique!"),
                 qPrintable(dialogs->errors[0]));
        QCOMPARE(f.page(), w.pageConfFB25pFB50);
        QVERIFY(!ran);
    }

    // "Sair" while the database is checked: the wizard leaves instead of starting the conversion.
    void sairDuringTheDatabaseCheckLeavesWithoutConverting() {
        TfrmPrinc& w = *f.frm;
        f.conversionFiles("data");
        bool ran = false;
        w.hooks.checkDatabase = [&](int&, int&) {
            w.btnSair->click();
            return true;
        };
        w.hooks.runConversion = [&] { return ran = true; };
        f.toConversionSettings();
        f.fillConversion();
        w.btnAvanca->setFocus();
        f.next();
        QVERIFY(!ran);
        QVERIFY(!w.isVisible());
        QVERIFY(w.jobLog.isEmpty());
    }
};

QTEST_MAIN(WizardJobsTest)
#include "gui_wizard_jobs.moc"
