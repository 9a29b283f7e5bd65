#pragma once
// Every message, question, input box, picker and outside-browser opening goes through this
// interface: the Qt implementation in production, a scripted one in tests, so that nothing in a
// test waits for a person.
#include <QString>

class QWidget;

class IDialogs {
public:
    virtual ~IDialogs() = default;
    // Modal box captioned "Atenção", information icon, one OK button.
    virtual void information(QWidget* owner, const QString& text) = 0;
    // Modal box captioned "Atenção", question icon, Yes and No with No as default. True for Yes.
    virtual bool question(QWidget* owner, const QString& text) = 0;
    // The application's error box for an error raised out of a job or a check.
    virtual void error(QWidget* owner, const QString& text) = 0;
    // Modal input box; false when cancelled (value then empty). `hidden` masks the typed text.
    virtual bool inputText(QWidget* owner, const QString& caption, const QString& prompt, bool hidden,
                           QString& value) = 0;
    // Folder picker ("Procurar...", "Selecionar", "Cancelar"); false when cancelled.
    virtual bool pickFolder(QWidget* owner, const QString& startFolder, QString& chosen) = 0;
    // File-open dialog "Selecione arquivo .FDB / .DAT"; false when cancelled.
    virtual bool pickDatabaseFile(QWidget* owner, const QString& startPath, QString& chosen) = 0;
    // Opens an address in the user's own web browser.
    virtual void openUrl(const QString& url) = 0;
};
