#include "wizard/uPrinc.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFont>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyleHints>
#include <QThread>
#include <QVBoxLayout>
#include <ctime>
#include <exception>
#include <memory>

#include "common/FileVersion.h"
#include "common/Files.h"
#include "common/Interruption.h"
#include "common/SettingsFile.h"
#include "common/Text.h"
#include "wizard/uPageConfFB25pFB50.h"
#include "wizard/uPageConfFB50_Inst.h"
#include "wizard/uPageExecFB25pFB50.h"
#include "wizard/uPageExecFB50_Inst.h"
#include "wizard/uPageFB25pFB50.h"
#include "wizard/uPageFB50.h"
#include "wizard/uPageFB50_Inst.h"
#include "wizard/uPageFim.h"
#include "wizard/uPageIni.h"
#include "wizard/uStyles.h"

#ifdef _WIN32
#include <windows.h>
#endif

using namespace wizardui;

namespace {

// The window has a fixed size, so the page stack takes whatever room the button bar leaves. Its
// size hints would otherwise lay out the text of every hidden page at start-up (most of the time
// the window took to appear); a page lays out its own text when it is shown.
class TPageStack : public QStackedWidget {
public:
    using QStackedWidget::QStackedWidget;
    QSize sizeHint() const override { return {0, 0}; }
    QSize minimumSizeHint() const override { return {0, 0}; }
};

}  // namespace

TfrmPrinc::TfrmPrinc(IDialogs* dialogs_, const bvd::HostConventions& host_, QWidget* parent)
    : QWidget(parent), host(host_), dialogs(dialogs_) {
    setObjectName("frmPrinc");
    BvdInitResources();
    buildWindow();
    setWindowTitle(Q(bvd::WindowTitle()));
    btnVoltar->hide();
    pcPrinc->setCurrentWidget(pageIni);

    vPaginaMostrada.start();
    connect(pcPrinc, &QStackedWidget::currentChanged, this, [this] { vPaginaMostrada.restart(); });
    btnAvanca->installEventFilter(this);
    btnVoltar->installEventFilter(this);
    connect(btnAvanca, &QPushButton::clicked, this, [this] { btnAvancaClick(); });
    connect(btnVoltar, &QPushButton::clicked, this, [this] { btnVoltarClick(); });
    connect(btnSair, &QPushButton::clicked, this, [this] { btnSairClick(); });
    connect(pageConfFB50_Inst->btnConfAvancadaFB50_Inst, &QPushButton::clicked, this,
            [this] { btnConfAvancadaFB50_InstClick(); });
    // Enter, Down and Up move between the fields and lists of every page.
    for (QWidget* w : pcPrinc->findChildren<QComboBox*>()) w->installEventFilter(this);
    for (QWidget* w : pcPrinc->findChildren<QLineEdit*>()) w->installEventFilter(this);
}

// The pages go first, while what they use of the window (its host rules) is still there.
TfrmPrinc::~TfrmPrinc() { delete pcPrinc; }

// ---------------------------------------------------------------------------------------------
// Window, pages and button bar

