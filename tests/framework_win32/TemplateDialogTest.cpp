// The Win32 backend against the real language module: dialogs from its
// templates, controls by their IDs, the layout resource, messages from other
// threads, timers and the notifications of the common controls.
#include "TemplateDialog.h"
#include "Messages.h"
#include "WinTypes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "FrameworkValues.h"

#include "Win32.h"

using namespace fw::values;
using fw::win32::ControlLayout;
using fw::win32::ParseLayout;
using fw::win32::TemplateDialog;

namespace {

// Control IDs of the templates (common/ControlIds.h).
constexpr int kMain = 102, kMonitorPage = 131;
constexpr int kAddress = 1003, kBaud = 1006, kTabs = 1020, kStatus = 1023, kMonitorList = 1025, kPort = 1004;

std::wstring BesideTest(const wchar_t* name) {
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path);
    return dir.substr(0, dir.find_last_of(L"\\/") + 1) + name;
}

// Runs this thread's message loop until `done` or the time is up.
bool PumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    return true;
}

std::wstring ClassOf(::HWND window) {
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    return name;
}

struct Recorder : TemplateDialog::Host {
    int inits = 0;
    std::vector<fw::UINT_PTR> ticks;
    std::vector<std::pair<fw::UINT, fw::WPARAM>> messages;
    std::vector<std::thread::id> handlerThreads;
    std::vector<std::pair<int, fw::UINT>> commands;
    std::vector<fw::UINT> notifies;
    std::vector<std::pair<int, int>> hints, fields;
    std::string findText;
    bool refuseTabs = false;

    void OnInitDialog() override { ++inits; }
    void OnCommand(int id, fw::UINT code) override { commands.emplace_back(id, code); }
    void OnTimer(fw::UINT_PTR id) override { ticks.push_back(id); }
    fw::LRESULT OnMessage(fw::UINT message, fw::WPARAM wParam, fw::LPARAM lParam) override {
        messages.emplace_back(message, wParam);
        handlerThreads.push_back(std::this_thread::get_id());
        return static_cast<fw::LRESULT>(wParam) + lParam;
    }
    fw::LRESULT OnNotify(Nmhdr& header) override {
        notifies.push_back(header.code);
        if (header.code == kGetDispInfo) {
            auto& info = reinterpret_cast<DispInfo&>(header);
            // UTF-8 in; the list shows UTF-16.
            const std::string text = "row " + std::to_string(info.item.iItem) + " \xc3\xbc";
            std::strncpy(info.item.pszText, text.c_str(), static_cast<std::size_t>(info.item.cchTextMax) - 1);
        } else if (header.code == kFindItem) {
            auto& find = reinterpret_cast<FindItem&>(header);
            findText = find.lvfi.psz;
            return (find.lvfi.flags & kFindPartial) ? 4242 : -1;
        } else if (header.code == kCacheHint) {
            auto& hint = reinterpret_cast<CacheHint&>(header);
            hints.emplace_back(hint.iFrom, hint.iTo);
        } else if (header.code == kSelChanging) {
            return refuseTabs ? 1 : 0;
        } else if (header.code == kFieldChanged) {
            auto& field = reinterpret_cast<IpAddress&>(header);
            fields.emplace_back(field.iField, field.iValue);
        }
        return 0;
    }
};

class Win32Framework : public ::testing::Test {
protected:
    void SetUp() override {
        module = fw::win32::LoadLanguageModule(BesideTest(L"korvane_en.dll"));
        ASSERT_NE(module, nullptr) << "korvane_en.dll beside the test";
    }
    void TearDown() override {
        if (module)
            ::FreeLibrary(module);
    }
    // The main dialog, shown, with the monitor page inside it.
    void OpenMainWithPage() {
        ASSERT_TRUE(main.Create(module, kMain, nullptr)) << main.LastError();
        ASSERT_TRUE(page.Create(module, kMonitorPage, main.Window())) << page.LastError();
        ::ShowWindow(main.Window(), SW_SHOW);
        ::ShowWindow(page.Window(), SW_SHOW);
        ::UpdateWindow(main.Window());
    }

