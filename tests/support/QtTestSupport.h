#pragma once
// Small Qt helpers shared by the GUI and integration tests.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>
#include <source_location>

namespace bvdtest {

// Long enough for a loaded machine, short enough that a stuck test ends well before its ctest
// time-out.
constexpr int kModalDeadlineMs = 20000;

// Closes every modal window, innermost first, so that the calls that opened them return.
inline void closeModalWindows() {
    for (int i = 0; i < 10; ++i) {
        QWidget* m = QApplication::activeModalWidget();
        if (!m) return;
        if (auto* d = qobject_cast<QDialog*>(m)) d->done(QDialog::Rejected);
        else m->close();
        m->hide();
    }
}

// Watches for the modal window that the call under test opens. Once a window of type T is the
// active modal window (shown and focused, as a user would find it), `act` runs on it; it must
// then close. When no such window appears, or it is still open, by the deadline, the watch
// closes the modal windows so the call returns, and the test fails. Keep the watch alive across
// the call; destroying it stops it and, in a Qt Test function, reports a failure.
class ModalWatch : public QObject {
public:
    ModalWatch(std::function<QWidget*(QWidget*)> match, std::function<void(QWidget*)> act, int deadlineMs,
               std::source_location where)
        : match_(std::move(match)), act_(std::move(act)), deadlineMs_(deadlineMs), where_(where) {
        clock_.start();
        connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start(10);
    }
    ~ModalWatch() override {
        if (ok() || handled_ || !QTest::currentTestFunction() || QTest::currentTestFailed()) return;
        QTest::qFail(qPrintable(failure()), where_.file_name(), int(where_.line()));
    }
    bool ok() const { return acted_ && failure_.isEmpty(); }
    QString failure() const {
        if (!failure_.isEmpty()) return failure_;
        return acted_ ? QString() : QStringLiteral("no modal window of the expected kind was opened");
    }
    // The failure, for a test that expects one: it is then not reported.
    QString takeFailure() {
        handled_ = true;
        return failure();
    }

private:
    void poll() {
        if (!acted_) {
            QWidget* m = match_(QApplication::activeModalWidget());
            if (m && m->isVisible() && m->isActiveWindow()) {
                acted_ = true;
                target_ = m;
                // Queued, so that a window `act` opens in turn does not block this poll.
                QTimer::singleShot(0, this, [this] {
                    if (target_) act_(target_);
                });
                return;
            }
        } else if (!target_ || !target_->isVisible()) {
            timer_.stop();
            return;
        }
        if (clock_.elapsed() < deadlineMs_) return;
        timer_.stop();
        failure_ = acted_ ? QStringLiteral("the modal window stayed open after the test acted on it (closed after %1 ms)")
                                .arg(deadlineMs_)
                          : QStringLiteral("no active modal window of the expected kind within %1 ms").arg(deadlineMs_);
        closeModalWindows();
    }

    std::function<QWidget*(QWidget*)> match_;
    std::function<void(QWidget*)> act_;
    int deadlineMs_;
    std::source_location where_;
    QTimer timer_;
    QElapsedTimer clock_;
    QPointer<QWidget> target_;
    bool acted_ = false;
    bool handled_ = false;
    QString failure_;
};

template <typename T, typename Fn>
[[nodiscard]] std::unique_ptr<ModalWatch> whenModal(Fn fn, int deadlineMs = kModalDeadlineMs,
                                                    std::source_location where = std::source_location::current()) {
    return std::make_unique<ModalWatch>([](QWidget* w) -> QWidget* { return qobject_cast<T*>(w); },
                                        [fn](QWidget* w) { fn(static_cast<T*>(w)); }, deadlineMs, where);
}

// Types `text` into the file-name field of a (non-native) file dialog in place of what it holds
// and presses Return, as a user picks a file or folder by name.
inline void typeFileNameAndReturn(QFileDialog* d, const QString& text) {
    auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!edit) {
        QTest::qFail("the file dialog has no file-name field", __FILE__, __LINE__);
        d->reject();
        return;
    }
    edit->setFocus(Qt::OtherFocusReason);
    // Set rather than typed key by key: typing would open the field's completer, whose list
    // takes the first Return as soon as it has read the folder (in a thread of its own).
    edit->setText(text);
    QTest::keyClick(edit, Qt::Key_Return);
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