void TfrmPrinc::buildWindow() {
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFont(QFont("Tahoma", 8));
    setFixedSize(676, 293);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    pcPrinc = new TPageStack(this);
    pcPrinc->setObjectName("pcPrinc");
    root->addWidget(pcPrinc, 1);

    IWizardShell& shell = *this;
    pageIni = new TPageIni(shell);
    pageFB50 = new TPageFB50(shell);
    pageFB50_Inst = new TPageFB50_Inst(shell);
    pageConfFB50_Inst = new TPageConfFB50_Inst(shell, *pageFB50_Inst, hooks);
    pageExecFB50_Inst = new TPageExecFB50_Inst(shell);
    pageFB25pFB50 = new TPageFB25pFB50(shell);
    pageConfFB25pFB50 = new TPageConfFB25pFB50(shell, hooks);
    pageExecFB25pFB50 = new TPageExecFB25pFB50(shell);
    pageFim = new TPageFim(shell, jobLog);
    for (TWizardPage* p : std::initializer_list<TWizardPage*>{pageIni, pageFB50, pageFB50_Inst, pageConfFB50_Inst,
                                                              pageExecFB50_Inst, pageFB25pFB50, pageConfFB25pFB50,
                                                              pageExecFB25pFB50, pageFim})
        pcPrinc->addWidget(p);

    // The road: welcome -> question -> ("Não") task -> server settings -> running -> end, or
    // ("Sim") introduction -> conversion settings -> running -> end; the end page leads back to
    // the welcome page.
    pageIni->setNextPage(pageFB50);
    pageFB50->setPreviousPage(pageIni);
    pageFB50->setBranches(pageFB50_Inst, pageFB25pFB50);
    pageFB50_Inst->setPreviousPage(pageFB50);
    pageFB50_Inst->setNextPage(pageConfFB50_Inst);
    pageConfFB50_Inst->setPreviousPage(pageFB50_Inst);
    pageConfFB50_Inst->setNextPage(pageExecFB50_Inst);
    pageFB25pFB50->setPreviousPage(pageFB50);
    pageFB25pFB50->setNextPage(pageConfFB25pFB50);
    pageConfFB25pFB50->setPreviousPage(pageFB25pFB50);
    pageConfFB25pFB50->setNextPage(pageExecFB25pFB50);
    pageFim->setPreviousPage(pageIni);

    // Button bar
    Panel2 = new QWidget(this);
    Panel2->setObjectName("Panel2");
    Panel2->setFixedHeight(41);
    root->addWidget(Panel2);
    auto* bar = new QHBoxLayout(Panel2);
    bar->setContentsMargins(8, 4, 8, 4);
    auto button = [this](const QString& text, const char* name) {
        auto* b = new QPushButton(text, Panel2);
        b->setObjectName(name);
        b->setCursor(Qt::PointingHandCursor);
        b->setAutoDefault(true);  // Enter presses the focused button, as Space does
        b->setMinimumWidth(87);
        // A hidden button keeps its place, so the others never move under the mouse.
        QSizePolicy keep = b->sizePolicy();
        keep.setRetainSizeWhenHidden(true);
        b->setSizePolicy(keep);
        return b;
    };
    btnVoltar = button("Voltar", "btnVoltar");
    btnAvanca = button("Avançar", "btnAvanca");
    btnSair = button("Sair", "btnSair");
    btnCancelar = button("Cancelar", "btnCancelar");
    btnCancelar->hide();
    connect(btnCancelar, &QPushButton::clicked, this, [this] { btnCancelarClick(); });
    // After a page's last field the keyboard reaches "Avançar" first, the way forward.
    setTabOrder(btnAvanca, btnVoltar);
    setTabOrder(btnVoltar, btnCancelar);
    setTabOrder(btnCancelar, btnSair);
    bar->addWidget(btnVoltar);
    bar->addWidget(btnAvanca);
    bar->addStretch();
    bar->addWidget(btnCancelar);
    bar->addWidget(btnSair);
}

void TfrmPrinc::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!vMostrado) {
        vMostrado = true;
        LoadSettings();
    }
}

void TfrmPrinc::closeEvent(QCloseEvent* event) {
    if (vOcupado > 0) {
        // A job is running inside a click handler further down the stack: close once it returns,
        // and say so now, or the click looks ignored until the window vanishes.
        FCloseRequested = true;
        showClosePending(true);
        event->ignore();
        return;
    }
    event->accept();
}

void TfrmPrinc::showClosePending(bool pending) {
    btnSair->setEnabled(!pending);
    pageExecFB50_Inst->lbSairExecFB50_Inst->setVisible(pending);
    pageExecFB25pFB50->lbSairExecFB25pFB50->setVisible(pending);
}

void TfrmPrinc::btnSairClick() { close(); }

bool TfrmPrinc::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
#ifdef _WIN32
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->message == WM_QUERYENDSESSION && sessionEnding()) {
        *result = FALSE;
        return true;
    }
    if (msg->message == WM_ENDSESSION && msg->wParam) sessionEnding();
#endif
    return QWidget::nativeEvent(eventType, message, result);
}

bool TfrmPrinc::sessionEnding() {
    if (vOcupado == 0) return false;
    bvd::RequestInterruption(bvd::InterruptionCause::SessionEnding);
    FCloseRequested = true;
    showClosePending(true);
    return true;
}

