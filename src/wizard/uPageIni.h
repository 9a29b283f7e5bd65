#pragma once
// The welcome page (tsIni): what the utility does.
#include "wizard/uWizardPage.h"

class TPageIni : public TWizardPage {
public:
    explicit TPageIni(IWizardShell& shell);
};
