#include "ui/uDialogsQt.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <algorithm>

namespace {
// Messages separate their lines with carriage returns, which Qt's labels do not break on.
QString displayText(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// The pickers' file model formats sizes and dates in the system's locale, not the program's: on
// a server set to English or C the columns read "2.93 KiB" and "16 Dec 2026". Both are formatted
// again here in the program's locale.
class TLocalFileColumns : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override {
        const auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || !files || !index.isValid()) return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        switch (index.column()) {
        case 1:
            if (files->isDir(source)) break;
            return QLocale().formattedDataSize(files->size(source));
        case 3: {
            const QDateTime modified = files->lastModified(source);
            if (modified.isValid()) return QLocale().toString(modified, QLocale::ShortFormat);
            break;
        }
        default:
            break;
        }
        return QIdentityProxyModel::data(index, role);
    }
};

// The columns keep the widths of English headers and of the dialog's default size: "Data de
// modificação" and "Desconhecido" came out cut off, the dates half outside the view. Each column
// is made wide enough for its Portuguese header and its texts, and the dialog for all of them
// (within the screen).
void FitFileColumns(QFileDialog& dlg) {
    auto* view = dlg.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!view || !view->model()) return;
    QHeaderView* header = view->header();
    for (int c = 1; c < view->model()->columnCount(); ++c) {
        if (header->isSectionHidden(c)) continue;
        const QString text = view->model()->headerData(c, Qt::Horizontal).toString();
        const int needed = std::max(header->fontMetrics().horizontalAdvance(text) + 24,  // margins and sort arrow
                                    static_cast<QAbstractItemView*>(view)->sizeHintForColumn(c));
        if (header->sectionSize(c) < needed) header->resizeSection(c, needed);
    }
    const int missing = header->length() - view->viewport()->width();
    if (missing <= 0) return;
    int width = dlg.width() + missing;
    if (const QScreen* screen = dlg.screen()) width = std::min(width, screen->availableGeometry().width());
    if (width > dlg.width()) dlg.resize(width, dlg.height());
}

// Non-native, so that the title and button texts are ours on every platform.
void PrepareFileDialog(QFileDialog& dlg) {
    dlg.setOption(QFileDialog::DontUseNativeDialog, true);
    auto* columns = new TLocalFileColumns(&dlg);
    dlg.setProxyModel(columns);
    // Once the dialog is up, and again as each folder's entries arrive (the model reads them on a
    // thread of its own).
    QTimer::singleShot(0, &dlg, [&dlg] { FitFileColumns(dlg); });
    if (auto* files = qobject_cast<QFileSystemModel*>(columns->sourceModel()))
        QObject::connect(files, &QFileSystemModel::directoryLoaded, &dlg,
                         [&dlg] { QTimer::singleShot(0, &dlg, [&dlg] { FitFileColumns(dlg); }); });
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
    if (titleFont.pointSizeF() > 0) titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    const int width = std::max(320, QFontMetrics(titleFont).horizontalAdvance(caption) + 160);
    const QSize hint = dlg.sizeHint();
    dlg.resize(std::max(hint.width(), width), hint.height());  // its layout sets the minimum itself
    const bool ok = dlg.exec() == QDialog::Accepted;
    value = ok ? dlg.textValue() : QString();
    return ok;
}

bool TDialogsQt::pickFolder(QWidget* owner, const QString& startFolder, QString& chosen) {
    QFileDialog dlg(owner, "Procurar...");
    PrepareFileDialog(dlg);
    dlg.setOption(QFileDialog::ShowDirsOnly, true);
    dlg.setFileMode(QFileDialog::Directory);
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setLabelText(QFileDialog::Accept, "Selecionar");
    dlg.setLabelText(QFileDialog::Reject, "Cancelar");
    const QString start = startFolder.trimmed();
    if (!start.isEmpty() && QFileInfo(start).isDir()) dlg.setDirectory(start);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
    chosen = QDir::toNativeSeparators(dlg.selectedFiles().first());
    return true;
}

bool TDialogsQt::pickDatabaseFile(QWidget* owner, const QString& startPath, QString& chosen) {
    QFileDialog dlg(owner, "Selecione arquivo .FDB / .DAT");
    PrepareFileDialog(dlg);
    dlg.setFileMode(QFileDialog::ExistingFile);
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setNameFilter("Banco de dados (*.FDB *.DAT)");
    dlg.setDefaultSuffix("FDB");
    dlg.setLabelText(QFileDialog::Accept, "Abrir");
    dlg.setLabelText(QFileDialog::Reject, "Cancelar");
    const QFileInfo start(startPath.trimmed());
    if (!startPath.trimmed().isEmpty()) {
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
