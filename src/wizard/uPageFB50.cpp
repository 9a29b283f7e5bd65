/*
 * Asks one yes/no question and turns the answer into a branch: validatePage refuses a blank
 * choice, then nextPage matches the chosen text to one of the two pages given through setBranches.
 */
#include "wizard/uPageFB50.h"

#include <QComboBox>
#include <QLabel>
#include <QVBoxLayout>

#include "common/Text.h"

using namespace wizardui;

TPageFB50::TPageFB50(IWizardShell& shell) : TWizardPage(shell, "tsFB50", true, true) {
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(40, 40, 40, 20);
    l->addWidget(headingLabel("Firebird 5.0 ", this, 14));
    l->addWidget(headingLabel("Instalado e configurado corretamente? ", this, 11));
    cbFB50 = list(this, "cbFB50", {"Sim", "Não"});
    cbFB50->setFixedWidth(160);
    l->addWidget(cbFB50);
    l->addStretch();
}

PageCheck TPageFB50::validatePage() {
    // The message is empty, so the window shows no box and only focuses the list and drops it
    // open.
    if (T(cbFB50->currentText()).isEmpty()) return PageFailure{cbFB50, QString(), true};
    return std::nullopt;
}

TWizardPage* TPageFB50::nextPage() const {
    const std::string answer = S(cbFB50->currentText());
    if (bvd::sameChoice(answer, "Não")) return ifNo_;
    if (bvd::sameChoice(answer, "Sim")) return ifYes_;
    return nullptr;
}
