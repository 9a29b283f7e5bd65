#pragma once
// Qt's own texts (file and folder pickers, context menus of fields, standard buttons) in
// Brazilian Portuguese, like every text of the program.
#include <QString>
#include <QStringList>

class QTranslator;

// Where the translation is looked for, first match wins: a "translations" folder next to the
// program (what the Windows package ships), then Qt's own translations folder.
QStringList QtTranslationFolders();

// Loads "qtbase_pt_BR.qm" from the first of `folders` that has it and installs it in the
// application. Returns the installed translator (owned by the application), or null when none of
// the folders has the file: the texts then stay Qt's English ones.
QTranslator* InstallQtTranslation(const QStringList& folders = QtTranslationFolders());

// Makes Brazilian Portuguese the program's locale whatever the environment's is: dates, numbers
// and the type names the file pickers show follow it.
void UseBrazilianLocale();
