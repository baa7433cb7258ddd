#pragma once
// The application object: Run() creates the Qt application and the message
// pump, installs the widget presenter and wait cursor, calls InitInstance and
// ExitInstance, and tears everything down in order.
#include "Messages.h"

#include <string>

namespace fw {

class CWnd;

class CWinApp {
public:
    explicit CWinApp(std::string appName = "Korvane");
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // Runs the program; returns the process exit code.
    int Run(int argc, char** argv);

    virtual BOOL InitInstance();
    virtual int ExitInstance();

    CWnd* m_pMainWnd = nullptr;
    const std::string m_pszAppName;
};

} // namespace fw
