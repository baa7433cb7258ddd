#include "Messages.h"

#include "PumpBackend.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

namespace fw {

class MessageQueue {
public:
    struct Reply {
        bool done = false;
        LRESULT result = 0;
    };
    struct Item {
        HWND window; // null: a call for the UI thread itself
        UINT message = 0;
        WPARAM wParam = 0;
        LPARAM lParam = 0;
        const std::function<LRESULT()>* call = nullptr;
        Reply* reply = nullptr; // null for a posted message
    };

    // Never destroyed: workers may still hold handles while the program exits.
    static MessageQueue& Get() {
        static MessageQueue* queue = new MessageQueue;
        return *queue;
    }

    static bool Reachable(const WindowHandle& w) { return w.m_target && !w.m_going; }

    LRESULT SendAcross(const HWND& window, UINT message, WPARAM wParam, LPARAM lParam,
                       const std::function<LRESULT()>* call) {
        Reply reply;
        std::unique_lock lock(m_mutex);
        if (!m_running || (window && !Reachable(*window)))
            return 0;
        m_items.push_back({window, message, wParam, lParam, call, &reply});
        Wake();
        m_done.wait(lock, [&] { return reply.done; });
        return reply.result;
    }

    bool Post(const HWND& window, UINT message, WPARAM wParam, LPARAM lParam) {
        std::lock_guard lock(m_mutex);
        if (!m_running || !Reachable(*window))
            return false;
        m_items.push_back({window, message, wParam, lParam, nullptr, nullptr});
        Wake();
        return true;
    }

    IMessageTarget* DirectTarget(const WindowHandle& window) {
        std::lock_guard lock(m_mutex);
        return window.m_target;
    }

    // Answers (with 0) and drops everything queued for `window`, or everything
    // when `window` is null.
    void CancelLocked(const WindowHandle* window) {
        for (auto* items : {&m_items, &m_parked}) {
            for (auto it = items->begin(); it != items->end();) {
                if (window && it->window.get() != window) {
                    ++it;
                    continue;
                }
                if (it->reply)
                    it->reply->done = true;
                it = items->erase(it);
            }
        }
        m_done.notify_all();
    }

    void MarkGoing(WindowHandle& window) {
        std::lock_guard lock(m_mutex);
        window.m_going = true;
        CancelLocked(&window);
    }

    void Detach(WindowHandle& window) {
        std::lock_guard lock(m_mutex);
        window.m_going = true;
        window.m_target = nullptr;
        CancelLocked(&window);
    }

    void Start(std::function<void()> wake) {
        std::lock_guard lock(m_mutex);
        // Without a way to wake the UI thread a sender would wait for ever.
        m_running = static_cast<bool>(wake);
        m_wake = std::move(wake);
        m_uiThread.store(std::this_thread::get_id());
    }

    void Stop() {
        std::lock_guard lock(m_mutex);
        m_running = false;
        m_wake = nullptr;
        m_uiThread.store(std::thread::id());
        CancelLocked(nullptr);
    }

    std::thread::id UiThread() const { return m_uiThread.load(); }

    bool Running() {
        std::lock_guard lock(m_mutex);
        return m_running;
    }

    std::size_t Pending() {
        std::lock_guard lock(m_mutex);
        return m_items.size() + m_parked.size();
    }

    // One round: delivers at most what was queued when the round began, for at
    // most kRoundBudget, then returns so that Qt's event loop (timers, paint,
    // input) gets its turn; what is left wakes the pump for the next round.
    // A message whose handler is running further up this stack (it opened a
    // message box) waits until that handler returns.
    void Deliver() {
        const auto started = std::chrono::steady_clock::now();
        std::size_t left;
        {
            std::lock_guard lock(m_mutex);
            left = m_items.size();
            // The wake that started this round is used up: a handler that runs a
            // nested event loop (a message box) must still see the others.
            if (left > 1)
                Wake();
        }
        for (; left > 0; --left) {
            Item item;
            IMessageTarget* target = nullptr;
            {
                std::lock_guard lock(m_mutex);
                if (m_items.empty())
                    break;
                item = std::move(m_items.front());
                m_items.pop_front();
                if (BusyLocked(item)) {
                    m_parked.push_back(std::move(item));
                    continue;
                }
                if (item.window) {
                    if (!Reachable(*item.window)) {
                        if (item.reply) {
                            item.reply->done = true;
                            m_done.notify_all();
                        }
                        continue;
                    }
                    target = item.window->m_target;
                }
            }
            const LRESULT result = Run(item, target);
            if (item.reply) {
                std::lock_guard lock(m_mutex);
                item.reply->result = result;
                item.reply->done = true;
                m_done.notify_all();
            }
            if (std::chrono::steady_clock::now() - started >= kRoundBudget)
                break;
        }
        std::lock_guard lock(m_mutex);
        if (!m_items.empty())
            Wake();
    }

private:
    static constexpr std::chrono::milliseconds kRoundBudget{10};

