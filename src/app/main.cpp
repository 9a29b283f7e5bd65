// Program entry: browser runtime first, then the application with the "Carbon" style and the
// wizard's main window. No command-line arguments are read.
#include <QApplication>
#include <QFont>

#include "app/QuitAfterFirstPaint.h"
#include "calculator/uBrowserRuntime.h"
#include "calculator/uCalcLoader.h"
#include "common/Files.h"
#include "common/HostConventions.h"
#include "wizard/uDialogsQt.h"
#include "wizard/uPrinc.h"
#include "wizard/uStyles.h"
#include "wizard/uTranslation.h"

int main(int argc, char** argv) {
    // Qt WebEngine needs shared OpenGL contexts, set before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);

    // Every window of the program is in Tahoma 8 pt. As the application's font it is also the
    // font controls are first laid out in, so the platform's font is never loaded.
    QApplication::setFont(QFont("Tahoma", 8));
    UseBrazilianLocale();    // the environment's locale (often C or English on a server) is not the users'
    InstallQtTranslation();  // without it Qt's own texts stay in English
    TDialogsQt dialogs;
    // A program without the calculator module has no browser runtime to start: its calculator
    // window opens the page in the user's browser.
    if (CalculatorModulePresent()) StartBrowserRuntime(dialogs);  // outcome reported by the calculator
    ApplyStyleByName("Carbon");    // a missing style leaves the platform's look

    TfrmPrinc frmPrinc(&dialogs, bvd::HostConventions::Native());
    QuitAfterFirstPaint quitter;
    if (bvd::getEnv("BVDINST_EXIT_AFTER_SHOW") == "1") frmPrinc.installEventFilter(&quitter);
    frmPrinc.show();
    return app.exec();
}
