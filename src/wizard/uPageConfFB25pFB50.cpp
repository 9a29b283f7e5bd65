/*
 * Collects what a database conversion needs: folder and port of the old and the new server, and
 * the database file. Ports are read again from the server's folder when the page opens, when a
 * folder field loses focus and when a folder is picked. validatePage checks the texts and keeps
 * the parsed result in values_; commitPage then checks the database with those values and keeps
 * the owner's login in owner_. So validatePage has to succeed before commitPage runs.
 */
#include "wizard/uPageConfFB25pFB50.h"

#include <QApplication>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <exception>
#include <functional>
#include <optional>

#include "common/Files.h"
#include "common/SettingsFile.h"
#include "common/Text.h"
#include "jobs/DefaultFolder.h"
#include "jobs/Jobs.h"
#include "ui/uDialogs.h"

using namespace wizardui;

// Three groups, each a folder (or file) column and a port column with the caption above the field
// and the example below it.
TPageConfFB25pFB50::TPageConfFB25pFB50(IWizardShell& shell, const WizardHooks& hooks)
    : TWizardPage(shell, "tsConfFB25pFB50", true, true), hooks_(hooks) {
    const bvd::FieldExamples examples = bvd::ExampleTexts(host());
    QWidget* p = this;
    auto* g = new QGridLayout(p);
    g->setContentsMargins(12, 6, 12, 4);
    g->setVerticalSpacing(1);
    g->setHorizontalSpacing(12);
    // Creates a field with its picker button and stores both through the references, so the
    // members are set by the time the signals are connected below.
    auto fieldWithPicker = [&](QLineEdit*& e, QToolButton*& b, const char* en, const char* bn) {
        e = edit(p, en);
        b = pickerButton(p, bn);
        auto* row = new QHBoxLayout;
        row->setSpacing(2);
        row->addWidget(e, 1);
        row->addWidget(b);
        return row;
    };
    // Two examples get the prefixes "Exemplos: " and "ou ", a single one gets "Exemplo: ".
    auto exampleRow = [&](std::initializer_list<std::pair<std::string, const char*>> texts) {
        auto* row = new QHBoxLayout;
        row->setSpacing(16);
        row->addStretch();
        QString prefix = texts.size() > 1 ? "Exemplos: " : "Exemplo: ";
        for (const auto& [text, name] : texts) {
            row->addWidget(exampleLabel(Q(text), p, name, prefix));
            prefix = "ou ";
        }
        return row;
    };

    // Each group takes three grid rows (caption, field, example), so the groups start at rows 0, 3
    // and 6, with folders or files in column 0 and ports in column 1.
    g->addWidget(label("Local / Caminho da Instalação do Firebird 2.5 / 3.0", p), 0, 0);
    g->addLayout(fieldWithPicker(edCamFB25, sbCamFB25, "edCamFB25", "sbCamFB25"), 1, 0);
    g->addLayout(exampleRow({{examples.camFB25_25, "lbCamFB25Padrao25"}, {examples.camFB25_30, "lbCamFB25Padrao30"}}), 2, 0);
    g->addWidget(label("Porta Firebird 2.5 / 3.0", p), 0, 1);
    edPortaFB25 = edit(p, "edPortaFB25");
    g->addWidget(edPortaFB25, 1, 1);
    g->addLayout(exampleRow({{"3050", "lbPortaFB25Padrao"}}), 2, 1);

    g->addWidget(label("Local / Caminho da Instalação do Firebird 5.0", p), 3, 0);
    g->addLayout(fieldWithPicker(edCamFB50, sbCamFB50, "edCamFB50", "sbCamFB50"), 4, 0);
    g->addLayout(exampleRow({{examples.camFB50, "lbCamFB50Padrao"}}), 5, 0);
    g->addWidget(label("Porta Firebird 5.0", p), 3, 1);
    edPortaFB50 = edit(p, "edPortaFB50");
    g->addWidget(edPortaFB50, 4, 1);
    g->addLayout(exampleRow({{"3555", "lbPortaFB50Padrao"}}), 5, 1);

    g->addWidget(label("Local / Caminho Físico do Banco de Dados", p), 6, 0);
    g->addLayout(fieldWithPicker(edCamBD, sbCamBD, "edCamBD", "sbCamBD"), 7, 0);
    g->addLayout(exampleRow({{examples.camBD, "lbCamBDPadrao"}}), 8, 0);
    g->setColumnStretch(0, 3);
    g->setColumnStretch(1, 1);
    // The empty row 9 takes all spare height and keeps the groups together at the top.
    g->setRowStretch(9, 1);

    connect(sbCamFB25, &QToolButton::clicked, this, [this] { sbCamFB25Click(); });
    connect(sbCamFB50, &QToolButton::clicked, this, [this] { sbCamFB50Click(); });
    connect(sbCamBD, &QToolButton::clicked, this, [this] { sbCamBDClick(); });
    // textChanged also fires for text set by the program, so ports read from a server or from the
    // settings are filtered like typed ones.
    for (QLineEdit* e : {edPortaFB25, edPortaFB50})
        connect(e, &QLineEdit::textChanged, this, [e] { applyTextFilter(e, false); });
    // Sends the focus events of both folder fields through eventFilter, where leaving one
    // completes it. The database field is not watched, as it has no port to look up.
    edCamFB25->installEventFilter(this);
    edCamFB50->installEventFilter(this);
}

