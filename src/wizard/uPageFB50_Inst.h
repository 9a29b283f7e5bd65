#pragma once
// The second question (tsFB50_Inst): which server task (install 32/64-bit, reconfigure,
// uninstall), and whether the client library is copied to the system folder.
#include "jobs/DefaultFolder.h"
#include "wizard/uWizardPage.h"

class QCheckBox;

class TPageFB50_Inst : public TWizardPage {
public:
    explicit TPageFB50_Inst(IWizardShell& shell);

    QComboBox* cbFB50_Inst = nullptr;
    QCheckBox* ckAddFBClientSO = nullptr;

    bvd::ServerTask task() const;
    PageCheck validatePage() override;
    void cbFB50_InstChange();
};
