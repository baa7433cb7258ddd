#include "PageWorker.h"

#include "TestApp.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Holds a worker until the test opens it.
class Gate {
public:
    void Open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void Wait() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

struct FillState : fw::WorkerState {
    using WorkerState::WorkerState;
    ~FillState() override {
        if (destroyed)
            destroyed->store(true);
    }
    std::vector<int> filled;
    std::atomic<bool>* destroyed = nullptr;
};

class PageWorkerTest : public testing::Test {
protected:
    void SetUp() override { fwtest::App(); }
    void TearDown() override { EXPECT_TRUE(fw::PageWorker::WaitForAll(5s)); }
};

TEST_F(PageWorkerTest, JoinedWorkerLeavesWhatItFilledToThePage) {
    auto state = std::make_shared<FillState>(nullptr);
    fw::PageWorker worker;
    worker.Start(state, [](FillState& s) {
        for (int i = 0; s.KeepRunning() && i < 3; ++i)
            s.filled.push_back(i);
    });
    EXPECT_TRUE(worker.Join(5s));
    EXPECT_EQ(worker.State(), nullptr);
    EXPECT_EQ(state->filled, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(state->IfWanted([] {})); // still wanted after a join
}

// The page gives up on a worker that is stuck and goes away at once; the
// worker wakes later, still finds its state, and releases it when it ends.
TEST_F(PageWorkerTest, AbandonedWorkerKeepsItsStateUntilItEnds) {
    Gate gate;
    std::atomic<bool> destroyed{false};
    std::atomic<bool> sawStop{false}, sawAbandoned{false};
    std::weak_ptr<FillState> watch;
    {
        auto worker = std::make_unique<fw::PageWorker>();
        auto state = std::make_shared<FillState>(nullptr);
        state->destroyed = &destroyed;
        watch = state;
        worker->Start(std::move(state), [&](FillState& s) {
            gate.Wait();
            sawStop = !s.KeepRunning();
            sawAbandoned = !s.IfWanted([] {});
            s.filled.assign(1000, 7); // writes what only the thread still holds
        });
        EXPECT_FALSE(worker->Join(50ms));
        EXPECT_NE(worker->State(), nullptr);
        EXPECT_FALSE(worker->WaitThenRelease(20ms));
        EXPECT_EQ(worker->State(), nullptr);
        worker.reset(); // the page is gone
    }
    EXPECT_FALSE(destroyed.load());
    EXPECT_EQ(fw::PageWorker::Running(), 1);
    gate.Open();
    EXPECT_TRUE(fw::PageWorker::WaitForAll(5s));
    EXPECT_TRUE(destroyed.load()); // released before the count dropped
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(sawStop.load());
    EXPECT_TRUE(sawAbandoned.load());
}

// A reader hands entries over as fast as it can; once the page has let go of
// it, not one more arrives, whatever the reader was doing at that moment.
TEST_F(PageWorkerTest, NothingIsHandedOverOnceAbandonReturned) {
    auto handed = std::make_shared<std::atomic<int>>(0);
    std::atomic<int> refused{0};
    fw::PageWorker worker;
    worker.Start(std::make_shared<FillState>(nullptr), [handed, &refused](FillState& s) {
        while (refused < 1000) {
            if (!s.IfWanted([&] { handed->fetch_add(1); }))
                ++refused;
        }
    });
    while (handed->load() < 100)
        std::this_thread::yield();
    worker.Abandon();
    const int atAbandon = handed->load();
    EXPECT_TRUE(fw::PageWorker::WaitForAll(5s));
    EXPECT_EQ(handed->load(), atAbandon);
    EXPECT_EQ(refused.load(), 1000);
}

TEST_F(PageWorkerTest, StartingAgainAbandonsTheWorkerStillHeld) {
    Gate gate;
    fw::PageWorker worker;
    auto first = std::make_shared<FillState>(nullptr);
    worker.Start(first, [&](FillState&) { gate.Wait(); });
    auto second = std::make_shared<FillState>(nullptr);
    worker.Start(second, [](FillState& s) { s.filled.push_back(1); });
    EXPECT_FALSE(first->IfWanted([] {}));
    EXPECT_FALSE(first->KeepRunning());
    EXPECT_TRUE(worker.Join(5s));
    EXPECT_EQ(second->filled.size(), 1u);
    gate.Open();
    EXPECT_TRUE(fw::PageWorker::WaitForAll(5s)); // before the gate goes
}

TEST_F(PageWorkerTest, ExceptionFromTheBodyIsReportedAndTheWorkerEnds) {
    fwtest::WarningLog warnings;
    fw::PageWorker worker;
    worker.Start(std::make_shared<FillState>(nullptr),
                 [](FillState&) { throw std::runtime_error("driver table missing"); });
    EXPECT_TRUE(worker.Join(5s));
    EXPECT_TRUE(warnings.Has("worker thread: driver table missing"));
}

} // namespace
