#include "PageWorker.h"

#include "Warning.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>

namespace fw {
namespace {

// The count of worker bodies still running, for the wait at exit. Never
// destroyed: an abandoned thread may end after static destruction began.
struct RunningWorkers {
    std::mutex mutex;
    std::condition_variable ended;
    int count = 0;
};

RunningWorkers& Workers() {
    static auto* workers = new RunningWorkers;
    return *workers;
}

void ThreadEnded() {
    auto& workers = Workers();
    std::lock_guard lock(workers.mutex);
    --workers.count;
    workers.ended.notify_all();
}

void ReportWorkerException() {
    try {
        throw;
    } catch (const std::exception& e) {
        Warn(std::string("Korvane: worker thread: ") + e.what());
    } catch (...) {
        Warn("Korvane: worker thread: unknown exception");
    }
}

} // namespace

PageWorker::~PageWorker() {
    Abandon();
}

void PageWorker::StartThread(std::shared_ptr<WorkerState> state, std::function<void()> body) {
    Abandon();
    auto& workers = Workers();
    {
        std::lock_guard lock(workers.mutex);
        ++workers.count;
    }
    auto ending = std::make_shared<Ending>();
    auto run = [state, body = std::move(body), ending]() mutable {
        try {
            body();
        } catch (...) {
            ReportWorkerException();
        }
        // What the body used goes before the count drops, so that a wait for
        // all workers also waits for their state to be released.
        body = nullptr;
        state.reset();
        ThreadEnded();
        std::lock_guard lock(ending->mutex);
        ending->ended = true;
        ending->signal.notify_all();
    };
    try {
        m_thread = std::thread(std::move(run));
    } catch (...) {
        ThreadEnded(); // none was made
        throw;
    }
    m_state = std::move(state);
    m_ending = std::move(ending);
}

bool PageWorker::Join(std::chrono::milliseconds timeout) {
    if (!m_thread.joinable())
        return true;
    {
        std::unique_lock lock(m_ending->mutex);
        if (!m_ending->signal.wait_for(lock, timeout, [this] { return m_ending->ended; }))
            return false;
    }
    // The body has returned; what is left of the thread ends at once.
    m_thread.join();
    m_ending.reset();
    m_state.reset();
    return true;
}

bool PageWorker::WaitThenRelease(std::chrono::milliseconds timeout) {
    const bool ended = Join(timeout);
    Abandon();
    return ended;
}

void PageWorker::Abandon() {
    if (m_state) {
        m_state->RequestStop();
        std::lock_guard lock(m_state->m_handMutex);
        m_state->m_abandoned.store(true);
    }
    if (m_thread.joinable())
        m_thread.detach();
    m_ending.reset();
    m_state.reset();
}

int PageWorker::Running() {
    std::lock_guard lock(Workers().mutex);
    return Workers().count;
}

bool PageWorker::WaitForAll(std::chrono::milliseconds timeout) {
    auto& workers = Workers();
    std::unique_lock lock(workers.mutex);
    return workers.ended.wait_for(lock, timeout, [&] { return workers.count == 0; });
}

} // namespace fw
