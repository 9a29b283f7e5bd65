/*
 * Offers the server tasks as a list and keeps the client library checkbox in step with the chosen
 * one. The page stores no separate copy of the choice: task() parses the list's current text on
 * each call.
 */
#include "wizard/uPageFB50_Inst.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QVBoxLayout>

using namespace wizardui;

TPageFB50_Inst::TPageFB50_Inst(IWizardShell& shell) : TWizardPage(shell, "tsFB50_Inst", true, true) {
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(40, 40, 40, 20);
    l->addWidget(headingLabel("Firebird 5.0 ", this, 14));
    QStringList tasks;
    // The item texts must be ones ParseServerTask understands, since task() reads the shown text
    // and not an index.
    for (bvd::ServerTask t : bvd::ServerTasks()) tasks << bvd::ServerTaskText(t);
    cbFB50_Inst = list(this, "cbFB50_Inst", tasks);
    cbFB50_Inst->setFixedWidth(200);
    l->addWidget(cbFB50_Inst);
    ckAddFBClientSO =
        new QCheckBox("Copiar a biblioteca do cliente Firebird (fbclient.dll) para a pasta do Windows.", this);
    ckAddFBClientSO->setObjectName("ckAddFBClientSO");
    l->addWidget(ckAddFBClientSO);
    l->addStretch();
    ckAddFBClientSO->hide();
    connect(cbFB50_Inst, &QComboBox::currentIndexChanged, this, [this] { cbFB50_InstChange(); });
}

bvd::ServerTask TPageFB50_Inst::task() const { return bvd::ParseServerTask(S(cbFB50_Inst->currentText())); }

PageCheck TPageFB50_Inst::validatePage() {
    if (T(cbFB50_Inst->currentText()).isEmpty()) return PageFailure{cbFB50_Inst, QString(), true};
    return std::nullopt;
}

void TPageFB50_Inst::cbFB50_InstChange() {
    const bvd::ServerTask t = task();
    // Hiding the box leaves its tick as it was: ticked under InstallWin32, it is still checked
    // after a switch to a task that hides it.
    ckAddFBClientSO->setVisible(t == bvd::ServerTask::InstallWin32 || t == bvd::ServerTask::InstallWin64 ||
                                t == bvd::ServerTask::Reconfigure);
}
