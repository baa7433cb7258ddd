#include "Win32Presenter.h"

#include "Messages.h"

#include "FrameworkValues.h"

#include "Win32.h"

#include <commdlg.h>

#include <vector>

namespace fw::win32 {

namespace {

// The UI thread's window the box belongs to (the active one), so it is modal to it.
::HWND Owner() {
    return ::GetActiveWindow();
}

} // namespace

int Win32Presenter::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
    int result = (flags & 0xF) == values::kYesNo         ? values::kIdNo
                 : (flags & 0xF) == values::kYesNoCancel ? values::kIdCancel
                                                         : values::kIdOk;
    RunOnUiThread([&] {
        // The flags and the answers have the Windows values already.
        const int answer =
            ::MessageBoxW(Owner(), Widen(text).c_str(), Widen(caption).c_str(), flags | MB_SETFOREGROUND);
        if (answer != 0)
            result = answer;
    });
    return result;
}

std::wstring FilterOf(const std::string& pipes) {
    std::wstring filter = Widen(pipes);
    // Cut at the closing "||" (or the end) and keep whole name/pattern pairs.
    std::vector<std::wstring> parts;
    std::size_t start = 0;
    for (std::size_t bar; (bar = filter.find(L'|', start)) != std::wstring::npos; start = bar + 1)
        parts.push_back(filter.substr(start, bar - start));
    parts.push_back(filter.substr(start));
    std::wstring out;
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].empty() && parts[i + 1].empty())
            break;
        out += parts[i] + L'\0' + (parts[i + 1].empty() ? std::wstring(L"*.*") : parts[i + 1]) + L'\0';
    }
    out += L'\0';
    return out;
}

std::optional<std::string> Win32Presenter::SaveFile(const SaveFileRequest& request) {
    std::optional<std::string> result;
    RunOnUiThread([&] {
        std::vector<wchar_t> name(32768, L'\0');
        const std::wstring initial = Widen(request.initialName);
        if (initial.size() < name.size())
            std::copy(initial.begin(), initial.end(), name.begin());
        std::wstring extension = Widen(request.defaultExtension);
        if (!extension.empty() && extension.front() == L'.')
            extension.erase(0, 1);
        const std::wstring filter = FilterOf(request.filter);
        OPENFILENAMEW dialog{};
        dialog.lStructSize = sizeof dialog;
        dialog.hwndOwner = Owner();
        dialog.lpstrFilter = filter.size() > 1 ? filter.c_str() : nullptr;
        dialog.nFilterIndex = 1;
        dialog.lpstrFile = name.data();
        dialog.nMaxFile = static_cast<DWORD>(name.size());
        dialog.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
        dialog.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR |
                       (request.promptOverwrite ? OFN_OVERWRITEPROMPT : 0);
        if (::GetSaveFileNameW(&dialog))
            result = Narrow(name.data());
    });
    return result;
}

void Win32WaitCursor::Begin() {
    // Workers ask for it too, thousands of times a second: only the UI thread's count.
    if (!IsUiThread())
        return;
    HCURSOR previous = ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
    if (m_depth++ == 0)
        m_previous = previous;
}

void Win32WaitCursor::End() {
    if (!IsUiThread() || m_depth == 0)
        return;
    if (--m_depth == 0)
        ::SetCursor(static_cast<HCURSOR>(m_previous));
}

} // namespace fw::win32