    HMODULE module = nullptr;
    fw::MessagePump pump;
    Recorder mainHost, pageHost;
    TemplateDialog main{mainHost}, page{pageHost};
};

TEST_F(Win32Framework, DialogFromTemplateHasItsControlsByIdAndItsLayout) {
    ASSERT_TRUE(main.Create(module, kMain, nullptr)) << main.LastError();
    EXPECT_EQ(mainHost.inits, 1);
    EXPECT_FALSE(::IsWindowVisible(main.Window())); // shown only when asked
    EXPECT_EQ(ClassOf(main.Item(kAddress)), L"SysIPAddress32");
    EXPECT_EQ(ClassOf(main.Item(kTabs)), L"SysTabControl32");
    EXPECT_EQ(ClassOf(main.Item(kPort)), L"Edit");
    EXPECT_EQ(main.Item(4711), nullptr);
    wchar_t status[64] = {};
    ::GetWindowTextW(main.Item(kStatus), status, 64);
    EXPECT_STREQ(status, L">> Ready");
    // The layout resource: accessible names and list items.
    EXPECT_EQ(main.AccessibleName(kAddress), "IP address");
    EXPECT_EQ(main.AccessibleName(kPort), "Port");
    ASSERT_EQ(::SendMessageW(main.Item(kBaud), CB_GETCOUNT, 0, 0), 8);
    wchar_t last[16] = {};
    ::SendMessageW(main.Item(kBaud), CB_GETLBTEXT, 7, reinterpret_cast<LPARAM>(last));
    EXPECT_STREQ(last, L"115200");

    ASSERT_TRUE(page.Create(module, kMonitorPage, main.Window())) << page.LastError();
    EXPECT_EQ(::GetParent(page.Window()), main.Window());
    EXPECT_TRUE(::GetWindowLongW(page.Item(kMonitorList), GWL_STYLE) & LVS_OWNERDATA);
    EXPECT_EQ(main.Item(kMonitorList), nullptr); // a page's control is not its host's

    TemplateDialog missing(mainHost);
    EXPECT_FALSE(missing.Create(module, 999, nullptr));
    EXPECT_NE(missing.LastError().find("999"), std::string::npos);
}

TEST_F(Win32Framework, AnchoredControlsFollowTheDialogsSize) {
    ASSERT_TRUE(main.Create(module, kMain, nullptr)) << main.LastError();
    RECT before{}, status{}, after{}, statusAfter{};
    ::GetWindowRect(main.Item(kTabs), &before);
    ::GetWindowRect(main.Item(kStatus), &status);
    RECT frame{};
    ::GetWindowRect(main.Window(), &frame);
    ::MoveWindow(main.Window(), frame.left, frame.top, frame.right - frame.left + 100,
                 frame.bottom - frame.top + 60, TRUE);
    ::GetWindowRect(main.Item(kTabs), &after);
    ::GetWindowRect(main.Item(kStatus), &statusAfter);
    EXPECT_EQ(after.right - after.left, before.right - before.left + 100); // "ltrb" grows both ways
    EXPECT_EQ(after.bottom - after.top, before.bottom - before.top + 60);
    EXPECT_EQ(statusAfter.right - statusAfter.left, status.right - status.left + 100); // "ltr"
    EXPECT_EQ(statusAfter.bottom - statusAfter.top, status.bottom - status.top);
}

TEST(Win32Layout, MalformedLayoutsAreRefused) {
    const unsigned char good[] = {1, 0, 1, 0, 5, 0, 'A', 'b', 0, 0, 1, 0, 'x', 0, 0, 0};
    const auto parsed = ParseLayout(good, sizeof good);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->size(), 1u);
    EXPECT_EQ((*parsed)[0].anchors, 5u);
    EXPECT_EQ((*parsed)[0].accessibleName, "Ab");
    EXPECT_EQ((*parsed)[0].items, std::vector<std::string>{"x"});
    const std::vector<std::vector<unsigned char>> bad = {
        {},                                           // nothing
        {2, 0, 0, 0, 0, 0},                           // unknown version
        {1, 0, 1, 0, 5, 0, 'A', 'b'},                 // a name without its end
        {1, 0, 1, 0, 99, 0, 0, 0, 0, 0, 0, 0},        // anchor bits out of range
        {1, 0, 2, 0, 5, 0, 0, 0, 0, 0, 0, 0},         // fewer controls than counted
        {1, 0, 1, 0, 5, 0, 0, 0, 3, 0, 'x', 0, 0, 0}, // fewer items than counted
    };
    for (const auto& layout : bad)
        EXPECT_FALSE(ParseLayout(layout.data(), layout.size())) << layout.size() << " bytes";
}