void TfrmPrinc::btnCancelarClick() {
    if (bvd::PendingInterruption() != bvd::InterruptionCause::None) return;
    if (!dialogs->question(this, "Deseja cancelar a execução?\rO que ela já alterou será desfeito; a etapa em "
                                 "andamento termina antes."))
        return;
    bvd::RequestInterruption(bvd::InterruptionCause::Cancelled);
    btnCancelar->setEnabled(false);
    btnCancelar->setText("Cancelando...");
}

TfrmPrinc::BusyScope::BusyScope(TfrmPrinc* frm) : frm_(frm) { ++frm_->vOcupado; }

TfrmPrinc::BusyScope::~BusyScope() {
    if (--frm_->vOcupado == 0 && frm_->FCloseRequested) {
        // The close that arrived during the handler, now that nothing runs under the window.
        frm_->FCloseRequested = false;
        frm_->showClosePending(false);
        frm_->close();
    }
}

void TfrmPrinc::runOffGuiThread(const std::function<void()>& work) {
    if (QThread::currentThread() != thread()) {
        work();
        return;
    }
    std::exception_ptr error;
    QEventLoop loop;
    std::unique_ptr<QThread> worker(QThread::create([&work, &error] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
    }));
    connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    ++vEmSegundoPlano;
    worker->start();
    loop.exec();
    worker->wait();
    --vEmSegundoPlano;
    // Calls the worker posted last (log lines, progress) run before the caller goes on.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    if (error) std::rethrow_exception(error);
}

