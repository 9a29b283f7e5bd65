// An empty window, shown; with BVDINST_EXIT_AFTER_SHOW=1 it quits after its first paint, exactly
// like the wizard does, so the two start-ups are measured the same way.
#include <QApplication>
#include <QWidget>
#include <cstdlib>
#include <cstring>

#include "app/QuitAfterFirstPaint.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget w;
    w.resize(676, 293);
    QuitAfterFirstPaint quitter;
    const char* exitAfterShow = std::getenv("BVDINST_EXIT_AFTER_SHOW");
    if (exitAfterShow && std::strcmp(exitAfterShow, "1") == 0) w.installEventFilter(&quitter);
    w.show();
    return app.exec();
}
