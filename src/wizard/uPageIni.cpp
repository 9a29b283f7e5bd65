/*
 * Lays out fixed headings only: there is no field to check, and the window sets the page that
 * follows through setNextPage.
 */
#include "wizard/uPageIni.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace wizardui;

TPageIni::TPageIni(IWizardShell& shell) : TWizardPage(shell, "tsIni", false, true) {
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(40, 30, 20, 20);
    l->addWidget(headingLabel("Bem-vindo ao utilitário para: ", this, 14));
    l->addSpacing(12);
    l->addWidget(headingLabel("- Instalação / Reconfiguração / Desinstalação - Firebird 5.0", this, 10));
    l->addWidget(headingLabel("- Conversão de estrutura do banco de dados", this, 10));
    l->addWidget(headingLabel("Firebird 2.5 / 3.0 para Firebird 5.0", this, 10));
    // The stretch takes the spare height, keeping the headings together at the top.
    l->addStretch();
}
