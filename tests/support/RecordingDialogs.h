#pragma once
// Dialogs for the integration tests that drive the window: every message is recorded and nothing
// waits for a person. The only question answered "yes" is whether to uninstall (the server task's
// only question, which the tests mean); every other question, input or picker is refused.
#include <QStringList>

#include "ui/uDialogs.h"

namespace bvdtest {

class RecordingDialogs : public IDialogs {
public:
    QStringList messages;
    void information(QWidget*, const QString& t) override { messages << "info: " + t; }
    bool question(QWidget*, const QString& t) override {
        if (t.startsWith("Deseja realmente desinstalar")) return true;
        messages << "question: " + t;
        return false;
    }
    void error(QWidget*, const QString& t) override { messages << "error: " + t; }
    bool inputText(QWidget*, const QString&, const QString& p, bool, QString&) override {
        messages << "input: " + p;
        return false;
    }
    bool pickFolder(QWidget*, const QString&, QString&) override { return false; }
    bool pickDatabaseFile(QWidget*, const QString&, QString&) override { return false; }
    void openUrl(const QString&) override {}
};

}  // namespace bvdtest