    // A handler running: (window, message); calls are not tracked. UI thread
    // only, but read under the mutex together with the queue.
    struct Busy {
        const WindowHandle* window;
        UINT message;
    };

    bool BusyLocked(const Item& item) const {
        return !item.call && item.window && std::any_of(m_busy.begin(), m_busy.end(), [&](const Busy& busy) {
            return busy.window == item.window.get() && busy.message == item.message;
        });
    }

    LRESULT Run(const Item& item, IMessageTarget* target) {
        if (item.call)
            return Guarded(item, [&] { return (*item.call)(); });
        {
            std::lock_guard lock(m_mutex);
            m_busy.push_back({item.window.get(), item.message});
        }
        const LRESULT result =
            Guarded(item, [&] { return target->WindowProc(item.message, item.wParam, item.lParam); });
        std::lock_guard lock(m_mutex);
        m_busy.erase(std::find_if(m_busy.begin(), m_busy.end(), [&](const Busy& busy) {
            return busy.window == item.window.get() && busy.message == item.message;
        }));
        // What waited for this handler goes first, in its order.
        const auto waited = std::stable_partition(m_parked.begin(), m_parked.end(), [&](const Item& parked) {
            return !(parked.window.get() == item.window.get() && parked.message == item.message);
        });
        if (waited != m_parked.end()) {
            m_items.insert(m_items.begin(), std::make_move_iterator(waited),
                           std::make_move_iterator(m_parked.end()));
            m_parked.erase(waited, m_parked.end());
            Wake();
        }
        return result;
    }

    // An exception must not leave a sender waiting or escape into the event
    // loop: it is reported and the message answers 0.
    template <class F> static LRESULT Guarded(const Item& item, F&& run) {
        try {
            return run();
        } catch (const std::exception& e) {
            pump::ReportHandlerFailure(item.message, e.what());
        } catch (...) {
            pump::ReportHandlerFailure(item.message, "unknown exception");
        }
        return 0;
    }

    // Under the mutex: the backend's wake-up only signals, it never calls back.
    void Wake() {
        if (m_wake)
            m_wake();
    }

    std::mutex m_mutex;
    std::condition_variable m_done;
    std::deque<Item> m_items;
    std::vector<Busy> m_busy;
    std::deque<Item> m_parked; // messages for a busy handler, in their order
    bool m_running = false;
    std::function<void()> m_wake;
    std::atomic<std::thread::id> m_uiThread{};
};

WindowHandle::WindowHandle(IMessageTarget* target, std::thread::id owner)
    : m_target(target), m_owner(owner) {}

WindowHandle::~WindowHandle() = default;

HWND WindowHandle::Create(IMessageTarget* target) {
    return HWND(new WindowHandle(target, std::this_thread::get_id()));
}

void WindowHandle::BeginDestroy() {
    MessageQueue::Get().MarkGoing(*this);
}

void WindowHandle::Detach() {
    MessageQueue::Get().Detach(*this);
}

LRESULT SendMessage(const HWND& window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!window)
        return 0;
    auto& queue = MessageQueue::Get();
    if (window->OwnerThread() == std::this_thread::get_id()) {
        IMessageTarget* target = queue.DirectTarget(*window);
        return target ? target->WindowProc(message, wParam, lParam) : 0;
    }
    return queue.SendAcross(window, message, wParam, lParam, nullptr);
}

bool PostMessage(const HWND& window, UINT message, WPARAM wParam, LPARAM lParam) {
    return window && MessageQueue::Get().Post(window, message, wParam, lParam);
}

bool RunOnUiThread(const std::function<void()>& call) {
    // Without a pump (a test, or before start-up) the application's own thread still counts.
    const bool appThread = !MessageQueue::Get().Running() && pump::OnApplicationThread();
    if (IsUiThread() || appThread) {
        call();
        return true;
    }
    const std::function<LRESULT()> wrapped = [&call]() -> LRESULT {
        call();
        return 1;
    };
    return MessageQueue::Get().SendAcross(nullptr, 0, 0, 0, &wrapped) == 1;
}

bool IsUiThread() {
    return MessageQueue::Get().UiThread() == std::this_thread::get_id();
}

namespace pump {

void Start(std::function<void()> wake) {
    MessageQueue::Get().Start(std::move(wake));
}

void Stop() {
    MessageQueue::Get().Stop();
}

} // namespace pump

std::size_t MessagePump::Pending() {
    return MessageQueue::Get().Pending();
}

void MessagePump::DeliverPending() {
    if (IsUiThread())
        MessageQueue::Get().Deliver();
}

} // namespace fw
