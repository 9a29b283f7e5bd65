#pragma once
// The server settings page (tsConfFB50_Inst): installation folder, port, instance name and
// architecture of the chosen task, and the calculator's proposal for the configuration files.
#include <QStringList>

#include "jobs/JobValidation.h"
#include "wizard/uWizardHooks.h"
#include "wizard/uWizardPage.h"

class QPushButton;
class TPageFB50_Inst;

class TPageConfFB50_Inst : public TWizardPage {
public:
    TPageConfFB50_Inst(IWizardShell& shell, const TPageFB50_Inst& taskPage, const WizardHooks& hooks);

    QWidget* pnConfFB50_Inst = nullptr;
    QLineEdit* edCamFB50_Inst = nullptr;
    QToolButton* sbCamFB50_Inst = nullptr;
    QLabel* lbTarefaFB50_Inst = nullptr;    // "Tarefa: Instalar Win64"
    QLabel* lbPropostaFB50_Inst = nullptr;  // a calculator proposal waits to be written
    QLabel* lbPortaFB50_Inst = nullptr;
    QLabel* lbPortaFB50_InstPadrao = nullptr;
    QLineEdit* edPortaFB50_Inst = nullptr;
    QLineEdit* edNomeInstanciaFB50_Inst = nullptr;
    QLabel* lbArqFB50_Inst = nullptr;
    QLabel* lbArqFB50_InstPadrao = nullptr;
    QComboBox* cbArqFB50_Inst = nullptr;
    QPushButton* btnConfAvancadaFB50_Inst = nullptr;

    // The calculator's proposal for firebird.conf and databases.conf, one entry per line.
    QStringList fbConf, dbConf;

    void initializePage() override;
    PageCheck validatePage() override;
    // The uninstall question.
    PageCheck commitPage() override;
    void loadSettings(const bvd::SettingsFile& ini) override;

    // The fields as typed, and the values the last successful check made of them.
    bvd::ServerJobTexts texts() const;
    const bvd::ServerJobValues& jobValues() const { return values_; }
    // "Config. Avançada": the calculator window, over an existing proposal only when confirmed.
    void openCalculator();
    // Says on the page whether a calculator proposal waits to be written by the job.
    void showProposal();
    void sbCamFB50_InstClick();

private:
    const TPageFB50_Inst& taskPage_;
    const WizardHooks& hooks_;
    bvd::ServerJobValues values_;
};
