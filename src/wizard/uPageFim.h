#pragma once
// The end page (tsFim): how the job ended, where its log was written, and the link that opens the
// log window; after a conversion, its check of rows, the files it left with their sizes and, after
// a verified one, the offer to delete them.
#include <QStringList>
#include <string>
#include <vector>

#include "jobs/Jobs.h"
#include "wizard/uWizardPage.h"

class QPushButton;

class TPageFim : public TWizardPage {
public:
    TPageFim(IWizardShell& shell, const QStringList& log);

    QLabel* lbMsgFim = nullptr;
    QLabel* lbLog = nullptr;
    QLabel* lbArqLog = nullptr;  // where the job's log was written
    QLabel* lbNotaFim = nullptr;  // what an undo left (the previous server restored, or its state)
    QLabel* lbConferenciaFim = nullptr;     // "Registros conferidos: 2 tabelas, 2500001 registros, 1 gerador"
    QLabel* lbArqTempFim = nullptr;         // the files the conversion left, with their sizes
    QPushButton* btnApagarArqTemp = nullptr;  // "Apagar arquivos temporários da conversão (x GB)"

    void lbLogClick();
    // Hides the conversion's part (a new job begins).
    void clearConversionEnd();
    // Shows a conversion's check of rows and leftovers; the delete offer when `offerDelete` and
    // there is something to delete. `logFile`: the job's log file, which gets the deletions too.
    void showConversionEnd(const QString& rowsChecked, const std::vector<bvd::LeftoverFile>& leftovers,
                           bool offerDelete, const QString& logFile);
    // Asks, deletes the leftovers and logs each file deleted (window log and log file).
    void btnApagarArqTempClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showLeftovers();

    const QStringList& log_;
    std::vector<bvd::LeftoverFile> leftovers_;
    QString logFile_;
};
