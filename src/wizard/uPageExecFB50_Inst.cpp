/*
 * Shows the running server job: its current step and, while an archive is unpacked, one bar for
 * the current file and one for the whole. extractionProgress resets the page and returns callbacks
 * that post their data to the GUI thread, where the show and SevenZip methods update the widgets.
 * setBar stores a bar's total and moveBar scales positions against it, so a size must arrive
 * before the positions that belong to it.
 */
#include "wizard/uPageExecFB50_Inst.h"

#include <QLabel>
#include <QMovie>
#include <QProgressBar>
#include <QVBoxLayout>

#include "common/Text.h"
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

// Scales with the stored 64-bit total as well as the bar's own maximum. With no setBar before it
// the property is unset and reads as 0.
void moveBar(QProgressBar* bar, qint64 value) {
    const qint64 total = bar->property("total").toLongLong();
    bar->setValue(bvd::ProgressPosition(bar->maximum(), total, value));
}

}  // namespace

TPageExecFB50_Inst::TPageExecFB50_Inst(IWizardShell& shell) : TWizardPage(shell, "tsExecFB50_Inst", false, false) {
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(20, 20, 20, 10);
    imgGif_ExecFB50_Inst = label(QString(), this, "imgGif_ExecFB50_Inst");
    imgGif_ExecFB50_Inst->setAlignment(Qt::AlignCenter);
    l->addWidget(imgGif_ExecFB50_Inst, 1);
    lbEtapaFB50_Inst = label("Preparando...", this, "lbEtapaFB50_Inst");
    lbEtapaFB50_Inst->setTextFormat(Qt::PlainText);
    // A long title (a folder in it) must not widen the fixed-size window.
    lbEtapaFB50_Inst->setMinimumWidth(1);
    lbEtapaFB50_Inst->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    l->addWidget(lbEtapaFB50_Inst);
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
}

void TPageExecFB50_Inst::startPicture() { gif_->start(); }  // no effect once it runs

// To be called on the GUI thread before the job starts, as the resets touch the widgets directly.
// The callbacks hold this, so the page must outlive the job.
bvd::JobProgress TPageExecFB50_Inst::extractionProgress() {
    lbEtapaFB50_Inst->setText("Preparando...");
    lbEtapaFB50_Inst->setToolTip(QString());
    showPanel(false);
    // Queued to the GUI thread in order: the job never waits for the window.
    bvd::JobProgress p;
    // t is a value made on the calling thread; capturing title itself would keep a reference to a
    // string that may be gone when the queued call runs. The file names below follow the same
    // rule.
    p.step = [this](int number, int planned, const std::string& title) {
        shell_.onGuiThread([this, number, planned, t = Q(title)] { showStep(number, planned, t); });
    };
    p.extractionStarted = [this] { shell_.onGuiThread([this] { showPanel(true); }); };
    p.extractionEnded = [this] { shell_.onGuiThread([this] { showPanel(false); }); };
    p.extractFile = [this](const std::string& f, int64_t size) {
        shell_.onGuiThread([this, f = Q(f), size] { SevenZipExtractFile(f, size); });
    };
    p.extractTotal = [this](int64_t total) { shell_.onGuiThread([this, total] { SevenZipPreProgress(total); }); };
    p.extractPosition = [this](const std::string& f, int64_t arc, int64_t pos) {
        shell_.onGuiThread([this, f = Q(f), arc, pos] { SevenZipProgress(f, arc, pos); });
    };
    return p;
}

// With 7 steps planned, step 3 reads "Etapa 3 de 7: ..." and step 8 reads "Etapa 8: ...". The
// title goes in last, since a later arg() in the chain could replace a marker such as "%1" inside
// it.
void TPageExecFB50_Inst::showStep(int number, int planned, const QString& title) {
    // Beyond the plan (an undo, an interrupted run finished first) the count goes on alone.
    const QString text = number <= planned ? QString("Etapa %1 de %2: %3").arg(number).arg(planned).arg(title)
                                           : QString("Etapa %1: %2").arg(number).arg(title);
    lbEtapaFB50_Inst->setToolTip(text);
    // While the label has no usable width, 600 stands in, so the text is not cut to nothing.
    // Eliding in the middle keeps the step number and the end of the title.
    const int room = lbEtapaFB50_Inst->width() > 1 ? lbEtapaFB50_Inst->width() : 600;
    lbEtapaFB50_Inst->setText(lbEtapaFB50_Inst->fontMetrics().elidedText(text, Qt::ElideMiddle, room));
}

// The name goes back to "..." on showing and hiding alike, so the last file of one archive is not
// seen when the next begins.
void TPageExecFB50_Inst::showPanel(bool shown) {
    lbDescompArq->setText("...");
    pnDescompArq->setVisible(shown);
}

// Restarts the file's bar on each call, while the label changes only for a non-empty name that
// differs from the one shown.
void TPageExecFB50_Inst::SevenZipExtractFile(const QString& fileName, qint64 fileSize) {
    const QString name = T(fileName);
    if (!name.isEmpty() && name != T(lbDescompArq->text())) {
        lbDescompArq->setText(" " + fileName);
        lbDescompArq->setToolTip(" " + fileName);
    }
    setBar(ProgressBar, fileSize);
}

void TPageExecFB50_Inst::SevenZipPreProgress(qint64 maxProgress) { setBar(ProgressBarTot, maxProgress); }

// filePosArc is measured against the total from SevenZipPreProgress and filePosFile against the
// size from SevenZipExtractFile. An empty name leaves the label but still moves both bars.
void TPageExecFB50_Inst::SevenZipProgress(const QString& fileName, qint64 filePosArc, qint64 filePosFile) {
    const QString name = T(fileName);
    if (!name.isEmpty() && name != T(lbDescompArq->text())) {
        lbDescompArq->setText(" " + fileName);
        lbDescompArq->setToolTip(" " + fileName);
    }
    moveBar(ProgressBarTot, filePosArc);
    moveBar(ProgressBar, filePosFile);
}
