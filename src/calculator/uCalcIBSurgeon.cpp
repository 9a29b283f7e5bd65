#include "calculator/uCalcIBSurgeon.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "calculator/CalculatorRules.h"
#include "calculator/PageFilling.h"
#include "calculator/uBrowserRuntime.h"
#include "calculator/uCalcWindowLayout.h"
#include "common/Text.h"
#include "machine/funcoesWin.h"
#include "ui/uDialogs.h"

namespace {

constexpr int kTimerIntervalMs = 300;
// The page copies asynchronously in its renderer: after the minimum pause we wait, within this
// bound, for the copy to reach the clipboard instead of trusting the pause alone.
constexpr int kCopyPauseMs = 40;
constexpr int kCopySettleMs = 60;
constexpr int kClipboardWaitMs = 2000;

const char* const kFrameLoadsObject = "bvdinstFrameLoads";

// Runs in the main frame of every page, in the application's own script world. An embedded frame's
// load fires "load" on its element in the page (whatever the frame's origin); only loads after the
// page's own are reported, frames that load with the page belong to that load.
const char* const kFrameLoadWatcher = R"JS(
(function () {
  var report = null, pending = 0;
  new QWebChannel(qt.webChannelTransport, function (channel) {
    var target = channel.objects.bvdinstFrameLoads;
    report = function () { target.frameLoaded(); };
    for (; pending > 0; --pending) report();
  });
  document.addEventListener('load', function (event) {
    var element = event.target;
    if (!element || (element.localName !== 'iframe' && element.localName !== 'frame')) return;
    if (document.readyState !== 'complete') return;
    if (report) report(); else ++pending;
  }, true);
})();
)JS";

// Why the address could not be loaded, in the user's words, with the browser's own text after it.
QString LoadFailureReason(const QWebEngineLoadingInfo& info) {
    const int code = info.errorCode();
    QString reason;
    if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
        reason = QStringLiteral("O site da calculadora respondeu com o erro HTTP %1: a página está fora do ar ou "
                                "o endereço mudou.").arg(code);
    } else if (info.errorDomain() == QWebEngineLoadingInfo::CertificateErrorDomain) {
        reason = QString::fromStdString(bvd::LoadFailureReason(-200));
    } else {
        reason = QString::fromStdString(bvd::LoadFailureReason(code));
    }
    const QString original = info.errorString().trimmed();
    return reason + QStringLiteral(" [%1 %2]").arg(original.isEmpty() ? QStringLiteral("erro") : original).arg(code);
}

const char* const kFallbackCaption =
    "Página não poderá ser visualizada pois essa versão do Windows não é compatível. Clique aqui para visualizar.";

}  // namespace

// ---------------------------------------------------------------------------------------------
// Page policies

TCalcPage::TCalcPage(QWebEngineProfile* profile, QObject* parent, std::function<void(const QUrl&)> openOutside)
    : QWebEnginePage(profile, parent), openOutside_(std::move(openOutside)) {
    // Pop-ups, target="_blank" links and new tabs all arrive here first; createWindow then refuses them.
    connect(this, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& request) {
        if (openOutside_) openOutside_(request.requestedUrl());
    });
}

QWebEnginePage* TCalcPage::createWindow(WebWindowType) { return nullptr; }

// ---------------------------------------------------------------------------------------------
// Window

TfrmCalcIBSurgeon::TfrmCalcIBSurgeon(QWidget* owner, IDialogs* dialogs) : QDialog(owner), dialogs_(dialogs) {
    bvd::BuildCalcWindow(this, *this);
    auto* hostLayout = new QVBoxLayout(pnFundoBrower);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    // A plain host widget; the browser itself is created only when the window asks for it.
    CEFWindowParent1 = new QWidget(pnFundoBrower);
    CEFWindowParent1->setObjectName(QStringLiteral("CEFWindowParent1"));
    auto* viewLayout = new QVBoxLayout(CEFWindowParent1);
    viewLayout->setContentsMargins(0, 0, 0, 0);
    hostLayout->addWidget(CEFWindowParent1);
    BuildErrorPage();
    hostLayout->addWidget(pnErroPagina);
    lbCarregando->setFont(bvd::CalcWindowFont(13, true));
    lbCarregando->setStyleSheet(QStringLiteral("color: red;"));

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(kTimerIntervalMs);

    connect(Timer1, &QTimer::timeout, this, &TfrmCalcIBSurgeon::Timer1Timer);
    connect(btnSair, &QPushButton::clicked, this, &TfrmCalcIBSurgeon::btnSairClick);
    connect(btnConfOK, &QPushButton::clicked, this, &TfrmCalcIBSurgeon::btnConfOKClick);

    totalRamSource = [] { return bvd::TFuncoesWin::GetTotalRAM(); };
    logicalCpuSource = [] { return bvd::TFuncoesWin::GetLogicalCPUCount(); };

    FormCreate();
}

