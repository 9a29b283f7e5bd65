// The /SILENT window: it shows the task, the step and the progress the job reports from its own
// thread, cannot be closed while the job runs, and closes itself with the job's result.
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <thread>

#include "unattended/uExecSilenciosa.h"

class ExecSilenciosaTest : public QObject {
    Q_OBJECT
private slots:
    void showsTheJobAndClosesWithItsResult() {
        TfrmExecSilenciosa frm;
        std::atomic<int> step{0};
        QString task, line, extracting;
        int percent = -1;
        bool visibleDuring = false, closeRefused = false;
        // Checked on the GUI thread while the job waits between its reports.
        auto waitFor = [&](int value) {
            for (int i = 0; i < 1000 && step.load() != value; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        };
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const int now = step.load();
            // What the job posted before it moved on is shown first.
            QCoreApplication::sendPostedEvents();
            if (now == 1) {
                task = frm.lbTarefa->text();
                line = frm.lbEtapa->text();
                visibleDuring = frm.isVisible();
                frm.close();  // refused: the job still runs
                closeRefused = frm.isVisible();
                step = 2;
            } else if (now == 3) {
                extracting = frm.lbEtapa->text();
                percent = frm.pbProgresso->isHidden() ? -1 : frm.pbProgresso->value();
                step = 4;
            }
        });
        probe.start(20);
        const int result = frm.run([&](const bvd::UnattendedObserver& o) {
            o.jobStarting(bvd::JobTask::InstallWin64);
            o.logLine("Executa - Download_Firebird_50_x64");
            o.logLine("- OK");  // adds nothing to the page
            step = 1;
            waitFor(2);
            o.logLine("Descompacta - Firebird_50_Win64.zip");
            o.extractingFile("bin/firebird");
            o.extractionProgress(3, 4);
            step = 3;
            waitFor(4);
            return 3;
        });
        QVERIFY2(step.load() == 4, "the window answered while the job ran");
        QCOMPARE(result, 3);
        QCOMPARE(task, QString("Instalando o Firebird 5.0 (Instalar Win64)..."));
        QCOMPARE(line, QString("Executa - Download_Firebird_50_x64"));
        QVERIFY(visibleDuring);
        QVERIFY(closeRefused);
        QCOMPARE(extracting, QString("Descompactando: bin/firebird"));
        QCOMPARE(percent, 75);
        QVERIFY2(!frm.isVisible(), "closed by the end of the job");
    }
};

QTEST_MAIN(ExecSilenciosaTest)
#include "gui_exec_silenciosa.moc"
