/*
 * Lays out a plain title page of three heading lines, with no fields or checks of its own; the
 * closing stretch keeps the lines at the top.
 */
#include "wizard/uPageFB25pFB50.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace wizardui;

TPageFB25pFB50::TPageFB25pFB50(IWizardShell& shell) : TWizardPage(shell, "tsFB25pFB50", true, true) {
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(40, 30, 20, 20);
    l->addWidget(headingLabel("Conversão de estrutura do", this, 14));
    l->addWidget(headingLabel("banco de dados.", this, 14));
    l->addSpacing(10);
    l->addWidget(headingLabel("Migração Firebird 2.5 / 3.0 para Firebird 5.0 ", this, 10));
    l->addStretch();
}
