#include "Messages.h"

#include "TestApp.h"

#include <QTimer>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using fw::LPARAM;
using fw::LRESULT;
using fw::UINT;
using fw::WPARAM;

constexpr UINT UM_TEST = fw::WM_USER + 7;
constexpr UINT UM_THROW = fw::WM_USER + 8;

// A window stand-in that records what reached it and on which thread.
class Recorder : public fw::IMessageTarget {
public:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == UM_THROW)
            throw std::runtime_error("handler failed");
        std::lock_guard lock(mutex);
        threads.push_back(std::this_thread::get_id());
        values.push_back(wParam);
        if (onMessage)
            onMessage();
        return static_cast<LRESULT>(wParam) * 2 + lParam;
    }
    std::size_t Count() {
        std::lock_guard lock(mutex);
        return values.size();
    }
    std::mutex mutex;
    std::vector<std::thread::id> threads;
    std::vector<WPARAM> values;
    std::function<void()> onMessage;
};

class MessagesTest : public testing::Test {
protected:
    void SetUp() override {
        fwtest::App();
        pump = std::make_unique<fw::MessagePump>();
        window = fw::WindowHandle::Create(&target);
    }
    void TearDown() override {
        window->Detach();
        pump.reset();
    }
    static void WaitUntilQueued(std::size_t count) {
        while (fw::MessagePump::Pending() < count)
            std::this_thread::yield();
    }

    Recorder target;
    std::unique_ptr<fw::MessagePump> pump;
    fw::HWND window;
};

TEST_F(MessagesTest, SendsFromWorkersRunOnTheUiThreadAndReturnTheResult) {
    constexpr int kWorkers = 4, kSends = 200;
    std::atomic<int> wrong{0}, finished{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; i < kSends; ++i) {
                const WPARAM value = static_cast<WPARAM>(w * 1000 + i);
                if (fw::SendMessage(window, UM_TEST, value, 1) != static_cast<LRESULT>(value * 2 + 1))
                    ++wrong;
            }
            ++finished;
        });
    }
    EXPECT_TRUE(fwtest::SpinUntil([&] { return finished == kWorkers; }));
    for (auto& t : workers)
        t.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(target.Count(), static_cast<std::size_t>(kWorkers * kSends));
    for (auto id : target.threads)
        EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(MessagesTest, SameThreadSendIsADirectCallAndPostsWaitForTheLoop) {
    EXPECT_EQ(fw::SendMessage(window, UM_TEST, 5, 0), 10);
    EXPECT_EQ(target.Count(), 1u);
    EXPECT_TRUE(fw::PostMessage(window, UM_TEST, 6, 0));
    EXPECT_EQ(target.Count(), 1u);
    fw::MessagePump::DeliverPending();
    EXPECT_EQ(target.Count(), 2u);
}

TEST_F(MessagesTest, PostsFromAWorkerArriveInOrder) {
    std::thread worker([&] {
        for (WPARAM i = 0; i < 300; ++i)
            EXPECT_TRUE(fw::PostMessage(window, UM_TEST, i, 0));
    });
    worker.join();
    EXPECT_TRUE(fwtest::SpinUntil([&] { return target.Count() == 300; }));
    for (WPARAM i = 0; i < 300; ++i)
        EXPECT_EQ(target.values[i], i);
}

TEST_F(MessagesTest, WindowGoingWhileAWorkerWaitsAnswersZeroWithoutTheHandler) {
    LRESULT result = -1;
    std::thread worker([&] { result = fw::SendMessage(window, UM_TEST, 21, 0); });
    WaitUntilQueued(1);
    window->BeginDestroy(); // the UI thread is busy destroying: it never delivers
    worker.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(target.Count(), 0u);
    // Still there for its own thread while it goes, refused to everyone else.
    EXPECT_EQ(fw::SendMessage(window, UM_TEST, 2, 0), 4);
    std::thread late([&] { result = fw::SendMessage(window, UM_TEST, 3, 0); });
    late.join();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(fw::PostMessage(window, UM_TEST, 4, 0));
}

TEST_F(MessagesTest, GoneWindowIsUnreachableFromEveryThread) {
    fw::HWND copy = window; // a worker's copy outlives the window
    window->Detach();
    LRESULT sent = -1;
    bool posted = true;
    std::thread worker([&] {
        sent = fw::SendMessage(copy, UM_TEST, 1, 0);
        posted = fw::PostMessage(copy, UM_TEST, 1, 0);
    });
    worker.join();
    EXPECT_EQ(sent, 0);
    EXPECT_FALSE(posted);
    EXPECT_EQ(fw::SendMessage(copy, UM_TEST, 1, 0), 0);
    EXPECT_EQ(fw::SendMessage(nullptr, UM_TEST, 1, 0), 0);
    EXPECT_EQ(target.Count(), 0u);
}

TEST_F(MessagesTest, QueuedPostsToAWindowThatWentAreDropped) {
    std::thread worker([&] { fw::PostMessage(window, UM_TEST, 1, 0); });
    worker.join();
    window->Detach();
    fw::MessagePump::DeliverPending();
    EXPECT_EQ(target.Count(), 0u);
}

