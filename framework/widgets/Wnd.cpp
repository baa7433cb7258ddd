#include "Wnd.h"

#include "IpAddressEdit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QWidget>

#include <exception>

namespace fw {
namespace {

constexpr const char* kWindowProperty = "fwWnd";
constexpr const char* kMenuBarName = "fwWindowMenuBar";

WPARAM MakeCommandParam(int id, UINT code) {
    return (static_cast<WPARAM>(code & 0xFFFF) << 16) | static_cast<WPARAM>(id & 0xFFFF);
}

// Puts a menu bar above the window's fixed layout: the window grows by its
// height and every other child moves down by as much.
void AddMenuBar(QWidget* window, QMenu* menu) {
    auto* bar = new QMenuBar(window);
    bar->setObjectName(kMenuBarName);
    bar->addMenu(menu);
    const int height = bar->sizeHint().height();
    for (QObject* child : window->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget && widget != bar && !widget->isWindow())
            widget->move(widget->x(), widget->y() + height);
    }
    const QSize size(window->width(), window->height() + height);
    if (window->minimumSize() == window->maximumSize())
        window->setFixedSize(size);
    else
        window->resize(size);
    bar->setGeometry(0, 0, size.width(), height);
    bar->show();
}

// A handler's exception must not unwind through Qt's event loop: it is
// reported and the event counts as handled.
void ReportException(const char* where) {
    try {
        throw;
    } catch (const std::exception& e) {
        qWarning("Korvane: %s: %s", where, e.what());
    } catch (...) {
        qWarning("Korvane: %s: unknown exception", where);
    }
}

} // namespace

QString ToQString(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string FromQString(const QString& text) {
    return text.toUtf8().toStdString();
}

CWnd* WindowFromWidget(const QWidget* widget) {
    if (!widget)
        return nullptr;
    return reinterpret_cast<CWnd*>(widget->property(kWindowProperty).value<quintptr>());
}

// ---- menu ----

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, const std::string& text) {
    if (!m_menu)
        return FALSE;
    if (flags & MF_SEPARATOR) {
        m_menu->addSeparator();
    } else {
        QAction* action = m_menu->addAction(ToQString(text));
        CWnd* owner = m_owner;
        QObject::connect(action, &QAction::triggered, action,
                         [owner, id] { owner->SendMessage(WM_SYSCOMMAND, id, 0); });
    }
    QWidget* window = m_owner->GetWidget();
    if (window && !window->findChild<QMenuBar*>(kMenuBarName, Qt::FindDirectChildrenOnly))
        AddMenuBar(window, m_menu);
    return TRUE;
}

// ---- window ----

CWnd::CWnd() = default;

HWND CWnd::GetSafeHwnd() const {
    std::lock_guard lock(m_hwndMutex);
    return m_hwnd;
}

void CWnd::SetHwnd(HWND hwnd) {
    std::lock_guard lock(m_hwndMutex);
    m_hwnd = std::move(hwnd);
}

void CWnd::DropHandle() {
    HWND hwnd;
    {
        std::lock_guard lock(m_hwndMutex);
        hwnd.swap(m_hwnd);
    }
    if (hwnd)
        hwnd->Detach();
}

CWnd::~CWnd() {
    m_items.clear();
    m_timers.clear();
    ReleaseWindow();
}

void CWnd::AttachWindow(QWidget* widget) {
    ReleaseWindow();
    m_widget = widget;
    widget->setProperty(kWindowProperty, QVariant::fromValue(reinterpret_cast<quintptr>(this)));
    SetHwnd(WindowHandle::Create(this));
    m_destroyedConnection = QObject::connect(widget, &QObject::destroyed, [this] { OnWidgetDestroyed(); });
}

void CWnd::ReleaseWindow() {
    QObject::disconnect(m_destroyedConnection);
    m_timers.clear();
    if (m_widget && WindowFromWidget(m_widget) == this)
        m_widget->setProperty(kWindowProperty, QVariant());
    m_widget = nullptr;
    DropHandle();
}

void CWnd::OnWidgetDestroyed() {
    m_timers.clear();
    m_widget = nullptr;
    DropHandle();
}

BOOL CWnd::Attach(QWidget* widget) {
    if (!widget)
        return FALSE;
    AttachWindow(widget);
    return TRUE;
}

QWidget* CWnd::Detach() {
    QWidget* widget = m_widget;
    ReleaseWindow();
    return widget;
}

