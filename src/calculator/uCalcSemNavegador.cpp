/*
 * Lets a plain Qt dialog drive the calculator page in a browser of the machine, or take pasted
 * text when that fails. Showing the window starts the browser, a worker thread attaches to the
 * page, and a timer then polls for page loads; these queue filling steps that lead to
 * captureProposal and the two memos. `fallback_`, `starter_`, `client_` and `pipe_` together tell
 * the phase, and handlers test them because timers and thread signals can arrive after the browser
 * is gone. Leaving goes through stopBrowser, which ends thread, client, pipe and profile in that
 * order.
 */
#include "calculator/uCalcSemNavegador.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTime>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <memory>

#include "calculator/CalculatorRules.h"
#include "calculator/DevToolsClient.h"
#include "calculator/DevToolsPipe.h"
#include "common/Files.h"
#include "common/Text.h"
#include "machine/funcoesWin.h"
#include "ui/uDialogs.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

// From the start to the page attached: a cold browser start on a busy server takes seconds.
constexpr int kStartDeadlineMs = 20000;
// Passed to each script call, which runs on the window's own thread, so a larger value can freeze
// the window for longer.
constexpr int kCallDeadlineMs = 5000;
constexpr int kCloseDeadlineMs = 5000;
constexpr int kPollIntervalMs = 100;
// The page may fill its areas a moment after the load that brought the proposal (from a frame).
constexpr int kCaptureTries = 20;
// With 20 tries there are 19 pauses of 150 ms, so a capture gives up after about 2.85 s plus the
// time the reads take.
constexpr int kCaptureIntervalMs = 150;

const char* const kSaveHint = "Clique no botão “Salvar” para aplicar as configurações!";

// Form fields are read through `value`, other elements through `textContent`. A missing element
// yields an empty string, so the caller sees it as an area not filled yet.
QString areaScript(const char* id) {
    return QStringLiteral("(function(){var e=document.getElementById('%1');"
                          "return e?String(e.value!==undefined?e.value:e.textContent):'';})()")
        .arg(QLatin1String(id));
}

}  // namespace

// BuildCalcWindow must run first: it creates the controls that the rest of the constructor uses.
// No browser is started here, so the opener can still set `_ArqFB50_Inst` and tests can replace
// `browserSources` before the window is shown.
TfrmCalcSemNavegador::TfrmCalcSemNavegador(QWidget* owner, IDialogs* dialogs) : QDialog(owner), dialogs_(dialogs) {
    bvd::BuildCalcWindow(this, *this);
    PageControl1->tabBar()->hide();
    // The panel shows addresses and error texts from outside the program; as plain text, any
    // markup in them is displayed and not interpreted.
    pnFundoBrower->setTextFormat(Qt::PlainText);
    pnFundoBrower->setTextInteractionFlags(Qt::NoTextInteraction);
    PageControl1->setCurrentWidget(tsLink);
    lbCarregando->setFont(bvd::CalcWindowFont(13, true));
    lbCarregando->setStyleSheet(QStringLiteral("color: red;"));
    lbCarregando->hide();
    btnConfOK->hide();
    pageUrl_ = QString::fromStdString(bvd::CalculatorPageUrl());

    pnErroPagina = new QWidget(tsLink);
    pnErroPagina->setObjectName(QStringLiteral("pnErroPagina"));
    QHBoxLayout* errorButtons = bvd::BuildCalcErrorButtons(pnErroPagina, btnTentarNovamente, btnAbrirNavegador, true);
    errorButtons->setContentsMargins(0, 0, 0, 24);
    pnErroPagina->setLayout(errorButtons);
    // The cast is unchecked: it relies on BuildCalcWindow having given `tsLink` a QVBoxLayout.
    static_cast<QVBoxLayout*>(tsLink->layout())->addWidget(pnErroPagina);
    pnErroPagina->hide();
    connect(btnTentarNovamente, &QPushButton::clicked, this, &TfrmCalcSemNavegador::btnTentarNovamenteClick);
    connect(btnAbrirNavegador, &QPushButton::clicked, this, &TfrmCalcSemNavegador::pnFundoBrowerClick);
    browserSources = bvd::MachineBrowserLookupSources();

    poll_ = new QTimer(this);
    poll_->setInterval(kPollIntervalMs);
    connect(poll_, &QTimer::timeout, this, &TfrmCalcSemNavegador::pollBrowser);
    connect(btnSair, &QPushButton::clicked, this, &TfrmCalcSemNavegador::btnSairClick);
    connect(btnConfOK, &QPushButton::clicked, this, &TfrmCalcSemNavegador::btnConfOKClick);
}

