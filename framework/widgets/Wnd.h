#pragma once
// CWnd: a window of the program on top of a QWidget. It owns a message
// handle (see Messages.h) for the lifetime of its widget, a message map
// filled by the derived class's constructor, window timers by ID and the
// operations the program's code uses on any window or control.
#include "WinTypes.h"

#include <QMenu>
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

class QWidget;
class QTimer;
class QIcon;

namespace fw {

class CWnd;

// A menu of the window's own that stands in for the window menu: window
// managers do not let a program add to theirs. Its commands arrive as
// WM_SYSCOMMAND with the command ID in wParam (OnSysCommand).
class CMenu {
public:
    CMenu(CWnd* owner, QMenu* menu) : m_owner(owner), m_menu(menu) {}
    BOOL AppendMenu(UINT flags, UINT_PTR id = 0, const std::string& text = {});

private:
    CWnd* m_owner;
    QPointer<QMenu> m_menu;
};

class CWnd : public IMessageTarget {
public:
    CWnd();
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // The handle other threads use; null while there is no window. Any thread
    // may ask for it (and call SendMessage / PostMessage on this object) while
    // the object itself lives; everything else here is for the UI thread.
    HWND GetSafeHwnd() const;
    QWidget* GetWidget() const { return m_widget; }

    // The window of the parent widget (for a page: its tab control), if it has one.
    CWnd* GetParent() const;
    // The control with this ID among this window's controls (not inside a
    // child dialog); null when there is none. The object lives as long as this window.
    CWnd* GetDlgItem(int id) const;
    // The window that has the keyboard focus, null when none of ours.
    static CWnd* GetFocus();

    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const;
    BOOL ShowWindow(int command);
    void SetWindowText(const std::string& text);
    std::string GetWindowText() const;
    void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
    void GetWindowRect(CRect* rect) const;
    void SetIcon(const QIcon& icon, BOOL big);

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    // Window timers: SetTimer with an ID already set restarts it with the new
    // period. Each tick arrives as WM_TIMER (OnTimer) on the UI thread.
    UINT_PTR SetTimer(UINT_PTR id, UINT milliseconds);
    BOOL KillTimer(UINT_PTR id);
    bool HasTimer(UINT_PTR id) const;
    int TimerInterval(UINT_PTR id) const; // -1 when not set

    // The window's own menu for window commands (created on first use).
    CMenu* GetSystemMenu(BOOL revert);

    // Destroys the window: WM_DESTROY (OnDestroy) runs while the window still
    // exists; messages from other threads are refused from its start.
    virtual BOOL DestroyWindow();

    // Binds this object to an existing widget (a control of a dialog).
    BOOL Attach(QWidget* widget);
    QWidget* Detach();

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // Reports a control's notification to this window (the control's parent
    // dialog): WM_COMMAND for commands, WM_NOTIFY for records.
    void ReportCommand(int id, UINT code);
    LRESULT ReportNotify(NMHDR& header);

protected:
    virtual void OnTimer(UINT_PTR id);
    virtual void OnDestroy();
    virtual void OnSysCommand(UINT id, LPARAM lParam);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    // Message map entries, registered in the derived class's constructor.
    template <class T> void MapMessage(UINT message, LRESULT (T::*handler)(WPARAM, LPARAM)) {
        m_messages[message] = [this, handler](WPARAM w, LPARAM l) {
            return (static_cast<T*>(this)->*handler)(w, l);
        };
    }
    template <class T> void MapCommand(int id, UINT code, void (T::*handler)()) {
        m_commands[{id, code}] = [this, handler] { (static_cast<T*>(this)->*handler)(); };
    }
    template <class T> void MapNotify(int id, UINT code, void (T::*handler)(NMHDR*, LRESULT*)) {
        m_notifies[{id, code}] = [this, handler](NMHDR* h, LRESULT* r) {
            (static_cast<T*>(this)->*handler)(h, r);
        };
    }

    // Called for a fresh widget (window creation) and before the widget goes.
    void AttachWindow(QWidget* widget);
    void ReleaseWindow();
    // Control lookup by ID below `root`, not descending into child dialogs.
    static QWidget* FindControl(QWidget* root, int id);

private:
    friend class CMenu;
    void OnWidgetDestroyed();
    void SetHwnd(HWND hwnd);
    void DropHandle();

    mutable std::mutex m_hwndMutex; // guards m_hwnd only
    HWND m_hwnd;
    QPointer<QWidget> m_widget;
    QMetaObject::Connection m_destroyedConnection;
    std::map<UINT, std::function<LRESULT(WPARAM, LPARAM)>> m_messages;
    std::map<std::pair<int, UINT>, std::function<void()>> m_commands;
    std::map<std::pair<int, UINT>, std::function<void(NMHDR*, LRESULT*)>> m_notifies;
    std::map<UINT_PTR, std::unique_ptr<QTimer>> m_timers;
    mutable std::map<int, std::unique_ptr<CWnd>> m_items; // GetDlgItem wrappers
    std::unique_ptr<CMenu> m_systemMenu;
};

// The CWnd bound to a widget, if any.
CWnd* WindowFromWidget(const QWidget* widget);

// Text conversion at the widget boundary (invalid UTF-8 shows as U+FFFD).
QString ToQString(const std::string& text);
std::string FromQString(const QString& text);

} // namespace fw
