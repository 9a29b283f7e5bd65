#pragma once
// The conversion settings page (tsConfFB25pFB50): the old and the new installation with their
// ports, and the database file; leaving it checks the database on the old server as its owner.
#include <optional>
#include <string>

#include "conversion/Conversion.h"
#include "jobs/JobValidation.h"
#include "wizard/uWizardHooks.h"
#include "wizard/uWizardPage.h"

class TPageConfFB25pFB50 : public TWizardPage {
public:
    TPageConfFB25pFB50(IWizardShell& shell, const WizardHooks& hooks);

    QLineEdit* edCamFB25 = nullptr;
    QToolButton* sbCamFB25 = nullptr;
    QLineEdit* edPortaFB25 = nullptr;
    QLineEdit* edCamFB50 = nullptr;
    QToolButton* sbCamFB50 = nullptr;
    QLineEdit* edPortaFB50 = nullptr;
    QLineEdit* edCamBD = nullptr;
    QToolButton* sbCamBD = nullptr;

    // Each installation's port, read from its firebird.conf.
    void initializePage() override;
    PageCheck validatePage() override;
    // The database check on the old server (CheckDatabaseBeforeConversion, or its stand-in).
    PageCheck commitPage() override;
    void loadSettings(const bvd::SettingsFile& ini) override;

    // The fields as typed, and the values the last successful check made of them.
    bvd::ConversionJobTexts texts() const;
    const bvd::ConversionJobValues& jobValues() const { return values_; }
    // The owner's account the last database check used, for the job that follows it; the page
    // keeps no copy.
    bvd::DatabaseOwner takeOwner() { return std::move(owner_); }

    // Opens the database on the old server as its owner (from the catalogue, or asked) and checks
    // its script number; off the GUI thread, the questions asked on it.
    bool CheckDatabaseBeforeConversion(int& currentScript, int& recommendedScript);

    void edCamFB25Exit();
    void edCamFB50Exit();
    void sbCamFB25Click();
    void sbCamFB50Click();
    void sbCamBDClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void completeFolderAndPort(QLineEdit* folder, QLineEdit* port);
    void pickFolderInto(QLineEdit* folder, QLineEdit* port);

    const WizardHooks& hooks_;
    bvd::ConversionJobValues values_;
    bvd::DatabaseOwner owner_;
};
