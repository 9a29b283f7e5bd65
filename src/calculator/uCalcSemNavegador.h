#pragma once
// The advanced-configuration window of a program built without the embedded browser (the
// calculator module is not next to the program): the same window and controls, always on the
// no-browser path. The page opens in the user's own browser and the user pastes its proposals
// into the two memos.
#include <QDialog>
#include <QString>

#include "calculator/uCalcWindowLayout.h"

class IDialogs;

class TfrmCalcSemNavegador : public QDialog, public bvd::CalcWindowControls {
    Q_OBJECT
public:
    TfrmCalcSemNavegador(QWidget* owner, IDialogs* dialogs);

    QString _ArqFB50_Inst;
    bool retornoTelaOK = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void pnFundoBrowerClick();
    void btnSairClick();
    void btnConfOKClick();

    IDialogs* dialogs_;
};

// Runs the window modally, as the module's entry point does (see uCalcLoader.h).
bool OpenCalculatorWithoutBrowser(QWidget* owner, IDialogs* dialogs, const QString& arch, QString* fbText,
                                  QString* dbText);
