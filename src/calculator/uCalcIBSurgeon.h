#pragma once
// The advanced-configuration window: the online configuration calculator in an embedded browser.
// Public surface used by the main window's opener; the rest belongs to the window itself.
#include <QDialog>
#include <QString>
#include <QWebEnginePage>
#include <cstdint>
#include <functional>

#include "calculator/PageFilling.h"
#include "calculator/uCalcWindowLayout.h"

class IDialogs;
class QEventLoop;
class QLabel;
class QPushButton;
class QTimer;
class QWebEngineLoadingInfo;
class QWebEngineView;

// The calculator's page: pop-ups and new tabs or windows never become windows of the wizard; web
// addresses they ask for open in the user's own browser.
class TCalcPage : public QWebEnginePage {
public:
    TCalcPage(QWebEngineProfile* profile, QObject* parent, std::function<void(const QUrl&)> openOutside);

protected:
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    std::function<void(const QUrl&)> openOutside_;
};

// Told through the page's web channel, in a script world of its own that the page cannot reach, when
// an embedded frame of the page has loaded: the engine reports load ends of the main frame only.
class TCalcFrameLoads : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE void frameLoaded() { emit loaded(); }
signals:
    void loaded();
};

class TfrmCalcIBSurgeon : public QDialog, public bvd::CalcWindowControls {
    Q_OBJECT
public:
    TfrmCalcIBSurgeon(QWidget* owner, IDialogs* dialogs);
    ~TfrmCalcIBSurgeon() override;

    QString _ArqFB50_Inst;        // architecture chosen in the wizard, set by the opener
    bool retornoTelaOK = false;   // the user saved a result

    QWidget* CEFWindowParent1 = nullptr;   // in pnFundoBrower, hosts the browser view; freed when the browser closes
    QTimer* Timer1 = nullptr;
    QWebEngineView* Crm = nullptr;         // the browser; exists from its creation until it is closed
    // The program's own page, in place of the browser, when the calculator's address cannot be
    // loaded: the address, the reason in plain words and what the user can do.
    QWidget* pnErroPagina = nullptr;
    QLabel* lbErroEndereco = nullptr;
    QLabel* lbErroMotivo = nullptr;
    QPushButton* btnTentarNovamente = nullptr;
    QPushButton* btnAbrirNavegador = nullptr;

    // Machine facts used to fill the page; the machine's own by default, replaceable in tests.
    std::function<int64_t()> totalRamSource;
    std::function<uint32_t()> logicalCpuSource;

    // Modal run that also covers the closing protocol: the window is hidden as soon as closing
    // starts, but the call returns only once the browser is gone.
    int exec() override;
    void setVisible(bool visible) override;

    int32_t loadEndCount() const { return vContaCarregCompleta; }

public slots:
    void reject() override;  // Esc and the like go through the closing protocol as well

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    bool FCanClose = false;
    bool FClosing = false;

private:
    void FormCreate();
    void FormShow();
    void Timer1Timer();
    void pnFundoBrowerClick();
    void btnSairClick();
    void btnConfOKClick();
    void CrmLoadStart();
    void CrmLoadEnd(bvd::LoadEnd loadEnd);
    void CrmBeforeClose();
    void BrowserDestroy();
    void BuildErrorPage();
    void ShowErrorPage();
    void btnTentarNovamenteClick();
    void btnAbrirNavegadorClick();

    bool CreateBrowser();
    void WatchFrameLoads(QWebEnginePage* page);
    bool Initialized() const;
    void LoadURL(const QString& url);
    void OpenOutside(const QUrl& url);
    QString CopyAreaText(const QString& script);
    void Pause(int ms);
    bvd::FillActions FillActions();

    IDialogs* dialogs_;
    QString pageUrl_;
    bvd::FillStepRunner steps_{FillActions()};
    bool capturing_ = false;
    bool closeAfterCapture_ = false;
    bool pasting_ = false;      // the proposals are pasted from the outside browser, not copied from ours
    QString loadFailure_;       // why the last load failed, in the user's words
    QEventLoop* modalLoop_ = nullptr;

    int32_t vContaCarregCompleta = 0;
    bool vMsgAvisoSalvar = false;
    int32_t vTotMemoriaRAM = 0;
    int32_t vTotNucleosLogicos = 0;
    int32_t vPagBD = 8192;
};
