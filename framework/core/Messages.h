#pragma once
// Window messages between threads. Windows are addressed by handles that stay
// safe after the window is gone: a handle is a shared control block whose
// target is cleared when the window is destroyed, so a worker holding it can
// never reach freed memory.
//
// SendMessage on the window's own thread calls the handler directly. From
// another thread the call is queued for the UI thread and the sender waits for
// the result; a window that is gone, or going (being destroyed), answers 0 at
// once, and so does every send after the message pump has shut down.
// PostMessage always queues. Payload and reply pass through our own mutex and
// condition variable; the UI thread is only woken through an eventfd.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace fw {

using UINT = unsigned int;
using UINT_PTR = std::uintptr_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using BOOL = int;
enum : BOOL { FALSE = 0, TRUE = 1 };

enum : UINT {
    WM_DESTROY = 0x0002,
    WM_SETTEXT = 0x000C,
    WM_NOTIFY = 0x004E,
    WM_COMMAND = 0x0111,
    WM_SYSCOMMAND = 0x0112,
    WM_TIMER = 0x0113,
    WM_USER = 0x0400,
};

// Whatever receives messages: the window classes of the widget layer, or a
// plain object in tests.
class IMessageTarget {
public:
    virtual ~IMessageTarget() = default;
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) = 0;
};

class WindowHandle;
using HWND = std::shared_ptr<WindowHandle>;

class WindowHandle {
public:
    // A handle for `target`, owned by the calling thread (the UI thread).
    static HWND Create(IMessageTarget* target);
    ~WindowHandle();
    WindowHandle(const WindowHandle&) = delete;
    WindowHandle& operator=(const WindowHandle&) = delete;

    // The window starts to go: messages from other threads, queued or new,
    // are answered with 0 from now on. Messages on the owner thread still arrive
    // until Detach (a window being destroyed may still be told things).
    void BeginDestroy();
    // The window is gone: nothing reaches the target any more.
    void Detach();
    std::thread::id OwnerThread() const { return m_owner; }

private:
    WindowHandle(IMessageTarget* target, std::thread::id owner);
    friend class MessageQueue;
    IMessageTarget* m_target; // guarded by the queue's mutex; changed only on the owner thread
    bool m_going = false;
    const std::thread::id m_owner;
};

LRESULT SendMessage(const HWND& window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
// Queues the message; false when the window is gone or going, or no pump runs.
bool PostMessage(const HWND& window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
// Runs `call` on the UI thread and waits for it (directly when already there;
// without a pump, the application's thread runs it directly). False when no
// message pump runs for another thread, or it shut down before the call ran.
bool RunOnUiThread(const std::function<void()>& call);
// True on the thread that runs the message pump.
bool IsUiThread();

// Delivers queued messages on the UI thread. Create exactly one, on the UI
// thread, after the QCoreApplication and before any window; its destruction
// answers every waiting sender with 0 and refuses further cross-thread work.
class MessagePump {
public:
    MessagePump();
    ~MessagePump();
    MessagePump(const MessagePump&) = delete;
    MessagePump& operator=(const MessagePump&) = delete;
    // Delivers one round: what is queued now, for at most 10 ms (the socket
    // notifier calls it; tests may too).
    static void DeliverPending();
    // Messages queued and not yet delivered (tests wait on it).
    static std::size_t Pending();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace fw
