#include "StopRequest.h"

#include <windows.h>

#include <condition_variable>
#include <mutex>

namespace plcsim {

namespace {

std::mutex g_mutex;
std::condition_variable g_wake;
std::string g_request;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    {
        std::lock_guard lock(g_mutex);
        if (g_request.empty())
            g_request = event == CTRL_C_EVENT ? "SIGINT" : "SIGTERM";
    }
    g_wake.notify_all();
    // After a close, log-off or shutdown the system ends the process once
    // this returns: give the main thread time to stop and report.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        ::Sleep(5000);
    return TRUE;
}

} // namespace

void CatchStopRequests() {
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

std::string WaitForStopRequest() {
    std::unique_lock lock(g_mutex);
    g_wake.wait(lock, [] { return !g_request.empty(); });
    return g_request;
}

} // namespace plcsim
