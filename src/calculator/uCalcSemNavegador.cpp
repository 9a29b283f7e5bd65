#include "calculator/uCalcSemNavegador.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <memory>

#include "calculator/CalculatorRules.h"
#include "common/Text.h"
#include "wizard/uDialogs.h"

namespace {

// Not the text of the old-Windows fallback: here the reason is the program, not the system.
const char* const kNoBrowserCaption =
    "Página não poderá ser visualizada nesta janela. Clique aqui para visualizar no seu navegador.";

}  // namespace

TfrmCalcSemNavegador::TfrmCalcSemNavegador(QWidget* owner, IDialogs* dialogs) : QDialog(owner), dialogs_(dialogs) {
    bvd::BuildCalcWindow(this, *this);
    PageControl1->tabBar()->hide();
    pnFundoBrower->setText(QString::fromUtf8(kNoBrowserCaption));
    pnFundoBrower->setCursor(Qt::PointingHandCursor);
    PageControl1->setCurrentWidget(tsLink);
    // Nothing ever loads here; the label exists (hidden) so the window has the same controls.
    lbCarregando->hide();
    btnConfOK->hide();

    connect(btnSair, &QPushButton::clicked, this, &TfrmCalcSemNavegador::btnSairClick);
    connect(btnConfOK, &QPushButton::clicked, this, &TfrmCalcSemNavegador::btnConfOKClick);
}

bool TfrmCalcSemNavegador::eventFilter(QObject* watched, QEvent* event) {
    if (bvd::IsClickOn(pnFundoBrower, watched, event)) {
        pnFundoBrowerClick();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmCalcSemNavegador::pnFundoBrowerClick() {
    if (dialogs_) dialogs_->openUrl(QString::fromStdString(bvd::CalculatorPageUrl()));
    bvd::OfferPasting(*this);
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
