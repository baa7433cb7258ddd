#pragma once
// Message boxes and the save-file dialog go through a presenter so that tests
// can answer and record them. Callable from any thread: the widget presenter
// shows the box on the UI thread while the caller waits for the answer.
#include "Messages.h"

#include <optional>
#include <string>

namespace fw {

// Button and icon flags and results keep their Windows values.
enum : unsigned {
    MB_OK = 0x0,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_ICONWARNING = 0x30,
};
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

struct SaveFileRequest {
    std::string initialName;      // file name proposed to the user
    std::string defaultExtension; // without the dot; added to a name typed without one
    std::string filter;           // Windows filter text: "Text|*.csv|All|*.*|"
    bool promptOverwrite = true;
    const void* owner = nullptr; // the owning window (a fw::CWnd*), may be null
};

// A question whose three buttons say what they do ("Export...", "Discard",
// "Cancel"), as desktop programs ask before work is lost.
struct ChoiceRequest {
    std::string text;
    std::string caption;
    std::string yes;             // the first button: IDYES, the default
    std::string no;              // the second: IDNO
    std::string cancel;          // the third: IDCANCEL, also Escape and closing the box
    unsigned icon = 0;           // MB_ICONWARNING or 0
    const void* owner = nullptr; // the owning window (a fw::CWnd*), may be null
};

class IPresenter {
public:
    virtual ~IPresenter() = default;
    // Returns IDOK, IDYES, IDNO, IDCANCEL (MB_YESNOCANCEL).
    virtual int MessageBox(const std::string& text, const std::string& caption, unsigned flags) = 0;
    // Returns IDYES, IDNO or IDCANCEL. A presenter without buttons of its own
    // answers it as an MB_YESNOCANCEL box.
    virtual int AskChoice(const ChoiceRequest& request);
    // The chosen full path (UTF-8), or nothing when the user cancelled.
    virtual std::optional<std::string> SaveFile(const SaveFileRequest& request) = 0;
};

// The presenter in use. Without one installed, boxes are answered with IDOK
// (IDNO for Yes/No, IDCANCEL for Yes/No/Cancel and choices) and the file
// dialog is cancelled.
IPresenter& Presenter();
// Installs a presenter (not owned; null restores the default). Returns the previous one.
IPresenter* SetPresenter(IPresenter* presenter);

// The application's name, the caption of boxes that name no caption of their own.
std::string AppName();
void SetAppName(std::string name);

// A box captioned with the application's name.
int AfxMessageBox(const std::string& text, unsigned flags = MB_OK);

} // namespace fw
