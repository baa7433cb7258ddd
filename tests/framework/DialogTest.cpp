#include "WidgetFixture.h"

#include "IpAddressEdit.h"
#include "TabControl.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using fwtest::WidgetTest;

// A dialog on fixture template 500 that records what reached it.
class CFixtureDlg : public fw::CDialog {
public:
    CFixtureDlg() : CDialog(500) {
        MapCommand(1000, fw::BN_CLICKED, &CFixtureDlg::OnStart);
        MapCommand(1018, fw::BN_CLICKED, &CFixtureDlg::OnLock);
        MapCommand(1004, fw::EN_CHANGE, &CFixtureDlg::OnPortChanged);
        MapCommand(1015, fw::CBN_SELCHANGE, &CFixtureDlg::OnQueueChanged);
        MapNotify(1003, fw::IPN_FIELDCHANGED, &CFixtureDlg::OnAddressChanged);
        MapNotify(1020, fw::TCN_SELCHANGING, &CFixtureDlg::OnTabChanging);
        MapNotify(1020, fw::TCN_SELCHANGE, &CFixtureDlg::OnTabChanged);
        MapMessage(fw::WM_USER + 2, &CFixtureDlg::OnShowStatus);
    }

    fw::CButton m_start, m_lock;
    fw::CEdit m_port;
    fw::CComboBox m_queue;
    fw::CIPAddressCtrl m_address;
    fw::CTabCtrl m_tab;
    fw::CProgressCtrl m_progress;
    fw::CButton m_absent;
    std::vector<int> missing;
    std::vector<std::string> events;
    bool initDone = false, boundAtInit = false, destroyed = false;
    bool busy = false, keysToControls = false, refuseClose = false, throwOnStart = false;
    int cancels = 0, selAtChanging = -1;

protected:
    void DoDataExchange(fw::CDataExchange* pDX) override {
        CDialog::DoDataExchange(pDX);
        fw::DDX_Control(pDX, 1000, m_start);
        fw::DDX_Control(pDX, 1018, m_lock);
        fw::DDX_Control(pDX, 1004, m_port);
        fw::DDX_Control(pDX, 1015, m_queue);
        fw::DDX_Control(pDX, 1003, m_address);
        fw::DDX_Control(pDX, 1020, m_tab);
        fw::DDX_Control(pDX, 1022, m_progress);
        fw::DDX_Control(pDX, 4711, m_absent);
        missing = pDX->m_missing;
    }
    fw::BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        boundAtInit = m_port.GetWidget() != nullptr;
        m_tab.InsertItem(0, "Upload");
        m_tab.InsertItem(1, "Monitor");
        initDone = true;
        return fw::TRUE;
    }
    fw::BOOL PreTranslateMessage(fw::MSG* msg) override {
        if (keysToControls && msg->message == fw::WM_KEYDOWN &&
            (msg->wParam == fw::VK_RETURN || msg->wParam == fw::VK_ESCAPE))
            return fw::FALSE;
        return CDialog::PreTranslateMessage(msg);
    }
    void OnCancel() override {
        ++cancels;
        if (!refuseClose)
            CDialog::OnCancel();
    }
    void OnDestroy() override {
        destroyed = GetWidget() != nullptr; // still there while it is told
        CDialog::OnDestroy();
    }
    void OnStart() {
        if (throwOnStart)
            throw std::runtime_error("handler failed");
        events.push_back("start");
    }
    void OnLock() { events.push_back(m_lock.GetCheck() ? "lock on" : "lock off"); }
    void OnPortChanged() { events.push_back("port " + m_port.GetWindowText()); }
    void OnQueueChanged() { events.push_back("queue " + std::to_string(m_queue.GetCurSel())); }
    void OnAddressChanged(fw::NMHDR* header, fw::LRESULT*) {
        auto* info = reinterpret_cast<fw::NMIPADDRESS*>(header);
        events.push_back("field " + std::to_string(info->iField) + "=" + std::to_string(info->iValue));
    }
    void OnTabChanging(fw::NMHDR*, fw::LRESULT* result) {
        selAtChanging = m_tab.GetCurSel();
        *result = busy ? 1 : 0;
    }
    void OnTabChanged(fw::NMHDR*, fw::LRESULT*) {
        events.push_back("tab " + std::to_string(m_tab.GetCurSel()));
    }
    fw::LRESULT OnShowStatus(fw::WPARAM wParam, fw::LPARAM) {
        if (wParam)
            GetDlgItem(1023)->SetWindowText(">> " + std::string(reinterpret_cast<const char*>(wParam)));
        return 1;
    }
};