BOOL CWnd::DestroyWindow() {
    QWidget* widget = m_widget;
    if (!widget)
        return FALSE;
    if (HWND hwnd = GetSafeHwnd())
        hwnd->BeginDestroy();
    for (auto& [id, timer] : m_timers)
        timer->stop();
    // A throwing OnDestroy must not leave a half-destroyed window behind.
    try {
        WindowProc(WM_DESTROY, 0, 0);
    } catch (...) {
        ReportException("destroy handler");
    }
    // The controls' handles go with the window, so no thread reaches them after this.
    for (QWidget* child : widget->findChildren<QWidget*>()) {
        if (CWnd* control = WindowFromWidget(child))
            control->ReleaseWindow();
    }
    m_items.clear();
    m_systemMenu.reset();
    ReleaseWindow();
    // Deleted later: DestroyWindow may run inside a signal of one of its controls.
    widget->hide();
    widget->deleteLater();
    return TRUE;
}

QWidget* CWnd::FindControl(QWidget* root, int id) {
    if (!root)
        return nullptr;
    for (QObject* child : root->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (!widget || widget->isWindow())
            continue;
        if (widget->property("controlId").toInt() == id)
            return widget;
        // A child dialog's controls are its own.
        if (widget->property("fwDialog").toBool())
            continue;
        if (QWidget* found = FindControl(widget, id))
            return found;
    }
    return nullptr;
}

CWnd* CWnd::GetDlgItem(int id) const {
    QWidget* widget = FindControl(m_widget, id);
    if (!widget)
        return nullptr;
    if (CWnd* bound = WindowFromWidget(widget))
        return bound;
    auto& slot = m_items[id];
    slot = std::make_unique<CWnd>();
    slot->Attach(widget);
    return slot.get();
}

CWnd* CWnd::GetParent() const {
    if (!m_widget)
        return nullptr;
    for (QWidget* p = m_widget->parentWidget(); p; p = p->parentWidget()) {
        if (CWnd* wnd = WindowFromWidget(p))
            return wnd;
    }
    return nullptr;
}

CWnd* CWnd::GetFocus() {
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        if (CWnd* wnd = WindowFromWidget(w))
            return wnd;
    }
    return nullptr;
}

BOOL CWnd::EnableWindow(BOOL enable) {
    if (!m_widget)
        return FALSE;
    const bool wasDisabled = !m_widget->isEnabled();
    m_widget->setEnabled(enable != FALSE);
    return wasDisabled ? TRUE : FALSE;
}

BOOL CWnd::IsWindowEnabled() const {
    return m_widget && m_widget->isEnabled() ? TRUE : FALSE;
}

BOOL CWnd::ShowWindow(int command) {
    if (!m_widget)
        return FALSE;
    const bool wasVisible = m_widget->isVisible();
    m_widget->setVisible(command != SW_HIDE);
    return wasVisible ? TRUE : FALSE;
}

void CWnd::SetWindowText(const std::string& text) {
    QWidget* w = m_widget;
    if (!w)
        return;
    const QString value = ToQString(text);
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        edit->setText(value);
    else if (auto* label = qobject_cast<QLabel*>(w))
        label->setText(value);
    else if (auto* button = qobject_cast<QAbstractButton*>(w))
        button->setText(value);
    else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        if (combo->isEditable())
            combo->setEditText(value);
    } else if (auto* group = qobject_cast<QGroupBox*>(w))
        group->setTitle(value);
    else if (auto* ip = qobject_cast<IpAddressEdit*>(w))
        ip->setText(value);
    else
        w->setWindowTitle(value);
}

std::string CWnd::GetWindowText() const {
    QWidget* w = m_widget;
    if (!w)
        return {};
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return FromQString(edit->text());
    if (auto* label = qobject_cast<QLabel*>(w))
        return FromQString(label->text());
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return FromQString(button->text());
    if (auto* combo = qobject_cast<QComboBox*>(w))
        return FromQString(combo->currentText());
    if (auto* group = qobject_cast<QGroupBox*>(w))
        return FromQString(group->title());
    if (auto* ip = qobject_cast<IpAddressEdit*>(w))
        return FromQString(ip->text());
    return FromQString(w->windowTitle());
}

void CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint) {
    if (!m_widget)
        return;
    m_widget->setGeometry(x, y, width, height);
    if (repaint)
        m_widget->update();
}

