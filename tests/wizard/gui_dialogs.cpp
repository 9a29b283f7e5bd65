// The production dialogs: captions, icons, buttons, default button, echo mode and picker texts.
#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QAbstractFileIconProvider>
#include <QAbstractItemView>
#include <QHeaderView>
#include <QTreeView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <QtTest>
#include <algorithm>
#include <functional>

#include "support/QtTestSupport.h"
#include "ui/uDialogsQt.h"
#include "wizard/uTranslation.h"

using bvdtest::typeFileNameAndReturn;
using bvdtest::whenModal;

namespace {

// Qt's own translation as this machine has it, found where the program looks for it.
QString systemTranslation() {
    // The folders are tried in the order QtTranslationFolders gives them and the first hit wins,
    // so the path returned is the file the program's own search should also reach first.
    for (const QString& folder : QtTranslationFolders()) {
        const QString f = QDir(folder).filePath("qtbase_pt_BR.qm");
        if (QFileInfo(f).isFile()) return f;
    }
    // Empty when no folder has the file; translationIsLookedForNextToTheProgramFirst then fails
    // with the name of the package to install.
    return QString();
}

// Takes over the menu: createStandardContextMenu leaves deletion to its caller, so the menu is
// deleted here once its texts are copied. Separators are skipped, and whatever follows a tab is
// cut because Qt puts the shortcut there: "&Copiar\tCtrl+C" becomes "&Copiar". The & of the
// mnemonic stays and is part of the comparison.
QStringList actionTexts(QMenu* menu) {
    QStringList texts;
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) texts << a->text().section('\t', 0, 0);
    delete menu;
    return texts;
}

}  // namespace

// Tests of TDialogsQt against real modal windows. A dialog call blocks until its window closes, so
// a test first arranges a handler with whenModal, then makes the call. The handler copies what it
// sees into locals and closes the window; the comparisons come after the call returns, because a
// failed check inside the handler would leave the handler and not the test.
class DialogsQtTest : public QObject {
    Q_OBJECT
    TDialogsQt dlg;
    // The translation now installed, or null. It is a member so that cleanup can still remove it
    // when a failed check leaves a test early.
    QTranslator* translator = nullptr;

    // Does nothing when no translation is installed, so a test may call it itself and cleanup may
    // call it again. Resetting the pointer is what prevents a second delete.
    void removeTranslation() {
        if (translator) QCoreApplication::removeTranslator(translator);
        delete translator;
        translator = nullptr;
    }

private slots:
    void initTestCase() { UseBrazilianLocale(); }  // as the program starts
    // Qt Test runs this after each test function, failed ones included, so Portuguese texts from
    // one test can't make the next one pass.
    void cleanup() { removeTranslation(); }