// Covers a window destroyed without being closed first. `poll_` is a child object and still exists
// here, since children are deleted only later, in the base destructor.
TfrmCalcSemNavegador::~TfrmCalcSemNavegador() { stopBrowser(); }

void TfrmCalcSemNavegador::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for instance on restoring a minimized
    // window, and must not start a browser. The other conditions hold only while no browser is
    // starting or running.
    if (!event->spontaneous() && !pipe_ && fallback_ && !starter_) startBrowser();
}

bool TfrmCalcSemNavegador::eventFilter(QObject* watched, QEvent* event) {
    if (bvd::IsClickOn(pnFundoBrower, watched, event)) {
        pnFundoBrowerClick();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmCalcSemNavegador::pnFundoBrowerClick() {
    // While a browser starts or is driven, the page is already open there.
    if (!fallback_ || starter_) return;
    if (dialogs_) dialogs_->openUrl(pageUrl_);
    bvd::OfferPasting(*this, pageUrl_);
    mFBConf->setFocus();
}

// ---------------------------------------------------------------------------------------------
// The driven browser

void TfrmCalcSemNavegador::startBrowser() {
    // Hides the retry buttons left from an earlier failure; each failure below shows them again
    // through fallBack. `fallback_` stays true until the process has started, so a failure before
    // that leaves the pasting path open.
    pnErroPagina->hide();
    const bvd::BrowserCandidate browser = bvd::FindCalculatorBrowser(browserSources);
    if (browser.path.empty()) {
        // `setting` is a std::function that may be empty, and calling an empty one throws. A
        // configured name that led to no browser gets its own message, so the user knows which
        // setting to correct.
        const QString named =
            QString::fromStdString(bvd::trim(browserSources.setting ? browserSources.setting("CalculatorBrowser") : ""));
        fallBack(named.isEmpty() ? QStringLiteral("nenhum navegador compatível (Microsoft Edge, Google Chrome ou "
                                                  "Chromium) foi encontrado neste computador")
                                 : QStringLiteral("o navegador indicado em CalculatorBrowser (%1) não foi encontrado")
                                       .arg(named));
        return;
    }
    browserName_ = QString::fromStdString(browser.name);
    // Each start gets a new, empty profile folder. QTemporaryDir deletes it on destruction, so it
    // has to outlive the browser process that uses it.
    profile_ = std::make_unique<QTemporaryDir>();
    if (!profile_->isValid()) {
        fallBack(QStringLiteral("não foi possível criar a pasta temporária do navegador (%1)")
                     .arg(profile_->errorString()));
        return;
    }
    std::vector<std::string> extra;
    // Tests run the browser headless.
    for (const QString& f : QString::fromStdString(bvd::getEnv("BVDINST_CALCULATOR_BROWSER_FLAGS"))
                                .split(QLatin1Char(' '), Qt::SkipEmptyParts))
        extra.push_back(f.toStdString());
    // The browser's window on the left of the screen, this window beside it on the right.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        const int browserWidth = area.width() * 3 / 5;
        extra.push_back("--window-position=" + std::to_string(area.x()) + "," + std::to_string(area.y()));
        extra.push_back("--window-size=" + std::to_string(browserWidth) + "," + std::to_string(area.height()));
        // A maximized window is returned to normal first so that the geometry below applies. On a
        // 1920x1040 area at 0,0 the browser gets 1152 pixels of width and this window the
        // remaining 768, at x 1152 and y 30, 980 high.
        setWindowState(Qt::WindowNoState);
        setGeometry(area.x() + browserWidth, area.y() + 30, area.width() - browserWidth, area.height() - 60);
    }
#ifdef _WIN32
    const bool asRoot = false;
#else
    const bool asRoot = geteuid() == 0;
#endif
    const std::vector<std::string> args = bvd::CalculatorBrowserArguments(
        bvd::fromPath(bvd::toPath(profile_->path().toStdString())), pageUrl_.toStdString(), asRoot, extra);
    pipe_ = std::make_unique<bvd::DevToolsPipe>();
    std::string error;
    if (!pipe_->start(browser.path, args, error)) {
        // A null `pipe_` is what tells showEvent and stopBrowser that there is no browser process.
        pipe_.reset();
        fallBack(QStringLiteral("o %1 (%2) não pôde ser iniciado: %3")
                     .arg(browserName_, QString::fromStdString(browser.path), QString::fromStdString(error)));
        return;
    }
    browserPid_ = pipe_->processId();
    // From here on, clicks on the panel and on the retry button are ignored until a failure or the
    // browser's closing sets the flag again.
    fallback_ = false;
    pnFundoBrower->setText(QStringLiteral("Abrindo a calculadora no %1...").arg(browserName_));
    pnFundoBrower->setCursor(Qt::ArrowCursor);
    lbCarregando->show();

    // The attach waits for the browser: off the window's thread, so that the window stays alive.
    starting_ = std::make_unique<bvd::DevToolsClient>(*pipe_);
    // Shared by the thread and the finished handler, so it lives as long as either needs it. The
    // thread writes it and the handler reads it only after the thread has finished, so no lock is
    // needed.
    auto result = std::make_shared<std::pair<bool, std::string>>(false, std::string());
    // The thread borrows this raw pointer. `starting_` must therefore not be reset or moved before
    // the thread has ended; stopBrowser waits for it and browserStarted runs only after it.
    bvd::DevToolsClient* client = starting_.get();
    const std::string url = pageUrl_.toStdString();
    QThread* thread = QThread::create([client, result, url] {
        std::string why;
        result->first = client->attachToPage(url, kStartDeadlineMs, why);
        result->second = why;
    });
    starter_ = thread;
    // With `this` as context the handler runs on the window's thread, where widgets may be
    // touched, and is dropped if the window is destroyed.
    connect(thread, &QThread::finished, this, [this, result, thread] {
        if (starter_ != thread) return;  // stopped meanwhile: stopBrowser has ended it
        starter_ = nullptr;
        thread->deleteLater();
        browserStarted(result->first, QString::fromStdString(result->second));
    });
    starter_->start();
}

// Second half of startBrowser, back on the window's thread. On failure the client goes before the
// pipe it was built on, and the profile goes last, once the browser has been asked to close.
void TfrmCalcSemNavegador::browserStarted(bool ok, const QString& reason) {
    if (!pipe_) return;  // the window closed meanwhile
    if (!ok) {
        starting_->closeBrowser(kCloseDeadlineMs);
        starting_.reset();
        pipe_.reset();
        profile_.reset();
        fallBack(QStringLiteral("o %1 não respondeu a tempo (%2)").arg(browserName_, reason));
        return;
    }
    // Setting `client_` marks the browser as driven; until now pollBrowser, runInPage and the
    // filling steps did nothing.
    client_ = std::move(starting_);
    pnFundoBrower->setText(QStringLiteral("A calculadora está aberta em uma janela do %1.\n\n"
                                          "Informe os dados na página e clique em “Calcular”: as configurações "
                                          "propostas aparecerão nesta janela para serem salvas.\n\n"
                                          "Endereço da calculadora: %2")
                               .arg(browserName_, pageUrl_));
    poll_->start();
}

// Switches the window to pasting by hand and says why. The two values go into one `arg` call, so a
// percent sequence inside the reason or the address is not mistaken for a placeholder.
void TfrmCalcSemNavegador::fallBack(const QString& reason) {
    fallback_ = true;
    lbCarregando->hide();
    pnFundoBrower->setText(attemptLine() +
                           QStringLiteral("A calculadora não pôde ser aberta em um navegador controlado pelo "
                                          "programa: %1.\n\nEndereço da calculadora: %2\n\n"
                                          "Clique aqui para abrir a página no seu navegador e depois cole nos "
                                          "campos as configurações que ela propuser.")
                               .arg(reason, pageUrl_));
    pnFundoBrower->setCursor(Qt::PointingHandCursor);
    // The same as real buttons: "Abrir no navegador" and a new try.
    pnErroPagina->show();
}

// Returns false without a driven browser or when the script call fails, and then leaves `result`
// untouched.
bool TfrmCalcSemNavegador::runInPage(const QString& script, QString* result) {
    std::string value;
    if (!client_ || !client_->evaluate(script.toStdString(), kCallDeadlineMs, &value)) return false;
    if (result) *result = QString::fromStdString(value);
    return true;
}

QString TfrmCalcSemNavegador::profileFolder() const { return profile_ ? profile_->path() : QString(); }

// Runs on each timer tick and handles loads first, then addresses the page wanted opened
// elsewhere, and the browser's disappearance last, so that what was reported before the closing is
// still processed.
void TfrmCalcSemNavegador::pollBrowser() {
    if (!client_) return;
    for (bvd::PageLoad load : client_->takeLoads(0)) {
        switch (load) {
        case bvd::PageLoad::Main:
            pageLoadEnd(bvd::LoadEnd::MainFrameLoaded);
            break;
        case bvd::PageLoad::MainFailed:
            // A failure before any counted load means the calculator never appeared, so the
            // browser is given up. Later failures go on as ordinary load ends, because the page
            // has already been there.
            if (loadCount_ == 0) {
                pageUnreachable();
                return;
            }
            pageLoadEnd(bvd::LoadEnd::MainFrameFailed);
            break;
        case bvd::PageLoad::Frame:
            pageLoadEnd(bvd::LoadEnd::EmbeddedFrame);
            break;
        }
        // Handling a load can end with the browser stopped, which destroys `client_`; the loop and
        // the code after it must not use it then.
        if (!client_) return;
    }
    for (const std::string& address : client_->takeOpenedElsewhere(kCallDeadlineMs)) {
        // As in the embedded window: only web addresses, in the user's own browser.
        const QUrl url(QString::fromStdString(address));
        const QString scheme = url.scheme().toLower();
        if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && dialogs_)
            dialogs_->openUrl(url.toString());
    }
    if (client_->gone()) browserClosedItself();
}

