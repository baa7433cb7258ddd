#pragma once
// The one Qt application of a test program, made on first use on the main
// thread (GoogleTest runs every test there).
#include <QCoreApplication>

#include <string>
#include <vector>

namespace fwtest {

// A QApplication (widgets) or a QCoreApplication, whichever the program links.
QCoreApplication* App();

// Runs the event loop until `done` holds or `ms` pass; returns `done()`.
template <class F> bool SpinUntil(F done, int ms = 5000);

// Collects Qt's warnings (what the framework reports on stderr) from every
// thread while it lives.
class WarningLog {
public:
    WarningLog();
    ~WarningLog();
    WarningLog(const WarningLog&) = delete;
    WarningLog& operator=(const WarningLog&) = delete;
    std::vector<std::string> Lines() const;
    // True when a line holds `text`.
    bool Has(const std::string& text) const;
};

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
