#pragma once
// CDialog: a dialog or page built from a numbered template.
//
//   DoModal()             loads the template as a top-level dialog, runs
//                         OnInitDialog and the modal loop, destroys the
//                         window and returns what EndDialog was given.
//   Create(id, parent)    loads it as a modeless child of `parent` (a page in
//                         a tab control); it stays hidden until ShowWindow.
//
// Before OnInitDialog every control with an ID reports its notifications to
// the dialog (MapCommand / MapNotify). The base OnInitDialog runs
// UpdateData(FALSE), so DoDataExchange binds the control members.
// PreTranslateMessage sees every key press in the dialog first; the default
// for a top-level dialog makes Escape run OnCancel and Enter press the focused
// or default button, or run OnOK. A page does no dialog keyboard handling.
// Buttons with the IDs IDOK and IDCANCEL run OnOK and OnCancel unless mapped.
//
// Sizing: a widget of the template with the property anchor (any of the
// letters "ltrb") keeps its distance to those edges of its parent when the
// parent is resized: "lr" grows with the width, "r" alone moves with the right
// edge, "tb" and "b" likewise in height. A top-level template whose root has
// resizable=true can be resized and maximised but not made smaller than the
// template. OnSize runs after every resize of the dialog.
#include "Controls.h"

#include <memory>
#include <string>
#include <vector>

namespace fw {

// The kind of resize OnSize reports.
enum : UINT { SIZE_RESTORED = 0, SIZE_MINIMIZED = 1, SIZE_MAXIMIZED = 2 };

class CDataExchange {
public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate)
        : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}
    CWnd* m_pDlgWnd;
    BOOL m_bSaveAndValidate;
    BOOL m_bFail = FALSE;
    // IDs of controls that a DDX_Control did not find.
    std::vector<int> m_missing;
};

// Binds `control` to the dialog's control `id` once; a missing control leaves
// it unbound (its operations then do nothing) and is noted in `pDX`.
void DDX_Control(CDataExchange* pDX, int id, CWnd& control);

class CDialog : public CWnd {
public:
    explicit CDialog(UINT templateId = 0, CWnd* parent = nullptr);
    ~CDialog() override;

    virtual INT_PTR DoModal();
    virtual BOOL Create(UINT templateId, CWnd* parent = nullptr);
    void EndDialog(int result);
    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    // Why the last DoModal or Create failed.
    const std::string& LastError() const { return m_error; }

    virtual BOOL OnInitDialog();
    virtual BOOL PreTranslateMessage(MSG* msg);
    BOOL DestroyWindow() override;

    // Asked by the dialog widget when the user closes the window.
    void RequestCancel() { OnCancel(); }
    void RequestOk() { OnOK(); }
    // Asked by the sizing helper after a resize; runs OnSize.
    void ReportSize(int cx, int cy);

protected:
    virtual void DoDataExchange(CDataExchange* pDX);
    virtual void OnOK();
    virtual void OnCancel();
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    // The dialog's new client size, its anchored controls already moved.
    virtual void OnSize(UINT type, int cx, int cy);

    CWnd* m_pParentWnd;

private:
    // A page inside its parent window, or a top-level dialog owned by the parent's window.
    BOOL CreateWindowFromTemplate(bool child);
    void ConnectControls();
    void DisconnectControls();

    UINT m_templateId;
    bool m_child = false;
    int m_modalResult = -1;
    bool m_ended = false; // EndDialog ran for the current window
    std::string m_error;
    struct Hooks; // how the backend tied the template's controls and sizing to this object
    std::unique_ptr<Hooks> m_hooks;
};

} // namespace fw
