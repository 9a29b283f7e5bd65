#include "wizard/uStyles.h"

#include <QApplication>
#include <QFile>

void BvdInitResources() {
    static bool done = false;
    if (done) return;
    done = true;
    Q_INIT_RESOURCE(resources);
}

bool ApplyStyleByName(const QString& name) {
    BvdInitResources();
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || name.isEmpty()) return false;
    QFile f(":/styles/" + name + ".qss");
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QString sheet = QString::fromUtf8(f.readAll());
    if (sheet.trimmed().isEmpty()) return false;
    app->setStyle("Fusion");
    app->setStyleSheet(sheet);
    return true;
}
