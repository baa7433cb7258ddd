// The message pump on Win32: a message-only window of the UI thread; a posted
// wake-up message makes the thread's own message loop (GetMessage, a modal
// dialog's or a message box's loop) deliver the queue, so a worker's sent
// message runs on the UI thread while the worker waits.
#include "PumpBackend.h"
#include "Win32.h"

#include <atomic>
#include <cstdio>

// Outside namespace fw, where HWND is the framework's handle.
static const ::HWND kMessageOnly = HWND_MESSAGE;

namespace fw {

namespace {

constexpr UINT kWake = WM_APP + 0x100;
constexpr wchar_t kClass[] = L"KorvaneMessagePump";
// A wake-up already on its way needs no second one: a flood of posts from a
// worker costs one Windows message per round.
std::atomic<bool> g_wakePending{false};

LRESULT CALLBACK PumpProc(::HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kWake) {
        g_wakePending.store(false);
        MessagePump::DeliverPending();
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

std::atomic<DWORD> g_mainThread{::GetCurrentThreadId()}; // the thread that started the program

} // namespace

bool pump::OnApplicationThread() {
    return ::GetCurrentThreadId() == g_mainThread.load();
}

void pump::ReportHandlerFailure(UINT message, const char* what) {
    std::fprintf(stderr, "Korvane: message handler (0x%x): %s\n", message, what);
}

struct MessagePump::Impl {
    ::HWND window = nullptr;
};

MessagePump::MessagePump() : m_impl(std::make_unique<Impl>()) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = PumpProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = kClass;
    ::RegisterClassExW(&wc); // fails harmlessly when a previous pump registered it
    m_impl->window =
        ::CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, kMessageOnly, nullptr, wc.hInstance, nullptr);
    ::HWND window = m_impl->window;
    if (!window) {
        pump::Start(nullptr);
        return;
    }
    g_wakePending.store(false);
    pump::Start([window] {
        if (!g_wakePending.exchange(true) && !::PostMessageW(window, kWake, 0, 0))
            g_wakePending.store(false);
    });
}

MessagePump::~MessagePump() {
    pump::Stop();
    if (m_impl->window)
        ::DestroyWindow(m_impl->window);
}

} // namespace fw