// Called when the user closes the browser's window while this one stays open. stopBrowser releases
// what is left, and `fallback_` then allows a retry or pasting by hand.
void TfrmCalcSemNavegador::browserClosedItself() {
    stopBrowser();
    fallback_ = true;
    lbCarregando->hide();
    pnFundoBrower->setText(QStringLiteral("A janela do %1 com a calculadora foi fechada.\n\nEndereço da calculadora: "
                                          "%2\n\nClique aqui para abrir a página no seu navegador e colar nos campos "
                                          "as configurações que ela propuser.")
                               .arg(browserName_, pageUrl_));
    pnFundoBrower->setCursor(Qt::PointingHandCursor);
    pnErroPagina->show();
    // What was captured stays, editable, and can still be saved.
    mFBConf->setReadOnly(false);
    mDBConf->setReadOnly(false);
    if (dialogs_)
        dialogs_->information(this, QStringLiteral("A janela do %1 com a calculadora foi fechada.").arg(browserName_));
}

// The page never came: the browser shows its own error page, in its own language and with nothing
// the user can act on here. The browser goes; the window says what failed and offers a new try or
// the user's own browser (then the proposals are pasted).
void TfrmCalcSemNavegador::pageUnreachable() {
    // The error text is held by the client, so it is read before stopBrowser destroys it.
    const std::string error = client_ ? client_->loadError() : std::string();
    QString reason = QString::fromStdString(bvd::LoadFailureReason(bvd::NetErrorCode(error)));
    if (!error.empty()) reason += QStringLiteral(" [%1]").arg(QString::fromStdString(error));
    stopBrowser();
    fallback_ = true;
    lbCarregando->hide();
    pnFundoBrower->setText(attemptLine() + QStringLiteral("%1.\n\nEndereço: %2\nMotivo: %3\n\n%4")
                               .arg(QString::fromUtf8(bvd::kUnreachableTitle), pageUrl_, reason,
                                    QString::fromUtf8(bvd::kUnreachableAdvice)));
    pnFundoBrower->setCursor(Qt::ArrowCursor);
    pnErroPagina->show();
}

