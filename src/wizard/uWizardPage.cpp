/*
 * Holds what the wizard's pages have in common: the base page's constructor, factories for the
 * recurring widgets, and the checks and conversions that stand between a field and the core. Field
 * text goes through S into the core's functions and comes back through Q, so trimming, filtering
 * and port parsing follow the core's rules and not Qt's. The checks give back a PageCheck, empty
 * when nothing holds the page, and FailureOnPage brings a job's own failure into that same shape.
 * The state kept between calls is the acceptedPort property that applyTextFilter leaves on a port
 * field.
 */
#include "wizard/uWizardPage.h"

#include <QComboBox>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVariant>
#include <algorithm>

#include "common/Files.h"
#include "common/Port.h"
#include "common/SettingsFile.h"
#include "common/Text.h"
#include "installation/ConfFiles.h"
#include "wizard/InputFilters.h"

TWizardPage::TWizardPage(IWizardShell& shell, const char* objectName, bool backVisible, bool nextVisible)
    : shell_(shell), backVisible_(backVisible), nextVisible_(nextVisible) {
    setObjectName(objectName);
}

namespace wizardui {

std::string S(const QString& s) { return s.toStdString(); }
QString Q(const std::string& s) { return QString::fromStdString(s); }

QString T(const QString& s) { return Q(bvd::trim(S(s))); }

QLabel* label(const QString& text, QWidget* parent, const char* name) {
    auto* l = new QLabel(text, parent);
    if (name) l->setObjectName(name);
    return l;
}

QLabel* exampleLabel(const QString& text, QWidget* parent, const char* name, const QString& prefix) {
    QLabel* l = label(prefix + text, parent, name);
    QFont f = l->font();
    f.setItalic(true);
    f.setPointSize(7);
    l->setFont(f);
    return l;
}

QLabel* headingLabel(const QString& text, QWidget* parent, int pointSize) {
    QLabel* l = label(text, parent);
    QFont f = l->font();
    f.setBold(true);
    f.setPointSize(pointSize);
    l->setFont(f);
    return l;
}

QLabel* closingLabel(QWidget* page, const char* name) {
    QLabel* l = headingLabel("Saindo ao término da execução...", page, 9);
    l->setObjectName(name);
    l->setAlignment(Qt::AlignCenter);
    l->hide();
    return l;
}

QToolButton* pickerButton(QWidget* parent, const char* name) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText("...");
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::NoFocus);  // like a speed button: the field keeps the focus
    return b;
}

QLineEdit* edit(QWidget* parent, const char* name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    return e;
}

QComboBox* list(QWidget* parent, const char* name, const QStringList& items) {
    auto* c = new QComboBox(parent);
    c->setObjectName(name);
    c->addItems(items);
    // Adding items to an empty box makes Qt select the first one; -1 takes that back, so nothing
    // counts as chosen until the user or selectChoice picks an item.
    c->setCurrentIndex(-1);
    return c;
}

void applyTextFilter(QLineEdit* edit, bool instanceName) {
    const QString text = edit->text();
    auto filter = [instanceName](const QString& s) {
        return Q(instanceName ? bvd::FilterInstanceName(S(s)) : bvd::FilterPortText(S(s)));
    };
    QString filtered = filter(text);
    // Filtering only the text left of the cursor tells how many of its characters survive: with
    // the cursor after "3a0", that part becomes "30" and the cursor belongs at 2.
    int cursor = filter(text.left(edit->cursorPosition())).size();
    if (!instanceName) {
        // Five digits at most (65535). An edit that would make more is refused whole: cutting it
        // (as a length limit does before the blanks of a pasted " 31031 " are dropped) could leave
        // another valid port.
        const QString accepted = edit->property("acceptedPort").toString();
        if (filtered.size() > 5) {
            // The cursor steps back by the digits refused: a 9 typed after the second digit of
            // "30501" gives "309501" with the cursor at 3, and the field returns to "30501" with
            // it at 2. The clamp covers pastes and texts set from code.
            cursor = std::clamp(cursor - int(filtered.size() - accepted.size()), 0, int(accepted.size()));
            filtered = accepted;
        }
        edit->setProperty("acceptedPort", filtered);
    }
    // setText moves the cursor to the end and drops the undo history, so it runs only when the
    // filter changed something, and the cursor is placed after it.
    if (filtered == text) return;
    edit->setText(filtered);
    edit->setCursorPosition(cursor);
}

QString ReadServerPort(const bvd::HostConventions& host, const QString& folder, const QString& port) {
    const int installed = bvd::ReadServerPort(host, S(folder));
    return installed == 0 ? T(port) : QString::number(installed);
}

PageCheck checkPortField(QLineEdit* field, const QString& emptyMessage, const QString& rangeMessage) {
    if (T(field->text()).isEmpty()) return PageFailure{field, emptyMessage};
    const int port = bvd::ParsePort(S(field->text()));
    if (port == 0) return PageFailure{field, rangeMessage};
    field->setText(QString::number(port));
    return std::nullopt;
}

QString storedPort(const bvd::SettingsFile& ini, const char* key) {
    const int p = bvd::ParsePort(bvd::FilterPortText(ini.read(kSettingsSection, key)));
    return p == 0 ? QString() : QString::number(p);
}

void selectChoice(QComboBox* list, const QString& value) {
    list->setCurrentIndex(-1);
    for (int i = 0; i < list->count(); ++i)
        if (bvd::sameChoice(S(list->itemText(i)), S(value))) {
            list->setCurrentIndex(i);
            return;
        }
}

}  // namespace wizardui

PageCheck FailureOnPage(const std::optional<bvd::FieldFailure>& failure,
                        std::initializer_list<std::pair<bvd::JobField, QWidget*>> fields) {
    if (!failure) return std::nullopt;
    // The first pair is the fallback for a field the page does not list. The loop runs to the end,
    // so a field listed twice gets its last widget; an empty list leaves the widget null and still
    // passes the message on.
    QWidget* field = fields.size() ? fields.begin()->second : nullptr;
    for (const auto& [name, widget] : fields)
        if (name == failure->field) field = widget;
    return PageFailure{field, QString::fromStdString(failure->message), failure->showList};
}