TfrmCalcIBSurgeon::~TfrmCalcIBSurgeon() {
    // The browser goes while the window is still whole: its notices must not reach a half-destroyed window.
    Timer1->stop();
    if (Crm) disconnect(Crm, nullptr, this, nullptr);
    delete CEFWindowParent1;
}

void TfrmCalcIBSurgeon::FormCreate() {
    retornoTelaOK = false;
    FCanClose = false;
    FClosing = false;
    pageUrl_ = QString::fromStdString(bvd::CalculatorPageUrl());
}

void TfrmCalcIBSurgeon::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) FormShow();
}

void TfrmCalcIBSurgeon::BuildErrorPage() {
    pnErroPagina = new QWidget(pnFundoBrower);
    pnErroPagina->setObjectName(QStringLiteral("pnErroPagina"));
    pnErroPagina->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(pnErroPagina);
    layout->setContentsMargins(32, 24, 32, 24);
    layout->setSpacing(12);
    auto* title = new QLabel(QString::fromUtf8(bvd::kUnreachableTitle), pnErroPagina);
    title->setObjectName(QStringLiteral("lbErroTitulo"));
    title->setFont(bvd::CalcWindowFont(16, true));
    title->setWordWrap(true);
    lbErroEndereco = new QLabel(pnErroPagina);
    lbErroEndereco->setObjectName(QStringLiteral("lbErroEndereco"));
    lbErroMotivo = new QLabel(pnErroPagina);
    lbErroMotivo->setObjectName(QStringLiteral("lbErroMotivo"));
    auto* hint = new QLabel(QString::fromUtf8(bvd::kUnreachableAdvice), pnErroPagina);
    hint->setObjectName(QStringLiteral("lbErroDica"));
    for (QLabel* l : {lbErroEndereco, lbErroMotivo, hint}) {
        l->setWordWrap(true);
        l->setFont(bvd::CalcWindowFont(12));
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    QHBoxLayout* buttons = bvd::BuildCalcErrorButtons(pnErroPagina, btnTentarNovamente, btnAbrirNavegador, false);
    layout->addWidget(title);
    layout->addWidget(lbErroEndereco);
    layout->addWidget(lbErroMotivo);
    layout->addWidget(hint);
    layout->addLayout(buttons);
    layout->addStretch();
    pnErroPagina->hide();
    connect(btnTentarNovamente, &QPushButton::clicked, this, &TfrmCalcIBSurgeon::btnTentarNovamenteClick);
    connect(btnAbrirNavegador, &QPushButton::clicked, this, &TfrmCalcIBSurgeon::btnAbrirNavegadorClick);
}

void TfrmCalcIBSurgeon::ShowErrorPage() {
    lbErroEndereco->setText(QStringLiteral("Endereço: ") + pageUrl_);
    lbErroMotivo->setText(QStringLiteral("Motivo: ") +
                          (loadFailure_.isEmpty() ? QStringLiteral("A página não pôde ser carregada.") : loadFailure_));
    if (CEFWindowParent1) CEFWindowParent1->hide();
    pnErroPagina->show();
}

void TfrmCalcIBSurgeon::btnTentarNovamenteClick() {
    if (FClosing) return;
    pnErroPagina->hide();
    if (CEFWindowParent1) CEFWindowParent1->show();
    // The page comes anew: it is filled again on its first load.
    vContaCarregCompleta = 0;
    btnConfOK->hide();
    lbCarregando->show();
    LoadURL(pageUrl_);
}

void TfrmCalcIBSurgeon::btnAbrirNavegadorClick() {
    if (dialogs_) dialogs_->openUrl(pageUrl_);
    pasting_ = true;
    bvd::OfferPasting(*this, pageUrl_);
}

void TfrmCalcIBSurgeon::FormShow() {
    retornoTelaOK = false;
    pasting_ = false;
    pnErroPagina->hide();
    PageControl1->tabBar()->hide();
    PageControl1->setCurrentWidget(tsLink);
    btnConfOK->hide();
    vContaCarregCompleta = 0;
    vMsgAvisoSalvar = false;
    lbCarregando->hide();
    if (IsBrowserSupported()) {
        lbCarregando->show();
        // Started from the event loop so that the window is painted before the engine spins up.
        QTimer::singleShot(0, this, [this] { CreateBrowser(); });
    }
    Timer1->start();

    vTotMemoriaRAM = 0;
    try {
        const int64_t bytes = totalRamSource ? totalRamSource() : 0;
        if (bytes > 0) vTotMemoriaRAM = bvd::MemoryInWholeGiB(bytes);
    } catch (...) {
        vTotMemoriaRAM = 0;
    }
    vTotNucleosLogicos = 0;
    try {
        if (logicalCpuSource) vTotNucleosLogicos = static_cast<int32_t>(logicalCpuSource());
    } catch (...) {
        vTotNucleosLogicos = 0;
    }
    vPagBD = 8192;
}

void TfrmCalcIBSurgeon::Timer1Timer() {
    Timer1->stop();
    if (FClosing) return;
    pnFundoBrower->setText(QString());
    pnFundoBrower->setCursor(Qt::ArrowCursor);
    if (CEFWindowParent1) CEFWindowParent1->show();
    if (IsBrowserSupported()) {
        if (CreateBrowser() || Initialized())
            LoadURL(pageUrl_);
        else
            Timer1->start();
    } else {
        pnFundoBrower->setText(QString::fromUtf8(kFallbackCaption));
        pnFundoBrower->setCursor(Qt::PointingHandCursor);
        if (CEFWindowParent1) CEFWindowParent1->hide();
    }
}

bool TfrmCalcIBSurgeon::eventFilter(QObject* watched, QEvent* event) {
    if (bvd::IsClickOn(pnFundoBrower, watched, event)) {
        pnFundoBrowerClick();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmCalcIBSurgeon::pnFundoBrowerClick() {
    if (IsBrowserSupported()) return;
    if (dialogs_) dialogs_->openUrl(pageUrl_);
    bvd::OfferPasting(*this, pageUrl_);
}

// ---------------------------------------------------------------------------------------------
// Browser

bool TfrmCalcIBSurgeon::CreateBrowser() {
    if (Crm || FClosing || !CEFWindowParent1 || !BrowserRuntimeReady()) return false;
    Crm = new QWebEngineView(CEFWindowParent1);
    Crm->setObjectName(QStringLiteral("Crm"));
    Crm->setContextMenuPolicy(Qt::NoContextMenu);
    auto* page = new TCalcPage(QWebEngineProfile::defaultProfile(), Crm, [this](const QUrl& url) { OpenOutside(url); });
    // The page's own copy function puts the proposals on the clipboard. It never reads the
    // clipboard: what the user copied (a password, say) is not the page's to take.
    page->settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
    page->settings()->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    WatchFrameLoads(page);
    connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
            loadFailure_ = LoadFailureReason(info);
            if (pnErroPagina->isVisible()) ShowErrorPage();  // the load's end may have come first
        } else if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus && !info.isErrorPage())
            loadFailure_.clear();
    });
    Crm->setPage(page);
    connect(Crm, &QWebEngineView::loadStarted, this, &TfrmCalcIBSurgeon::CrmLoadStart);
    connect(Crm, &QWebEngineView::loadFinished, this, [this](bool ok) {
        CrmLoadEnd(ok ? bvd::LoadEnd::MainFrameLoaded : bvd::LoadEnd::MainFrameFailed);
    });
    CEFWindowParent1->layout()->addWidget(Crm);
    return true;
}