void TfrmCalcSemNavegador::btnTentarNovamenteClick() {
    if (!fallback_ || starter_) return;
    // The page comes anew: it is filled again on its first load.
    loadCount_ = 0;
    // Raised before starting, because startBrowser can fail at once and its message already reads
    // the count through attemptLine.
    ++tries_;
    startBrowser();
}

// The number shown is one above the count of retries, as the first start is attempt 1: after one
// click `tries_` is 1 and the text says "Tentativa 2".
QString TfrmCalcSemNavegador::attemptLine() const {
    // A try that fails at once still shows that it was made.
    return tries_ == 0 ? QString()
                       : QStringLiteral("Tentativa %1 às %2.\n\n")
                             .arg(tries_ + 1)
                             .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
}

// The same rules as the embedded window: the first real load of the page fills it; every load end
// after that, of the page or of one of its frames, brings a proposal to capture.
void TfrmCalcSemNavegador::pageLoadEnd(bvd::LoadEnd loadEnd) {
    if (!client_) return;
    // Load ends that do not count leave `loadCount_` as it is, so they cannot use up the first
    // load, the one that fills the page.
    if (!bvd::CountsAsLoadEnd(loadCount_, loadEnd)) return;
    ++loadCount_;
    // Zero stands for a value that could not be read. If reading the memory works and the
    // processor count throws, the memory is kept and only `cores` stays 0.
    int32_t memory = 0, cores = 0;
    try {
        memory = bvd::MemoryInWholeGiB(bvd::TFuncoesWin::GetTotalRAM());
        cores = static_cast<int32_t>(bvd::TFuncoesWin::GetLogicalCPUCount());
    } catch (...) {
    }
    steps_.add(bvd::LoadEndSteps(
        bvd::PageFillingStatements(loadCount_, _ArqFB50_Inst.toStdString(), memory, cores, 8192)));
}

