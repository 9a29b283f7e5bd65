// Placeholder until the calculator window lands: closes at once without a result.
#include "calculator/uCalcIBSurgeon.h"

#include <QPlainTextEdit>
#include <QTimer>

TfrmCalcIBSurgeon::TfrmCalcIBSurgeon(QWidget* owner, IDialogs* dialogs) : QDialog(owner), dialogs_(dialogs) {
    mFBConf = new QPlainTextEdit(this);
    mDBConf = new QPlainTextEdit(this);
    QTimer::singleShot(0, this, &QDialog::reject);
}

TfrmCalcIBSurgeon::~TfrmCalcIBSurgeon() = default;
