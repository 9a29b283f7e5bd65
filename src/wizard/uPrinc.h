#pragma once
// The wizard's main window: nine pages in a stacked page control, the button bar, the state shared
// by the jobs, and the jobs' entry points (installation in uPrincInstallation.cpp, conversion in
// uPrincConversion.cpp).
//
// "Shown" for the jobs' purposes means "not explicitly hidden": use isShown(widget), which is
// !widget->isHidden(). It does not depend on whether the page or window is on screen, so it gives the
// same answer in offscreen tests that never show a page.
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "common/HostConventions.h"
#include "conversion/ConversionProgress.h"
#include "wizard/uDialogs.h"

namespace bvd {
class SevenZipArchive;
struct InstallationServices;
}  // namespace bvd

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMovie;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;

class TfrmPrinc : public QWidget {
    Q_OBJECT
public:
    TfrmPrinc(IDialogs* dialogs, const bvd::HostConventions& host, QWidget* parent = nullptr);
    ~TfrmPrinc() override;

    // --- page control and pages ---
    QStackedWidget* pcPrinc = nullptr;
    QWidget* tsIni = nullptr;
    QWidget* tsFB50 = nullptr;
    QWidget* tsFB50_Inst = nullptr;
    QWidget* tsConfFB50_Inst = nullptr;
    QWidget* tsExecFB50_Inst = nullptr;
    QWidget* tsFB25pFB50 = nullptr;
    QWidget* tsConfFB25pFB50 = nullptr;
    QWidget* tsExecFB25pFB50 = nullptr;
    QWidget* tsFim = nullptr;

    // --- tsFB50 ---
    QComboBox* cbFB50 = nullptr;
    // --- tsFB50_Inst ---
    QComboBox* cbFB50_Inst = nullptr;
    QCheckBox* ckAddFBClientSO = nullptr;
    // --- tsConfFB50_Inst ---
    QWidget* pnConfFB50_Inst = nullptr;
    QLineEdit* edCamFB50_Inst = nullptr;
    QToolButton* sbCamFB50_Inst = nullptr;
    QLabel* lbPortaFB50_Inst = nullptr;
    QLabel* lbPortaFB50_InstPadrao = nullptr;
    QLineEdit* edPortaFB50_Inst = nullptr;
    QLineEdit* edNomeInstanciaFB50_Inst = nullptr;
    QLabel* lbArqFB50_Inst = nullptr;
    QLabel* lbArqFB50_InstPadrao = nullptr;
    QComboBox* cbArqFB50_Inst = nullptr;
    QPushButton* btnConfAvancadaFB50_Inst = nullptr;
    // --- tsExecFB50_Inst ---
    QLabel* imgGif_ExecFB50_Inst = nullptr;
    QWidget* pnDescompArq = nullptr;
    QLabel* lbDescompArq = nullptr;
    QProgressBar* ProgressBar = nullptr;     // current file
    QProgressBar* ProgressBarTot = nullptr;  // whole archive
    // --- tsConfFB25pFB50 ---
    QLineEdit* edCamFB25 = nullptr;
    QToolButton* sbCamFB25 = nullptr;
    QLineEdit* edPortaFB25 = nullptr;
    QLineEdit* edCamFB50 = nullptr;
    QToolButton* sbCamFB50 = nullptr;
    QLineEdit* edPortaFB50 = nullptr;
    QLineEdit* edCamBD = nullptr;
    QToolButton* sbCamBD = nullptr;
    QLabel* lbSairExecFB50_Inst = nullptr;   // "Sair" pressed during the task
    // --- tsExecFB25pFB50 ---
    QLabel* imgGif_ExecFB25pFB50 = nullptr;
    QWidget* pnProgressoConv = nullptr;        // where the script is, read from its files
    QLabel* lbFaseConv = nullptr;              // "Etapa 2 de 5: Verificação"
    QProgressBar* pbFaseConv[bvd::kConversionPhaseCount] = {};  // one per phase, in the script's order
    QLabel* lbTempoRestanteConv = nullptr;     // estimate of the time left
    QLabel* lbSairExecFB25pFB50 = nullptr;
    // --- tsFim ---
    QLabel* lbMsgFim = nullptr;
    QLabel* lbLog = nullptr;
    QLabel* lbArqLog = nullptr;   // where the job's log was written
    // --- button bar ---
    QWidget* Panel2 = nullptr;
    QPushButton* btnVoltar = nullptr;
    QPushButton* btnAvanca = nullptr;
    QPushButton* btnSair = nullptr;

    // --- state shared by the jobs ---
    QStringList _FBConf;
    QStringList _DBConf;
    QStringList _log;
    QString _arqLog;   // the last job's log file; empty when it could not be written
    QStringList _conversionDurations;  // each phase's duration, for the end of the log
    QString _camPastaBat;
    QString vUserFB;
    QString vPwdFB;
    bvd::HostConventions host;
    IDialogs* dialogs = nullptr;
    bvd::SevenZipArchive* SevenZip = nullptr;

