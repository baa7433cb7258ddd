#include "TemplateDialog.h"

#include <algorithm>
#include <cstring>

#include "FrameworkValues.h"

#include "Win32.h"

namespace fw::win32 {

namespace {

// The UTF-8 text a host may give one list cell; longer texts are cut.
constexpr int kCellBytes = 1024;

class LayoutReader {
public:
    LayoutReader(const void* data, std::size_t size)
        : m_data(static_cast<const unsigned char*>(data)), m_size(size) {}
    bool Word(unsigned& out) {
        if (m_size - m_at < 2 || m_at > m_size)
            return false;
        out = m_data[m_at] | (m_data[m_at + 1] << 8);
        m_at += 2;
        return true;
    }
    // A NUL-terminated UTF-8 string, padded to a whole word.
    bool Text(std::string& out) {
        const auto* begin = m_data + m_at;
        const auto* end = static_cast<const unsigned char*>(std::memchr(begin, 0, m_size - m_at));
        if (!end)
            return false;
        out.assign(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
        m_at += out.size() + 1;
        m_at += m_at % 2;
        return m_at <= m_size;
    }

private:
    const unsigned char* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

} // namespace

std::optional<std::vector<ControlLayout>> ParseLayout(const void* data, std::size_t size) {
    LayoutReader in(data, size);
    unsigned version = 0, count = 0;
    if (!in.Word(version) || version != 1 || !in.Word(count))
        return std::nullopt;
    std::vector<ControlLayout> controls(count);
    for (auto& control : controls) {
        unsigned items = 0;
        if (!in.Word(control.anchors) || control.anchors > 15 || !in.Text(control.accessibleName) ||
            !in.Word(items))
            return std::nullopt;
        control.items.resize(items);
        for (auto& item : control.items)
            if (!in.Text(item))
                return std::nullopt;
    }
    unsigned end = 1;
    if (!in.Word(end) || end != 0)
        return std::nullopt;
    return controls;
}

Module LoadLanguageModule(const std::wstring& path) {
    return ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
}

struct TemplateDialog::Target final : IMessageTarget {
    explicit Target(Host& host) : host(host) {}
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        return host.OnMessage(message, wParam, lParam);
    }
    Host& host;
};

struct DialogProcs {
    static INT_PTR CALLBACK Proc(::HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<TemplateDialog*>(::GetWindowLongPtrW(window, DWLP_USER));
        if (message == WM_INITDIALOG) {
            self = reinterpret_cast<TemplateDialog*>(lParam);
            ::SetWindowLongPtrW(window, DWLP_USER, lParam);
            self->Attach(window);
            self->m_host.OnInitDialog();
            return TRUE;
        }
        if (!self)
            return FALSE;
        switch (message) {
        case WM_COMMAND:
            self->m_host.OnCommand(LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        case WM_NOTIFY: {
            bool handled = false;
            const LRESULT result = self->Notify(reinterpret_cast<const void*>(lParam), &handled);
            if (!handled)
                return FALSE;
            ::SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
            return TRUE;
        }
        case WM_TIMER:
            self->m_host.OnTimer(wParam);
            return TRUE;
        case WM_SYSCOMMAND:
            // The system's own commands (0xF000 and up) keep their default handling.
            if ((wParam & 0xFFF0) >= 0xF000)
                return FALSE;
            self->m_host.OnSysCommand(static_cast<UINT>(wParam & 0xFFF0));
            return TRUE;
        case WM_SIZE:
            if (wParam != SIZE_MINIMIZED) {
                self->Anchor(LOWORD(lParam), HIWORD(lParam));
                self->m_host.OnSize(LOWORD(lParam), HIWORD(lParam));
            }
            return TRUE;
        case WM_NCDESTROY:
            // Nothing reaches the host from here on, from any thread.
            if (self->m_handle)
                self->m_handle->Detach();
            ::SetWindowLongPtrW(window, DWLP_USER, 0);
            self->m_window = nullptr;
            return FALSE;
        default:
            return FALSE;
        }
    }
};

TemplateDialog::TemplateDialog(Host& host) : m_host(host), m_target(std::make_unique<Target>(host)) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_TAB_CLASSES |
                                                       ICC_INTERNET_CLASSES | ICC_PROGRESS_CLASS |
                                                       ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);
}

TemplateDialog::~TemplateDialog() {
    Destroy();
}

const void* TemplateDialog::Template(Module module, UINT id) {
    HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(5)); // RT_DIALOG
    HGLOBAL loaded = found ? ::LoadResource(module, found) : nullptr;
    const void* data = loaded ? ::LockResource(loaded) : nullptr;
    if (!data) {
        m_error = "the language module has no dialog template " + std::to_string(id);
        return nullptr;
    }
    ApplyLayout(module, id);
    return data;
}