void TfrmPrinc::onGuiThread(const std::function<void()>& fn, bool wait) {
    if (QThread::currentThread() == thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(this, fn, wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
}

QString TfrmPrinc::GetEnvVarValue(const QString& varName) { return Q(bvd::getEnv(S(varName))); }

QString TfrmPrinc::programFolder() const {
    std::string f = bvd::getEnv("BVDINST_PROGRAM_FOLDER");
    if (bvd::trim(f).empty()) return Q(bvd::programFolder());
    return Q(host.withTrailingSeparator(f));
}

QString TfrmPrinc::ReadServerPort(const QString& folder, const QString& port) {
    return wizardui::ReadServerPort(host, folder, port);
}

QString TfrmPrinc::GetWorkFolder(bool noCreate) { return pageExecFB25pFB50->GetWorkFolder(noCreate); }

QStringList& TfrmPrinc::fbConf() const { return pageConfFB50_Inst->fbConf; }
QStringList& TfrmPrinc::dbConf() const { return pageConfFB50_Inst->dbConf; }

bvd::ConversionProgressFn TfrmPrinc::startConversionProgress() {
    return pageExecFB25pFB50->startConversionProgress();
}

void TfrmPrinc::edCamFB25Exit() { pageConfFB25pFB50->edCamFB25Exit(); }
void TfrmPrinc::edCamFB50Exit() { pageConfFB25pFB50->edCamFB50Exit(); }
void TfrmPrinc::lbLogClick() { pageFim->lbLogClick(); }

// ---------------------------------------------------------------------------------------------
// Keyboard

bool TfrmPrinc::dropsBarPress(const QEvent* event) const {
    switch (event->type()) {
    case QEvent::MouseButtonDblClick:
        return true;  // its press came just before and was judged already
    case QEvent::MouseButtonPress:
        break;
    case QEvent::KeyPress: {
        const auto* ke = static_cast<const QKeyEvent*>(event);
        const int key = ke->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Space && key != Qt::Key_Select) return false;
        if (ke->isAutoRepeat()) return true;
        break;
    }
    default:
        return false;
    }
    // The second press of a double-click, or one queued while the page was changing, lands on the
    // same spot of the next page: a press within the double-click time of a page change is part of
    // the press that changed it.
    return vOcupado > 0 || vEmSegundoPlano > 0 ||
           vPaginaMostrada.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval();
}

bool TfrmPrinc::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == btnAvanca || watched == btnVoltar) && dropsBarPress(event)) return true;
    if (event->type() == QEvent::KeyPress) {
        auto* ke = static_cast<QKeyEvent*>(event);
        const int key = ke->key();
        const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
        const bool isList = qobject_cast<QComboBox*>(watched) != nullptr;
        const bool isEdit = qobject_cast<QLineEdit*>(watched) != nullptr;
        if ((ke->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            // The task is the page's only choice: Enter on it goes on, as "Avançar" does.
            if (enter && watched == pageFB50_Inst->cbFB50_Inst) {
                if (!ke->isAutoRepeat()) btnAvancaClick();
                return true;
            }
            if (enter && (isList || isEdit)) focusNextPrevChild(true);
            else if (isEdit && key == Qt::Key_Down) focusNextPrevChild(true);
            else if (isEdit && key == Qt::Key_Up) focusNextPrevChild(false);
        }
        return false;  // the control still receives the key
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// Page flow

void TfrmPrinc::showPage(TWizardPage* page) {
    pcPrinc->setCurrentWidget(page);
    btnVoltar->setVisible(page->backVisible());
    btnAvanca->setVisible(page->nextVisible());
}

void TfrmPrinc::openPage(QWidget* page) {
    for (int i = 0; i < pcPrinc->count(); ++i)
        if (pcPrinc->widget(i) == page) showPage(static_cast<TWizardPage*>(page));
}

void TfrmPrinc::report(const PageFailure& failure) {
    if (!failure.message.isEmpty()) dialogs->information(this, failure.message);
    if (!failure.field) return;
    failure.field->setFocus();
    if (auto* list = qobject_cast<QComboBox*>(failure.field); list && failure.showList) list->showPopup();
}

void TfrmPrinc::btnAvancaClick() {
    if (vEmSegundoPlano > 0) return;  // a step of this page is still running
    BusyScope busy(this);
    auto* page = static_cast<TWizardPage*>(pcPrinc->currentWidget());
    if (page == pageIni) {
        pageFim->lbMsgFim->setText("Processo Finalizado...");
        jobLog.clear();
    }
    if (PageCheck failed = page->validatePage()) return report(*failed);
    if (PageCheck failed = page->commitPage()) return report(*failed);
    TWizardPage* next = page->nextPage();
    if (page == pageConfFB25pFB50 && FCloseRequested) {
        // "Sair" pressed while the database was being checked: leave rather than start converting.
        pageConfFB25pFB50->takeOwner();
        return;
    }
    if (!next) return;
    if (next == pageExecFB50_Inst) return runServerTask();
    if (next == pageExecFB25pFB50) return runConversionTask();
    next->initializePage();
    showPage(next);
}

void TfrmPrinc::btnVoltarClick() {
    if (vEmSegundoPlano > 0) return;
    auto* page = static_cast<TWizardPage*>(pcPrinc->currentWidget());
    TWizardPage* previous = page->previousPage();
    if (!previous) return;
    showPage(previous);
    if (page == pageFim) LoadSettings();
}

// ---------------------------------------------------------------------------------------------
// Jobs

// The window is one front end of the jobs (src/jobs): they run off the GUI thread, their log
// lines come back here in order, the running page shows their progress.
void TfrmPrinc::runServerTask() {
    const bvd::ServerJobValues values = pageConfFB50_Inst->jobValues();
    bvd::JobEnvironment env = bvd::JobEnvironmentFor(host, S(programFolder()));
    env.progress = pageExecFB50_Inst->extractionProgress();
    env.adjustServices = hooks.installationServices;
    if (hooks.runInstallation)
        env.serverWork = [this](const bvd::ServerJobValues&, bvd::JobLog& log) {
            return runStandIn(hooks.runInstallation, log);
        };
    pageExecFB50_Inst->startPicture();
    runJob(pageExecFB50_Inst, bvd::ServerJobHeader(values, std::time(nullptr)),
           [&](bvd::JobLog& log) { return bvd::RunServerJob(values, env, log); },
           !hooks.runInstallation);
}

void TfrmPrinc::runConversionTask() {
    const bvd::ConversionJobValues values = pageConfFB25pFB50->jobValues();
    const bvd::DatabaseOwner owner = pageConfFB25pFB50->takeOwner();  // wiped as the job ends
    bvd::JobEnvironment env = bvd::JobEnvironmentFor(host, S(programFolder()));
    env.conversionWorkFolder = pageExecFB25pFB50->jobWorkFolder();
    env.beforeVerify = hooks.beforeVerify;
    env.progress.conversion = pageExecFB25pFB50->startConversionProgress();
    if (hooks.runConversion)
        env.conversionWork = [this](const bvd::ConversionJobValues&, const bvd::DatabaseOwner&, bvd::JobLog& log) {
            return runStandIn(hooks.runConversion, log);
        };
    pageExecFB25pFB50->startPicture();
    runJob(pageExecFB25pFB50, bvd::ConversionJobHeader(values, owner.user(), std::time(nullptr)),
           [&](bvd::JobLog& log) { return bvd::RunConversionJob(values, owner, env, log); },
           !hooks.runConversion, [this](const bvd::JobResult& r) {
               // Deleting is offered only once the rows were checked: then the new database holds
               // everything and what the script left is of no further use.
               pageFim->showConversionEnd(Q(r.rowsChecked), r.leftovers, r.ok && !r.rowsChecked.empty(),
                                          Q(r.logFile));
           });
    pageExecFB25pFB50->jobWorkFolder() = env.conversionWorkFolder;
}

void TfrmPrinc::runJob(TWizardPage* runningPage, const std::vector<std::string>& header,
                       const std::function<bvd::JobResult(bvd::JobLog&)>& job, bool offGuiThread, const std::function<void(const bvd::JobResult&)>& atEnd) {
    showPage(runningPage);
    pageFim->lbMsgFim->setText("Processo Finalizado...");
    pageFim->lbNotaFim->clear();
    pageFim->lbNotaFim->hide();
    pageFim->clearConversionEnd();
    // A cancelled job before this one does not stop this one; a signal or the session's end does.
    if (bvd::PendingInterruption() == bvd::InterruptionCause::Cancelled) bvd::ClearInterruption();
    btnCancelar->setText("Cancelar");
    btnCancelar->setEnabled(true);
    btnCancelar->show();
    repaint();
    bvd::JobLog log(host.newline());
    emit jobLogOpened(log);
    // The header first, then what the window's log holds already (the database check), as the
    // command line writes them.
    log.setHeader(header);
    for (const QString& line : jobLog) log.append(S(line));
    log.addListener([this](const std::string& line) { onGuiThread([this, line = Q(line)] { jobLog << line; }); });
    bvd::JobResult result;
    if (offGuiThread) runOffGuiThread([&] { result = job(log); });
    else result = job(log);
    btnCancelar->hide();
    bvd::JobsFinished();
    pageFim->lbMsgFim->setText(Q(result.endText));
    pageFim->lbNotaFim->setText(Q(result.note));
    pageFim->lbNotaFim->setVisible(!result.note.empty());
    jobLogFile = Q(result.logFile);
    jobArchiveHashes = result.archiveHashes;
    pageFim->lbArqLog->setText(Q(result.logLine));
    if (atEnd) atEnd(result);
    showPage(pageFim);
    emit jobEnded(runningPage == pageExecFB25pFB50, result);
    if (result.raised) dialogs->error(this, Q(result.error));
    // "Sair" was pressed during the job: the window closes now, so the end is told in a box first
    // (the log file has it too). A session that ends or a signal waits for no one.
    const bvd::InterruptionCause cause = bvd::PendingInterruption();
    if (FCloseRequested && (cause == bvd::InterruptionCause::None || cause == bvd::InterruptionCause::Cancelled))
        dialogs->information(this, Q(result.endText) + "\r" + Q(result.logLine));
}

// A test's stand-in for a job's work, on the GUI thread: the lines it adds to the window's log are
// the job's, handed to the job's log also when it throws.
bool TfrmPrinc::runStandIn(const std::function<bool()>& work, bvd::JobLog& log) {
    struct HandOver {
        QStringList& window;
        bvd::JobLog& job;
        qsizetype from;
        ~HandOver() {
            const QStringList added = window.mid(from);
            window.resize(from);
            for (const QString& line : added) job.append(S(line));
        }
    } handOver{jobLog, log, jobLog.size()};
    return work();
}

void TfrmPrinc::btnConfAvancadaFB50_InstClick() {
    if (vEmSegundoPlano > 0) return;
    BusyScope busy(this);
    pageConfFB50_Inst->openCalculator();
}

// ---------------------------------------------------------------------------------------------
// Saved settings

void TfrmPrinc::LoadSettings() {
    const bvd::SettingsFile ini(bvd::SettingsFilePath(host), host.newline());
    pageConfFB25pFB50->loadSettings(ini);
    pageConfFB50_Inst->loadSettings(ini);
}
