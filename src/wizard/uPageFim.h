#pragma once
// The end page (tsFim): how the job ended, where its log was written, and the link that opens the
// log window.
#include <QStringList>

#include "wizard/uWizardPage.h"

class TPageFim : public TWizardPage {
public:
    TPageFim(IWizardShell& shell, const QStringList& log);

    QLabel* lbMsgFim = nullptr;
    QLabel* lbLog = nullptr;
    QLabel* lbArqLog = nullptr;  // where the job's log was written
    QLabel* lbNotaFim = nullptr;  // what an undo left (the previous server restored, or its state)

    void lbLogClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const QStringList& log_;
};
