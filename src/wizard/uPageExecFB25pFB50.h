#pragma once
// The conversion job's running page (tsExecFB25pFB50): runs the conversion script off the GUI
// thread and shows where the script is, phase by phase. It owns the conversion's work folder,
// deleted when the window goes.
#include <QStringList>
#include <string>

#include "conversion/Conversion.h"
#include "conversion/ConversionProgress.h"
#include "wizard/uPageConfFB25pFB50.h"
#include "wizard/uWizardHooks.h"
#include "wizard/uWizardPage.h"

class QMovie;
class QProgressBar;

class TPageExecFB25pFB50 : public TWizardPage {
public:
    TPageExecFB25pFB50(IWizardShell& shell, const WizardHooks& hooks, QStringList& log);
    ~TPageExecFB25pFB50() override;

    QLabel* imgGif_ExecFB25pFB50 = nullptr;
    QWidget* pnProgressoConv = nullptr;        // where the script is, read from its files
    QLabel* lbFaseConv = nullptr;              // "Etapa 2 de 5: Verificação"
    QProgressBar* pbFaseConv[bvd::kConversionPhaseCount] = {};  // one per phase, in the script's order
    QLabel* lbTempoRestanteConv = nullptr;     // estimate of the time left
    QLabel* lbSairExecFB25pFB50 = nullptr;

    void startPicture();
    // Runs the conversion as `owner`, whose account is wiped when the job ends.
    bool RunConversion(const bvd::ConversionJobValues& values, bvd::DatabaseOwner owner);
    // Each phase's duration of the last job, for the end of the log; empty once taken.
    QStringList takeDurations() { return std::exchange(durations_, {}); }

    // Resets the progress and returns what the script's watcher calls, from any thread.
    bvd::ConversionProgressFn startConversionProgress();
    void showConversionProgress(const bvd::ConversionProgressEvent& event);

    // The work folder (created unless noCreate), with its separator.
    QString GetWorkFolder(bool noCreate);
    QString workFolder() const { return QString::fromStdString(workFolder_); }

private:
    const WizardHooks& hooks_;
    QStringList& log_;
    QMovie* gif_ = nullptr;
    std::string workFolder_;
    QStringList durations_;
};
