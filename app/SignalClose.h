#pragma once
// A logout (SIGHUP), Ctrl+C in the terminal (SIGINT) or a service manager's
// SIGTERM ends Korvane as closing its window does: the pages stop their work,
// the monitor log gets its last entries, and entries not yet exported stay in
// their journals for the next start. No question is asked: nobody may be there
// to answer it.
namespace fw {
class CDialog;
}

class SignalClose {
public:
    // Catches the three signals from now on (call it first thing in main): one
    // that comes before the window is up ends the window as soon as it is.
    static void CatchSignals();
    // Until destroyed, the three signals (caught since CatchSignals) end
    // `dialog`'s modal loop.
    explicit SignalClose(fw::CDialog& dialog);
    ~SignalClose();
    SignalClose(const SignalClose&) = delete;
    SignalClose& operator=(const SignalClose&) = delete;

private:
    struct Impl;
    Impl* m_impl;
};