TEST_F(WidgetTest, ModalDialogComesFromTheModuleTemplateWithItsControlsBound) {
    CFixtureDlg dlg;
    bool checked = false;
    const auto result = RunModal(dlg, [&] {
        checked = true;
        EXPECT_TRUE(dlg.initDone);
        EXPECT_TRUE(dlg.boundAtInit);
        EXPECT_EQ(dlg.GetWindowText(), "Module dialog");
        EXPECT_EQ(dlg.missing, std::vector<int>{4711});
        EXPECT_EQ(dlg.m_absent.GetCheck(), fw::BST_UNCHECKED); // unbound: harmless
        ASSERT_NE(dlg.GetDlgItem(1100), nullptr);              // inside a group box
        EXPECT_EQ(dlg.GetDlgItem(1100)->GetWindowText(), "Inner");
        EXPECT_EQ(dlg.GetDlgItem(9999), nullptr);
        EXPECT_EQ(dlg.GetDlgItem(1004), &dlg.m_port);
        EXPECT_EQ(dlg.m_port.GetWidget()->accessibleName(), "Port");
        EXPECT_EQ(dlg.GetDlgItem(1023)->GetWidget()->accessibleDescription(), "Status line");
        EXPECT_EQ(dlg.m_queue.GetCount(), 3);
        EXPECT_EQ(dlg.m_queue.GetLBText(2), "two");
        dlg.m_progress.SetRange(0, 100);
        EXPECT_EQ(dlg.m_progress.SetPos(140), 0);
        EXPECT_EQ(dlg.m_progress.SetPos(50), 100);
        EXPECT_FALSE(dlg.m_start.EnableWindow(fw::FALSE));
        EXPECT_FALSE(dlg.m_start.IsWindowEnabled());
        EXPECT_TRUE(dlg.m_start.EnableWindow(fw::TRUE));
    });
    EXPECT_TRUE(checked);
    EXPECT_EQ(result, fw::IDOK);
    EXPECT_TRUE(dlg.destroyed);
    EXPECT_EQ(dlg.GetWidget(), nullptr);
    EXPECT_EQ(dlg.GetSafeHwnd(), nullptr);
}

TEST_F(WidgetTest, ControlsReportTheirNotificationsOnlyForWhatTheyShouldReport) {
    CFixtureDlg dlg;
    RunModal(dlg, [&] {
        dlg.m_port.SetWindowText("");
        dlg.events.clear();
        QTest::keyClicks(dlg.m_port.GetWidget(), "502");
        dlg.m_queue.SetCurSel(1); // the program's own choice: no notification
        auto* combo = qobject_cast<QComboBox*>(dlg.m_queue.GetWidget());
        combo->setFocus();
        QTest::keyClick(combo, Qt::Key_Down);
        QTest::mouseClick(qobject_cast<QAbstractButton*>(dlg.m_start.GetWidget()), Qt::LeftButton);
        QTest::mouseClick(qobject_cast<QAbstractButton*>(dlg.m_lock.GetWidget()), Qt::LeftButton);
        dlg.m_lock.SetCheck(fw::BST_UNCHECKED); // no click
        EXPECT_EQ(dlg.events,
                  (std::vector<std::string>{"port 5", "port 50", "port 502", "queue 2", "start", "lock on"}));
        // A control reached through its own handle.
        const std::string text = "set by message";
        dlg.GetDlgItem(1023)->SendMessage(fw::WM_SETTEXT, 0, reinterpret_cast<fw::LPARAM>(text.c_str()));
        EXPECT_EQ(dlg.GetDlgItem(1023)->GetWindowText(), text);
        EXPECT_EQ(dlg.SendMessage(fw::WM_USER + 2, reinterpret_cast<fw::WPARAM>("abc")), 1);
        EXPECT_EQ(dlg.GetDlgItem(1023)->GetWindowText(), ">> abc");
    });
}

