#pragma once
// A page's worker thread and what the page shares with it.
//
// The thread never sees the page: it holds its state (the page's window
// handle, the run flag, whatever it fills, the link it keeps alive) by
// shared_ptr, and reaches the page only through messages to the handle, which
// answer 0 once the page is going. So a page may give up on a thread that does
// not end in time (Abandon) and be deleted at once: the thread runs on alone,
// touching nothing but its own state, which lives until the thread ends.
#include "Messages.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace fw {

// What a page shares with its worker. A page derives its own state from it and
// makes it with std::make_shared, on the UI thread, before the start.
class WorkerState {
public:
    explicit WorkerState(HWND window) : m_window(std::move(window)) {}
    virtual ~WorkerState() = default;
    WorkerState(const WorkerState&) = delete;
    WorkerState& operator=(const WorkerState&) = delete;

    // The page's window: sends and posts to it are safe whatever became of the page.
    const HWND& Window() const { return m_window; }
    // The run flag: set from the start until someone asks the worker to stop.
    bool KeepRunning() const { return m_keepRunning.load(); }
    void RequestStop() { m_keepRunning.store(false); }
    // The page has let go of the thread.
    bool Abandoned() const { return m_abandoned.load(); }

    // Runs `hand` (a push into what the page reads, a post) unless the page has
    // let go of the thread; false when it has. Abandon waits for a `hand` under
    // way, so nothing is handed over once Abandon has returned. `hand` must be
    // short and must not wait for the UI thread (no SendMessage).
    template <class F> bool IfWanted(F&& hand) {
        std::lock_guard lock(m_handMutex);
        if (m_abandoned.load())
            return false;
        hand();
        return true;
    }

private:
    friend class PageWorker;
    const HWND m_window;
    std::atomic<bool> m_keepRunning{true};
    std::atomic<bool> m_abandoned{false};
    std::mutex m_handMutex; // orders IfWanted against Abandon
};

// At most one worker thread of a page. Everything here is for the page's (UI) thread.
class PageWorker {
public:
    PageWorker() = default;
    // Abandons a thread still held; never waits.
    ~PageWorker();
    PageWorker(const PageWorker&) = delete;
    PageWorker& operator=(const PageWorker&) = delete;

    // Runs body(*state) on a new thread (std::thread, default stack, at once).
    // A thread still held is abandoned first: wait for it before when it matters.
    // An exception from the body is reported on stderr. Throws
    // std::system_error when no thread can be made.
    template <class State, class Body> void Start(std::shared_ptr<State> state, Body body) {
        State& ref = *state;
        StartThread(std::move(state), [&ref, body = std::move(body)] { body(ref); });
    }

    // Waits at most `timeout` for the held thread to end. True when it ended,
    // or no thread is held; a thread that did not end stays held.
    bool Join(std::chrono::milliseconds timeout);
    // Join(timeout), then lets go of the thread either way (abandoning it if it
    // still runs). True when it ended in time.
    bool WaitThenRelease(std::chrono::milliseconds timeout);
    // Lets go of a running thread: its run flag is cleared, it is marked
    // abandoned (after a hand-over under way, see IfWanted) and detached. It
    // keeps its state until it ends.
    void Abandon();
    // The held thread's state, or null.
    const std::shared_ptr<WorkerState>& State() const { return m_state; }

    // Worker threads of every page whose body has not yet returned, abandoned ones included.
    static int Running();
    // Waits at most `timeout` until Running() is 0; true when it is. The
    // application calls it at exit, after cutting off the driver calls that
    // abandoned workers may still be inside.
    static bool WaitForAll(std::chrono::milliseconds timeout);

private:
    void StartThread(std::shared_ptr<WorkerState> state, std::function<void()> body);

    // What a timed join waits on: std::thread has none of its own. Shared,
    // because a detached thread still signals it.
    struct Ending {
        std::mutex mutex;
        std::condition_variable signal;
        bool ended = false;
    };

    std::thread m_thread;
    std::shared_ptr<Ending> m_ending;
    std::shared_ptr<WorkerState> m_state;
};

} // namespace fw
