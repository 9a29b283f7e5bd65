#include "calculator/uCalcSemNavegador.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <memory>

#include "calculator/CalculatorRules.h"
#include "common/Text.h"
#include "wizard/uDialogs.h"

namespace {

// Not the text of the old-Windows fallback: here the reason is the program, not the system.
const char* const kNoBrowserCaption =
    "Página não poderá ser visualizada nesta janela. Clique aqui para visualizar no seu navegador.";

QFont tahoma(int pixelSize, bool bold = false) {
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

QWidget* resultPanel(QWidget* parent, const char* name, const char* header, const char* label, const char* file,
                     const char* memoName, QPlainTextEdit*& memo) {
    auto* panel = new QWidget(parent);
    panel->setObjectName(QLatin1String(name));
    auto* l = new QVBoxLayout(panel);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    auto* head = new QFrame(panel);
    head->setObjectName(QLatin1String(header));
    head->setFixedHeight(24);
    head->setFrameShape(QFrame::StyledPanel);
    auto* headLayout = new QHBoxLayout(head);
    headLayout->setContentsMargins(6, 0, 6, 0);
    auto* caption = new QLabel(QLatin1String(file), head);
    caption->setObjectName(QLatin1String(label));
    headLayout->addWidget(caption);
    headLayout->addStretch();
    l->addWidget(head);
    memo = new QPlainTextEdit(panel);
    memo->setObjectName(QLatin1String(memoName));
    memo->setReadOnly(true);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->document()->setDocumentMargin(2);
    l->addWidget(memo);
    return panel;
}

}  // namespace

TfrmCalcSemNavegador::TfrmCalcSemNavegador(QWidget* owner, IDialogs* dialogs) : QDialog(owner), dialogs_(dialogs) {
    setObjectName(QStringLiteral("frmCalcIBSurgeon"));
    setWindowTitle(QStringLiteral("Calculadora - firebird.conf e databases.conf"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFont(tahoma(11));
    resize(784, 561);
    setWindowState(Qt::WindowMaximized);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->tabBar()->hide();
    root->addWidget(PageControl1, 1);

    tsLink = new QWidget;
    tsLink->setObjectName(QStringLiteral("tsLink"));
    auto* linkLayout = new QVBoxLayout(tsLink);
    linkLayout->setContentsMargins(0, 0, 0, 0);
    pnFundoBrower = new QLabel(QString::fromUtf8(kNoBrowserCaption), tsLink);
    pnFundoBrower->setObjectName(QStringLiteral("pnFundoBrower"));
    pnFundoBrower->setAlignment(Qt::AlignCenter);
    pnFundoBrower->setWordWrap(true);
    pnFundoBrower->setCursor(Qt::PointingHandCursor);
    pnFundoBrower->installEventFilter(this);
    linkLayout->addWidget(pnFundoBrower);
    PageControl1->addTab(tsLink, QStringLiteral("tsLink"));

    tsResult = new QWidget;
    tsResult->setObjectName(QStringLiteral("tsResult"));
    auto* resultLayout = new QVBoxLayout(tsResult);
    resultLayout->setContentsMargins(0, 0, 0, 0);
    resultLayout->setSpacing(0);
    resultLayout->addWidget(resultPanel(tsResult, "pnFBConf", "Panel3", "Label1", "firebird.conf", "mFBConf", mFBConf), 1);
    QWidget* pnDBConf = resultPanel(tsResult, "pnDBConf", "Panel5", "Label2", "databases.conf", "mDBConf", mDBConf);
    pnDBConf->setFixedHeight(252);
    resultLayout->addWidget(pnDBConf);
    PageControl1->addTab(tsResult, QStringLiteral("tsResult"));
    PageControl1->setCurrentWidget(tsLink);

    auto* panel2 = new QFrame(this);
    panel2->setObjectName(QStringLiteral("Panel2"));
    panel2->setFixedHeight(41);
    panel2->setFrameShape(QFrame::Panel);
    panel2->setFrameShadow(QFrame::Sunken);
    auto* barLayout = new QHBoxLayout(panel2);
    barLayout->setContentsMargins(8, 4, 8, 4);
    // Nothing ever loads here; the label exists (hidden) so the window has the same controls.
    lbCarregando = new QLabel(QStringLiteral("Aguarde... Carregando !!!"), panel2);
    lbCarregando->setObjectName(QStringLiteral("lbCarregando"));
    lbCarregando->hide();
    barLayout->addWidget(lbCarregando);
    barLayout->addStretch();
    btnConfOK = new QPushButton(QStringLiteral("Salvar"), panel2);
    btnConfOK->setObjectName(QStringLiteral("btnConfOK"));
    btnConfOK->setFixedSize(129, 33);
    btnConfOK->setFont(tahoma(16, true));
    btnConfOK->setStyleSheet(QStringLiteral("color: red;"));
    btnConfOK->setCursor(Qt::PointingHandCursor);
    btnConfOK->setAutoDefault(false);
    btnConfOK->hide();
    barLayout->addWidget(btnConfOK);
    btnSair = new QPushButton(QStringLiteral("Sair"), panel2);
    btnSair->setObjectName(QStringLiteral("btnSair"));
    btnSair->setFixedSize(87, 33);
    btnSair->setCursor(Qt::PointingHandCursor);
    btnSair->setAutoDefault(false);
    barLayout->addWidget(btnSair);
    root->addWidget(panel2);

    connect(btnSair, &QPushButton::clicked, this, &TfrmCalcSemNavegador::btnSairClick);
    connect(btnConfOK, &QPushButton::clicked, this, &TfrmCalcSemNavegador::btnConfOKClick);
}

bool TfrmCalcSemNavegador::eventFilter(QObject* watched, QEvent* event) {
    if (watched == pnFundoBrower && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && pnFundoBrower->rect().contains(mouse->position().toPoint())) {
            pnFundoBrowerClick();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmCalcSemNavegador::pnFundoBrowerClick() {
    if (dialogs_) dialogs_->openUrl(QString::fromStdString(bvd::CalculatorPageUrl()));
    PageControl1->setCurrentWidget(tsResult);
    mFBConf->setReadOnly(false);
    mDBConf->setReadOnly(false);
    btnConfOK->show();
    mFBConf->setFocus();
}

void TfrmCalcSemNavegador::btnConfOKClick() {
    if (bvd::trim(mFBConf->toPlainText().toStdString()).empty()) {
        if (dialogs_) dialogs_->information(this, QStringLiteral("Não encontrado parâmetros do \"firebird.conf\". Verifique!"));
        return;
    }
    retornoTelaOK = true;
    accept();
}

void TfrmCalcSemNavegador::btnSairClick() {
    if (!btnConfOK->isHidden() && dialogs_ && !dialogs_->question(this, QStringLiteral("Deseja sair sem salvar?")))
        return;
    reject();
}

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
