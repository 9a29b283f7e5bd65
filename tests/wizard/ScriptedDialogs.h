#pragma once
// Dialogs for the wizard's GUI tests: records every message and answers from a script, so nothing
// waits for a person. An unscripted question or picker fails the test.
#include <QStringList>
#include <QtTest>
#include <deque>
#include <optional>

#include "ui/uDialogs.h"

class ScriptedDialogs : public IDialogs {
public:
    QStringList infos, questionsAsked, errors, inputsAsked, urls;
    std::deque<bool> questionAnswers;
    std::deque<std::optional<QString>> folderAnswers, fileAnswers, inputAnswers;  // nullopt: cancel
    QStringList folderStarts, fileStarts;
    QList<QWidget*> focusAtInfo;

    void information(QWidget*, const QString& text) override { infos << text; }
    bool question(QWidget*, const QString& text) override {
        questionsAsked << text;
        if (questionAnswers.empty()) {
            QTest::qFail(qPrintable("unexpected question: " + text), __FILE__, __LINE__);
            return false;
        }
        bool a = questionAnswers.front();
        questionAnswers.pop_front();
        return a;
    }
    void error(QWidget*, const QString& text) override { errors << text; }
    bool inputText(QWidget*, const QString& caption, const QString& prompt, bool, QString& value) override {
        inputsAsked << caption + "|" + prompt;
        return take(inputAnswers, value, "input " + prompt);
    }
    bool pickFolder(QWidget*, const QString& start, QString& chosen) override {
        folderStarts << start;
        return take(folderAnswers, chosen, "folder picker");
    }
    bool pickDatabaseFile(QWidget*, const QString& start, QString& chosen) override {
        fileStarts << start;
        return take(fileAnswers, chosen, "file picker");
    }
    void openUrl(const QString& url) override { urls << url; }

    bool quiet() const { return infos.isEmpty() && questionsAsked.isEmpty() && errors.isEmpty(); }

private:
    // An unscripted call fails the test and answers "cancel", so the wizard goes on and the test
    // ends instead of waiting.
    static bool take(std::deque<std::optional<QString>>& q, QString& out, const QString& what) {
        if (q.empty()) {
            QTest::qFail(qPrintable("unexpected " + what), __FILE__, __LINE__);
            return false;
        }
        auto a = q.front();
        q.pop_front();
        out = a.value_or(QString());
        return a.has_value();
    }
};
