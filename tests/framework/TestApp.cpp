#include "TestApp.h"

#include <mutex>

#if __has_include(<QApplication>) && defined(QT_WIDGETS_LIB)
#include <QApplication>
using AppClass = QApplication;
#else
using AppClass = QCoreApplication;
#endif

namespace fwtest {

QCoreApplication* App() {
    // No display is needed, whoever runs the test.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "framework-test";
    static char* argv[] = {name, nullptr};
    static AppClass* app = new AppClass(argc, argv);
    return app;
}

namespace {

std::mutex g_warningMutex;
std::vector<std::string> g_warnings;
QtMessageHandler g_previousHandler = nullptr;

void RecordWarning(QtMsgType, const QMessageLogContext&, const QString& text) {
    std::lock_guard lock(g_warningMutex);
    g_warnings.push_back(text.toStdString());
}

} // namespace

WarningLog::WarningLog() {
    std::lock_guard lock(g_warningMutex);
    g_warnings.clear();
    g_previousHandler = qInstallMessageHandler(RecordWarning);
}

WarningLog::~WarningLog() {
    qInstallMessageHandler(g_previousHandler);
}

std::vector<std::string> WarningLog::Lines() const {
    std::lock_guard lock(g_warningMutex);
    return g_warnings;
}

bool WarningLog::Has(const std::string& text) const {
    for (const auto& line : Lines()) {
        if (line.find(text) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace fwtest

// Leaks inside system libraries (fontconfig) are not ours to fix; the test
// command asks for the same, this keeps it when the variable does not arrive.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}
