#include "Messages.h"

#include "TestApp.h"

#include <atomic>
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

TEST_F(MessagesTest, RunOnUiThreadAndSendCallRunThereAndWait) {
    std::thread::id seen;
    int value = 0;
    bool ran = false;
    std::atomic<LRESULT> called{0};
    std::thread worker([&] {
        ran = fw::RunOnUiThread([&] { seen = std::this_thread::get_id(); });
        called = fw::SendCall(window, [&]() -> LRESULT {
            value = 42;
            return 7;
        });
    });
    EXPECT_TRUE(fwtest::SpinUntil([&] { return fw::MessagePump::Pending() == 0 && called != 0; }));
    worker.join();
    EXPECT_TRUE(ran);
    EXPECT_EQ(seen, std::this_thread::get_id());
    EXPECT_EQ(called, 7);
    EXPECT_EQ(value, 42);
}

TEST_F(MessagesTest, AThrowingHandlerAnswersZeroAndTheLoopGoesOn) {
    LRESULT first = -1, second = -1;
    std::thread worker([&] {
        first = fw::SendMessage(window, UM_THROW, 1, 0);
        second = fw::SendMessage(window, UM_TEST, 4, 0);
    });
    EXPECT_TRUE(fwtest::SpinUntil([&] { return target.Count() == 1; }));
    worker.join();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 8);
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