void TfrmCalcIBSurgeon::WatchFrameLoads(QWebEnginePage* page) {
    QFile channelScript(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!channelScript.open(QIODevice::ReadOnly)) {
        qWarning("qwebchannel.js not found: loads of embedded frames are not counted.");
        return;
    }
    auto* frameLoads = new TCalcFrameLoads(page);
    // Queued: the window's handling may open a message box, which must not run inside the channel's call.
    connect(frameLoads, &TCalcFrameLoads::loaded, this, [this] { CrmLoadEnd(bvd::LoadEnd::EmbeddedFrame); },
            Qt::QueuedConnection);
    auto* channel = new QWebChannel(page);
    channel->registerObject(QLatin1String(kFrameLoadsObject), frameLoads);
    page->setWebChannel(channel, QWebEngineScript::ApplicationWorld);

    QWebEngineScript watcher;
    watcher.setName(QStringLiteral("bvdinst-frame-loads"));
    watcher.setInjectionPoint(QWebEngineScript::DocumentCreation);
    watcher.setWorldId(QWebEngineScript::ApplicationWorld);
    watcher.setRunsOnSubFrames(false);
    watcher.setSourceCode(QString::fromUtf8(channelScript.readAll()) + QString::fromUtf8(kFrameLoadWatcher));
    page->scripts().insert(watcher);
}

