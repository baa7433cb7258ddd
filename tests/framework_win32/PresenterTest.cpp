// The Win32 presenter, wait cursor and window menu, answered by a helper
// thread that works the boxes through window messages as a user would.
#include "Presenter.h"
#include "Messages.h"
#include "TemplateDialog.h"
#include "Win32Presenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "FrameworkValues.h"

#include "Win32.h"

namespace {

// The Save As dialog's file name field: the explorer style's combo box, or the classic edit.
constexpr int kNameCombo = 0x47C, kNameEdit = 0x480;

// A dialog box of this process (other tests run side by side) that `wanted`
// accepts, waited for.
::HWND WaitForBox(const std::function<bool(::HWND)>& wanted) {
    struct Search {
        const std::function<bool(::HWND)>* wanted;
        ::HWND found = nullptr;
    } search{&wanted};
    for (int i = 0; i < 500 && !search.found; ++i) {
        ::EnumWindows(
            [](::HWND window, LPARAM data) -> BOOL {
                auto& s = *reinterpret_cast<Search*>(data);
                DWORD process = 0;
                ::GetWindowThreadProcessId(window, &process);
                wchar_t name[16] = {};
                ::GetClassNameW(window, name, 16);
                if (process == ::GetCurrentProcessId() && std::wstring(name) == L"#32770" &&
                    (*s.wanted)(window)) {
                    s.found = window;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        if (!search.found)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return search.found;
}

std::wstring TextOf(::HWND window) {
    wchar_t text[256] = {};
    ::GetWindowTextW(window, text, 256);
    return text;
}

void PumpWhile(const std::atomic<bool>& running) {
    while (running) {
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
}

// A literal with its inner zeros (and the one that ends it).
template <std::size_t N> std::wstring Zeros(const wchar_t (&text)[N]) {
    return std::wstring(text, N);
}

TEST(Win32Presenter, FiltersBecomeZeroSeparatedPairs) {
    using fw::win32::FilterOf;
    EXPECT_EQ(FilterOf("CSV files (*.csv)|*.csv|All files|*.*||"),
              Zeros(L"CSV files (*.csv)\0*.csv\0All files\0*.*\0"));
    EXPECT_EQ(FilterOf("Text|*.txt"), Zeros(L"Text\0*.txt\0"));
    EXPECT_EQ(FilterOf("Any|"), Zeros(L"Any\0*.*\0"));         // no pattern: every file
    EXPECT_EQ(FilterOf("Odd|*.a|Left"), Zeros(L"Odd\0*.a\0")); // a name without patterns is dropped
    EXPECT_EQ(FilterOf(""), Zeros(L""));
    EXPECT_EQ(FilterOf("Kor \xed\x95\x9c|*.csv||"), Zeros(L"Kor \ud55c\0*.csv\0"));
}

TEST(Win32Presenter, AWorkersBoxIsShownOnTheUiThreadAndAnswered) {
    fw::MessagePump pump;
    fw::win32::Win32Presenter presenter;
    std::atomic<bool> running{true};
    std::atomic<int> answer{-1};
    std::wstring shown;
    std::thread worker([&] {
        answer = presenter.MessageBox("Stop monitoring? \xc3\xa4", "Korvane test box", fw::values::kYesNo);
        running = false;
    });
    std::thread user([&] {
        ::HWND box = WaitForBox([](::HWND window) { return TextOf(window) == L"Korvane test box"; });
        if (!box)
            return;
        shown = TextOf(::GetDlgItem(box, 0xFFFF));
        if (shown.empty()) // Wine keeps the text in a control of its own ID
            for (::HWND child = ::GetWindow(box, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
                if (TextOf(child).find(L"Stop monitoring") == 0)
                    shown = TextOf(child);
        ::PostMessageW(box, WM_COMMAND, IDNO, 0);
    });
    PumpWhile(running);
    worker.join();
    user.join();
    EXPECT_EQ(answer.load(), fw::values::kIdNo);
    EXPECT_EQ(shown, L"Stop monitoring? \u00e4");
}

TEST(Win32Presenter, SaveAsAddsTheDefaultExtension) {
    fw::MessagePump pump;
    fw::win32::Win32Presenter presenter;
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    const std::wstring typed = std::wstring(temp) + L"korvane-save-\u00fc";
    std::thread user([&] {
        // The Save As dialog is the one with a file name field.
        ::HWND box = WaitForBox([](::HWND window) {
            return ::GetDlgItem(window, kNameCombo) || ::GetDlgItem(window, kNameEdit);
        });
        if (!box)
            return;
        ::HWND field =
            ::GetDlgItem(box, kNameCombo) ? ::GetDlgItem(box, kNameCombo) : ::GetDlgItem(box, kNameEdit);
        ::SendMessageW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(typed.c_str()));
        ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    });
    fw::SaveFileRequest request;
    request.initialName = "monitor.csv";
    request.defaultExtension = "csv";
    request.filter = "CSV files (*.csv)|*.csv|All files|*.*||";
    const std::optional<std::string> chosen = presenter.SaveFile(request); // on the UI thread itself
    user.join();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(fw::win32::Widen(*chosen), typed + L".csv");
}

TEST(Win32Presenter, OnlyTheUiThreadChangesTheCursor) {
    fw::MessagePump pump;
    fw::win32::Win32WaitCursor cursor;
    HCURSOR wait = ::LoadCursorW(nullptr, IDC_WAIT);
    HCURSOR arrow = ::LoadCursorW(nullptr, IDC_ARROW);
    ::SetCursor(arrow);
    std::thread worker([&] {
        cursor.Begin();
        cursor.End();
        cursor.End();
    });
    worker.join();
    EXPECT_EQ(::GetCursor(), arrow);
    cursor.Begin();
    cursor.Begin();
    EXPECT_EQ(::GetCursor(), wait);
    cursor.End();
    EXPECT_EQ(::GetCursor(), wait); // nested: still busy
    cursor.End();
    EXPECT_EQ(::GetCursor(), arrow);
}

struct MenuHost : fw::win32::TemplateDialog::Host {
    std::vector<fw::UINT> commands;
    void OnSysCommand(fw::UINT id) override { commands.push_back(id); }
};

TEST(Win32Presenter, TheWindowMenuCarriesTheAboutEntry) {
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path);
    HMODULE module =
        fw::win32::LoadLanguageModule(dir.substr(0, dir.find_last_of(L"\\/") + 1) + L"korvane_en.dll");
    ASSERT_NE(module, nullptr);
    fw::MessagePump pump;
    MenuHost host;
    fw::win32::TemplateDialog dialog(host);
    ASSERT_TRUE(dialog.Create(module, 102, nullptr)) << dialog.LastError();
    HMENU menu = ::GetSystemMenu(dialog.Window(), FALSE);
    const int before = ::GetMenuItemCount(menu);
    EXPECT_TRUE(dialog.AppendSystemMenu(0, ""));
    EXPECT_TRUE(dialog.AppendSystemMenu(16, "&About Korvane..."));
    EXPECT_FALSE(dialog.AppendSystemMenu(17, "not a multiple of 16"));
    EXPECT_FALSE(dialog.AppendSystemMenu(0xF060, "the system's own range"));
    ASSERT_EQ(::GetMenuItemCount(menu), before + 2);
    wchar_t text[64] = {};
    ::GetMenuStringW(menu, 16, text, 64, MF_BYCOMMAND);
    EXPECT_STREQ(text, L"&About Korvane...");
    ::SendMessageW(dialog.Window(), WM_SYSCOMMAND, 16, 0);
    EXPECT_EQ(host.commands, std::vector<fw::UINT>{16});
    dialog.Destroy();
    ::FreeLibrary(module);
}

} // namespace
