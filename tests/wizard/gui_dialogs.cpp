// The production dialogs: captions, icons, buttons, default button, echo mode and picker texts.
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "support/QtTestSupport.h"
#include "wizard/uDialogsQt.h"

using bvdtest::whenModal;

class DialogsQtTest : public QObject {
    Q_OBJECT
    TDialogsQt dlg;

private slots:
    void informationBox() {
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        int buttons = 0;
        whenModal<QMessageBox>([&](QMessageBox* b) {
            title = b->windowTitle();
            text = b->text();
            icon = b->icon();
            buttons = b->buttons().size();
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
            whenModal<QMessageBox>([&](QMessageBox* b) {
                title = b->windowTitle();
                icon = b->icon();
                yesText = b->button(QMessageBox::Yes)->text();
                noText = b->button(QMessageBox::No)->text();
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
        QLineEdit::EchoMode echo = QLineEdit::Normal;
        QString title, label;
        whenModal<QInputDialog>([&](QInputDialog* d) {
            title = d->windowTitle();
            label = d->labelText();
            echo = d->textEchoMode();
            d->setTextValue("segredo");
            d->accept();
        });
        QString value;
        QVERIFY(dlg.inputText(nullptr, "Banco de Dados", "Senha Proprietário:", true, value));
        QCOMPARE(value, QString("segredo"));
        QCOMPARE(title, QString("Banco de Dados"));
        QCOMPARE(label, QString("Senha Proprietário:"));
        QCOMPARE(echo, QLineEdit::Password);

        whenModal<QInputDialog>([&](QInputDialog* d) { d->reject(); });
        value = "x";
        QVERIFY(!dlg.inputText(nullptr, "Banco de Dados", "Usuário Proprietário:", false, value));
        QVERIFY(value.isEmpty());
    }

    void folderPicker() {
        QTemporaryDir tmp;
        QDir().mkpath(tmp.filePath("FB25"));
        QString title, accept, reject;
        bool nonNative = false;
        whenModal<QFileDialog>([&](QFileDialog* d) {
            title = d->windowTitle();
            accept = d->labelText(QFileDialog::Accept);
            reject = d->labelText(QFileDialog::Reject);
            nonNative = d->testOption(QFileDialog::DontUseNativeDialog);
            d->selectFile(tmp.filePath("FB25"));
            static_cast<QDialog*>(d)->accept();  // QFileDialog's own accept, as its button does
        });
        QString chosen;
        QVERIFY(dlg.pickFolder(nullptr, tmp.path(), chosen));
        QCOMPARE(chosen, tmp.filePath("FB25"));
        QCOMPARE(title, QString("Procurar..."));
        QCOMPARE(accept, QString("Selecionar"));
        QCOMPARE(reject, QString("Cancelar"));
        QVERIFY(nonNative);

        whenModal<QFileDialog>([&](QFileDialog* d) { d->reject(); });
        QVERIFY(!dlg.pickFolder(nullptr, tmp.path(), chosen));
    }

    void databasePicker() {
        QTemporaryDir tmp;
        QFile db(tmp.filePath("KOLT2023.FDB"));
        QVERIFY(db.open(QIODevice::WriteOnly));
        db.close();
        QString title, suffix;
        QStringList filters;
        whenModal<QFileDialog>([&](QFileDialog* d) {
            title = d->windowTitle();
            filters = d->nameFilters();
            suffix = d->defaultSuffix();
            d->selectFile(tmp.filePath("KOLT2023.FDB"));
            static_cast<QDialog*>(d)->accept();
        });
        QString chosen;
        QVERIFY(dlg.pickDatabaseFile(nullptr, tmp.path(), chosen));
        QCOMPARE(chosen, tmp.filePath("KOLT2023.FDB"));
        QCOMPARE(title, QString("Selecione arquivo .FDB / .DAT"));
        QCOMPARE(filters, QStringList{"Banco de dados (*.FDB *.DAT)"});
        QCOMPARE(suffix, QString("FDB"));
    }
};

QTEST_MAIN(DialogsQtTest)
#include "gui_dialogs.moc"
