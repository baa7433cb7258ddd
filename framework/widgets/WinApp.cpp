#include "WinApp.h"

#include "Presenter.h"
#include "WidgetPresenter.h"
#include "WidgetWaitCursor.h"

#include <QApplication>

namespace fw {

CWinApp::CWinApp(std::string appName) : m_pszAppName(std::move(appName)) {}

CWinApp::~CWinApp() = default;

BOOL CWinApp::InitInstance() {
    return FALSE;
}

int CWinApp::ExitInstance() {
    return 0;
}

int CWinApp::Run(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(m_pszAppName));
    SetAppName(m_pszAppName);
    MessagePump pump;
    WidgetPresenter presenter;
    WidgetWaitCursor cursor;
    IPresenter* previousPresenter = SetPresenter(&presenter);
    IWaitCursorBackend* previousCursor = SetWaitCursorBackend(&cursor);
    // A dialog application: InitInstance runs the main dialog modally and the
    // program ends when it returns.
    if (InitInstance())
        app.exec();
    const int code = ExitInstance();
    SetWaitCursorBackend(previousCursor);
    SetPresenter(previousPresenter);
    return code;
}

} // namespace fw
