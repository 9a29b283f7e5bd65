#pragma once
// The server job's running page (tsExecFB50_Inst): runs the task's chain off the GUI thread and
// shows the archive extraction's progress.
#include <QStringList>

#include "installation/ExtractArchive.h"
#include "installation/Installation.h"
#include "wizard/uWizardHooks.h"
#include "wizard/uWizardPage.h"

class QMovie;
class QProgressBar;

class TPageExecFB50_Inst : public TWizardPage {
public:
    // The job's log lines are appended to `log` on the GUI thread.
    TPageExecFB50_Inst(IWizardShell& shell, const WizardHooks& hooks, QStringList& log);

    QLabel* imgGif_ExecFB50_Inst = nullptr;
    QWidget* pnDescompArq = nullptr;
    QLabel* lbDescompArq = nullptr;
    QProgressBar* ProgressBar = nullptr;     // current file
    QProgressBar* ProgressBarTot = nullptr;  // whole archive
    QLabel* lbSairExecFB50_Inst = nullptr;   // "Sair" pressed during the task

    // The picture starts moving when the page is first shown: starting it at start-up would load
    // and scan the image plug-ins before the window can appear.
    void startPicture();
    bool RunInstallation(const bvd::InstallationInputs& in);

    // Unpacks an archive (from the job's worker thread), the progress panel shown meanwhile.
    bool ExtractArchive(const QString& destFolder, const QString& archivePath);
    void SevenZipExtractFile(const QString& fileName, qint64 fileSize);
    void SevenZipPreProgress(qint64 maxProgress);
    void SevenZipProgress(const QString& fileName, qint64 filePosArc, qint64 filePosFile);

private:
    void appendLog(const QString& line);

    const WizardHooks& hooks_;
    QStringList& log_;
    QMovie* gif_ = nullptr;
    bvd::SevenZipArchive sevenZip_;
};