// Called from the initializer of `steps_`, before the constructor's body has created any control.
// It may only capture `this`; the members are read when an action runs.
bvd::FillActions TfrmCalcSemNavegador::fillActions() {
    bvd::FillActions a;
    a.script = [this](const std::string& script) {
        // Queued steps can outlive the browser, hence the test. The result is not checked, so a
        // script that fails does not stop the steps after it.
        if (client_) client_->evaluate(script, kCallDeadlineMs);
    };
    // A timer instead of a sleep keeps the window responsive, and with `this` as context the
    // pending step is dropped when the window is destroyed.
    a.wait = [this](int ms, std::function<void()> resume) { QTimer::singleShot(ms, this, std::move(resume)); };
    a.offerSave = [this] {
        // Only one capture runs at a time; load ends arriving during its retries are covered by
        // the reads still to come.
        if (capturing_) return;
        capturing_ = true;
        captureProposal(kCaptureTries);
    };
    a.hideLoading = [this] { lbCarregando->hide(); };
    return a;
}

// Reads both areas and, until a new proposal is there, calls itself again through a timer with one
// try fewer. If the browser went away in between, it only clears `capturing_`, so that a capture
// after a retry is not blocked.
void TfrmCalcSemNavegador::captureProposal(int triesLeft) {
    if (!client_) {
        capturing_ = false;
        return;
    }
    std::string fb, db;
    const bool read = client_->evaluate(areaScript("copy_fb_area").toStdString(), kCallDeadlineMs, &fb) &&
                      client_->evaluate(areaScript("copy_db_area").toStdString(), kCallDeadlineMs, &db);
    const QString fbText = QString::fromStdString(fb), dbText = QString::fromStdString(db);
    // New means that both reads worked, the first text is not blank and at least one text differs
    // from the last capture. After a recalculation the page may still hold the old proposal, which
    // must not pass for the new one; a change in the second text alone is enough.
    const bool fresh = read && !bvd::trim(fb).empty() && (fbText != lastFb_ || dbText != lastDb_);
    if (!fresh && triesLeft > 1) {
        QTimer::singleShot(kCaptureIntervalMs, this, [this, triesLeft] { captureProposal(triesLeft - 1); });
        return;
    }
    capturing_ = false;
    if (fresh) {
        lastFb_ = fbText;
        lastDb_ = dbText;
        mFBConf->setPlainText(fbText);
        mDBConf->setPlainText(dbText);
    }
    // Reached with or without a new proposal. After the last try without one, the memos keep what
    // they had.
    bvd::OfferPasting(*this);
    if (!msgAvisoSalvar_) {
        // Set before the message is shown, so that a capture finishing while it is open does not
        // show it again.
        msgAvisoSalvar_ = true;
        if (dialogs_) dialogs_->information(this, QString::fromUtf8(kSaveHint));
        btnConfOK->setFocus();
    }
}