    // ctest runs this program under LANG=C / LC_ALL=C (Wine: its own English locale): the pickers'
    // columns still read as a Brazilian user expects.
    void pickerColumnsFollowTheProgramsLocale() {
        // Named explicitly instead of taken from the default locale, so the expected texts don't
        // depend on the setting under test.
        const QLocale brazil(QLocale::Portuguese, QLocale::Brazil);
        // On a Portuguese system the columns would read correctly even if the pickers ignored the
        // program's locale, and the test would prove nothing.
        QVERIFY2(QLocale::system().language() != QLocale::Portuguese, "run this test under LANG=C");
        translator = InstallQtTranslation();
        QVERIFY(translator);
        QTemporaryDir tmp;
        QVERIFY(QDir().mkpath(tmp.filePath("ARQ2023")));
        QFile db(tmp.filePath("KOLT2023.FDB"));
        QVERIFY(db.open(QIODevice::WriteOnly));
        // 3000 bytes give a size with a fraction: 3000 / 1024 is about 2.93, which Brazil writes
        // with a decimal comma, so a picker using the English locale shows a different text.
        db.write(QByteArray(3000, '\0'));
        db.close();
        // Read after close, when the last write can no longer change the time.
        const QDateTime modified = QFileInfo(db.fileName()).lastModified();
        QStringList file, folder, cutOff;
        auto modal = whenModal<QFileDialog>([&](QFileDialog* d) {
            auto* view = d->findChild<QTreeView*>("treeView");
            QAbstractItemModel* model = view ? view->model() : nullptr;
            // The four column texts of the entry with this name, or an empty list while the model
            // doesn't have it yet. The search starts at the first child of the view's root, so it
            // covers the folder on show.
            const auto row = [&](const QString& name) {
                QStringList texts;
                if (!model) return texts;
                const QModelIndexList found =
                    model->match(model->index(0, 0, view->rootIndex()), Qt::DisplayRole, name, 1, Qt::MatchExactly);
                for (int c = 0; c < 4 && !found.isEmpty(); ++c) texts << found[0].siblingAtColumn(c).data().toString();
                return texts;
            };
            QElapsedTimer clock;
            clock.start();
            // The file model reads the folder in the background, so the rows appear some time
            // after the dialog. qWait keeps events running meanwhile. After 10 seconds the loop
            // gives up and the empty lists fail the comparisons below.
            while ((row("KOLT2023.FDB").isEmpty() || row("ARQ2023").isEmpty()) && clock.elapsed() < 10000)
                QTest::qWait(20);
            file = row("KOLT2023.FDB");
            folder = row("ARQ2023");
            // Nothing cut off: every column at least as wide as its header and its texts, and all
            // of them inside the view (the dialog grows for them).
            const auto cut = [&] {
                // One message per problem, so an empty list means that everything fits.
                QStringList out;
                if (!view) return QStringList{"no view"};
                QHeaderView* header = view->header();
                // Starts at 1: the name column isn't measured against its own texts, but its width
                // still counts in the total checked below.
                for (int c = 1; c < 4; ++c) {
                    const QString title = model->headerData(c, Qt::Horizontal).toString();
                    // The wider of the title, with 12 pixels for margins, and the cells. A title
                    // of 50 with cells up to 70 needs max(62, 70) = 70. The cast is there because
                    // QTreeView makes sizeHintForColumn protected while the base class has it
                    // public; the call is virtual and still reaches the tree's version.
                    const int needed = std::max(header->fontMetrics().horizontalAdvance(title) + 12,
                                                static_cast<QAbstractItemView*>(view)->sizeHintForColumn(c));
                    if (header->sectionSize(c) < needed)
                        out << QString("%1: %2 < %3").arg(title).arg(header->sectionSize(c)).arg(needed);
                }
                if (header->length() > view->viewport()->width())
                    out << QString("columns %1 > view %2").arg(header->length()).arg(view->viewport()->width());
                return out;
            };
            // Restarted so that time spent waiting for the rows doesn't shorten the wait for the
            // layout.
            clock.restart();
            while (!cut().isEmpty() && clock.elapsed() < 5000) QTest::qWait(20);
            // Measured once more after the wait, so on a timeout the messages describe the final
            // widths.
            cutOff = cut();
            // Escape cancels the picker, which is why pickDatabaseFile must return false below.
            QTest::keyClick(d, Qt::Key_Escape);
        });
        QString chosen;
        QVERIFY(!dlg.pickDatabaseFile(nullptr, tmp.path(), chosen));
        // Checked before the texts: if the handler never ran, this names the cause instead of a
        // puzzling difference between empty lists.
        QVERIFY2(modal->ok(), qPrintable(modal->failure()));
        QCOMPARE(file, (QStringList{"KOLT2023.FDB", brazil.formattedDataSize(3000), "Desconhecido",
                                    brazil.toString(modified, QLocale::ShortFormat)}));
        // Just the date is compared for the folder. value(3) yields an empty string when the row
        // was never found, where an index would be out of range.
        QCOMPARE(folder.value(3), brazil.toString(QFileInfo(tmp.filePath("ARQ2023")).lastModified(), QLocale::ShortFormat));
        QVERIFY2(cutOff.isEmpty(), qPrintable(cutOff.join("; ")));
    }

