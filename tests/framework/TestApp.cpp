#include "TestApp.h"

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

} // namespace fwtest

// Leaks inside system libraries (fontconfig) are not ours to fix; the test
// command asks for the same, this keeps it when the variable does not arrive.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}
