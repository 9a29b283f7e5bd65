#include "wizard/uPageFim.h"

#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <memory>

#include "ui/uDialogs.h"
#include "wizard/uLog.h"

using namespace wizardui;

TPageFim::TPageFim(IWizardShell& shell, const QStringList& log) : TWizardPage(shell, "tsFim", true, false), log_(log) {
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(12, 8, 12, 12);
    lbLog = label("Log de Execução...", this, "lbLog");
    QFont f = lbLog->font();
    f.setBold(true);
    f.setUnderline(true);
    lbLog->setFont(f);
    lbLog->setCursor(Qt::PointingHandCursor);
    l->addWidget(lbLog, 0, Qt::AlignLeft | Qt::AlignTop);
    lbArqLog = label(QString(), this, "lbArqLog");
    lbArqLog->setWordWrap(true);
    lbArqLog->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->addWidget(lbArqLog);
    lbMsgFim = headingLabel("Processo Finalizado...", this, 16);
    lbMsgFim->setObjectName("lbMsgFim");
    lbMsgFim->setAlignment(Qt::AlignCenter);
    lbMsgFim->setWordWrap(true);
    l->addWidget(lbMsgFim, 1);
    lbNotaFim = label(QString(), this, "lbNotaFim");
    lbNotaFim->setWordWrap(true);
    lbNotaFim->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lbNotaFim->hide();
    l->addWidget(lbNotaFim);
    lbLog->installEventFilter(this);
}

bool TPageFim::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lbLog && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        lbLogClick();
        return true;
    }
    return TWizardPage::eventFilter(watched, event);
}

void TPageFim::lbLogClick() {
    QString text;
    for (const QString& line : log_) text += line + "\n";
    if (T(text).isEmpty()) {
        dialogs().information(window(), "Nenhuma informação encontrada!");
        return;
    }
    std::unique_ptr<TfrmLog> frm(new TfrmLog(window()));
    frm->setLogText(text);
    frm->exec();
}
