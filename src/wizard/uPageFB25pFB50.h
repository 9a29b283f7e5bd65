#pragma once
// The conversion's introduction (tsFB25pFB50).
#include "wizard/uWizardPage.h"

class TPageFB25pFB50 : public TWizardPage {
public:
    explicit TPageFB25pFB50(IWizardShell& shell);
};
