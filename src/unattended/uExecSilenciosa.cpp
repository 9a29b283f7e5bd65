/*
 * Runs an unattended job on a worker thread while the GUI thread shows a small progress window and
 * turns a local event loop. The observer's callbacks run on the job's threads, so they touch no
 * widget and hand closures to post, which queues them for the GUI thread. When the job ends, the
 * worker queues the loop's quit; run then joins it, closes the window and returns the exit code or
 * rethrows the job's exception. Between start and end, running_ makes closeEvent refuse to close.
 */
#include "unattended/uExecSilenciosa.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QFont>
#include <QLabel>
#include <QMetaObject>
#include <QMovie>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>
#include <atomic>
#include <exception>
#include <thread>

#include "common/FileVersion.h"
#include "common/Text.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

QString taskTitle(bvd::JobTask task) {
    switch (task) {
    case bvd::JobTask::InstallWin32:
    case bvd::JobTask::InstallWin64: return "Instalando o Firebird 5.0 (" + Q(bvd::JobTaskText(task)) + ")...";
    case bvd::JobTask::Reconfigure: return "Reconfigurando o Firebird 5.0...";
    case bvd::JobTask::Uninstall: return "Desinstalando o Firebird 5.0...";
    case bvd::JobTask::Conversion: return "Convertendo o banco de dados para o Firebird 5.0...";
    case bvd::JobTask::None: break;
    }
    return "Executando...";
}

}  // namespace

TfrmExecSilenciosa::TfrmExecSilenciosa(QWidget* parent) : QWidget(parent) {
    setObjectName("frmExecSilenciosa");
    // CustomizeWindowHint drops the default title-bar buttons; with the title hint alone there is
    // no close button to click.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(Q(bvd::WindowTitle()));
    setFont(QFont("Tahoma", 8));
    setFixedSize(460, 150);
    auto* layout = new QVBoxLayout(this);
    lbTarefa = new QLabel("Verificando o arquivo da tarefa...", this);
    QFont bold = lbTarefa->font();
    bold.setBold(true);
    bold.setPointSize(9);
    lbTarefa->setFont(bold);
    imgGif = new QLabel(this);
    gif_ = new QMovie(":/images/busy.gif", QByteArray(), this);
    imgGif->setMovie(gif_);
    lbEtapa = new QLabel(this);
    lbEtapa->setTextFormat(Qt::PlainText);
    pbProgresso = new QProgressBar(this);
    pbProgresso->setRange(0, 100);
    pbProgresso->setValue(0);
    pbProgresso->hide();
    layout->addWidget(lbTarefa);
    layout->addWidget(imgGif, 0, Qt::AlignHCenter);
    layout->addWidget(lbEtapa);
    layout->addWidget(pbProgresso);
    layout->addStretch();
}

void TfrmExecSilenciosa::post(std::function<void()> fn) {
    // With the window as context object, Qt runs the closure on the window's thread and drops it
    // if the window is destroyed first. Closures posted by one thread run in the order posted.
    QPointer<TfrmExecSilenciosa> self(this);
    QMetaObject::invokeMethod(
        this, [self, fn = std::move(fn)] { if (self) fn(); }, Qt::QueuedConnection);
}

int TfrmExecSilenciosa::run(const std::function<int(const bvd::UnattendedObserver&)>& job) {
    bvd::UnattendedObserver observer;
    observer.jobStarting = [this](bvd::JobTask task) {
        post([this, task] { lbTarefa->setText(taskTitle(task)); });
    };
    observer.logLine = [this](const std::string& line) {
        // The step titles: their "- OK" lines add nothing to the page.
        if (bvd::trim(line) == "- OK") return;
        // The line is converted before posting, so the closure owns its text. Lines other than the
        // unpacking ones hide the bar, which would otherwise keep the percentage of the step
        // before.
        post([this, l = Q(line)] {
            lbEtapa->setText(lbEtapa->fontMetrics().elidedText(l, Qt::ElideMiddle, lbEtapa->width()));
            lbEtapa->setToolTip(l);
            if (!l.startsWith("Descompacta")) pbProgresso->hide();
        });
    };
    observer.extractingFile = [this](const std::string& file) {
        post([this, f = Q(file)] {
            // A long path keeps both ends: the folder it starts in and the file's name.
            const QString text = "Descompactando: " + f;
            lbEtapa->setText(lbEtapa->fontMetrics().elidedText(text, Qt::ElideMiddle, lbEtapa->width()));
            lbEtapa->setToolTip(text);
        });
    };
    observer.extractionProgress = [this](int64_t done, int64_t total) {
        if (total <= 0) return;
        // Multiplying first keeps the fraction: 3 of 8 gives 300 / 8 = 37, while 3 / 8 * 100 would
        // give 0.
        const int percent = static_cast<int>(done * 100 / total);
        post([this, percent] {
            pbProgresso->show();
            pbProgresso->setValue(percent);
        });
    };
    observer.conversionProgress = [this](const bvd::ConversionProgressEvent& e) {
        post([this, e] {
            lbEtapa->setText(QString("Etapa %1 de %2: %3")
                                 .arg(static_cast<int>(e.phase) + 1)
                                 .arg(bvd::kConversionPhaseCount)
                                 .arg(QString::fromUtf8(bvd::ConversionPhaseName(e.phase))));
            pbProgresso->show();
            pbProgresso->setValue(e.overallPercent);
        });
    };

    running_ = true;
    gif_->start();
    show();
    QEventLoop loop;
    std::atomic<int> result{bvd::kExitFailed};
    std::exception_ptr error;
    std::thread worker([&] {
        try {
            result = job(observer);
        } catch (...) {
            // An exception leaving the thread function would end the program, so it is carried
            // over to the caller's thread.
            error = std::current_exception();
        }
        // Queued, so a job that ends before loop.exec() starts still stops the loop; a direct quit
        // would come too early and be lost.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    // The worker uses this function's locals by reference, so it must end before they go; after
    // the join, error can be read without a race.
    worker.join();
    // The progress the job posted last is shown before the window goes.
    QCoreApplication::sendPostedEvents(this);
    // Cleared before close(), which closeEvent would otherwise ignore.
    running_ = false;
    gif_->stop();
    close();
    if (error) std::rethrow_exception(error);
    return result;
}

void TfrmExecSilenciosa::closeEvent(QCloseEvent* event) {
    // A job half done is worse than one that ends: the window goes when the job does.
    if (running_) event->ignore();
    else QWidget::closeEvent(event);
}
