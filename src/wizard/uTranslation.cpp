#include "wizard/uTranslation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

QStringList QtTranslationFolders() {
    return {QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
}

QTranslator* InstallQtTranslation(const QStringList& folders) {
    auto* translator = new QTranslator(QCoreApplication::instance());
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
