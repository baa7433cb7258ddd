#include "Dialog.h"

#include "IpAddressEdit.h"
#include "ListControl.h"
#include "TabControl.h"
#include "UiLoader.h"
#include "WindowWidgets.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>

#include <algorithm>
#include <cstring>
#include <exception>

namespace fw {
namespace {

// Room for one entry text and its zero, as the list asks its host for texts.
constexpr int kDispInfoBuffer = 260;

WPARAM VirtualKey(int key) {
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return VK_RETURN;
    case Qt::Key_Escape:
        return VK_ESCAPE;
    case Qt::Key_Tab:
        return VK_TAB;
    case Qt::Key_F1:
        return VK_F1;
    default:
        if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z))
            return static_cast<WPARAM>(key);
        return 0;
    }
}

// Offers every key press to the dialogs around the focused widget, innermost
// first, the way a message loop offers messages to PreTranslateMessage.
class KeyFilter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        // Only where the key is delivered first, not again as it travels up.
        QWidget* first =
            QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
        if (!first || watched != first)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        MSG msg;
        msg.message = WM_KEYDOWN;
        msg.wParam = VirtualKey(key->key());
        for (auto* w = static_cast<QWidget*>(watched); w; w = w->parentWidget()) {
            if (!msg.hwnd) {
                if (CWnd* control = WindowFromWidget(w))
                    msg.hwnd = control->GetSafeHwnd();
            }
            if (auto* dialog = dynamic_cast<CDialog*>(WindowFromWidget(w))) {
                if (dialog->PreTranslateMessage(&msg))
                    return true;
            }
            if (w->isWindow())
                break;
        }
        return false;
    }
};

void InstallKeyFilter() {
    static KeyFilter* filter = nullptr;
    if (!filter && qApp) {
        filter = new KeyFilter;
        filter->setParent(qApp);
        qApp->installEventFilter(filter);
    }
}

} // namespace

// ---- sizing ----

// Moves the anchored controls of one dialog by as much as their parent's
// size changed since it was last laid out, so that what the program moved
// itself (the menu bar pushes everything down) stays moved; and tells the
// dialog its new size.
class AnchorLayout : public QObject {
public:
    AnchorLayout(QWidget* root, CDialog* owner) : QObject(root), m_root(root), m_owner(owner) {
        Track(root);
        Collect(root);
    }
    void Forget() { m_owner = nullptr; }
    // Takes the present sizes as laid out (after OnInitDialog arranged things).
    void Rebase() {
        for (auto& [parent, size] : m_laidOut)
            if (parent)
                size = parent->size();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Resize)
            return false;
        auto* parent = static_cast<QWidget*>(watched);
        for (auto& [tracked, size] : m_laidOut) {
            if (tracked != parent)
                continue;
            const QSize delta = parent->size() - size;
            size = parent->size();
            if (!delta.isNull())
                Place(parent, delta);
        }
        if (parent == m_root && m_owner)
            m_owner->ReportSize(parent->width(), parent->height());
        return false;
    }

private:
    void Track(QWidget* parent) {
        for (const auto& [tracked, size] : m_laidOut)
            if (tracked == parent)
                return;
        m_laidOut.emplace_back(parent, parent->size());
        parent->installEventFilter(this);
    }

    void Collect(QWidget* parent) {
        for (QObject* object : parent->children()) {
            auto* widget = qobject_cast<QWidget*>(object);
            if (!widget || widget->isWindow() || widget->property("fwDialog").toBool())
                continue;
            if (!widget->property("anchor").toString().isEmpty())
                Track(parent);
            Collect(widget);
        }
    }

    void Place(QWidget* parent, const QSize& delta) {
        for (QObject* object : parent->children()) {
            auto* widget = qobject_cast<QWidget*>(object);
            if (!widget || widget->isWindow())
                continue;
            // The window's own menu bar spans the window.
            QString anchor = widget->property("anchor").toString();
            if (parent == m_root && qobject_cast<QMenuBar*>(widget))
                anchor = "ltr";
            if (anchor.isEmpty())
                continue;
            QRect g = widget->geometry();
            if (anchor.contains('l') && anchor.contains('r'))
                g.setWidth(std::max(0, g.width() + delta.width()));
            else if (anchor.contains('r'))
                g.translate(delta.width(), 0);
            if (anchor.contains('t') && anchor.contains('b'))
                g.setHeight(std::max(0, g.height() + delta.height()));
            else if (anchor.contains('b'))
                g.translate(0, delta.height());
            widget->setGeometry(g);
        }
    }

    QWidget* m_root;
    CDialog* m_owner;
    std::vector<std::pair<QPointer<QWidget>, QSize>> m_laidOut;
};

