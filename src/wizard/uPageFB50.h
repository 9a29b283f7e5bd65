#pragma once
// The first question (tsFB50): is Firebird 5.0 installed and configured? "Não" leads to the server
// task, "Sim" to the conversion.
#include "wizard/uWizardPage.h"

class TPageFB50 : public TWizardPage {
public:
    explicit TPageFB50(IWizardShell& shell);

    QComboBox* cbFB50 = nullptr;

    void setBranches(TWizardPage* ifNo, TWizardPage* ifYes) {
        ifNo_ = ifNo;
        ifYes_ = ifYes;
    }
    PageCheck validatePage() override;
    TWizardPage* nextPage() const override;

private:
    TWizardPage* ifNo_ = nullptr;
    TWizardPage* ifYes_ = nullptr;
};
