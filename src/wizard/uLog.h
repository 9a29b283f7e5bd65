#pragma once
// The execution log window, shown modally from the end page.
#include <QDialog>
#include <QStringList>

class QPlainTextEdit;
class QPushButton;

class TfrmLog : public QDialog {
    Q_OBJECT
public:
    explicit TfrmLog(QWidget* owner);

    QPlainTextEdit* mLog = nullptr;
    QWidget* Panel2 = nullptr;
    QPushButton* btnCopiar = nullptr;
    QPushButton* btnSair = nullptr;

    // The log's text; the window opens at its first "- ERRO" line, else at its end.
    void setLogText(const QString& text);

    void btnCopiarClick();
    void btnSairClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void scrollToStartLine();
    int startLine_ = -1;  // block shown at the top when the window opens; -1: the end
};