    void translationIsLookedForNextToTheProgramFirst() {
        QCOMPARE(QtTranslationFolders().value(0), QCoreApplication::applicationDirPath() + "/translations");
        const QString system = systemTranslation();
        QVERIFY2(!system.isEmpty(), "qtbase_pt_BR.qm not found (package qt6-translations-l10n)");
        QTemporaryDir tmp;
        for (const char* d : {"own", "empty", "other"}) QVERIFY(QDir().mkpath(tmp.filePath(d)));
        QVERIFY(QFile::copy(system, tmp.filePath("own/qtbase_pt_BR.qm")));
        // European Portuguese is not what the users read.
        QVERIFY(QFile::copy(system, tmp.filePath("other/qtbase_pt.qm")));
        const QString own = tmp.filePath("own"), empty = tmp.filePath("empty"), other = tmp.filePath("other");
        const QString sysFolder = QFileInfo(system).absolutePath();
        // In order: the first folder wins; a folder without the file is passed over; so are a
        // missing folder and an empty name; qtbase_pt.qm alone isn't accepted; no folders at all
        // install nothing.
        const struct {
            QStringList folders;
            QString loaded;  // empty: nothing installed
        } cases[] = {
            {{own, sysFolder}, own + "/qtbase_pt_BR.qm"},
            {{empty, sysFolder}, system},
            {{tmp.filePath("missing"), QString(), own}, own + "/qtbase_pt_BR.qm"},
            {{empty, other}, QString()},
            {{}, QString()},
        };
        for (const auto& c : cases) {
            translator = InstallQtTranslation(c.folders);
            // Both sides go through absoluteFilePath, so a different spelling of the same path
            // doesn't count as a difference.
            QCOMPARE(translator ? QFileInfo(translator->filePath()).absoluteFilePath() : QString(),
                     c.loaded.isEmpty() ? QString() : QFileInfo(c.loaded).absoluteFilePath());
            // Shows that the translation is in use and not merely loaded. Without one, translate
            // returns the source text.
            QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"),
                     QString(c.loaded.isEmpty() ? "Look in:" : "Procurar em:"));
            // A translation left installed would still answer "Procurar em:" in the later cases
            // that expect English.
            removeTranslation();
        }
    }

    void qtTextsArePortuguese() {
        translator = InstallQtTranslation();
        QVERIFY2(translator, "qtbase_pt_BR.qm not found (package qt6-translations-l10n)");
        auto labels = [](QFileDialog* d) {
            QStringList texts;
            // These are the object names inside Qt's own dialog. A label that isn't found leaves a
            // text such as "(no lookInLabel)", so the comparison shows which one is missing.
            for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
                auto* l = d->findChild<QLabel*>(name);
                texts << (l ? l->text() : QString("(no %1)").arg(name));
            }
            return texts;
        };
        QTemporaryDir tmp;
        QStringList folderLabels, fileLabels, heads;
        auto modal = whenModal<QFileDialog>([&](QFileDialog* d) {
            folderLabels = labels(d);
            QTest::keyClick(d, Qt::Key_Escape);
        });
        QString chosen;
        QVERIFY(!dlg.pickFolder(nullptr, tmp.path(), chosen));
        QVERIFY2(modal->ok(), qPrintable(modal->failure()));
        modal = whenModal<QFileDialog>([&](QFileDialog* d) {
            fileLabels = labels(d);
            if (auto* view = d->findChild<QAbstractItemView*>("treeView"))
                for (int i = 0; i < view->model()->columnCount(); ++i)
                    heads << view->model()->headerData(i, Qt::Horizontal).toString();
            QTest::keyClick(d, Qt::Key_Escape);
        });
        QVERIFY(!dlg.pickDatabaseFile(nullptr, tmp.path(), chosen));
        QVERIFY2(modal->ok(), qPrintable(modal->failure()));
        QCOMPARE(folderLabels, (QStringList{"Procurar em:", "Pasta:", "Arquivos do tipo:"}));
        QCOMPARE(fileLabels, (QStringList{"Procurar em:", "&Nome do arquivo:", "Arquivos do tipo:"}));
        QCOMPARE(heads, (QStringList{"Nome", "Tamanho", "Tipo", "Data de modificação"}));
        // The type column (Windows names a folder as its own explorer does).
#ifdef Q_OS_WIN
        QCOMPARE(QAbstractFileIconProvider().type(QFileInfo(tmp.path())), QString("Pasta de arquivos"));
#else
        QCOMPARE(QAbstractFileIconProvider().type(QFileInfo(tmp.path())), QString("Pasta"));
