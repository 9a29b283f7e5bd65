#pragma once
// Opening the calculator window, which lives in a module of its own (the only part of the wizard
// that needs Qt WebEngine) so that the program starts without loading the browser's libraries.
#include <QString>

class IDialogs;
class QWidget;

// Exported by the module: runs the window modally for `arch`; true when the user saved a
// proposal, whose memo texts are then copied to `fbText` and `dbText`.
extern "C" bool bvdinst_open_calculator(QWidget* owner, IDialogs* dialogs, const QString& arch, QString* fbText,
                                        QString* dbText);
using OpenCalculatorFn = decltype(&bvdinst_open_calculator);

// Absolute path of the module: the program's folder unless tests set another (empty restores).
QString CalculatorModulePath();
void SetCalculatorModuleFolder(const QString& folder);

// The module's entry point: already in the process when linked in, else loaded from
// CalculatorModulePath(). Null, with the reason in `error`, when it cannot be loaded.
OpenCalculatorFn ResolveCalculator(QString& error);

// The module is in the process already or its file lies at CalculatorModulePath(). Without it the
// program has no embedded browser (builds without Qt WebEngine).
bool CalculatorModulePresent();

// Opens the window: the module's, or the no-browser window when the module is not present. A
// module that is present but cannot be loaded is reported through `dialogs` and counts as not saved.
bool OpenCalculator(QWidget* owner, IDialogs* dialogs, const QString& arch, QString& fbText, QString& dbText);

// Checks the browser runtime's files as the program starts; reports a missing runtime folder once.
// Result ignored by main. Creates no browser and no profile: the calculator window does that when
// it is opened.
bool StartBrowserRuntime(IDialogs& dialogs);