// Ends everything the browser needed and may be called repeatedly: with nothing running it only
// stops the timer. While the attach is still under way the browser is killed, which lets the wait
// on the thread return; a driven browser is asked to close through its client instead.
void TfrmCalcSemNavegador::stopBrowser() {
    poll_->stop();
    if (starter_) {
        // The start thread ends as soon as the browser is gone.
        if (pipe_) pipe_->kill();
        starter_->wait();
        delete starter_;
        starter_ = nullptr;
        starting_.reset();
    }
    if (client_) client_->closeBrowser(kCloseDeadlineMs);
    else if (pipe_) pipe_->kill();
    // The client works on the pipe by reference, so it must be destroyed first.
    client_.reset();
    pipe_.reset();
    // The browser is gone: its profile can go too.
    profile_.reset();
}

// ---------------------------------------------------------------------------------------------
// Leaving

void TfrmCalcSemNavegador::btnConfOKClick() {
    // Only the first memo is required; an empty `mDBConf` can be saved.
    if (bvd::trim(mFBConf->toPlainText().toStdString()).empty()) {
        if (dialogs_) dialogs_->information(this, QStringLiteral("Não encontrado parâmetros do \"firebird.conf\". Verifique!"));
        return;
    }
    retornoTelaOK = true;
    // accept() does not pass through reject(), so the browser is stopped here. The memos keep
    // their texts for the opener to read.
    stopBrowser();
    accept();
}

void TfrmCalcSemNavegador::btnSairClick() {
    // Asks only when there is something to lose. The test is isHidden and not isVisible, because
    // the latter also depends on the parents being visible. Esc goes straight to reject() and asks
    // nothing.
    if (!btnConfOK->isHidden() && bvd::HoldsAProposal(*this) && dialogs_ &&
        !dialogs_->question(this, QStringLiteral("Deseja sair sem salvar?")))
        return;
    reject();
}

void TfrmCalcSemNavegador::reject() {
    stopBrowser();
    QDialog::reject();
}

// QDialog's own handler calls reject() for a visible dialog, so stopBrowser runs twice here; the
// second call finds nothing left to stop.
void TfrmCalcSemNavegador::closeEvent(QCloseEvent* event) {
    stopBrowser();
    QDialog::closeEvent(event);
}

// On a false result the output strings are left untouched. The memo texts are copied while the
// window still exists, as it is destroyed on return.
bool OpenCalculatorWithoutBrowser(QWidget* owner, IDialogs* dialogs, const QString& arch, QString* fbText,
                                  QString* dbText) {
    std::unique_ptr<TfrmCalcSemNavegador> frm(new TfrmCalcSemNavegador(owner, dialogs));
    frm->_ArqFB50_Inst = arch;
    frm->exec();
    if (!frm->retornoTelaOK) return false;
    *fbText = frm->mFBConf->toPlainText();
    *dbText = frm->mDBConf->toPlainText();
    return true;
}