void TemplateDialog::ApplyLayout(Module module, UINT id) {
    m_layout.clear();
    HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10)); // RT_RCDATA
    HGLOBAL loaded = found ? ::LoadResource(module, found) : nullptr;
    const void* data = loaded ? ::LockResource(loaded) : nullptr;
    // Without its layout the dialog still works, only without anchors and names.
    if (data)
        m_layout = ParseLayout(data, ::SizeofResource(module, found)).value_or(std::vector<ControlLayout>{});
}

bool TemplateDialog::Create(Module module, UINT id, NativeWindow parent) {
    Destroy();
    const void* dialog = Template(module, id);
    if (!dialog)
        return false;
    m_modal = false;
    ::HWND made =
        ::CreateDialogIndirectParamW(::GetModuleHandleW(nullptr), static_cast<LPCDLGTEMPLATEW>(dialog),
                                     parent, &DialogProcs::Proc, reinterpret_cast<LPARAM>(this));
    if (!made) {
        m_error = "dialog " + std::to_string(id) + " could not be made (error " +
                  std::to_string(::GetLastError()) + ")";
        return false;
    }
    return true;
}

INT_PTR TemplateDialog::DoModal(Module module, UINT id, NativeWindow owner) {
    Destroy();
    const void* dialog = Template(module, id);
    if (!dialog)
        return -1;
    m_modal = true;
    return ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr), static_cast<LPCDLGTEMPLATEW>(dialog), owner,
                                     &DialogProcs::Proc, reinterpret_cast<LPARAM>(this));
}

void TemplateDialog::EndDialog(INT_PTR result) {
    if (m_window && m_modal)
        ::EndDialog(m_window, result);
}

void TemplateDialog::Destroy() {
    if (m_handle)
        m_handle->BeginDestroy();
    if (m_window && !m_modal)
        ::DestroyWindow(m_window);
    if (m_handle)
        m_handle->Detach();
    m_handle.reset();
}

void TemplateDialog::Attach(NativeWindow window) {
    m_window = window;
    m_handle = WindowHandle::Create(m_target.get());
    // Template order is the order of the children; the layout lists them alike.
    m_placed.clear();
    std::size_t index = 0;
    for (::HWND child = ::GetWindow(window, GW_CHILD); child;
         child = ::GetWindow(child, GW_HWNDNEXT), ++index) {
        if (index >= m_layout.size())
            break;
        const ControlLayout& layout = m_layout[index];
        m_placed.push_back({child, layout.anchors});
        for (const std::string& item : layout.items)
            ::SendMessageW(child, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(item).c_str()));
    }
    RECT client{};
    ::GetClientRect(window, &client);
    m_width = client.right;
    m_height = client.bottom;
}

