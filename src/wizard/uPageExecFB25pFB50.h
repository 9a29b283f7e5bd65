#pragma once
// The conversion job's running page (tsExecFB25pFB50): a busy picture while the job runs (the
// window runs it, bvd::RunConversionJob) and where the script is, phase by phase. It owns the
// conversion's work folder, deleted when the window goes.
#include <string>

#include "conversion/ConversionProgress.h"
#include "wizard/uWizardPage.h"

class QMovie;
class QProgressBar;

class TPageExecFB25pFB50 : public TWizardPage {
public:
    explicit TPageExecFB25pFB50(IWizardShell& shell);
    ~TPageExecFB25pFB50() override;

    QLabel* imgGif_ExecFB25pFB50 = nullptr;
    QWidget* pnProgressoConv = nullptr;        // where the script is, read from its files
    QLabel* lbFaseConv = nullptr;              // "Etapa 2 de 5: Verificação"
    QProgressBar* pbFaseConv[bvd::kConversionPhaseCount] = {};  // one per phase, in the script's order
    QLabel* lbTempoRestanteConv = nullptr;     // estimate of the time left
    QLabel* lbSairExecFB25pFB50 = nullptr;

    void startPicture();

    // Resets the progress and returns what the script's watcher calls, from any thread.
    bvd::ConversionProgressFn startConversionProgress();
    void showConversionProgress(const bvd::ConversionProgressEvent& event);

    // The work folder (created unless noCreate), with its separator.
    QString GetWorkFolder(bool noCreate);
    QString workFolder() const { return QString::fromStdString(workFolder_); }
    // The same, as the jobs of this window keep it between them.
    std::string& jobWorkFolder() { return workFolder_; }

private:
    QMovie* gif_ = nullptr;
    std::string workFolder_;
};