    // Test stand-ins: when set, the wizard calls these instead of the real operations.
    struct Hooks {
        std::function<bool()> runInstallation;
        std::function<bool()> runConversion;
        std::function<bool(int& currentScript, int& recommendedScript)> checkDatabase;
        // Returns retornoTelaOK; on true fb/db hold the proposal's lines.
        std::function<bool(const QString& arch, QStringList& fb, QStringList& db)> openCalculator;
        // Adjusts the server task's services before it runs: tests stand in for the steps that
        // need the instance's running server (users set-up, server checks).
        std::function<void(bvd::InstallationServices&)> installationServices;
        // Runs between the conversion script and the check of its rows (tests tamper there).
        std::function<void()> beforeVerify;
    } hooks;

    // --- general operations ---
    static bool isShown(const QWidget* w) { return w && !w->isHidden(); }
    QString GetEnvVarValue(const QString& varName);
    QString GetFileVersionText();
    QString programFolder() const;
    QString ReadServerPort(const QString& folder, const QString& port);
    // folder + name with one host separator between them.
    QString joinPath(const QString& folder, const QString& name) const;
    void LoadSettings();
    void SaveInstallationSettings();
    void SaveConversionSettings();
    QString settingsFilePath();
    // True while a job or the calculator runs inside a click handler; closing is deferred then.
    bool isBusy() const { return vOcupado > 0; }
    // True once "Sair" (or the close box) was used while busy: the window closes when the job ends.
    bool closePending() const { return FCloseRequested; }

    // Runs `work` on a worker thread while this (GUI) thread keeps turning its event loop: the
    // window repaints, the busy picture moves and "Sair" is answered. Returns when `work` has
    // ended, after every call it posted with onGuiThread has run; rethrows what `work` threw.
    // Called on a worker thread, it simply runs `work`.
    void runOffGuiThread(const std::function<void()>& work);
    // Shows one progress event of the conversion on the running page (GUI thread).
    void showConversionProgress(const bvd::ConversionProgressEvent& event);
    // Resets the running page's progress and returns what the watcher calls, from any thread.
    bvd::ConversionProgressFn startConversionProgress();
    // Runs `fn` on the GUI thread: at once when called there, else queued in order (wait = false)
    // or waiting for it to finish (wait = true, for dialogs and anything whose answer is needed).
    void onGuiThread(const std::function<void()>& fn, bool wait = false);

    // --- handlers (public so that tests can drive them directly) ---
    void btnAvancaClick();
    void btnVoltarClick();
    void btnSairClick();
    void cbFB50_InstChange();
    void btnConfAvancadaFB50_InstClick();
    void lbLogClick();
    void edCamFB25Exit();
    void edCamFB50Exit();
    void sbCamFB50_InstClick();
    void sbCamFB25Click();
    void sbCamFB50Click();
    void sbCamBDClick();

    // --- installation job (uPrincInstallation.cpp) ---
    bool RunInstallation();
    bool ExtractArchive(const QString& destFolder, const QString& archivePath);
    void SevenZipExtractFile(const QString& fileName, qint64 fileSize);
    void SevenZipPreProgress(qint64 maxProgress);
    void SevenZipProgress(const QString& fileName, qint64 filePosArc, qint64 filePosFile);
    void CreateSevenZip();
    void FreeSevenZip();

    // --- conversion job (uPrincConversion.cpp) ---
    bool RunConversion();
    bool CheckDatabaseBeforeConversion(int& currentScript, int& recommendedScript);
    QString GetWorkFolder(bool NoCreate);
    void CleanWorkFolder();
    bool SetUpServerUsers();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void FormDestroy();
    void buildPages();
    void showPage(QWidget* page, bool backVisible, bool nextVisible);
    bool dropsBarPress(const QEvent* event) const;
    bool confirmServerTask();
    bool portInRange(QLineEdit* field, const QString& message);
    void prepareConfFB50_Inst();
    bool validateConfFB50_Inst();
    bool validateConfFB25pFB50();
    void runServerTask();
    void runConversionTask();
    void runJob(QWidget* runningPage, const std::function<bool()>& job, bool conversion);
    void finishJob(bool ok, bool raised, const QString& error, bool conversion);
    void writeJobLog();
    void failField(QWidget* field, const QString& message);
    void completeFolderAndPort(QLineEdit* folder, QLineEdit* port);
    void pickFolderInto(QLineEdit* folder, QLineEdit* port);
    void applyTextFilter(QLineEdit* edit, bool instanceName);
    void setArchitecture(const QString& value);
    void showClosePending(bool pending);

    // Counts the click handlers in progress (a job or the calculator). A close request arriving
    // meanwhile (the extraction lets window messages through) is carried out when the last returns.
    class BusyScope {
    public:
        explicit BusyScope(TfrmPrinc* frm);
        ~BusyScope();
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;

    private:
        TfrmPrinc* frm_;
    };

    int vOcupado = 0;
    int vEmSegundoPlano = 0;  // work running on a worker thread (the event loop turns meanwhile)
    bool FCloseRequested = false;
    bool vMostrado = false;
    QElapsedTimer vPaginaMostrada;  // since the current page was shown
    QMovie* vGifInst = nullptr;
    QMovie* vGifConv = nullptr;
};
