#include "wizard/uTranslation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace {

// Qt's catalogue still holds the file-type names ("Folder", "Drive", ...) under the file dialog's
// context, while this Qt looks them up under the icon provider's: without the fallback the type
// column of the pickers says "Folder".
class TQtBaseTranslator : public QTranslator {
public:
    using QTranslator::QTranslator;
    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override {
        QString text = QTranslator::translate(context, sourceText, disambiguation, n);
        if (text.isEmpty() && qstrcmp(context, "QAbstractFileIconProvider") == 0)
            text = QTranslator::translate("QFileDialog", sourceText, disambiguation, n);
        return text;
    }
};

}  // namespace

QStringList QtTranslationFolders() {
    return {QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
}

QTranslator* InstallQtTranslation(const QStringList& folders) {
    auto* translator = new TQtBaseTranslator(QCoreApplication::instance());
    for (const QString& folder : folders) {
        // The exact file: a plain load would fall back to "qtbase_pt.qm" or "qtbase.qm".
        const QString file = QDir(folder).filePath(QStringLiteral("qtbase_pt_BR.qm"));
        if (!folder.isEmpty() && QFileInfo(file).isFile() && translator->load(file)) {
            QCoreApplication::installTranslator(translator);
            return translator;
        }
    }
    delete translator;
    return nullptr;
}

void UseBrazilianLocale() { QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil)); }
