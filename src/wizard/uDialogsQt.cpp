/*
 * Implements the wizard's message boxes, input prompt and pickers with Qt widgets, all modal: a
 * call returns only once the dialog has closed. Message box texts pass through displayText first.
 * The input prompt and the pickers return whether the user accepted; on a cancel inputText empties
 * its output while the pickers leave theirs as it was, so a caller can keep its old value. openUrl
 * shows no dialog and hands the address to the desktop.
 */
#include "wizard/uDialogsQt.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <algorithm>

namespace {
// Messages separate their lines with carriage returns, which Qt's labels do not break on.
QString displayText(QString text) {
    // Pairs go first: replacing a lone \r first would turn \r\n into two line breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}
}  // namespace

void TDialogsQt::information(QWidget* owner, const QString& text) {
    QMessageBox box(QMessageBox::Information, "Atenção", displayText(text), QMessageBox::Ok, owner);
    box.exec();
}

bool TDialogsQt::question(QWidget* owner, const QString& text) {
    QMessageBox box(QMessageBox::Question, "Atenção", displayText(text), QMessageBox::Yes | QMessageBox::No, owner);
    box.button(QMessageBox::Yes)->setText("Sim");
    box.button(QMessageBox::No)->setText("Não");
    // Enter and Escape both answer no at the start, so a yes takes a deliberate choice.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void TDialogsQt::error(QWidget* owner, const QString& text) {
    QMessageBox box(QMessageBox::Critical, "Erro", displayText(text), QMessageBox::Ok, owner);
    box.exec();
}

bool TDialogsQt::inputText(QWidget* owner, const QString& caption, const QString& prompt, bool hidden,
                           QString& value) {
    QInputDialog dlg(owner);
    dlg.setWindowTitle(caption);
    dlg.setLabelText(prompt);
    dlg.setTextValue(QString());
    dlg.setTextEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
    dlg.setOkButtonText("OK");
    dlg.setCancelButtonText("Cancelar");
    // The title bar shows the caption in the system's (larger) title font beside the window's
    // icon and close button; the dialog's own width would cut it short.
    QFont titleFont = dlg.font();
    // A font sized in pixels reports -1 points and keeps its size.
    if (titleFont.pointSizeF() > 0) titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    // A caption measuring 300 pixels asks for 460; one of up to 160 stays at the minimum of 320.
    const int width = std::max(320, QFontMetrics(titleFont).horizontalAdvance(caption) + 160);
    const QSize hint = dlg.sizeHint();
    dlg.resize(std::max(hint.width(), width), hint.height());  // its layout sets the minimum itself
    const bool ok = dlg.exec() == QDialog::Accepted;
    value = ok ? dlg.textValue() : QString();
    return ok;
}

bool TDialogsQt::pickFolder(QWidget* owner, const QString& startFolder, QString& chosen) {
    // Non-native, so that the title and button texts are ours on every platform.
    QFileDialog dlg(owner, "Procurar...");
    dlg.setOption(QFileDialog::DontUseNativeDialog, true);
    dlg.setOption(QFileDialog::ShowDirsOnly, true);
    dlg.setFileMode(QFileDialog::Directory);
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setLabelText(QFileDialog::Accept, "Selecionar");
    dlg.setLabelText(QFileDialog::Reject, "Cancelar");
    const QString start = startFolder.trimmed();
    // A start folder that does not exist is skipped, and the dialog keeps its own starting
    // directory.
    if (!start.isEmpty() && QFileInfo(start).isDir()) dlg.setDirectory(start);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
    // Qt returns paths with forward slashes; the caller gets the system's own separator.
    chosen = QDir::toNativeSeparators(dlg.selectedFiles().first());
    return true;
}

bool TDialogsQt::pickDatabaseFile(QWidget* owner, const QString& startPath, QString& chosen) {
    QFileDialog dlg(owner, "Selecione arquivo .FDB / .DAT");
    dlg.setOption(QFileDialog::DontUseNativeDialog, true);
    dlg.setFileMode(QFileDialog::ExistingFile);
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setNameFilter("Banco de dados (*.FDB *.DAT)");
    dlg.setDefaultSuffix("FDB");
    dlg.setLabelText(QFileDialog::Accept, "Abrir");
    dlg.setLabelText(QFileDialog::Reject, "Cancelar");
    const QFileInfo start(startPath.trimmed());
    if (!startPath.trimmed().isEmpty()) {
        // A folder is opened as it is. For a file, its parent folder is opened and the name filled
        // in, even if the file itself is missing; with no such parent the dialog keeps its
        // default.
        if (start.isDir()) dlg.setDirectory(start.absoluteFilePath());
        else if (start.dir().exists()) {
            dlg.setDirectory(start.absolutePath());
            dlg.selectFile(start.fileName());
        }
    }
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
    chosen = QDir::toNativeSeparators(dlg.selectedFiles().first());
    return true;
}

void TDialogsQt::openUrl(const QString& url) { QDesktopServices::openUrl(QUrl(url)); }
