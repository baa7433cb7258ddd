#pragma once
// The system's side of stopping korvane-cli, one place for each platform
// (StopWaitPosix.cpp: SIGINT, SIGTERM and SIGHUP, an eventfd and poll;
// StopWaitWin32.cpp: the console's Ctrl+C, Ctrl+Break, close, log-off and
// shutdown, an event and WaitForMultipleObjects).
#include <chrono>
#include <cstdint>

namespace cli {

// A stop request sets a flag the long commands look at; SIGPIPE is ignored
// (a closed pipe is a failed write, not a death).
void InstallStopHandlers();
bool StopRequested();

// What the monitor's main loop sleeps on: woken by Wake() from another
// thread, by a stop request, or at the deadline.
class LoopWakeup {
public:
    LoopWakeup();
    ~LoopWakeup();
    LoopWakeup(const LoopWakeup&) = delete;
    LoopWakeup& operator=(const LoopWakeup&) = delete;

    void Wake() const;
    void WaitUntil(std::chrono::steady_clock::time_point until) const;

private:
    std::intptr_t m_handle;
};

// Whether standard error is a terminal (progress is drawn in place there).
bool ErrorIsTerminal();

} // namespace cli
