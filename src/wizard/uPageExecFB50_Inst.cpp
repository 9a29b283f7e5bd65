#include "wizard/uPageExecFB50_Inst.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMovie>
#include <QProgressBar>
#include <QThread>
#include <QVBoxLayout>

#include "common/Text.h"
#include "conversion/ServerUsers.h"
#include "installation/ProgressScale.h"

using namespace wizardui;

namespace {

// A bar's range is 32-bit; its full 64-bit total is kept next to it, in decimal, as its hint
// (tool tip) and as the property "total".
void setBar(QProgressBar* bar, qint64 total) {
    bar->setMinimum(0);
    bar->setMaximum(bvd::ProgressMaximum(total));
    bar->setValue(0);
    bar->setProperty("total", total);
    bar->setToolTip(QString::number(total));
}

void moveBar(QProgressBar* bar, qint64 value) {
    const qint64 total = bar->property("total").toLongLong();
    bar->setValue(bvd::ProgressPosition(bar->maximum(), total, value));
}

}  // namespace

TPageExecFB50_Inst::TPageExecFB50_Inst(IWizardShell& shell, const WizardHooks& hooks, QStringList& log)
    : TWizardPage(shell, "tsExecFB50_Inst", false, false), hooks_(hooks), log_(log) {
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(20, 20, 20, 10);
    imgGif_ExecFB50_Inst = label(QString(), this, "imgGif_ExecFB50_Inst");
    imgGif_ExecFB50_Inst->setAlignment(Qt::AlignCenter);
    l->addWidget(imgGif_ExecFB50_Inst, 1);
    pnDescompArq = new QWidget(this);
    pnDescompArq->setObjectName("pnDescompArq");
    auto* pl = new QVBoxLayout(pnDescompArq);
    pl->setContentsMargins(0, 0, 0, 0);
    lbDescompArq = label("...", pnDescompArq, "lbDescompArq");
    ProgressBar = new QProgressBar(pnDescompArq);
    ProgressBar->setObjectName("ProgressBar");
    ProgressBarTot = new QProgressBar(pnDescompArq);
    ProgressBarTot->setObjectName("ProgressBarTot");
    for (QProgressBar* b : {ProgressBar, ProgressBarTot}) {
        b->setRange(0, 100);
        b->setValue(0);
        b->setTextVisible(false);
        b->setFixedHeight(14);
    }
    pl->addWidget(lbDescompArq);
    pl->addWidget(ProgressBar);
    pl->addWidget(ProgressBarTot);
    l->addWidget(pnDescompArq);
    lbSairExecFB50_Inst = closingLabel(this, "lbSairExecFB50_Inst");
    l->addWidget(lbSairExecFB50_Inst);
    pnDescompArq->hide();

    gif_ = new QMovie(":/images/busy.gif", QByteArray(), this);
    imgGif_ExecFB50_Inst->setMovie(gif_);

    // From the job's worker thread the events are queued to the window in order; on the GUI
    // thread the window is painted between them.
    auto report = [this](const std::function<void()>& fn) {
        shell_.onGuiThread(fn);
        if (QThread::currentThread() == thread()) QCoreApplication::processEvents();
    };
    sevenZip_.onProgress = [this, report](const std::string& f, int64_t arc, int64_t pos) {
        report([this, f = Q(f), arc, pos] { SevenZipProgress(f, arc, pos); });
    };
    sevenZip_.onPreProgress = [this, report](int64_t max) { report([this, max] { SevenZipPreProgress(max); }); };
    sevenZip_.onExtractFile = [this, report](const std::string& f, int64_t size) {
        report([this, f = Q(f), size] { SevenZipExtractFile(f, size); });
    };
}

void TPageExecFB50_Inst::startPicture() { gif_->start(); }  // no effect once it runs

void TPageExecFB50_Inst::appendLog(const QString& line) {
    shell_.onGuiThread([this, line] { log_.append(line); });
}

bool TPageExecFB50_Inst::RunInstallation(const bvd::InstallationInputs& in) {
    // Every step runs on a worker thread: its log lines and the extraction's progress come back
    // to this thread in order; the users set-up gets the port gathered here.
    const std::string usersPort = bvd::trim(in.port);
    bvd::InstallationServices services;
    services.log = [this](const std::string& line) { appendLog(Q(line)); };
    services.extract = [this](const std::string& dest, const std::string& archive) {
        return ExtractArchive(Q(dest), Q(archive));
    };
    services.setUpServerUsers = [this, usersPort, folder = in.programFolder, install = in.installFolder] {
        std::vector<std::string> log;
        const bool ok = bvd::SetUpServerUsers(usersPort, log, folder, install);
        for (const auto& line : log) appendLog(Q(line));
        return ok;
    };
    if (hooks_.installationServices) hooks_.installationServices(services);
    bool ok = false;
    shell_.runOffGuiThread([&] { ok = bvd::RunInstallation(in, services); });
    return ok;
}

bool TPageExecFB50_Inst::ExtractArchive(const QString& destFolder, const QString& archivePath) {
    shell_.onGuiThread([this] {
        lbDescompArq->setText("...");
        pnDescompArq->show();
    });
    struct Restore {
        TPageExecFB50_Inst* page;
        ~Restore() {
            page->shell_.onGuiThread([p = page] {
                p->lbDescompArq->setText("...");
                p->pnDescompArq->hide();
            });
        }
    } restore{this};
    if (bvd::ExtractArchive(sevenZip_, S(destFolder), S(archivePath))) return true;
    appendLog("- ERRO: " + Q(bvd::ExtractFailureText(sevenZip_, S(destFolder), S(archivePath))));
    return false;
}

void TPageExecFB50_Inst::SevenZipExtractFile(const QString& fileName, qint64 fileSize) {
    const QString name = T(fileName);
    if (!name.isEmpty() && name != T(lbDescompArq->text())) {
        lbDescompArq->setText(" " + fileName);
        lbDescompArq->setToolTip(" " + fileName);
    }
    setBar(ProgressBar, fileSize);
}

void TPageExecFB50_Inst::SevenZipPreProgress(qint64 maxProgress) { setBar(ProgressBarTot, maxProgress); }

void TPageExecFB50_Inst::SevenZipProgress(const QString& fileName, qint64 filePosArc, qint64 filePosFile) {
    const QString name = T(fileName);
    if (!name.isEmpty() && name != T(lbDescompArq->text())) {
        lbDescompArq->setText(" " + fileName);
        lbDescompArq->setToolTip(" " + fileName);
    }
    moveBar(ProgressBarTot, filePosArc);
    moveBar(ProgressBar, filePosFile);
}