TEST_F(WidgetTest, AThrowingHandlerLeavesTheDialogRunning) {
    CFixtureDlg dlg;
    dlg.throwOnStart = true;
    const auto result = RunModal(dlg, [&] {
        QTest::mouseClick(qobject_cast<QAbstractButton*>(dlg.m_start.GetWidget()), Qt::LeftButton);
        dlg.throwOnStart = false;
        QTest::mouseClick(qobject_cast<QAbstractButton*>(dlg.m_start.GetWidget()), Qt::LeftButton);
        EXPECT_EQ(dlg.events, std::vector<std::string>{"start"});
    });
    EXPECT_EQ(result, fw::IDOK);
}

class CThrowingPage : public fw::CDialog {
public:
    CThrowingPage() : CDialog(501) {}

protected:
    void OnDestroy() override { throw std::runtime_error("destroy handler failed"); }
};

// The destroy path is guarded like every handler: the window still goes whole.
TEST_F(WidgetTest, AThrowingOnDestroyStillDestroysTheWindow) {
    fwtest::WarningLog warnings;
    fwtest::PageHost host;
    CThrowingPage page;
    ASSERT_TRUE(page.Create(501, &host.wnd));
    const fw::HWND hwnd = page.GetSafeHwnd();
    QPointer<QWidget> widget = page.GetWidget();
    EXPECT_EQ(page.DestroyWindow(), fw::TRUE);
    EXPECT_EQ(page.GetWidget(), nullptr);
    EXPECT_EQ(page.GetSafeHwnd(), nullptr);
    EXPECT_FALSE(fw::PostMessage(hwnd, fw::WM_USER)); // the handle is dead
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(widget.isNull());
    EXPECT_TRUE(warnings.Has("destroy handler failed"));
}

TEST_F(WidgetTest, EnterAndEscapeReachTheControlWhenTheDialogLetsThemThrough) {
    CFixtureDlg dlg;
    dlg.keysToControls = true;
    RunModal(dlg, [&] {
        QLineEdit* port = qobject_cast<QLineEdit*>(dlg.m_port.GetWidget());
        port->setFocus();
        QSignalSpy returnPressed(port, &QLineEdit::returnPressed);
        QTest::keyClick(port, Qt::Key_Return);
        QTest::keyClick(port, Qt::Key_Escape);
        QTest::keyClick(port, Qt::Key_Enter);
        EXPECT_EQ(returnPressed.count(), 2);
        EXPECT_TRUE(dlg.GetWidget()->isVisible());
        EXPECT_EQ(dlg.cancels, 0);
    });
}

TEST_F(WidgetTest, EscapeAndTheCloseBoxAskOnCancelWhichMayRefuse) {
    CFixtureDlg dlg;
    dlg.refuseClose = true;
    const auto result = RunModal(
        dlg,
        [&] {
            QLineEdit* port = qobject_cast<QLineEdit*>(dlg.m_port.GetWidget());
            port->setFocus();
            QTest::keyClick(port, Qt::Key_Escape);
            dlg.GetWidget()->close();
            EXPECT_EQ(dlg.cancels, 2);
            EXPECT_TRUE(dlg.GetWidget()->isVisible());
            dlg.refuseClose = false;
            dlg.GetWidget()->close();
        },
        99);
    EXPECT_EQ(dlg.cancels, 3);
    EXPECT_EQ(result, fw::IDCANCEL);
}

