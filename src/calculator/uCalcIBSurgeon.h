#pragma once
// The advanced-configuration window: the online configuration calculator in an embedded browser.
// Public surface used by the main window's opener; the rest belongs to the window itself.
#include <QDialog>
#include <QString>

class IDialogs;
class QPlainTextEdit;

class TfrmCalcIBSurgeon : public QDialog {
    Q_OBJECT
public:
    TfrmCalcIBSurgeon(QWidget* owner, IDialogs* dialogs);
    ~TfrmCalcIBSurgeon() override;

    QString _ArqFB50_Inst;        // architecture chosen in the wizard, set by the opener
    bool retornoTelaOK = false;   // the user saved a result
    QPlainTextEdit* mFBConf = nullptr;
    QPlainTextEdit* mDBConf = nullptr;

private:
    IDialogs* dialogs_;
};
