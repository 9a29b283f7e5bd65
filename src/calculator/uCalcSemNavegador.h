#pragma once
// The advanced-configuration window of a program built without the embedded browser (the
// calculator module is not next to the program). It opens the calculator in a Chromium-family
// browser of the machine, in an app window of its own that the program drives over the browser's
// DevTools pipe: the page is filled and its proposals are captured into the two memos as the
// embedded window does. Without such a browser (or when it does not start or answer) the window
// takes the no-browser path: the page opens in the user's own browser and the user pastes its
// proposals into the memos; the panel says why and shows the address.
#include <QDialog>
#include <QString>
#include <cstdint>
#include <memory>

#include "calculator/CalculatorBrowser.h"
#include "calculator/PageFilling.h"
#include "calculator/uCalcWindowLayout.h"

class IDialogs;
class QPushButton;
class QTemporaryDir;
class QThread;
class QTimer;

namespace bvd {
class DevToolsPipe;
class DevToolsClient;
}  // namespace bvd

class TfrmCalcSemNavegador : public QDialog, public bvd::CalcWindowControls {
    Q_OBJECT
public:
    TfrmCalcSemNavegador(QWidget* owner, IDialogs* dialogs);
    ~TfrmCalcSemNavegador() override;

    QString _ArqFB50_Inst;
    bool retornoTelaOK = false;

    // Where the browser is looked for; the machine's own by default, replaceable in tests.
    bvd::BrowserLookupSources browserSources;

    // The driven browser's state, for the program's tests.
    bool browserDriven() const { return client_ != nullptr; }
    int64_t browserProcessId() const { return browserPid_; }
    QString profileFolder() const;

    // Shown instead of the browser's own error page when the calculator's address cannot be loaded.
    QWidget* pnErroPagina = nullptr;
    QPushButton* btnTentarNovamente = nullptr;
    QPushButton* btnAbrirNavegador = nullptr;
    // Runs a script in the driven page (the tests' stand-in for the user's clicks there); a string
    // it yields goes to `result`.
    bool runInPage(const QString& script, QString* result = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

public slots:
    void reject() override;

private:
    void pnFundoBrowerClick();
    void btnSairClick();
    void btnConfOKClick();

    void startBrowser();
    void browserStarted(bool ok, const QString& reason);
    void fallBack(const QString& reason);
    void pollBrowser();
    void browserClosedItself();
    void pageUnreachable();
    void btnTentarNovamenteClick();
    // "Tentativa 2 às 14:05:33." before the text of a retry's outcome; empty before any retry.
    QString attemptLine() const;
    void pageLoadEnd(bvd::LoadEnd loadEnd);
    bvd::FillActions fillActions();
    void captureProposal(int triesLeft);
    void stopBrowser();

    IDialogs* dialogs_;
    QString pageUrl_;
    QString browserName_;
    bool fallback_ = true;
    std::unique_ptr<QTemporaryDir> profile_;
    std::unique_ptr<bvd::DevToolsPipe> pipe_;
    std::unique_ptr<bvd::DevToolsClient> client_;
    std::unique_ptr<bvd::DevToolsClient> starting_;  // owned by the start thread until it ends
    QThread* starter_ = nullptr;
    QTimer* poll_ = nullptr;
    int64_t browserPid_ = 0;
    bvd::FillStepRunner steps_{fillActions()};
    bool capturing_ = false;
    int32_t loadCount_ = 0;
    int tries_ = 0;  // "Tentar novamente" clicks
    bool msgAvisoSalvar_ = false;
    QString lastFb_, lastDb_;
};

// Runs the window modally, as the module's entry point does (see uCalcLoader.h).
bool OpenCalculatorWithoutBrowser(QWidget* owner, IDialogs* dialogs, const QString& arch, QString* fbText,
                                  QString* dbText);