TEST_F(WidgetTest, OkButtonAndEnterEndADialogWithoutHandlersOfItsOwn) {
    fw::CDialog about(502); // only in the executable's resources
    const auto viaButton = RunModal(
        about,
        [&] {
            QTest::mouseClick(qobject_cast<QAbstractButton*>(about.GetDlgItem(1)->GetWidget()),
                              Qt::LeftButton);
        },
        77);
    EXPECT_EQ(viaButton, fw::IDOK);
    fw::CDialog again(502);
    const auto viaEnter = RunModal(
        again,
        [&] {
            EXPECT_EQ(again.GetWindowText(), "Executable only");
            QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Return); // to the focus widget
        },
        77);
    EXPECT_EQ(viaEnter, fw::IDOK);
}

TEST_F(WidgetTest, EndDialogDuringInitEndsItWithoutShowingIt) {
    class CRefusingDlg : public fw::CDialog {
    public:
        CRefusingDlg() : CDialog(502) {}
        bool shown = false;

    protected:
        fw::BOOL OnInitDialog() override {
            CDialog::OnInitDialog();
            EndDialog(42);
            return fw::TRUE;
        }
        void OnDestroy() override { shown = GetWidget()->isVisible() || shown; }
    } dlg;
    QTimer rescue; // ends the test only if the dialog hangs open
    rescue.setSingleShot(true);
    QObject::connect(&rescue, &QTimer::timeout, [&] { dlg.EndDialog(-7); });
    rescue.start(2000);
    EXPECT_EQ(dlg.DoModal(), 42);
    EXPECT_FALSE(dlg.shown);
}

TEST_F(WidgetTest, MissingTemplateOrParentFailsCleanly) {
    fw::CDialog missing(999);
    EXPECT_EQ(missing.DoModal(), -1);
    EXPECT_FALSE(missing.LastError().empty());
    fw::CDialog orphan(501);
    EXPECT_FALSE(orphan.Create(501, nullptr));
    fw::CDialog page(501);
    EXPECT_EQ(page.DoModal(), -1); // a page is no top-level dialog
}

TEST_F(WidgetTest, TemplateWithAForbiddenClassLoadsWithoutIt) {
    fw::CDialog odd(503);
    RunModal(odd, [&] {
        EXPECT_EQ(odd.GetDlgItem(1200), nullptr);
        ASSERT_NE(odd.GetDlgItem(1201), nullptr);
        EXPECT_EQ(odd.GetDlgItem(1201)->GetWindowText(), "B");
    });
}

TEST_F(WidgetTest, TabControlLetsTheHostRefuseAChange) {
    CFixtureDlg dlg;
    RunModal(dlg, [&] {
        auto* tabs = qobject_cast<fw::TabControl*>(dlg.m_tab.GetWidget());
        const QPoint second = tabs->tabBar()->tabRect(1).center();
        dlg.busy = true;
        dlg.events.clear();
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, second);
        EXPECT_EQ(dlg.selAtChanging, 0);
        EXPECT_EQ(dlg.m_tab.GetCurSel(), 0);
        EXPECT_EQ(tabs->tabBar()->currentIndex(), 0);
        EXPECT_TRUE(dlg.events.empty());
        dlg.busy = false;
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, second);
        EXPECT_EQ(dlg.m_tab.GetCurSel(), 1);
        EXPECT_EQ(dlg.events, std::vector<std::string>{"tab 1"});
        EXPECT_EQ(dlg.m_tab.SetCurSel(0), 1); // the program's change: nobody asked
        EXPECT_EQ(dlg.events.size(), 1u);
        EXPECT_EQ(dlg.m_tab.GetItemCount(), 2);
    });
}

