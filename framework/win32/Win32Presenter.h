#pragma once
// The presenter and the wait cursor of the Win32 backend: MessageBoxW, the
// Save As dialog (GetSaveFileNameW) and the busy cursor. Boxes asked for on
// another thread are shown on the UI thread while the caller waits.
#include "Presenter.h"
#include "WaitCursor.h"

#include <string>

namespace fw::win32 {

class Win32Presenter final : public IPresenter {
public:
    int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
    std::optional<std::string> SaveFile(const SaveFileRequest& request) override;
};

// "Text|*.csv|All|*.*||" as the dialog's filter: pairs of UTF-16 strings, each
// ended by a zero, the list by a second zero.
std::wstring FilterOf(const std::string& pipes);

class Win32WaitCursor final : public IWaitCursorBackend {
public:
    void Begin() override;
    void End() override;

private:
    int m_depth = 0;
    void* m_previous = nullptr;
};

} // namespace fw::win32
