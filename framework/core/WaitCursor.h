#pragma once
// The busy cursor. Any thread may ask for it; the widget backend changes the
// cursor only when asked on the UI thread and ignores every other thread (the
// queue operations ask for it on worker threads thousands of times a second).

namespace fw {

class IWaitCursorBackend {
public:
    virtual ~IWaitCursorBackend() = default;
    virtual void Begin() = 0;
    virtual void End() = 0;
};

// Installs the backend (not owned; null: no cursor at all). Returns the previous one.
IWaitCursorBackend* SetWaitCursorBackend(IWaitCursorBackend* backend);

// Shows the busy cursor for its lifetime, also when an exception leaves the scope.
class CWaitCursor {
public:
    CWaitCursor();
    ~CWaitCursor();
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;

private:
    IWaitCursorBackend* m_backend;
};

} // namespace fw
