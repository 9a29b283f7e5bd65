#pragma once
// The production dialogs: Qt message boxes, input box and file pickers with the program's texts.
#include "ui/uDialogs.h"

class TDialogsQt : public IDialogs {
public:
    void information(QWidget* owner, const QString& text) override;
    bool question(QWidget* owner, const QString& text) override;
    void error(QWidget* owner, const QString& text) override;
    bool inputText(QWidget* owner, const QString& caption, const QString& prompt, bool hidden,
                   QString& value) override;
    bool pickFolder(QWidget* owner, const QString& startFolder, QString& chosen) override;
    bool pickDatabaseFile(QWidget* owner, const QString& startPath, QString& chosen) override;
    void openUrl(const QString& url) override;
};