bool TPageConfFB25pFB50::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut && (watched == edCamFB25 || watched == edCamFB50)) {
        auto reason = static_cast<QFocusEvent*>(event)->reason();
        // Only a move to another control of this window counts as leaving the field.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            if (watched == edCamFB25) edCamFB25Exit();
            else edCamFB50Exit();
        }
    }
    // The event is passed on, so the field still does its own work on losing focus.
    return TWizardPage::eventFilter(watched, event);
}

// Folders restored by loadSettings never lost the focus, so their ports are looked up here.
void TPageConfFB25pFB50::initializePage() {
    edPortaFB25->setText(ReadServerPort(host(), edCamFB25->text(), edPortaFB25->text()));
    edPortaFB50->setText(ReadServerPort(host(), edCamFB50->text(), edPortaFB50->text()));
}

// Tidies a folder typed by hand, then looks up its port; the separator comes first because the
// lookup uses the field's new text. "C:\FB25 " becomes "C:\FB25\". An empty field stays empty
// instead of turning into a lone separator, and a text whose trimmed form already ends in one is
// left as typed.
void TPageConfFB25pFB50::completeFolderAndPort(QLineEdit* folder, QLineEdit* port) {
    const std::string t = bvd::trim(S(folder->text()));
    if (!t.empty() && !host().isSeparator(t.back())) folder->setText(Q(t + host().separator));
    port->setText(ReadServerPort(host(), folder->text(), port->text()));
}

void TPageConfFB25pFB50::edCamFB25Exit() { completeFolderAndPort(edCamFB25, edPortaFB25); }
void TPageConfFB25pFB50::edCamFB50Exit() { completeFolderAndPort(edCamFB50, edPortaFB50); }

void TPageConfFB25pFB50::pickFolderInto(QLineEdit* folder, QLineEdit* port) {
    QString chosen;
    // A cancelled picker changes neither the folder nor the port.
    if (!dialogs().pickFolder(window(), folder->text(), chosen)) return;
    folder->setText(Q(host().withTrailingSeparator(S(chosen))));
    // Setting the text from code causes no focus change, so the port is looked up here as well.
    port->setText(ReadServerPort(host(), folder->text(), port->text()));
}

void TPageConfFB25pFB50::sbCamFB25Click() { pickFolderInto(edCamFB25, edPortaFB25); }
void TPageConfFB25pFB50::sbCamFB50Click() { pickFolderInto(edCamFB50, edPortaFB50); }

void TPageConfFB25pFB50::sbCamBDClick() {
    QString chosen;
    if (!dialogs().pickDatabaseFile(window(), edCamBD->text(), chosen)) return;
    edCamBD->setText(T(chosen));
}

bvd::ConversionJobTexts TPageConfFB25pFB50::texts() const {
    // Matched by position: old folder and port, new folder and port, database. All are texts, so a
    // swapped pair would still compile.
    return {S(edCamFB25->text()), S(edPortaFB25->text()), S(edCamFB50->text()), S(edPortaFB50->text()),
            S(edCamBD->text())};
}

PageCheck TPageConfFB25pFB50::validatePage() {
    bvd::JobCheck<bvd::ConversionJobValues> check = bvd::ValidateConversionJob(host(), texts());
    // Leading zeros go: the job, its log and the settings file get the ports as the servers read them.
    if (check.values.oldPort != 0) edPortaFB25->setText(QString::number(check.values.oldPort));
    if (check.values.newPort != 0) edPortaFB50->setText(QString::number(check.values.newPort));
    // Ties the field named by the check to its widget on this page, so the failure can point at
    // it.
    if (PageCheck failed = FailureOnPage(check.failure, {{bvd::JobField::Database, edCamBD},
                                                         {bvd::JobField::OldFolder, edCamFB25},
                                                         {bvd::JobField::OldPort, edPortaFB25},
                                                         {bvd::JobField::NewFolder, edCamFB50},
                                                         {bvd::JobField::NewPort, edPortaFB50}}))
        return failed;
    // Reached only when nothing failed; a refused page leaves the earlier values_ in place.
    values_ = std::move(check.values);
    return std::nullopt;
}

