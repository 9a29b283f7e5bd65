#pragma once
// Small Qt helpers shared by the GUI and integration tests.
#include <QApplication>
#include <QTimer>

namespace bvdtest {

// Runs fn on the first modal window of type T that opens (polled, so it works whatever the modal
// loop does first).
template <typename T, typename Fn>
void whenModal(Fn fn) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, fn] {
        if (auto* m = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            fn(m);
        }
    });
    timer->start();
}

// GoogleTest programs that drive the wizard need an application object (offscreen).
inline void ensureApplication() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "integration_tests";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(argc, argv);
}

}  // namespace bvdtest