// ---- widgets ----

DialogWidget::DialogWidget(QWidget* parent) : QDialog(parent) {}

void DialogWidget::accept() {
    if (owner)
        owner->RequestOk();
    else
        QDialog::accept();
}

void DialogWidget::reject() {
    if (owner)
        owner->RequestCancel();
    else
        QDialog::reject();
}

void DialogWidget::closeEvent(QCloseEvent* event) {
    if (!owner) {
        QDialog::closeEvent(event);
        return;
    }
    // The owner decides; EndDialog closes the window if it agrees.
    event->ignore();
    owner->RequestCancel();
}

void DialogWidget::keyPressEvent(QKeyEvent* event) {
    // Enter and Escape do only what PreTranslateMessage made of them.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

PageWidget::PageWidget(QWidget* parent) : QWidget(parent) {}

// ---- data exchange ----

void DDX_Control(CDataExchange* pDX, int id, CWnd& control) {
    if (!pDX || !pDX->m_pDlgWnd || control.GetWidget())
        return;
    CWnd* item = pDX->m_pDlgWnd->GetDlgItem(id);
    if (!item || !item->GetWidget()) {
        pDX->m_missing.push_back(id);
        return;
    }
    control.Attach(item->GetWidget());
}

// ---- dialog ----

struct CDialog::Hooks {
    std::vector<QMetaObject::Connection> connections;
    std::vector<QPointer<TabControl>> tabs;
    std::vector<QPointer<ListControl>> lists;
    QPointer<AnchorLayout> anchors;
};

CDialog::CDialog(UINT templateId, CWnd* parent)
    : m_pParentWnd(parent), m_templateId(templateId), m_hooks(std::make_unique<Hooks>()) {}

CDialog::~CDialog() {
    QWidget* widget = GetWidget();
    DisconnectControls();
    if (m_hooks->anchors)
        m_hooks->anchors->Forget();
    if (auto* dialog = dynamic_cast<DialogWidget*>(widget))
        dialog->owner = nullptr;
    ReleaseWindow();
    if (widget) {
        widget->hide();
        widget->deleteLater();
    }
}

BOOL CDialog::CreateWindowFromTemplate(bool child) {
    QWidget* parent = m_pParentWnd ? m_pParentWnd->GetWidget() : nullptr;
    if (parent && !child)
        parent = parent->window();
    m_error.clear();
    if (GetWidget()) {
        m_error = "the window exists already";
        return FALSE;
    }
    // Before any control exists: an accessible interface, once made, stays.
    InstallControlAccessibility();
    QWidget* root = LoadDialogTemplate(m_templateId, parent, &m_error);
    if (!root)
        return FALSE;
    m_child = child;
    m_ended = false;
    m_modalResult = IDCANCEL;
    root->setProperty("fwDialog", true);
    if (auto* dialog = dynamic_cast<DialogWidget*>(root)) {
        dialog->owner = this;
        if (child)
            dialog->setWindowFlags(Qt::Widget);
    } else if (!child) {
        m_error = "template " + std::to_string(m_templateId) + " is a page, not a dialog";
        delete root;
        return FALSE;
    }
    InstallKeyFilter();
    const bool resizable = !child && root->property("resizable").toBool();
    if (resizable)
        root->setWindowFlags(root->windowFlags() | Qt::WindowMinMaxButtonsHint);
    m_hooks->anchors = new AnchorLayout(root, this);
    AttachWindow(root);
    ConnectControls();
    OnInitDialog();
    // What OnInitDialog arranged (a menu bar makes the window taller) is the
    // smallest the window gets and where resizing starts from.
    if (m_hooks->anchors)
        m_hooks->anchors->Rebase();
    if (resizable && GetWidget() == root)
        root->setMinimumSize(root->size());
    return TRUE;
}

INT_PTR CDialog::DoModal() {
    if (!CreateWindowFromTemplate(false))
        return -1;
    auto* dialog = dynamic_cast<DialogWidget*>(GetWidget());
    if (!dialog)
        return -1; // OnInitDialog destroyed the window
    dialog->setWindowModality(Qt::ApplicationModal);
    // EndDialog in OnInitDialog ends the dialog before it is ever shown.
    if (!m_ended)
        dialog->exec();
    const INT_PTR result = m_modalResult;
    DestroyWindow();
    return result;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
    if (templateId)
        m_templateId = templateId;
    if (parent)
        m_pParentWnd = parent;
    QWidget* parentWidget = m_pParentWnd ? m_pParentWnd->GetWidget() : nullptr;
    if (!parentWidget) {
        m_error = "a child dialog needs a parent window";
        return FALSE;
    }
    if (!CreateWindowFromTemplate(true))
        return FALSE;
    if (QWidget* widget = GetWidget())
        widget->hide();
    return TRUE;
}

void CDialog::EndDialog(int result) {
    m_modalResult = result;
    m_ended = true;
    if (auto* dialog = dynamic_cast<DialogWidget*>(GetWidget()); dialog && !m_child)
        dialog->finish(result);
    else if (QWidget* widget = GetWidget())
        widget->hide();
}

BOOL CDialog::UpdateData(BOOL saveAndValidate) {
    if (!GetWidget())
        return FALSE;
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return dx.m_bFail ? FALSE : TRUE;
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

void CDialog::OnSize(UINT, int, int) {}

void CDialog::ReportSize(int cx, int cy) {
    QWidget* widget = GetWidget();
    const UINT type = widget && widget->isMaximized()   ? SIZE_MAXIMIZED
                      : widget && widget->isMinimized() ? SIZE_MINIMIZED
                                                        : SIZE_RESTORED;
    // Called from Qt's event delivery: nothing may unwind into it.
    try {
        OnSize(type, cx, cy);
    } catch (const std::exception& e) {
        qWarning("Korvane: size handler: %s", e.what());
    } catch (...) {
        qWarning("Korvane: size handler: unknown exception");
    }
}

void CDialog::OnOK() {
    if (UpdateData(TRUE))
        EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (CWnd::OnCommand(wParam, lParam))
        return TRUE;
    const int id = static_cast<int>(wParam & 0xFFFF);
    const UINT code = static_cast<UINT>((wParam >> 16) & 0xFFFF);
    if (code != BN_CLICKED)
        return FALSE;
    if (id == IDOK) {
        OnOK();
        return TRUE;
    }
    if (id == IDCANCEL) {
        OnCancel();
        return TRUE;
    }
    return FALSE;
}

BOOL CDialog::PreTranslateMessage(MSG* msg) {
    if (!msg || msg->message != WM_KEYDOWN || m_child || !GetWidget())
        return FALSE;
    if (msg->wParam == VK_ESCAPE) {
        OnCancel();
        return TRUE;
    }
    if (msg->wParam != VK_RETURN)
        return FALSE;
    auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
    if (focused && GetWidget()->isAncestorOf(focused)) {
        focused->click();
        return TRUE;
    }
    for (QPushButton* button : GetWidget()->findChildren<QPushButton*>()) {
        if (button->isDefault() && button->isEnabled() && button->isVisible()) {
            button->click();
            return TRUE;
        }
    }
    OnOK();
    return TRUE;
}

BOOL CDialog::DestroyWindow() {
    QWidget* widget = GetWidget();
    if (!widget)
        return FALSE;
    const BOOL result = CWnd::DestroyWindow();
    DisconnectControls();
    if (m_hooks->anchors)
        m_hooks->anchors->Forget();
    if (auto* dialog = dynamic_cast<DialogWidget*>(widget))
        dialog->owner = nullptr;
    return result;
}

void CDialog::ConnectControls() {
    QWidget* root = GetWidget();
    std::vector<QWidget*> controls;
    // The dialog's own controls: not those of a child dialog inside it.
    std::vector<QWidget*> pending{root};
    while (!pending.empty()) {
        QWidget* parent = pending.back();
        pending.pop_back();
        for (QObject* object : parent->children()) {
            auto* widget = qobject_cast<QWidget*>(object);
            if (!widget || widget->isWindow() || widget->property("fwDialog").toBool())
                continue;
            if (widget->property("controlId").isValid())
                controls.push_back(widget);
            pending.push_back(widget);
        }
    }
    for (QWidget* widget : controls) {
        const int id = widget->property("controlId").toInt();
        auto notify = [this, id](NMHDR& header, UINT code) {
            header.idFrom = static_cast<UINT_PTR>(id);
            header.code = code;
            if (CWnd* control = GetDlgItem(id))
                header.hwndFrom = control->GetSafeHwnd();
            return ReportNotify(header);
        };
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            m_hooks->connections.push_back(QObject::connect(button, &QAbstractButton::clicked,
                                                            [this, id] { ReportCommand(id, BN_CLICKED); }));
        } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            m_hooks->connections.push_back(QObject::connect(edit, &QLineEdit::textChanged,
                                                            [this, id] { ReportCommand(id, EN_CHANGE); }));
            m_hooks->connections.push_back(QObject::connect(edit, &QLineEdit::editingFinished,
                                                            [this, id] { ReportCommand(id, EN_KILLFOCUS); }));
        } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            m_hooks->connections.push_back(QObject::connect(
                combo, &QComboBox::activated, [this, id] { ReportCommand(id, CBN_SELCHANGE); }));
        } else if (auto* ip = qobject_cast<IpAddressEdit*>(widget)) {
            m_hooks->connections.push_back(
                QObject::connect(ip, &IpAddressEdit::fieldChanged, [notify](int field, int value) {
                    NMIPADDRESS info;
                    info.iField = field;
                    info.iValue = value;
                    notify(info.hdr, IPN_FIELDCHANGED);
                }));
        } else if (auto* tabs = qobject_cast<TabControl*>(widget)) {
            m_hooks->tabs.emplace_back(tabs);
            tabs->selectionChanging = [notify] {
                NMHDR header;
                return notify(header, TCN_SELCHANGING) != 0;
            };
            m_hooks->connections.push_back(QObject::connect(tabs, &TabControl::selectionChanged, [notify] {
                NMHDR header;
                notify(header, TCN_SELCHANGE);
            }));
        } else if (auto* list = qobject_cast<ListControl*>(widget)) {
            m_hooks->lists.emplace_back(list);
            // An owner-data list asks for every cell it paints: its handle comes
            // from the widget itself, not from a search of the dialog by ID.
            auto notifyList = [this, id, list](NMHDR& header, UINT code) {
                header.idFrom = static_cast<UINT_PTR>(id);
                header.code = code;
                CWnd* control = WindowFromWidget(list);
                if (!control)
                    control = GetDlgItem(id);
                if (control)
                    header.hwndFrom = control->GetSafeHwnd();
                return ReportNotify(header);
            };
            list->textRequest = [notify = notifyList](int row, int column) {
                char buffer[kDispInfoBuffer] = {};
                NMLVDISPINFO info;
                info.item.mask = LVIF_TEXT;
                info.item.iItem = row;
                info.item.iSubItem = column;
                info.item.pszText = buffer;
                info.item.cchTextMax = kDispInfoBuffer;
                notify(info.hdr, LVN_GETDISPINFO);
                // Whatever the host did, read no further than the buffer.
                buffer[kDispInfoBuffer - 1] = '\0';
                return QString::fromUtf8(buffer, static_cast<qsizetype>(std::strlen(buffer)));
            };
            list->findRequest = [notify = notifyList](int start, const QString& text) {
                const QByteArray utf8 = text.toUtf8();
                NMLVFINDITEM info;
                info.iStart = start;
                info.lvfi.flags = LVFI_STRING | LVFI_PARTIAL | LVFI_WRAP;
                info.lvfi.psz = utf8.constData();
                return static_cast<int>(notify(info.hdr, LVN_ODFINDITEM));
            };
            list->cacheHint = [notify = notifyList](int from, int to) {
                NMLVCACHEHINT info;
                info.iFrom = from;
                info.iTo = to;
                notify(info.hdr, LVN_ODCACHEHINT);
            };
        }
    }
}

void CDialog::DisconnectControls() {
    for (auto& connection : m_hooks->connections)
        QObject::disconnect(connection);
    m_hooks->connections.clear();
    for (auto& tabs : m_hooks->tabs)
        if (tabs)
            tabs->selectionChanging = nullptr;
    for (auto& list : m_hooks->lists) {
        if (!list)
            continue;
        list->textRequest = nullptr;
        list->findRequest = nullptr;
        list->cacheHint = nullptr;
    }
    m_hooks->tabs.clear();
    m_hooks->lists.clear();
}

} // namespace fw