namespace {

// The check's questions, asked on the GUI thread whatever thread the check runs on.
class WindowQuestions : public bvd::JobQuestions {
public:
    WindowQuestions(IWizardShell& shell, IDialogs& dialogs, QWidget* parent)
        : shell_(shell), dialogs_(dialogs), parent_(parent) {}
    std::optional<std::string> ask(const std::string& caption, const std::string& prompt, bool hidden) override {
        QString value;
        bool answered = false;
        // The closure writes to locals by reference and answered is read right after, so the call
        // has to wait for the GUI thread; the true argument belongs to that.
        shell_.onGuiThread([&] { answered = dialogs_.inputText(parent_, Q(caption), Q(prompt), hidden, value); },
                           true);
        // A cancelled prompt gives nullopt, which differs from an empty text that was confirmed.
        if (!answered) return std::nullopt;
        return S(value);
    }

private:
    // Held by reference, so an object of this class must not outlive the shell or the dialogs;
    // both users create it on the stack for one check.
    IWizardShell& shell_;
    IDialogs& dialogs_;
    QWidget* parent_;
};

}  // namespace

// Has four outcomes: an owner lets the wizard go on; neither owner nor failure means a cancelled
// prompt; a failure marked as an error is shown in a dialog here; another failure goes back to the
// shell with the database field and its message.
PageCheck TPageConfFB25pFB50::commitPage() {
    bvd::DatabaseCheck check;
    {
        // The check talks to the old server off the GUI thread (clicks on the page are ignored
        // meanwhile); a wait cursor says so.
        struct WaitCursor {
            WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
            // Restoring in the destructor also covers an exception, and the block ends before the
            // error dialog below opens, so that one has the normal cursor.
            ~WaitCursor() { QApplication::restoreOverrideCursor(); }
        } waitCursor;
        // The window and the program folder are fetched here, on the GUI thread, before the check
        // moves to another one.
        WindowQuestions questions(shell_, dialogs(), window());
        const std::string folder = S(shell_.programFolder());
        // The job's own check makes the messages, so the window and the command line say the same.
        if (hooks_.checkDatabase)
            check = bvd::CheckConversionDatabase(
                values_, questions, folder,
                [this](const bvd::ConversionJobValues&, bvd::JobQuestions&, std::string&, std::string&,
                       int& currentScript, int& recommendedScript) {
                    // The hook fills in only the two script numbers; the user and password
                    // arguments stay untouched.
                    return hooks_.checkDatabase(currentScript, recommendedScript);
                });
        else
            shell_.runOffGuiThread([&] { check = bvd::CheckConversionDatabase(values_, questions, folder); });
    }
    // Notes reach the log whatever the outcome, a failure or a cancelled prompt included.
    for (const std::string& note : check.notes) shell_.appendLog(Q(note));
    // A stand-in check leaves the owner to what it called (the page's own check, or nothing).
    if (check.owner && !hooks_.checkDatabase) owner_ = std::move(*check.owner);
    // Still true after the move above: moving the value out of an optional does not empty it.
    if (check.owner) return std::nullopt;
    if (!check.failure) return PageFailure{};  // the owner prompt was cancelled: the page stays, nothing to say
    if (check.error) {
        // The check's own message says what went wrong; the wizard stays on the page.
        dialogs().error(window(), Q(check.failure->message));
        // An empty PageFailure still holds the wizard back but carries no message, as the dialog
        // has already shown it.
        return PageFailure{};
    }
    return PageFailure{edCamBD, Q(check.failure->message)};
}

// Runs the owner check with the values of the last successful validatePage and returns its result.
// A checkDatabase hook can call it, in which case commitPage leaves owner_ as set here.
bool TPageConfFB25pFB50::CheckDatabaseBeforeConversion(int& currentScript, int& recommendedScript) {
    WindowQuestions questions(shell_, dialogs(), window());
    const std::string folder = S(shell_.programFolder());
    std::string user, password;
    bool ok = false;
    shell_.runOffGuiThread([&] {
        ok = bvd::CheckDatabaseAsOwner(values_, questions, folder, user, password, currentScript, recommendedScript);
    });
    // Stored whatever the result, so a failed check also replaces the earlier owner with what it
    // left in the two strings.
    owner_ = bvd::DatabaseOwner(std::move(user), std::move(password));
    return ok;
}

// A missing or empty entry leaves the field as it is. The database path is not restored, and the
// ports set here may be replaced when initializePage reads them from the folders.
void TPageConfFB25pFB50::loadSettings(const bvd::SettingsFile& ini) {
    QString v;
    if (!(v = Q(ini.read(kSettingsSection, "CamFB25"))).isEmpty()) edCamFB25->setText(v);
    if (!(v = storedPort(ini, "PortaFB25")).isEmpty()) edPortaFB25->setText(v);
    if (!(v = Q(ini.read(kSettingsSection, "CamFB50"))).isEmpty()) edCamFB50->setText(v);
    if (!(v = storedPort(ini, "PortaFB50")).isEmpty()) edPortaFB50->setText(v);
}
