// Entry point of the calculator module (see uCalcLoader.h).
#include <QPlainTextEdit>
#include <QtGlobal>
#include <memory>

#include "calculator/uCalcIBSurgeon.h"
#include "calculator/uCalcLoader.h"

// Runs the calculator window modally inside the module and, only when the user saved, copies both
// memo texts out before the window is destroyed; otherwise `fbText` and `dbText` stay as they
// were.
extern "C" Q_DECL_EXPORT bool bvdinst_open_calculator(QWidget* owner, IDialogs* dialogs, const QString& arch,
                                                      QString* fbText, QString* dbText) {
    std::unique_ptr<TfrmCalcIBSurgeon> frm(new TfrmCalcIBSurgeon(owner, dialogs));
    frm->_ArqFB50_Inst = arch;
    frm->exec();
    if (!frm->retornoTelaOK) return false;
    *fbText = frm->mFBConf->toPlainText();
    *dbText = frm->mDBConf->toPlainText();
    return true;
}
