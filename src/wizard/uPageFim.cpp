/*
 * Shows the outcome of a job and, after a conversion, lets the user delete the files it left.
 * showConversionEnd stores the leftovers and the log path, showLeftovers turns the stored list
 * into text, and btnApagarArqTempClick deletes, logs, then shortens that list to what remains. The
 * window calls clearConversionEnd as each job starts, so the results of an earlier conversion do
 * not show under a later job.
 */
#include "wizard/uPageFim.h"

#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "machine/funcoesWin.h"
#include "ui/uDialogs.h"
#include "wizard/uLog.h"

using namespace wizardui;

// log_ is a reference to the caller's list, so that list must outlive this page; lines added to it
// after construction are seen too.
TPageFim::TPageFim(IWizardShell& shell, const QStringList& log) : TWizardPage(shell, "tsFim", true, false), log_(log) {
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(12, 8, 12, 12);
    lbLog = label("Log de Execução...", this, "lbLog");
    QFont f = lbLog->font();
    f.setBold(true);
    f.setUnderline(true);
    lbLog->setFont(f);
    lbLog->setCursor(Qt::PointingHandCursor);
    // The alignment keeps the label at its text's size, so the empty space beside it does not act
    // as a link.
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
    lbConferenciaFim = label(QString(), this, "lbConferenciaFim");
    lbConferenciaFim->setWordWrap(true);
    lbConferenciaFim->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->addWidget(lbConferenciaFim);
    lbArqTempFim = label(QString(), this, "lbArqTempFim");
    // Paths must appear as they are; with the default format, text that looks like markup could be
    // rendered as rich text.
    lbArqTempFim->setTextFormat(Qt::PlainText);
    lbArqTempFim->setWordWrap(true);
    lbArqTempFim->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->addWidget(lbArqTempFim);
    btnApagarArqTemp = new QPushButton(this);
    btnApagarArqTemp->setObjectName("btnApagarArqTemp");
    btnApagarArqTemp->setCursor(Qt::PointingHandCursor);
    btnApagarArqTemp->setAutoDefault(true);
    l->addWidget(btnApagarArqTemp, 0, Qt::AlignLeft);
    connect(btnApagarArqTemp, &QPushButton::clicked, this, [this] { btnApagarArqTempClick(); });
    clearConversionEnd();
    // A QLabel has no clicked signal, so eventFilter catches the mouse release on it.
    lbLog->installEventFilter(this);
}

void TPageFim::clearConversionEnd() {
    leftovers_.clear();
    logFile_.clear();
    lbConferenciaFim->clear();
    lbConferenciaFim->hide();
    lbArqTempFim->clear();
    lbArqTempFim->hide();
    btnApagarArqTemp->hide();
}

void TPageFim::showConversionEnd(const QString& rowsChecked, const std::vector<bvd::LeftoverFile>& leftovers,
                                 bool offerDelete, const QString& logFile) {
    clearConversionEnd();
    leftovers_ = leftovers;
    logFile_ = logFile;
    if (!rowsChecked.isEmpty()) {
        lbConferenciaFim->setText("Registros conferidos: " + rowsChecked);
        lbConferenciaFim->show();
    }
    showLeftovers();
    // showLeftovers can hide the button but does not show it. It appears only here, and needs both
    // offerDelete and a list that is not empty.
    btnApagarArqTemp->setVisible(offerDelete && !leftovers_.empty());
}

void TPageFim::showLeftovers() {
    if (leftovers_.empty()) {
        lbArqTempFim->clear();
        lbArqTempFim->hide();
        btnApagarArqTemp->hide();
        return;
    }
    QString text = "Arquivos temporários deixados pela conversão:";
    for (const bvd::LeftoverFile& f : leftovers_)
        text += "\n  " + Q(f.path) + " (" + Q(bvd::TFuncoesWin::FormatBytes(f.size)) + ")";
    lbArqTempFim->setText(text);
    lbArqTempFim->show();
    btnApagarArqTemp->setText("Apagar arquivos temporários da conversão (" +
                              Q(bvd::TFuncoesWin::FormatBytes(bvd::TotalSize(leftovers_))) + ")");
}

void TPageFim::btnApagarArqTempClick() {
    if (leftovers_.empty()) return;
    QString question = "Apagar os arquivos temporários da conversão?";
    for (const bvd::LeftoverFile& f : leftovers_) question += "\r" + Q(f.path);
    question += "\rO banco de dados convertido e a cópia do original não são apagados.";
    if (!dialogs().question(window(), question)) return;
    std::vector<std::string> lines{"Apagando arquivos temporários da conversão"};
    const bool all = bvd::DeleteConversionLeftovers(leftovers_, lines);
    for (const std::string& line : lines) shell_.appendLog(Q(line));
    // The same lines go to the job's log file. If that write fails, the reason goes through
    // appendLog only, and the handler carries on with the list.
    if (!logFile_.isEmpty()) {
        const std::string why = bvd::AppendToJobLogFile(S(logFile_), lines, host().newline());
        if (!why.empty()) shell_.appendLog(Q("- ERRO: Não foi possível gravar no log " + S(logFile_) + ": " + why));
    }
    // What is still there (a file in use, denied) stays listed.
    std::vector<bvd::LeftoverFile> left;
    // exists() follows a link, so a link whose target is gone needs isSymLink to stay listed. With
    // three files and one still there, left holds one, and the button then gives that file's size
    // alone.
    for (const bvd::LeftoverFile& f : leftovers_)
        if (QFileInfo(Q(f.path)).exists() || QFileInfo(Q(f.path)).isSymLink()) left.push_back(f);
    leftovers_ = left;
    showLeftovers();
    if (!all) dialogs().information(window(), "Alguns arquivos não puderam ser apagados; veja o log de execução.");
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
    // The parent would free the dialog only along with the window; the unique_ptr frees it when
    // this method ends, so repeated clicks do not pile up dialogs.
    std::unique_ptr<TfrmLog> frm(new TfrmLog(window()));
    frm->setLogText(text);
    frm->exec();
}