bool TfrmCalcIBSurgeon::Initialized() const { return Crm && !FClosing; }

void TfrmCalcIBSurgeon::LoadURL(const QString& url) {
    if (Initialized()) Crm->load(QUrl(url));
}

void TfrmCalcIBSurgeon::OpenOutside(const QUrl& url) {
    // Only web addresses go to the user's browser: a page must not get a local file or another
    // scheme opened (and so run) by the system's default handler.
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) return;
    if (dialogs_) dialogs_->openUrl(url.toString());
}

void TfrmCalcIBSurgeon::CrmLoadStart() { lbCarregando->show(); }

void TfrmCalcIBSurgeon::CrmLoadEnd(bvd::LoadEnd loadEnd) {
    // A load that ends while the window is already closing has nothing left to offer.
    if (FClosing) return;
    // Chromium's own error page is English and offers nothing the user can act on: ours instead.
    if (loadEnd == bvd::LoadEnd::MainFrameFailed) {
        ShowErrorPage();
    } else if (loadEnd == bvd::LoadEnd::MainFrameLoaded && !pnErroPagina->isHidden()) {
        pnErroPagina->hide();
        if (CEFWindowParent1) CEFWindowParent1->show();
    }
    if (!bvd::CountsAsLoadEnd(vContaCarregCompleta, loadEnd)) {
        // The browser's error page (the address could not be reached) is not the page: it is filled
        // when it really loads, after a reload. Until then "Salvar" stays hidden.
        if (loadEnd == bvd::LoadEnd::MainFrameFailed) steps_.add({{bvd::FillStep::HideLoading, {}}});
        return;
    }
    ++vContaCarregCompleta;
    steps_.add(bvd::LoadEndSteps(bvd::PageFillingStatements(vContaCarregCompleta, _ArqFB50_Inst.toStdString(),
                                                            vTotMemoriaRAM, vTotNucleosLogicos, vPagBD)));
}

// The steps of a load end in the embedded browser; "Salvar" is offered with a hint the first time.
bvd::FillActions TfrmCalcIBSurgeon::FillActions() {
    bvd::FillActions a;
    a.script = [this](const std::string& script) {
        if (Crm) Crm->page()->runJavaScript(QString::fromStdString(script));
    };
    a.wait = [this](int ms, std::function<void()> resume) { QTimer::singleShot(ms, this, std::move(resume)); };
    a.offerSave = [this] {
        if (FClosing) return;
        btnConfOK->show();
        if (!vMsgAvisoSalvar) {
            vMsgAvisoSalvar = true;
            if (dialogs_)
                dialogs_->information(this, QString::fromUtf8("Clique no botão “Salvar” para aplicar as configurações!"));
            btnConfOK->setFocus();
        }
    };
    a.hideLoading = [this] { lbCarregando->hide(); };
    return a;
}

// ---------------------------------------------------------------------------------------------
// Capture