TEST_F(MessagesTest, ShutdownWithMessagesInFlightReleasesEverySender) {
    std::atomic<bool> stop{false};
    std::atomic<int> zeros{0}, running{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w) {
        workers.emplace_back([&] {
            ++running;
            while (!stop) {
                if (fw::SendMessage(window, UM_TEST, 1, 0) == 0) {
                    ++zeros;
                    break;
                }
            }
        });
    }
    // Let some sends through, then stop the pump with others waiting.
    EXPECT_TRUE(fwtest::SpinUntil([&] { return target.Count() >= 30; }));
    pump.reset();
    for (auto& t : workers)
        t.join();
    EXPECT_EQ(zeros, 3);
    bool ran = true;
    std::thread after([&] { ran = fw::RunOnUiThread([] {}); });
    after.join();
    EXPECT_FALSE(ran);
}

TEST_F(MessagesTest, RunOnUiThreadRunsThereAndWaits) {
    std::thread::id seen;
    std::atomic<bool> ran{false};
    std::thread worker([&] { ran = fw::RunOnUiThread([&] { seen = std::this_thread::get_id(); }); });
    EXPECT_TRUE(fwtest::SpinUntil([&] { return fw::MessagePump::Pending() == 0 && ran; }));
    worker.join();
    EXPECT_TRUE(ran);
    EXPECT_EQ(seen, std::this_thread::get_id());
}

TEST_F(MessagesTest, AThrowingHandlerAnswersZeroIsReportedAndTheLoopGoesOn) {
    fwtest::WarningLog warnings;
    LRESULT first = -1, second = -1;
    std::thread worker([&] {
        first = fw::SendMessage(window, UM_THROW, 1, 0);
        second = fw::SendMessage(window, UM_TEST, 4, 0);
    });
    EXPECT_TRUE(fwtest::SpinUntil([&] { return target.Count() == 1; }));
    worker.join();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 8);
    EXPECT_TRUE(warnings.Has("handler failed"));
}

// Every handled message queues the next, so the queue is never empty. The
// pump must still hand control back to the event loop after each round: a
// zero timer ticks between deliveries instead of only after the flood.
TEST_F(MessagesTest, AFloodThatNeverEmptiesTheQueueLetsTimersRun) {
    constexpr WPARAM kMessages = 500;
    int ticks = 0;
    std::vector<int> ticksSeen; // timer ticks seen by each delivery
    target.onMessage = [&] {
        ticksSeen.push_back(ticks);
        if (ticksSeen.size() < kMessages)
            fw::PostMessage(window, UM_TEST, ticksSeen.size(), 0);
    };
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(0);
    ASSERT_TRUE(fw::PostMessage(window, UM_TEST, 0, 0));
    EXPECT_TRUE(fwtest::SpinUntil([&] { return ticksSeen.size() == kMessages; }, 30000));
    ASSERT_EQ(ticksSeen.size(), kMessages);
    // Ticks between the first and the last delivery, not only before or after.
    EXPECT_GE(ticksSeen.back() - ticksSeen.front(), static_cast<int>(kMessages) / 2);
}

// A handler that waits in a nested event loop (a message box does) is not
// entered again by the next message for it; other messages still arrive,
// and the held one follows once the handler returns.
TEST_F(MessagesTest, HandlerInANestedLoopIsNotReenteredByItsNextMessage) {
    constexpr UINT UM_OTHER = fw::WM_USER + 9;
    struct Step {
        UINT message;
        WPARAM value;
        int depth;
    };
    std::vector<Step> steps;
    int depth = 0;
    class Nesting : public fw::IMessageTarget {
    public:
        std::function<LRESULT(UINT, WPARAM)> handle;
        LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM) override { return handle(message, wParam); }
    } nesting;
    nesting.handle = [&](UINT message, WPARAM value) -> LRESULT {
        steps.push_back({message, value, depth});
        if (message == UM_TEST && value == 1) {
            ++depth;
            // The nested loop runs until the later message for another handler came.
            fwtest::SpinUntil([&] { return steps.back().message == UM_OTHER; }, 5000);
            --depth;
        }
        return 1;
    };
    const fw::HWND nested = fw::WindowHandle::Create(&nesting);
    LRESULT sent = -1;
    std::thread worker([&] {
        fw::PostMessage(nested, UM_TEST, 1, 0);
        fw::PostMessage(nested, UM_TEST, 2, 0);
        fw::PostMessage(nested, UM_OTHER, 3, 0);
        sent = fw::SendMessage(nested, UM_TEST, 4, 0); // waits for the held handler too
    });
    EXPECT_TRUE(fwtest::SpinUntil([&] { return steps.size() == 4; }));
    worker.join();
    nested->Detach();
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[0].value, 1u);
    EXPECT_EQ(steps[1].message, UM_OTHER);
    EXPECT_EQ(steps[1].depth, 1);
    EXPECT_EQ(steps[2].value, 2u);
    EXPECT_EQ(steps[2].depth, 0);
    EXPECT_EQ(steps[3].value, 4u);
    EXPECT_EQ(steps[3].depth, 0);
    EXPECT_EQ(sent, 1);
}

TEST_F(MessagesTest, HandlerThatDestroysItsWindowStillAnswersItsSender) {
    target.onMessage = [&] { window->BeginDestroy(); };
    LRESULT result = -1;
    std::thread worker([&] { result = fw::SendMessage(window, UM_TEST, 9, 0); });
    EXPECT_TRUE(fwtest::SpinUntil([&] { return target.Count() == 1; }));
    worker.join();
    EXPECT_EQ(result, 18);
}

} // namespace