TEST_F(WidgetTest, IpAddressControlTypingEmptyFieldsAndNotifications) {
    CFixtureDlg dlg;
    RunModal(dlg, [&] {
        auto* ip = qobject_cast<fw::IpAddressEdit*>(dlg.m_address.GetWidget());
        fw::DWORD address = 1;
        EXPECT_EQ(dlg.m_address.GetAddress(address), 0);
        EXPECT_EQ(address, 0u);
        dlg.events.clear();
        ip->field(0)->setFocus();
        QTest::keyClicks(nullptr, "192.168.0.10"); // each key to whichever field has the focus
        EXPECT_EQ(dlg.m_address.GetAddress(address), 4);
        EXPECT_EQ(address, 0xC0A8000Au);
        EXPECT_EQ(dlg.events.front(), "field 0=1");
        EXPECT_EQ(dlg.events.back(), "field 3=10");
        // A value above 255 becomes 255; an emptied field counts as 0.
        ip->field(1)->setFocus();
        ip->field(1)->selectAll();
        QTest::keyClicks(ip->field(1), "999");
        ip->field(2)->clear();
        EXPECT_EQ(dlg.m_address.GetAddress(address), 3);
        EXPECT_EQ(address, 0xC0FF000Au);
        EXPECT_EQ(ip->text(), "192.255..10");
        dlg.events.clear();
        dlg.m_address.SetAddress(0x0A000001);
        EXPECT_TRUE(dlg.events.empty()); // the program's change
        EXPECT_EQ(dlg.m_address.GetWindowText(), "10.0.0.1");
        EXPECT_TRUE(ip->field(0)->accessibleName().startsWith("PLC address"));
    });
}

TEST_F(WidgetTest, WindowMenuCarriesCommandsToOnSysCommand) {
    class CMenuDlg : public fw::CDialog {
    public:
        CMenuDlg() : CDialog(502) {}
        std::vector<fw::UINT> commands;

    protected:
        void OnSysCommand(fw::UINT id, fw::LPARAM) override { commands.push_back(id); }
    } dlg;
    RunModal(dlg, [&] {
        QWidget* ok = dlg.GetDlgItem(1)->GetWidget();
        const int before = ok->y();
        const int height = dlg.GetWidget()->height();
        fw::CMenu* menu = dlg.GetSystemMenu(fw::FALSE);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(dlg.GetWidget()->findChild<QMenuBar*>(), nullptr); // nothing shown while empty
        menu->AppendMenu(fw::MF_SEPARATOR);
        menu->AppendMenu(fw::MF_STRING, 16, "&About Fixture...");
        auto* bar = dlg.GetWidget()->findChild<QMenuBar*>();
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(ok->y(), before + bar->height());
        EXPECT_EQ(dlg.GetWidget()->height(), height + bar->height());
        ASSERT_EQ(bar->actions().size(), 1);
        QMenu* window = bar->actions().front()->menu();
        ASSERT_NE(window, nullptr);
        ASSERT_EQ(window->actions().size(), 2);
        window->actions().last()->trigger();
        EXPECT_EQ(dlg.commands, std::vector<fw::UINT>{16});
        EXPECT_EQ(dlg.GetDlgItem(1023), nullptr);
    });
}

TEST_F(WidgetTest, TimersTickByIdUntilKilledOrTheWindowGoes) {
    class CTimerDlg : public fw::CDialog {
    public:
        CTimerDlg() : CDialog(502) {}
        std::vector<fw::UINT_PTR> ticks;

    protected:
        void OnTimer(fw::UINT_PTR id) override { ticks.push_back(id); }
    } dlg;
    RunModal(dlg, [&] {
        EXPECT_EQ(dlg.SetTimer(15, 5), 15u);
        EXPECT_TRUE(dlg.HasTimer(15));
        EXPECT_TRUE(fwtest::SpinUntil([&] { return dlg.ticks.size() >= 3; }));
        EXPECT_TRUE(dlg.KillTimer(15));
        EXPECT_FALSE(dlg.KillTimer(15));
        const auto seen = dlg.ticks.size();
        QTest::qWait(30);
        EXPECT_EQ(dlg.ticks.size(), seen);
        for (auto id : dlg.ticks)
            EXPECT_EQ(id, 15u);
        dlg.SetTimer(15, 1000);
        dlg.SetTimer(15, 2000); // the same ID again: one timer, new period
        EXPECT_EQ(dlg.TimerInterval(15), 2000);
        EXPECT_EQ(dlg.TimerInterval(16), -1);
        dlg.SetTimer(16, 1);
    });
    const auto seen = dlg.ticks.size();
    QTest::qWait(20);
    EXPECT_EQ(dlg.ticks.size(), seen); // destroyed with the window
    EXPECT_FALSE(dlg.HasTimer(16));
}

} // namespace