// Moves relative to the size last seen, so what the program placed itself stays placed.
void TemplateDialog::Anchor(int cx, int cy) {
    const int dx = cx - m_width, dy = cy - m_height;
    m_width = cx;
    m_height = cy;
    if ((dx == 0 && dy == 0) || m_placed.empty())
        return;
    HDWP moves = ::BeginDeferWindowPos(static_cast<int>(m_placed.size()));
    for (const Placed& placed : m_placed) {
        if (!(placed.anchors & (kAnchorRight | kAnchorBottom)))
            continue;
        RECT box{};
        ::GetWindowRect(placed.control, &box);
        ::MapWindowPoints(nullptr, m_window, reinterpret_cast<POINT*>(&box), 2);
        int x = box.left, y = box.top, w = box.right - box.left, h = box.bottom - box.top;
        if (placed.anchors & kAnchorRight)
            (placed.anchors & kAnchorLeft) ? w += dx : x += dx;
        if (placed.anchors & kAnchorBottom)
            (placed.anchors & kAnchorTop) ? h += dy : y += dy;
        if (moves)
            moves = ::DeferWindowPos(moves, placed.control, nullptr, x, y, std::max(w, 0), std::max(h, 0),
                                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (moves)
        ::EndDeferWindowPos(moves);
}

NativeWindow TemplateDialog::Item(int id) const {
    return m_window ? ::GetDlgItem(m_window, id) : nullptr;
}

std::string TemplateDialog::AccessibleName(int id) const {
    for (const Placed& placed : m_placed)
        if (::GetDlgCtrlID(placed.control) == id)
            return m_layout[static_cast<std::size_t>(&placed - m_placed.data())].accessibleName;
    return {};
}

bool TemplateDialog::AppendSystemMenu(UINT id, const std::string& text) {
    HMENU menu = m_window ? ::GetSystemMenu(m_window, FALSE) : nullptr;
    if (!menu || (!text.empty() && (id >= 0xF000 || id % 16 != 0)))
        return false;
    if (text.empty())
        return ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    return ::AppendMenuW(menu, MF_STRING, id, Widen(text).c_str());
}

bool TemplateDialog::SetTimer(UINT_PTR id, UINT milliseconds) {
    return m_window && ::SetTimer(m_window, id, milliseconds, nullptr) != 0;
}

bool TemplateDialog::KillTimer(UINT_PTR id) {
    return m_window && ::KillTimer(m_window, id);
}

// Native records in, the framework's records (UTF-8 texts) to the host, answers back.
LRESULT TemplateDialog::Notify(const void* record, bool* handled) {
    const auto& native = *static_cast<const ::NMHDR*>(record);
    values::Nmhdr header;
    header.idFrom = native.idFrom;
    *handled = true;
    switch (native.code) {
    case LVN_GETDISPINFOW: {
        auto& info = *const_cast<NMLVDISPINFOW*>(static_cast<const NMLVDISPINFOW*>(record));
        if (!(info.item.mask & LVIF_TEXT) || !info.item.pszText || info.item.cchTextMax <= 0)
            return 0;
        char text[kCellBytes] = {};
        values::DispInfo ours;
        ours.hdr = header;
        ours.hdr.code = values::kGetDispInfo;
        ours.item.mask = values::kTextMask;
        ours.item.iItem = info.item.iItem;
        ours.item.iSubItem = info.item.iSubItem;
        ours.item.pszText = text;
        ours.item.cchTextMax = kCellBytes;
        m_host.OnNotify(ours.hdr);
        text[kCellBytes - 1] = '\0';
        const std::wstring wide = Widen(text);
        const std::size_t room = static_cast<std::size_t>(info.item.cchTextMax) - 1;
        const std::size_t n = std::min(wide.size(), room);
        std::copy_n(wide.data(), n, info.item.pszText);
        info.item.pszText[n] = L'\0';
        return 0;
    }
    case LVN_ODFINDITEMW: {
        const auto& find = *static_cast<const NMLVFINDITEMW*>(record);
        values::FindItem ours;
        ours.hdr = header;
        ours.hdr.code = values::kFindItem;
        ours.iStart = find.iStart;
        const std::string text = find.lvfi.psz ? Narrow(find.lvfi.psz) : std::string();
        ours.lvfi.flags = ((find.lvfi.flags & LVFI_PARTIAL) ? values::kFindPartial : 0) |
                          ((find.lvfi.flags & LVFI_STRING) ? values::kFindString : 0) |
                          ((find.lvfi.flags & LVFI_WRAP) ? values::kFindWrap : 0);
        ours.lvfi.psz = text.c_str();
        return m_host.OnNotify(ours.hdr);
    }
    case LVN_ODCACHEHINT: {
        const auto& hint = *static_cast<const ::NMLVCACHEHINT*>(record);
        values::CacheHint ours;
        ours.hdr = header;
        ours.hdr.code = values::kCacheHint;
        ours.iFrom = hint.iFrom;
        ours.iTo = hint.iTo;
        return m_host.OnNotify(ours.hdr);
    }
    case TCN_SELCHANGING:
    case TCN_SELCHANGE:
        header.code = native.code == TCN_SELCHANGING ? values::kSelChanging : values::kSelChange;
        return m_host.OnNotify(header);
    case IPN_FIELDCHANGED: {
        const auto& field = *static_cast<const ::NMIPADDRESS*>(record);
        values::IpAddress ours;
        ours.hdr = header;
        ours.hdr.code = values::kFieldChanged;
        ours.iField = field.iField;
        ours.iValue = field.iValue;
        return m_host.OnNotify(ours.hdr);
    }
    default:
        *handled = false;
        return 0;
    }
}

} // namespace fw::win32