void TfrmCalcIBSurgeon::Pause(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

QString TfrmCalcIBSurgeon::CopyAreaText(const QString& script) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    bool copied = false;
    QEventLoop loop;
    const auto connection = connect(clipboard, &QClipboard::dataChanged, &loop, [&copied, &loop] {
        copied = true;
        loop.quit();
    });
    if (Crm) Crm->page()->runJavaScript(script);
    Pause(kCopyPauseMs);
    if (!copied && Crm) {
        QTimer::singleShot(kClipboardWaitMs - kCopyPauseMs, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    disconnect(connection);
    // Without a copy the clipboard still holds something older (the user's text, or the other
    // proposal): that must never be taken for the page's proposal.
    return copied ? clipboard->text() : QString();
}

void TfrmCalcIBSurgeon::btnConfOKClick() {
    if (capturing_) return;
    if (IsBrowserSupported() && !pasting_) {
        capturing_ = true;
        btnConfOK->setEnabled(false);
        btnSair->setEnabled(false);
        mFBConf->clear();
        mFBConf->setPlainText(CopyAreaText(QStringLiteral("copy_text('copy_fb_area');")));
        Pause(kCopySettleMs);
        mDBConf->clear();
        mDBConf->setPlainText(CopyAreaText(QStringLiteral("copy_text('copy_db_area');")));
        Pause(kCopySettleMs);
        btnConfOK->setEnabled(true);
        btnSair->setEnabled(true);
        capturing_ = false;
    }
    if (bvd::trim(mFBConf->toPlainText().toStdString()).empty()) {
        if (dialogs_) dialogs_->information(this, QStringLiteral("Não encontrado parâmetros do \"firebird.conf\". Verifique!"));
        if (closeAfterCapture_) {
            closeAfterCapture_ = false;
            close();
        }
        return;
    }
    closeAfterCapture_ = false;
    retornoTelaOK = true;
    setResult(QDialog::Accepted);
    close();
}

// ---------------------------------------------------------------------------------------------
// Leaving and the closing protocol

void TfrmCalcIBSurgeon::btnSairClick() {
    // In the page the user's changes are not visible to the window, so it asks; pasting, only
    // what was pasted can be lost.
    const bool somethingToLose = !pasting_ || bvd::HoldsAProposal(*this);
    if (!btnConfOK->isHidden() && somethingToLose && dialogs_ &&
        !dialogs_->question(this, QStringLiteral("Deseja sair sem salvar?")))
        return;
    close();
}

void TfrmCalcIBSurgeon::reject() { close(); }

int TfrmCalcIBSurgeon::exec() {
    if (modalLoop_) return -1;
    const bool wasShowModal = testAttribute(Qt::WA_ShowModal);
    setAttribute(Qt::WA_ShowModal, true);
    setResult(QDialog::Rejected);
    show();
    QPointer<TfrmCalcIBSurgeon> guard(this);
    QEventLoop loop;
    modalLoop_ = &loop;
    if (isVisible()) loop.exec(QEventLoop::DialogExec);
    if (guard.isNull()) return QDialog::Rejected;
    modalLoop_ = nullptr;
    setAttribute(Qt::WA_ShowModal, wasShowModal);
    return result();
}

void TfrmCalcIBSurgeon::setVisible(bool visible) {
    QDialog::setVisible(visible);
    // While the browser closes the window is hidden but the modal run goes on.
    const bool browserClosing = FClosing && !FCanClose;
    if (!visible && modalLoop_ && !browserClosing) modalLoop_->exit();
}

void TfrmCalcIBSurgeon::closeEvent(QCloseEvent* event) {
    // FormCloseQuery
    if (capturing_) {
        closeAfterCapture_ = true;
        event->ignore();
        return;
    }
    if (!IsBrowserSupported() || FCanClose || (!Crm && !FClosing)) {
        // No browser to wait for: close at once.
        Timer1->stop();
        event->accept();
        if (modalLoop_) modalLoop_->exit();
        return;
    }
    event->ignore();
    if (FClosing) return;
    FClosing = true;
    Timer1->stop();
    hide();
    // The browser goes first; its host is freed from the event loop, not from inside this handler.
    connect(Crm, &QObject::destroyed, this, &TfrmCalcIBSurgeon::CrmBeforeClose);
    QMetaObject::invokeMethod(this, &TfrmCalcIBSurgeon::BrowserDestroy, Qt::QueuedConnection);
}

void TfrmCalcIBSurgeon::BrowserDestroy() {
    // MSG_BROWSER_DESTROY: freeing the host frees the view and its page.
    delete CEFWindowParent1;
    CEFWindowParent1 = nullptr;
}

void TfrmCalcIBSurgeon::CrmBeforeClose() {
    Crm = nullptr;
    FCanClose = true;
    QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
}