TEST_F(Win32Framework, WorkersSendAndPostToTheUiThread) {
    ASSERT_TRUE(main.Create(module, kMain, nullptr)) << main.LastError();
    const fw::HWND handle = main.Handle();
    std::atomic<fw::LRESULT> sent{-1};
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        fw::PostMessage(handle, kWmUser + 2, 1);
        fw::PostMessage(handle, kWmUser + 2, 2);
        sent = fw::SendMessage(handle, kWmUser + 1, 40, 2); // runs on the UI thread, after the posts
        finished = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return finished.load(); }));
    worker.join();
    EXPECT_EQ(sent.load(), 42);
    ASSERT_EQ(mainHost.messages.size(), 3u);
    EXPECT_EQ(mainHost.messages[0], std::make_pair(kWmUser + 2, fw::WPARAM{1}));
    EXPECT_EQ(mainHost.messages[1], std::make_pair(kWmUser + 2, fw::WPARAM{2}));
    EXPECT_EQ(mainHost.messages[2], std::make_pair(kWmUser + 1, fw::WPARAM{40}));
    for (const auto& id : mainHost.handlerThreads)
        EXPECT_EQ(id, std::this_thread::get_id());

    // Gone: a worker still holding the handle gets 0 at once and reaches nothing.
    main.Destroy();
    std::thread late([&] {
        sent = fw::SendMessage(handle, kWmUser + 1, 1, 1);
        finished = fw::PostMessage(handle, kWmUser + 2, 3);
    });
    late.join();
    EXPECT_EQ(sent.load(), 0);
    EXPECT_FALSE(finished.load());
    EXPECT_EQ(mainHost.messages.size(), 3u);
}

TEST_F(Win32Framework, ASendWaitingWhileTheWindowGoesIsAnsweredWithZero) {
    ASSERT_TRUE(main.Create(module, kMain, nullptr)) << main.LastError();
    const fw::HWND handle = main.Handle();
    std::atomic<fw::LRESULT> sent{-1};
    std::thread worker([&] { sent = fw::SendMessage(handle, kWmUser + 1, 5, 5); });
    // The UI thread does not pump: the send waits until the window goes.
    while (fw::MessagePump::Pending() == 0)
        std::this_thread::yield();
    main.Destroy();
    worker.join();
    EXPECT_EQ(sent.load(), 0);
    EXPECT_TRUE(mainHost.messages.empty());
}

TEST_F(Win32Framework, TimersTickUntilKilled) {
    ASSERT_TRUE(main.Create(module, kMain, nullptr)) << main.LastError();
    ASSERT_TRUE(main.SetTimer(15, 20));
    EXPECT_TRUE(PumpUntil([&] { return mainHost.ticks.size() >= 3; }));
    EXPECT_TRUE(main.KillTimer(15));
    const std::size_t ticked = mainHost.ticks.size();
    PumpUntil([] { return false; }, std::chrono::milliseconds(120));
    EXPECT_EQ(mainHost.ticks.size(), ticked);
    for (auto id : mainHost.ticks)
        EXPECT_EQ(id, 15u);
    EXPECT_FALSE(main.KillTimer(15)); // no longer set
}