void CWnd::GetWindowRect(CRect* rect) const {
    if (!rect)
        return;
    *rect = {};
    if (!m_widget)
        return;
    const QPoint origin = m_widget->mapToGlobal(QPoint(0, 0));
    *rect = {origin.x(), origin.y(), origin.x() + m_widget->width(), origin.y() + m_widget->height()};
}

void CWnd::SetIcon(const QIcon& icon, BOOL) {
    if (m_widget)
        m_widget->setWindowIcon(icon);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return fw::SendMessage(GetSafeHwnd(), message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return fw::PostMessage(GetSafeHwnd(), message, wParam, lParam) ? TRUE : FALSE;
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT milliseconds) {
    // Timers belong to the window's thread; anywhere else this is a no-op.
    const HWND hwnd = GetSafeHwnd();
    if (!hwnd || hwnd->OwnerThread() != std::this_thread::get_id() || !m_widget)
        return 0;
    auto& timer = m_timers[id];
    if (!timer) {
        timer = std::make_unique<QTimer>();
        QObject::connect(timer.get(), &QTimer::timeout, timer.get(), [this, id] {
            if (GetSafeHwnd())
                try {
                    WindowProc(WM_TIMER, id, 0);
                } catch (...) {
                    ReportException("timer handler");
                }
        });
    }
    timer->start(static_cast<int>(milliseconds));
    return id;
}

BOOL CWnd::KillTimer(UINT_PTR id) {
    return m_timers.erase(id) ? TRUE : FALSE;
}

bool CWnd::HasTimer(UINT_PTR id) const {
    return m_timers.count(id) != 0;
}

int CWnd::TimerInterval(UINT_PTR id) const {
    const auto it = m_timers.find(id);
    return it == m_timers.end() ? -1 : it->second->interval();
}

CMenu* CWnd::GetSystemMenu(BOOL) {
    if (!m_widget || !m_widget->isWindow())
        return nullptr;
    if (!m_systemMenu) {
        auto* menu = new QMenu(m_widget);
        // Named after the window (the program's name), as an application menu.
        menu->setTitle(m_widget->windowTitle().isEmpty() ? QApplication::applicationName()
                                                         : m_widget->windowTitle());
        m_systemMenu = std::make_unique<CMenu>(this, menu);
    }
    return m_systemMenu.get();
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (auto it = m_messages.find(message); it != m_messages.end())
        return it->second(wParam, lParam);
    switch (message) {
    case WM_COMMAND:
        if (OnCommand(wParam, lParam))
            return 0;
        break;
    case WM_NOTIFY: {
        LRESULT result = 0;
        if (OnNotify(wParam, lParam, &result))
            return result;
        break;
    }
    case WM_TIMER:
        OnTimer(wParam);
        return 0;
    case WM_DESTROY:
        OnDestroy();
        return 0;
    case WM_SYSCOMMAND:
        OnSysCommand(static_cast<UINT>(wParam), lParam);
        return 0;
    default:
        break;
    }
    return DefWindowProc(message, wParam, lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM, LPARAM lParam) {
    if (message == WM_SETTEXT) {
        SetWindowText(lParam ? reinterpret_cast<const char*>(lParam) : "");
        return TRUE;
    }
    return 0;
}

void CWnd::ReportCommand(int id, UINT code) {
    try {
        WindowProc(WM_COMMAND, MakeCommandParam(id, code), 0);
    } catch (...) {
        ReportException("command handler");
    }
}

LRESULT CWnd::ReportNotify(NMHDR& header) {
    try {
        return WindowProc(WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
    } catch (...) {
        ReportException("notification handler");
        return 0;
    }
}

void CWnd::OnTimer(UINT_PTR) {}

void CWnd::OnDestroy() {}

void CWnd::OnSysCommand(UINT, LPARAM) {}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) {
    const int id = static_cast<int>(wParam & 0xFFFF);
    const UINT code = static_cast<UINT>((wParam >> 16) & 0xFFFF);
    const auto it = m_commands.find({id, code});
    if (it == m_commands.end())
        return FALSE;
    it->second();
    return TRUE;
}

BOOL CWnd::OnNotify(WPARAM, LPARAM lParam, LRESULT* result) {
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    if (!header)
        return FALSE;
    const auto it = m_notifies.find({static_cast<int>(header->idFrom), header->code});
    if (it == m_notifies.end())
        return FALSE;
    LRESULT value = 0;
    it->second(header, &value);
    if (result)
        *result = value;
    return TRUE;
}

} // namespace fw
