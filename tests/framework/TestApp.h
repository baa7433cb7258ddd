#pragma once
// The one Qt application of a test program, made on first use on the main
// thread (GoogleTest runs every test there).
#include <QCoreApplication>

namespace fwtest {

// A QApplication (widgets) or a QCoreApplication, whichever the program links.
QCoreApplication* App();

// Runs the event loop until `done` holds or `ms` pass; returns `done()`.
template <class F> bool SpinUntil(F done, int ms = 5000);

} // namespace fwtest

#include <QDeadlineTimer>
#include <QThread>

template <class F> bool fwtest::SpinUntil(F done, int ms) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}
