#pragma once
// A page of the wizard: it builds and owns its widgets, fills them when it is entered, checks them
// when "Avançar" leaves it, names the page that follows, and reads/writes its part of the saved
// settings. The window around it (TfrmPrinc) only routes the buttons, keeps the busy state and
// reports the failure a page gives back.
#include <QString>
#include <QWidget>
#include <functional>
#include <initializer_list>
#include <optional>
#include <utility>

#include "common/HostConventions.h"
#include "jobs/JobValidation.h"

class IDialogs;
class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace bvd {
class SettingsFile;
}

// What the pages use of the window: the host's rules, the dialogs and the GUI thread.
class IWizardShell {
public:
    virtual ~IWizardShell() = default;
    virtual const bvd::HostConventions& hostRules() const = 0;
    virtual IDialogs* dialogBoxes() const = 0;
    // Runs `work` on a worker thread while the window keeps turning its event loop.
    virtual void runOffGuiThread(const std::function<void()>& work) = 0;
    // Runs `fn` on the GUI thread: queued in order, or waiting for it when `wait`.
    virtual void onGuiThread(const std::function<void()>& fn, bool wait = false) = 0;
    // The program's folder (BVDINST_PROGRAM_FOLDER when set), with its separator.
    virtual QString programFolder() const = 0;
    // Adds a line to the execution log ahead of the next job's own lines.
    virtual void appendLog(const QString& line) = 0;
};

// Why a page cannot be left: the field that gets the focus and the message shown first (none when
// empty); a list field opens its list. A failure with neither field nor message just stays.
struct PageFailure {
    QWidget* field = nullptr;
    QString message;
    bool showList = false;
};
using PageCheck = std::optional<PageFailure>;

// A job's check as a settings page's failure: the page's field it names (`fields`; the first one
// for a field the page does not list), its message, whether a list opens. None without a failure.
PageCheck FailureOnPage(const std::optional<bvd::FieldFailure>& failure,
                        std::initializer_list<std::pair<bvd::JobField, QWidget*>> fields);

class TWizardPage : public QWidget {
public:
    TWizardPage(IWizardShell& shell, const char* objectName, bool backVisible, bool nextVisible);

    // Called before the page is shown by "Avançar" from the page before it.
    virtual void initializePage() {}
    // The fields' own checks, in the order the user reads them; the first failure only.
    virtual PageCheck validatePage() { return std::nullopt; }
    // The last step before leaving: a question, or a check that talks to a server. Reports its own
    // errors; gives back a failure to stay on the page.
    virtual PageCheck commitPage() { return std::nullopt; }
    // The page "Avançar" leads to (nullptr: the page ends the wizard's forward road).
    virtual TWizardPage* nextPage() const { return next_; }
    // The page "Voltar" leads to (nullptr: no way back).
    TWizardPage* previousPage() const { return previous_; }
    virtual void loadSettings(const bvd::SettingsFile&) {}

    void setNextPage(TWizardPage* page) { next_ = page; }
    void setPreviousPage(TWizardPage* page) { previous_ = page; }
    bool backVisible() const { return backVisible_; }
    bool nextVisible() const { return nextVisible_; }

    // "Shown" for the jobs' purposes: not explicitly hidden, whether or not the page is on screen.
    static bool isShown(const QWidget* w) { return w && !w->isHidden(); }

protected:
    IWizardShell& shell_;
    const bvd::HostConventions& host() const { return shell_.hostRules(); }
    IDialogs& dialogs() const { return *shell_.dialogBoxes(); }

private:
    TWizardPage* next_ = nullptr;
    TWizardPage* previous_ = nullptr;
    bool backVisible_, nextVisible_;
};

// The widgets every page builds alike.
namespace wizardui {
QLabel* label(const QString& text, QWidget* parent, const char* name = nullptr);
// A grey example over a field, read as one: "Exemplo: <text>" (`prefix` for a second example
// beside the first: "ou ").
QLabel* exampleLabel(const QString& text, QWidget* parent, const char* name = nullptr,
                     const QString& prefix = "Exemplo: ");
QLabel* headingLabel(const QString& text, QWidget* parent, int pointSize);
// The line a running page shows once "Sair" was pressed during the job.
QLabel* closingLabel(QWidget* page, const char* name);
QToolButton* pickerButton(QWidget* parent, const char* name);
QLineEdit* edit(QWidget* parent, const char* name);
QComboBox* list(QWidget* parent, const char* name, const QStringList& items);
// Qt text <-> the core's UTF-8 text, and the core's trim (characters of code 32 or below).
std::string S(const QString& s);
QString Q(const std::string& s);
QString T(const QString& s);
// Keeps a port field to digits (five at most: an edit that would make more is refused whole) or
// an instance-name field to the characters a service name may have.
void applyTextFilter(QLineEdit* edit, bool instanceName);
// The port of the server installed in `folder`: its firebird.conf's RemoteServicePort (3050 when
// that is absent or no port); `port` trimmed when the folder is empty or has no firebird.conf.
QString ReadServerPort(const bvd::HostConventions& host, const QString& folder, const QString& port);
// A port field's checks: filled, then a port (1-65535). A good port is written back without
// leading zeros: the job, its log and the settings file get it as the servers read it.
PageCheck checkPortField(QLineEdit* field, const QString& emptyMessage, const QString& rangeMessage);
// The saved settings' section, and a stored port (empty when absent or out of range: the field
// would otherwise cut it to five digits).
inline const char* const kSettingsSection = "CONFIG";
QString storedPort(const bvd::SettingsFile& ini, const char* key);
// Selects the list item matching `value` (trimmed, A-Z case ignored), none when nothing matches.
void selectChoice(QComboBox* list, const QString& value);
}  // namespace wizardui
