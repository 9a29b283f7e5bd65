#pragma once
// The server job's running page (tsExecFB50_Inst): a busy picture while the job runs (the window
// runs it, bvd::RunServerJob), the step being done and the archive extraction's progress.
#include "jobs/Jobs.h"
#include "wizard/uWizardPage.h"

class QMovie;
class QProgressBar;

class TPageExecFB50_Inst : public TWizardPage {
public:
    explicit TPageExecFB50_Inst(IWizardShell& shell);

    QLabel* imgGif_ExecFB50_Inst = nullptr;
    QLabel* lbEtapaFB50_Inst = nullptr;      // "Etapa 7: Descompacta - Firebird_50_Win64.zip"
    QWidget* pnDescompArq = nullptr;
    QLabel* lbDescompArq = nullptr;
    QProgressBar* ProgressBar = nullptr;     // current file
    QProgressBar* ProgressBarTot = nullptr;  // whole archive
    QLabel* lbSairExecFB50_Inst = nullptr;   // "Sair" pressed during the task

    // The picture starts moving when the page is first shown: starting it at start-up would load
    // and scan the image plug-ins before the window can appear.
    void startPicture();
    // Clears what a previous job left and returns what the job reports of its steps and its
    // extraction, shown here; callable from the job's thread.
    bvd::JobProgress extractionProgress();
    void showStep(int number, int planned, const QString& title);

    void SevenZipExtractFile(const QString& fileName, qint64 fileSize);
    void SevenZipPreProgress(qint64 maxProgress);
    void SevenZipProgress(const QString& fileName, qint64 filePosArc, qint64 filePosFile);

private:
    void showPanel(bool shown);

    QMovie* gif_ = nullptr;
};
