/*
 * Shows how far the conversion script has come and keeps the work folder for the window's jobs.
 * startConversionProgress resets the display and hands out a callback; each event it receives is
 * posted to the GUI thread, where showConversionProgress redraws the bars and both text lines from
 * that one event. The constructor and the destructor both clean the folder named in workFolder_.
 */
#include "wizard/uPageExecFB25pFB50.h"

#include <QGridLayout>
#include <QLabel>
#include <QMovie>
#include <QProgressBar>
#include <QVBoxLayout>

#include "common/Text.h"
#include "conversion/Conversion.h"

using namespace wizardui;

TPageExecFB25pFB50::TPageExecFB25pFB50(IWizardShell& shell) : TWizardPage(shell, "tsExecFB25pFB50", false, false) {
    auto* l = new QVBoxLayout(this);
    imgGif_ExecFB25pFB50 = label(QString(), this, "imgGif_ExecFB25pFB50");
    imgGif_ExecFB25pFB50->setAlignment(Qt::AlignCenter);
    l->addWidget(imgGif_ExecFB25pFB50, 1);
    pnProgressoConv = new QWidget(this);
    pnProgressoConv->setObjectName("pnProgressoConv");
    auto* pg = new QGridLayout(pnProgressoConv);
    pg->setContentsMargins(20, 0, 20, 0);
    // The phases side by side, in the script's order: a name over a bar each.
    lbFaseConv = label("Preparando a conversão...", pnProgressoConv, "lbFaseConv");
    pg->addWidget(lbFaseConv, 0, 0, 1, bvd::kConversionPhaseCount);
    // The index serves as ConversionPhase value, grid column and place in pbFaseConv, so the enum
    // has to run from 0 without gaps, in the order shown.
    for (int i = 0; i < bvd::kConversionPhaseCount; ++i) {
        auto* name = label(QString::fromUtf8(bvd::ConversionPhaseName(static_cast<bvd::ConversionPhase>(i))),
                           pnProgressoConv, QString("lbFaseConv%1").arg(i).toUtf8().constData());
        name->setAlignment(Qt::AlignCenter);
        pbFaseConv[i] = new QProgressBar(pnProgressoConv);
        pbFaseConv[i]->setObjectName(QString("pbFaseConv%1").arg(i));
        pbFaseConv[i]->setRange(0, 100);
        pbFaseConv[i]->setValue(0);
        pbFaseConv[i]->setFormat("%p%");
        pbFaseConv[i]->setAlignment(Qt::AlignCenter);
        pbFaseConv[i]->setFixedHeight(16);
        pg->addWidget(name, 1, i);
        pg->addWidget(pbFaseConv[i], 2, i);
        pg->setColumnStretch(i, 1);
    }
    lbTempoRestanteConv = label(QString(), pnProgressoConv, "lbTempoRestanteConv");
    pg->addWidget(lbTempoRestanteConv, 3, 0, 1, bvd::kConversionPhaseCount);
    l->addWidget(pnProgressoConv);
    lbSairExecFB25pFB50 = closingLabel(this, "lbSairExecFB25pFB50");
    l->addWidget(lbSairExecFB25pFB50);

    gif_ = new QMovie(":/images/busy.gif", QByteArray(), this);
    imgGif_ExecFB25pFB50->setMovie(gif_);
    bvd::CleanWorkFolder(host(), workFolder_);  // settles the folder's name
}

TPageExecFB25pFB50::~TPageExecFB25pFB50() { bvd::CleanWorkFolder(host(), workFolder_); }

void TPageExecFB25pFB50::startPicture() { gif_->start(); }  // no effect once it runs

// To be called on the GUI thread, as it touches the widgets directly. The returned function holds
// this, so it must not be called once the page is gone.
bvd::ConversionProgressFn TPageExecFB25pFB50::startConversionProgress() {
    for (QProgressBar* bar : pbFaseConv) {
        bar->setRange(0, 100);
        bar->setValue(0);
    }
    lbFaseConv->setText("Preparando a conversão...");
    lbTempoRestanteConv->clear();
    // From the watcher's thread: queued, so the script's run never waits for the window.
    return [this](const bvd::ConversionProgressEvent& e) {
        // The event is copied into the queued call, since the watcher's reference may no longer be
        // valid when that call runs.
        shell_.onGuiThread([this, e] { showConversionProgress(e); });
    };
}

void TPageExecFB25pFB50::showConversionProgress(const bvd::ConversionProgressEvent& e) {
    const int phase = static_cast<int>(e.phase);
    // Each event sets every bar, so none depends on an earlier event: with phase index 2 at 40
    // percent, bars 0 and 1 go to 100, bar 2 to 40 and the later ones to 0.
    for (int i = 0; i < bvd::kConversionPhaseCount; ++i) {
        QProgressBar* bar = pbFaseConv[i];
        const int value = i < phase ? 100 : i == phase ? e.percent : 0;
        // The checks leave no file to measure: a busy bar until they end.
        const bool unmeasured = i == phase && e.phase == bvd::ConversionPhase::Checks && e.percent < 100;
        // A range of 0 to 0 is Qt's busy display. The next measured event puts 0 to 100 back
        // before the value is set.
        bar->setRange(0, unmeasured ? 0 : 100);
        if (!unmeasured) bar->setValue(value);
    }
    lbFaseConv->setText(QString("Etapa %1 de %2: %3")
                            .arg(phase + 1)
                            .arg(bvd::kConversionPhaseCount)
                            .arg(QString::fromUtf8(bvd::ConversionPhaseName(e.phase))));
    // A time is shown only when there is an estimate: with secondsLeft at 0 or below, and the
    // total still under 100, the line gives the percentage alone.
    if (e.overallPercent >= 100)
        lbTempoRestanteConv->setText("Conversão concluída; conferindo o resultado...");
    else if (e.secondsLeft > 0)
        lbTempoRestanteConv->setText(QString("Concluído: %1% - tempo restante estimado: %2")
                                         .arg(e.overallPercent)
                                         .arg(Q(bvd::FormatDuration(e.secondsLeft))));
    else
        lbTempoRestanteConv->setText(QString("Concluído: %1% - calculando o tempo restante...").arg(e.overallPercent));
}

// Works on the same workFolder_ that jobWorkFolder() hands to the jobs and the destructor cleans.
QString TPageExecFB25pFB50::GetWorkFolder(bool noCreate) {
    return Q(bvd::GetWorkFolder(host(), workFolder_, noCreate));
}
