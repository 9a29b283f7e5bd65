#pragma once
// The execution log window, shown modally from the end page.
#include <QDateTime>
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

// Writes a job's log to "BvdInstFB_50_<data-hora>.log" in `folder` (another free name when two
// jobs end in the same second), as a new file only the user can read. Returns the file's path, or
// an empty string with `error` saying why.
QString WriteJobLog(const QString& folder, const QDateTime& when, const QStringList& lines, const QString& newline,
                    QString& error);
