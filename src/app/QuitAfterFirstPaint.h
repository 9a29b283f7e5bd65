#pragma once
// BVDINST_EXIT_AFTER_SHOW=1 (start-up benchmark): quit once the watched window has been painted.
// Shared with the benchmark's minimal program so that both start-ups end the same way.
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>

class QuitAfterFirstPaint : public QObject {
public:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint && !armed_) {
            armed_ = true;
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return false;
    }

private:
    bool armed_ = false;
};
