#pragma once
// A dialog or page of the Win32 backend, made from a numbered DIALOGEX template
// of a language module (loaded as data) and the layout resource beside it:
// each control's anchor edges, accessible name and list items. Notifications of
// its controls reach its host as the framework's records, texts in UTF-8.
// Messages from other threads reach the host through Handle().
//
// No Windows header here: windows.h defines the framework's names (BN_CLICKED,
// LVITEM, FALSE, ...) as macros, so a file of this backend includes the
// framework's headers first and Win32.h last.
#include "Messages.h"
#include "WinTypes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct HWND__;
struct HINSTANCE__;

namespace fw::win32 {

using NativeWindow = HWND__*;
using Module = HINSTANCE__*;

struct ControlLayout {
    unsigned anchors = 0; // bits: 1 left, 2 top, 4 right, 8 bottom
    std::string accessibleName;
    std::vector<std::string> items; // a combo box's entries
};
enum : unsigned { kAnchorLeft = 1, kAnchorTop = 2, kAnchorRight = 4, kAnchorBottom = 8 };

// The layout resource's controls in template order; nothing for a malformed one.
std::optional<std::vector<ControlLayout>> ParseLayout(const void* data, std::size_t size);

// Loads a language module as data only: no code of it runs.
Module LoadLanguageModule(const std::wstring& path);

class TemplateDialog {
public:
    class Host {
    public:
        virtual ~Host() = default;
        virtual void OnInitDialog() {}
        virtual void OnCommand(int id, UINT code) { (void)id, (void)code; }
        // The result of a notification (TCN_SELCHANGING: nonzero refuses).
        virtual LRESULT OnNotify(NMHDR& header) {
            (void)header;
            return 0;
        }
        virtual void OnTimer(UINT_PTR id) { (void)id; }
        // A command of the window menu the program added (AppendSystemMenu).
        virtual void OnSysCommand(UINT id) { (void)id; }
        virtual void OnSize(int cx, int cy) { (void)cx, (void)cy; }
        // A message from SendMessage / PostMessage through Handle().
        virtual LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
            (void)message, (void)wParam, (void)lParam;
            return 0;
        }
    };

    explicit TemplateDialog(Host& host);
    ~TemplateDialog();
    TemplateDialog(const TemplateDialog&) = delete;
    TemplateDialog& operator=(const TemplateDialog&) = delete;

    // A modeless window from template `id`, hidden; a page's parent is its tab control's dialog.
    bool Create(Module module, UINT id, NativeWindow parent);
    // Runs the modal loop; -1 when the template cannot be made.
    INT_PTR DoModal(Module module, UINT id, NativeWindow owner);
    void EndDialog(INT_PTR result);
    void Destroy();

    NativeWindow Window() const { return m_window; }
    NativeWindow Item(int id) const;
    const fw::HWND& Handle() const { return m_handle; }
    const std::string& LastError() const { return m_error; }
    // The accessible name the layout gives the control `id`; empty when none.
    std::string AccessibleName(int id) const;

    // Adds an entry (a separator when `text` is empty) to the window menu; its
    // command reaches the host's OnSysCommand. IDs below 0xF000, multiples of 16.
    bool AppendSystemMenu(UINT id, const std::string& text);

    bool SetTimer(UINT_PTR id, UINT milliseconds);
    bool KillTimer(UINT_PTR id);

private:
    struct Target;
    struct Placed {
        NativeWindow control;
        unsigned anchors;
    };
    friend struct DialogProcs;
    const void* Template(Module module, UINT id);
    void Attach(NativeWindow window);
    void ApplyLayout(Module module, UINT id);
    void Anchor(int cx, int cy);
    // `native` is the Windows notification record; true in *handled when it was one of ours.
    LRESULT Notify(const void* native, bool* handled);

    Host& m_host;
    std::unique_ptr<Target> m_target;
    fw::HWND m_handle;
    NativeWindow m_window = nullptr;
    bool m_modal = false;
    std::string m_error;
    std::vector<ControlLayout> m_layout;
    std::vector<Placed> m_placed;
    int m_width = 0, m_height = 0; // the client size the anchors last saw
};

} // namespace fw::win32
