#pragma once
// The execution log window, shown modally from the end page.
#include <QDialog>

class QPlainTextEdit;
class QPushButton;

class TfrmLog : public QDialog {
    Q_OBJECT
public:
    explicit TfrmLog(QWidget* owner);

    QPlainTextEdit* mLog = nullptr;
    QWidget* Panel2 = nullptr;
    QPushButton* btnSair = nullptr;

    void btnSairClick();
};