TEST_F(Win32Framework, OwnerDataListAsksItsHost) {
    OpenMainWithPage();
    ::HWND list = page.Item(kMonitorList);
    LVCOLUMNW column{};
    column.mask = LVCF_WIDTH;
    column.cx = 200;
    ASSERT_EQ(::SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column)), 0);
    ::SendMessageW(list, LVM_SETITEMCOUNT, 65535, 0);
    EXPECT_EQ(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 65535);

    // A text: asked for as UTF-8, shown as UTF-16, cut to the caller's room.
    wchar_t text[32] = {};
    LVITEMW item{};
    item.iSubItem = 0;
    item.pszText = text;
    item.cchTextMax = 32;
    ::SendMessageW(list, LVM_GETITEMTEXTW, 40000, reinterpret_cast<LPARAM>(&item));
    EXPECT_STREQ(text, L"row 40000 \u00fc");
    wchar_t small[5] = {};
    item.pszText = small;
    item.cchTextMax = 5;
    ::SendMessageW(list, LVM_GETITEMTEXTW, 40000, reinterpret_cast<LPARAM>(&item));
    EXPECT_STREQ(small, L"row ");

    // Type-ahead: the host answers the row.
    LVFINDINFOW find{};
    find.flags = LVFI_STRING | LVFI_PARTIAL;
    find.psz = L"r\u00f6w";
    EXPECT_EQ(::SendMessageW(list, LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)),
              4242);
    EXPECT_EQ(pageHost.findText, "r\xc3\xb6w");

    // Painting tells the host which rows it is about to show.
    ::InvalidateRect(list, nullptr, TRUE);
    ::UpdateWindow(list);
    EXPECT_TRUE(PumpUntil([&] { return !pageHost.hints.empty(); }, std::chrono::seconds(3)));
    if (!pageHost.hints.empty()) {
        EXPECT_LE(pageHost.hints.front().first, pageHost.hints.front().second);
    }
}

TEST_F(Win32Framework, TheHostMayRefuseATabChange) {
    OpenMainWithPage();
    ::HWND tabs = main.Item(kTabs);
    for (int i = 0; i < 2; ++i) {
        std::wstring name = i == 0 ? L"Upload" : L"Monitor";
        TCITEMW tab{};
        tab.mask = TCIF_TEXT;
        tab.pszText = name.data();
        ::SendMessageW(tabs, TCM_INSERTITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&tab));
    }
    ::SendMessageW(tabs, TCM_SETCURSEL, 0, 0);
    RECT second{};
    ::SendMessageW(tabs, TCM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&second));
    const LPARAM at = MAKELPARAM((second.left + second.right) / 2, (second.top + second.bottom) / 2);
    const auto click = [&] {
        ::SendMessageW(tabs, WM_LBUTTONDOWN, MK_LBUTTON, at);
        ::SendMessageW(tabs, WM_LBUTTONUP, 0, at);
    };

    mainHost.refuseTabs = true;
    click();
    EXPECT_EQ(::SendMessageW(tabs, TCM_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(mainHost.notifies, std::vector<fw::UINT>{kSelChanging});

    mainHost.refuseTabs = false;
    mainHost.notifies.clear();
    click();
    EXPECT_EQ(::SendMessageW(tabs, TCM_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(mainHost.notifies, (std::vector<fw::UINT>{kSelChanging, kSelChange}));
}

TEST_F(Win32Framework, IpAddressReportsFieldsTheUserChanged) {
    OpenMainWithPage();
    ::HWND ip = main.Item(kAddress);
    ::SendMessageW(ip, IPM_SETADDRESS, 0, MAKEIPADDRESS(192, 168, 0, 1)); // the program's own: not reported
    EXPECT_TRUE(mainHost.fields.empty());
    // The first field is the last child the control made (fields are made right to left).
    std::vector<::HWND> fields;
    for (::HWND child = ::GetWindow(ip, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
        fields.push_back(child);
    ASSERT_EQ(fields.size(), 4u);
    RECT a{}, b{};
    ::GetWindowRect(fields.front(), &a);
    ::GetWindowRect(fields.back(), &b);
    ::HWND first = a.left < b.left ? fields.front() : fields.back();
    ::SetFocus(first);
    ::SendMessageW(first, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"10"));
    ::SetFocus(main.Item(kPort)); // leaving the field ends the edit
    PumpUntil([&] { return !mainHost.fields.empty(); }, std::chrono::seconds(2));
    ASSERT_FALSE(mainHost.fields.empty());
    EXPECT_EQ(mainHost.fields.back(), std::make_pair(0, 10));
    DWORD address = 0;
    ::SendMessageW(ip, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address));
    EXPECT_EQ(address, static_cast<DWORD>(MAKEIPADDRESS(10, 168, 0, 1)));
}

} // namespace