#endif

        // The context menus of the fields and of the log.
        const QStringList menu{"&Desfazer", "&Refazer", "Recor&tar", "&Copiar", "C&olar", "Excluir", "Selecionar tudo"};
        QLineEdit edit;
        QCOMPARE(actionTexts(edit.createStandardContextMenu()), menu);
        QPlainTextEdit log;
        // A read-only field offers no editing actions, which leaves copying and selecting.
        log.setReadOnly(true);
        QCOMPARE(actionTexts(log.createStandardContextMenu()), (QStringList{"&Copiar", "Selecionar tudo"}));
    }

    void modalLeftOpenIsClosedAndReported() {
        // The guard of every test that answers a modal window: it never waits for ever.
        for (bool matching : {true, false}) {
            // Two ways to fail, with a deadline of 300 ms. In the first the handler runs but
            // leaves the box open; in the second it waits for an input dialog while a message box
            // is showing, so it never runs.
            auto modal = matching ? whenModal<QMessageBox>([](QMessageBox*) {}, 300)
                                  : whenModal<QInputDialog>([](QInputDialog*) {}, 300);
            // If the guard doesn't work, this closes the box after 10 seconds so that information
            // returns, and the elapsed time then fails the check below.
            QTimer backstop;  // should the guard fail
            backstop.setSingleShot(true);
            connect(&backstop, &QTimer::timeout, [] { bvdtest::closeModalWindows(); });
            backstop.start(10000);
            QElapsedTimer clock;
            clock.start();
            dlg.information(nullptr, "Nenhuma informação encontrada!");
            QVERIFY2(clock.elapsed() < 10000, "the modal window was not closed at the deadline");
            QVERIFY(!modal->ok());
            QVERIFY2(modal->takeFailure().contains(matching ? "stayed open" : "no active modal window"),
                     qPrintable(modal->failure()));
        }
    }

    void informationBox() {
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        int buttons = 0;
        auto modal = whenModal<QMessageBox>([&](QMessageBox* b) {
            title = b->windowTitle();
            text = b->text();
            icon = b->icon();
            buttons = b->buttons().size();
            // The click ends the modal call; the box must not be used after it.
            b->button(QMessageBox::Ok)->click();
        });
        dlg.information(nullptr, "Informe a porta do Firebird 5.0!");
        QCOMPARE(title, QString("Atenção"));
        QCOMPARE(text, QString("Informe a porta do Firebird 5.0!"));
        QCOMPARE(icon, QMessageBox::Information);
        QCOMPARE(buttons, 1);
    }

    void questionDefaultsToNo() {
        for (bool yes : {false, true}) {
            QString title, yesText, noText;
            bool noIsDefault = false;
            QMessageBox::Icon icon = QMessageBox::NoIcon;
            auto modal = whenModal<QMessageBox>([&](QMessageBox* b) {
                title = b->windowTitle();
                icon = b->icon();
                yesText = b->button(QMessageBox::Yes)->text();
                noText = b->button(QMessageBox::No)->text();
                // Compares the button itself, while the Return key below checks that the default
                // also works from the keyboard.
                noIsDefault = b->defaultButton() == b->button(QMessageBox::No);
                if (yes) b->button(QMessageBox::Yes)->click();
                else QTest::keyClick(b, Qt::Key_Return);  // Enter takes the default: No
            });
            QCOMPARE(dlg.question(nullptr, "Deseja apagar e reconfigurar?"), yes);
            QCOMPARE(title, QString("Atenção"));
            QCOMPARE(icon, QMessageBox::Question);
            QCOMPARE(yesText, QString("Sim"));
            QCOMPARE(noText, QString("Não"));
            QVERIFY(noIsDefault);
        }
    }

    void hiddenInput() {
        // Starts as the opposite of what is expected, so a handler that never ran can't pass the
        // echo check.
        QLineEdit::EchoMode echo = QLineEdit::Normal;
        QString title, label;
        int width = 0;
        auto modal = whenModal<QInputDialog>([&](QInputDialog* d) {
            title = d->windowTitle();
            label = d->labelText();
            echo = d->textEchoMode();
            width = d->width();
            auto* edit = d->findChild<QLineEdit*>();
            // A failure here returns from the handler alone and leaves the dialog open; the guard
            // of whenModal then closes it.
            QVERIFY(edit);
            QTest::keyClicks(edit, "segredo");
            QTest::keyClick(edit, Qt::Key_Return);
        });
        QString value;
        QVERIFY(dlg.inputText(nullptr, "Banco de Dados", "Senha Proprietário:", true, value));
        QCOMPARE(value, QString("segredo"));
        QCOMPARE(title, QString("Banco de Dados"));
        QCOMPARE(label, QString("Senha Proprietário:"));
        QCOMPARE(echo, QLineEdit::Password);
        // Room in the title bar for the whole caption beside the icon and the close button.
        QVERIFY2(width >= 320, qPrintable(QString::number(width)));

        modal = whenModal<QInputDialog>([&](QInputDialog* d) { d->reject(); });
        // Filled beforehand to show that cancelling empties the value. ScriptedDialogs::take does
        // the same, so the wizard's tests see the behaviour of the real dialog.
        value = "x";
        QVERIFY(!dlg.inputText(nullptr, "Banco de Dados", "Usuário Proprietário:", false, value));
        QVERIFY(value.isEmpty());
    }

    void folderPicker() {
        QTemporaryDir tmp;
        QDir().mkpath(tmp.filePath("FB25"));
        QString title, accept, reject;
        bool nonNative = false;
        auto modal = whenModal<QFileDialog>([&](QFileDialog* d) {
            title = d->windowTitle();
            accept = d->labelText(QFileDialog::Accept);
            reject = d->labelText(QFileDialog::Reject);
            // Reading labels by object name and typing into the file name field need Qt's own
            // dialog; a native one has no such child widgets.
            nonNative = d->testOption(QFileDialog::DontUseNativeDialog);
            typeFileNameAndReturn(d, QDir::toNativeSeparators(tmp.filePath("FB25")));
        });
        QString chosen;
        // Kept in a variable so that the handler's failure, if there is one, is reported before
        // the picker's result.
        const bool picked = dlg.pickFolder(nullptr, tmp.path(), chosen);
        QVERIFY2(modal->ok(), qPrintable(modal->failure()));
        QVERIFY(picked);
        // The path comes back with the platform's separators, which means backslashes on Windows.
        QCOMPARE(chosen, QDir::toNativeSeparators(tmp.filePath("FB25")));
        QCOMPARE(title, QString("Procurar..."));
        QCOMPARE(accept, QString("Selecionar"));
        QCOMPARE(reject, QString("Cancelar"));
        QVERIFY(nonNative);

        modal = whenModal<QFileDialog>([&](QFileDialog* d) { QTest::keyClick(d, Qt::Key_Escape); });
        QVERIFY(!dlg.pickFolder(nullptr, tmp.path(), chosen));
        QVERIFY2(modal->ok(), qPrintable(modal->failure()));
    }

    void databasePicker() {
        QTemporaryDir tmp;
        QFile db(tmp.filePath("KOLT2023.FDB"));
        QVERIFY(db.open(QIODevice::WriteOnly));
        db.close();
        QString title, suffix;
        QStringList filters;
        auto modal = whenModal<QFileDialog>([&](QFileDialog* d) {
            title = d->windowTitle();
            filters = d->nameFilters();
            // Qt adds this suffix to a typed name that has none: "KOLT2023" becomes
            // "KOLT2023.FDB". The name typed here already has one, so the property is read
            // directly.
            suffix = d->defaultSuffix();
            typeFileNameAndReturn(d, QDir::toNativeSeparators(tmp.filePath("KOLT2023.FDB")));
        });
        QString chosen;
        const bool picked = dlg.pickDatabaseFile(nullptr, tmp.path(), chosen);
        QVERIFY2(modal->ok(), qPrintable(modal->failure()));
        QVERIFY(picked);
        QCOMPARE(chosen, QDir::toNativeSeparators(tmp.filePath("KOLT2023.FDB")));
        QCOMPARE(title, QString("Selecione arquivo .FDB / .DAT"));
        QCOMPARE(filters, QStringList{"Banco de dados (*.FDB *.DAT)"});
        QCOMPARE(suffix, QString("FDB"));
    }
};

// Creates the QApplication the dialogs need and runs the slots. The moc file is included below
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(DialogsQtTest)
#include "gui_dialogs.moc"
