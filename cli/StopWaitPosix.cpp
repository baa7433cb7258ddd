#include "StopWait.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace cli {

namespace {

std::atomic<bool> g_stop{false};
// Made before the handlers and never closed, so the handler never writes to
// a descriptor that has gone or been reused.
std::atomic<int> g_stopEvent{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

extern "C" void OnStopSignal(int) {
    g_stop.store(true);
    // write() is async-signal-safe; errno is the interrupted code's.
    const int fd = g_stopEvent.load();
    if (fd >= 0) {
        const int saved = errno;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
        errno = saved;
    }
}

} // namespace

bool StopRequested() {
    return g_stop.load();
}

void InstallStopHandlers() {
    if (g_stopEvent.load() < 0)
        g_stopEvent.store(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // A closed terminal or a dropped SSH session stops the run as cleanly.
    ::sigaction(SIGHUP, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

LoopWakeup::LoopWakeup() : m_handle(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

LoopWakeup::~LoopWakeup() {
    if (m_handle >= 0)
        ::close(static_cast<int>(m_handle));
}

void LoopWakeup::Wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(static_cast<int>(m_handle), &one, sizeof one);
}

void LoopWakeup::WaitUntil(std::chrono::steady_clock::time_point until) const {
    using std::chrono::milliseconds;
    const auto left = std::chrono::ceil<milliseconds>(until - std::chrono::steady_clock::now()).count();
    int timeout = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
    const int fd = static_cast<int>(m_handle);
    pollfd fds[2] = {{fd, POLLIN, 0}, {g_stopEvent.load(), POLLIN, 0}};
    if (fd < 0)
        timeout = std::min(timeout, 50); // no eventfd to be had: look again soon
    if (::poll(fds, 2, timeout) > 0 && (fds[0].revents & POLLIN)) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t taken = ::read(fd, &count, sizeof count);
    }
}

bool ErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

} // namespace cli
