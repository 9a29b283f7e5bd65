#pragma once
// The wizard's main window: the coordinator of its nine pages (uPage*.h, one class each). It keeps
// the page stack and the button bar, routes "Avançar"/"Voltar" to the current page, runs the jobs
// of the two running pages with their busy state, and closes only when nothing runs under it.
//
// The pages own their widgets; they are reached through the page (w.pageConfFB25pFB50->edCamBD).
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <map>
#include <string>

#include "common/HostConventions.h"
#include "conversion/ConversionProgress.h"
#include "jobs/Jobs.h"
#include "ui/uDialogs.h"
// The pages: their widgets are reached through them.
#include "wizard/uPageConfFB25pFB50.h"
#include "wizard/uPageConfFB50_Inst.h"
#include "wizard/uPageExecFB25pFB50.h"
#include "wizard/uPageExecFB50_Inst.h"
#include "wizard/uPageFB25pFB50.h"
#include "wizard/uPageFB50.h"
#include "wizard/uPageFB50_Inst.h"
#include "wizard/uPageFim.h"
#include "wizard/uPageIni.h"
#include "wizard/uWizardHooks.h"
#include "wizard/uWizardPage.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;

class TfrmPrinc : public QWidget, private IWizardShell {
    Q_OBJECT
public:
    TfrmPrinc(IDialogs* dialogs, const bvd::HostConventions& host, QWidget* parent = nullptr);
    ~TfrmPrinc() override;

    // --- page control and pages ---
    QStackedWidget* pcPrinc = nullptr;
    TPageIni* pageIni = nullptr;
    TPageFB50* pageFB50 = nullptr;
    TPageFB50_Inst* pageFB50_Inst = nullptr;
    TPageConfFB50_Inst* pageConfFB50_Inst = nullptr;
    TPageExecFB50_Inst* pageExecFB50_Inst = nullptr;
    TPageFB25pFB50* pageFB25pFB50 = nullptr;
    TPageConfFB25pFB50* pageConfFB25pFB50 = nullptr;
    TPageExecFB25pFB50* pageExecFB25pFB50 = nullptr;
    TPageFim* pageFim = nullptr;

    // --- the pages' widgets ---
    // --- button bar ---
    QWidget* Panel2 = nullptr;
    QPushButton* btnVoltar = nullptr;
    QPushButton* btnAvanca = nullptr;
    QPushButton* btnSair = nullptr;
    QPushButton* btnCancelar = nullptr;  // while a job runs: stops it at its next step, undone

    // --- state ---
    QStringList jobLog;   // the execution log of the last job
    QString jobLogFile;   // where it was written; empty when it could not be
    std::map<std::string, std::string> jobArchiveHashes;  // the last job's archives it checked: name -> SHA-256
    bvd::HostConventions host;
    IDialogs* dialogs = nullptr;
    WizardHooks hooks;

    // The calculator's proposal kept by the server settings page.
    QStringList& fbConf() const;
    QStringList& dbConf() const;

    static bool isShown(const QWidget* w) { return TWizardPage::isShown(w); }
    QString GetEnvVarValue(const QString& varName);
    QString programFolder() const override;
    void appendLog(const QString& line) override { jobLog << line; }
    QString ReadServerPort(const QString& folder, const QString& port);
    QString GetWorkFolder(bool noCreate);
    void LoadSettings();
    // Shows one of the pages with its buttons as it stands: its fields are not prepared (a front
    // end that filled them itself opens the window there).
    void openPage(QWidget* page);
    // True while a job or the calculator runs inside a click handler; closing is deferred then.
    bool isBusy() const { return vOcupado > 0; }
    // True once "Sair" (or the close box) was used while busy: the window closes when the job ends.
    bool closePending() const { return FCloseRequested; }

    // Runs `work` on a worker thread while this (GUI) thread keeps turning its event loop: the
    // window repaints, the busy picture moves and "Sair" is answered. Returns when `work` has
    // ended, after every call it posted with onGuiThread has run; rethrows what `work` threw.
    // Called on a worker thread, it simply runs `work`.
    void runOffGuiThread(const std::function<void()>& work) override;
    // Runs `fn` on the GUI thread: at once when called there, else queued in order (wait = false)
    // or waiting for it to finish (wait = true, for dialogs and anything whose answer is needed).
    void onGuiThread(const std::function<void()>& fn, bool wait = false) override;
    bvd::ConversionProgressFn startConversionProgress();

    // --- handlers (public so that tests can drive them directly) ---
    void btnAvancaClick();
    void btnVoltarClick();
    void btnSairClick();
    void btnCancelarClick();
    // The Windows session ends (WM_QUERYENDSESSION or WM_ENDSESSION): a running job
    // stops at its next step, undone, and the window closes once it has ended. True when Windows
    // is to wait (a job runs).
    bool sessionEnding();
    void btnConfAvancadaFB50_InstClick();
    void lbLogClick();
    void edCamFB25Exit();
    void edCamFB50Exit();

signals:
    // A job's log is made, before its header and lines: a front end's own file of the job
    // (/LOG) listens to it with JobLog::addFileListener. Emitted on the window's thread.
    void jobLogOpened(bvd::JobLog& log);
    // A job has ended and the end page shows its result (emitted before an error box is shown).
    void jobEnded(bool conversion, const bvd::JobResult& result);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Windows: the session ending while a job runs stops the job at its next step (undone) and
    // asks Windows to wait; the window closes once the job has ended.
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    const bvd::HostConventions& hostRules() const override { return host; }
    IDialogs* dialogBoxes() const override { return dialogs; }

    void buildWindow();
    void showPage(TWizardPage* page);
    void report(const PageFailure& failure);
    bool dropsBarPress(const QEvent* event) const;
    void runServerTask();
    void runConversionTask();
    // `header` heads the job's files, before what the window's log holds already; `atEnd` adds
    // what the job's own end page shows (the conversion's leftovers).
    void runJob(TWizardPage* runningPage, const std::vector<std::string>& header,
                const std::function<bvd::JobResult(bvd::JobLog&)>& job, bool offGuiThread,
                const std::function<void(const bvd::JobResult&)>& atEnd = {});
    bool runStandIn(const std::function<bool()>& work, bvd::JobLog& log);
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
};
