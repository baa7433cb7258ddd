#include "StopWait.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <io.h>

namespace cli {

namespace {

std::atomic<bool> g_stop{false};
// Made before the handler and never closed: a stop event that stays set.
HANDLE g_stopEvent = nullptr;
// Set once main has finished after a stop, so that a close, log-off or
// shutdown waits for the clean end before the system ends the process.
HANDLE g_finished = nullptr;

// Ctrl+C, Ctrl+Break, the console closed, log-off and shutdown all stop the
// run as SIGINT and SIGTERM do on Linux.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    g_stop.store(true);
    if (g_stopEvent)
        ::SetEvent(g_stopEvent);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // The system ends the process when this returns (after at most about
        // five seconds): give the command its clean stop first.
        if (g_finished)
            ::WaitForSingleObject(g_finished, 4500);
    }
    return TRUE;
}

void MarkFinished() {
    if (g_finished)
        ::SetEvent(g_finished);
}

} // namespace

bool StopRequested() {
    return g_stop.load();
}

void InstallStopHandlers() {
    if (!g_stopEvent)
        g_stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!g_finished) {
        g_finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::atexit(MarkFinished);
    }
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

LoopWakeup::LoopWakeup()
    : m_handle(reinterpret_cast<std::intptr_t>(::CreateEventW(nullptr, FALSE, FALSE, nullptr))) {}

LoopWakeup::~LoopWakeup() {
    if (m_handle)
        ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

void LoopWakeup::Wake() const {
    if (m_handle)
        ::SetEvent(reinterpret_cast<HANDLE>(m_handle));
}

void LoopWakeup::WaitUntil(std::chrono::steady_clock::time_point until) const {
    using std::chrono::milliseconds;
    const auto left = std::chrono::ceil<milliseconds>(until - std::chrono::steady_clock::now()).count();
    DWORD timeout = static_cast<DWORD>(std::clamp<long long>(left, 0, INT_MAX));
    HANDLE handles[2];
    DWORD count = 0;
    if (m_handle)
        handles[count++] = reinterpret_cast<HANDLE>(m_handle);
    else
        timeout = std::min<DWORD>(timeout, 50); // no event to be had: look again soon
    if (g_stopEvent)
        handles[count++] = g_stopEvent;
    if (count == 0)
        ::Sleep(timeout);
    else
        ::WaitForMultipleObjects(count, handles, FALSE, timeout);
}

bool ErrorIsTerminal() {
    return ::_isatty(_fileno(stderr)) != 0;
}

} // namespace cli
