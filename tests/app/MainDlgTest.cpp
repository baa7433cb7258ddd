// The main dialog: its start state, the panel writing the link state, the
// messages of the pages, the busy checks and the keys.
#include "MainDlg.h"
#include "AppTestSupport.h"
#include "PlcLink.h"
#include "Strings.h"
#include "Tab1Dlg.h"
#include "Tab2Dlg.h"

#include "IpAddressEdit.h"
#include "TabControl.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QScreen>
#include <QTabBar>
#include <QTest>

#include <gtest/gtest.h>

#include <ostream>

#include <climits>
#include <vector>

namespace {

using apptest::Control;

class MainDlgTest : public testing::Test {
protected:
    void SetUp() override { apptest::InstallModule("korvane_en"); }

    // Runs the main dialog modally with `body` inside its loop.
    void Run(const std::function<void(CMainDlg& dlg, QWidget* window)>& body) {
        CMainDlg dlg(link);
        apptest::WhenWindowShows([&](QWidget* window) { body(dlg, window); });
        dlg.DoModal();
    }

    std::string Status(QWidget* window) {
        return qobject_cast<QLabel*>(Control(window, 1023))->text().toStdString();
    }

    apptest::ScratchProfile profile;
    apptest::RecordingPresenter presenter;
    PlcLink link;
};

TEST_F(MainDlgTest, FirstStartShowsTheDefaults) {
    Run([&](CMainDlg& dlg, QWidget* window) {
        auto* ip = qobject_cast<fw::IpAddressEdit*>(Control(window, 1003));
        ASSERT_NE(ip, nullptr);
        EXPECT_EQ(ip->address(), 0u);
        EXPECT_EQ(ip->text().toStdString(), "0.0.0.0");
        EXPECT_EQ(qobject_cast<QLineEdit*>(Control(window, 1004))->text().toStdString(), "50000");
        auto* queue = qobject_cast<QComboBox*>(Control(window, 1015));
        EXPECT_EQ(queue->count(), 256);
        EXPECT_EQ(queue->currentIndex(), 0);
        EXPECT_EQ(queue->itemText(255).toStdString(), "255");
        auto* protocol = qobject_cast<QComboBox*>(Control(window, 1005));
        EXPECT_EQ(protocol->currentText().toStdString(), "Olvar over IP");
        EXPECT_FALSE(qobject_cast<QCheckBox*>(Control(window, 1018))->isChecked());
        EXPECT_EQ(qobject_cast<QComboBox*>(Control(window, 1006))->currentIndex(), 4);
        EXPECT_FALSE(Control(window, 1016)->isEnabled());
        EXPECT_FALSE(Control(window, 1017)->isEnabled());

        auto* tabs = qobject_cast<fw::TabControl*>(Control(window, 1020));
        ASSERT_EQ(tabs->count(), 2);
        EXPECT_EQ(tabs->tabText(0).toStdString(), fw::LoadString(2028));
        EXPECT_EQ(tabs->tabText(1).toStdString(), fw::LoadString(2029));
        EXPECT_EQ(tabs->currentIndex(), 0);
        ASSERT_NE(dlg.m_pUploadPage, nullptr);
        ASSERT_NE(dlg.m_pMonitorPage, nullptr);
        EXPECT_TRUE(dlg.m_pUploadPage->GetWidget()->isVisible());
        EXPECT_FALSE(dlg.m_pMonitorPage->GetWidget()->isVisible());
        EXPECT_EQ(dlg.m_pUploadPage->m_idle, 1);
        EXPECT_EQ(dlg.m_pMonitorPage->m_bStopped, 1);
    });
    EXPECT_EQ(link.m_dwIPAddress, 0u);
    EXPECT_EQ(link.m_nPort, 50000);
    EXPECT_EQ(link.m_nQueue, 0);
    EXPECT_EQ(link.m_nCommType, 1);
    EXPECT_TRUE(presenter.boxes.empty());
}

struct StoredSettings {
    const char* name;
    const char* ini;
    std::uint32_t address;
    const char* shown;
    int port;
};

void PrintTo(const StoredSettings& c, std::ostream* out) {
    *out << c.name;
}

class StoredSettingsTest : public MainDlgTest, public testing::WithParamInterface<StoredSettings> {};

TEST_P(StoredSettingsTest, AreShownAndHeld) {
    profile.Write(GetParam().ini);
    Run([&](CMainDlg&, QWidget* window) {
        auto* ip = qobject_cast<fw::IpAddressEdit*>(Control(window, 1003));
        EXPECT_EQ(ip->text().toStdString(), GetParam().shown);
        EXPECT_EQ(qobject_cast<QLineEdit*>(Control(window, 1004))->text().toInt(), GetParam().port);
    });
    EXPECT_EQ(link.m_dwIPAddress, GetParam().address);
    EXPECT_EQ(link.m_nPort, GetParam().port);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, StoredSettingsTest,
    testing::Values(StoredSettings{"OctetsMostSignificantFirst", "[Config]\nIP=192.168.0.10\nPort=502\n",
                                   0xC0A8000Au, "192.168.0.10", 502},
                    StoredSettings{"AddressThatDoesNotConvert", "[Config]\nIP=plc.local\n", 0xFFFFFFFFu,
                                   "255.255.255.255", 50000},
                    StoredSettings{"PortOnly", "[Config]\nPort=1234\n", 0u, "0.0.0.0", 1234}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(MainDlgTest, ShowStatusPrefixesTheTextAndIgnoresNull) {
    Run([&](CMainDlg& dlg, QWidget* window) {
        EXPECT_EQ(dlg.SendMessage(UM_SHOW_STATUS, reinterpret_cast<fw::WPARAM>("abc")), 1);
        EXPECT_EQ(Status(window), ">> abc");
        EXPECT_EQ(dlg.SendMessage(UM_SHOW_STATUS, reinterpret_cast<fw::WPARAM>("")), 1);
        EXPECT_EQ(Status(window), ">> ");
        dlg.SendMessage(UM_SHOW_STATUS, reinterpret_cast<fw::WPARAM>("kept"));
        EXPECT_EQ(dlg.SendMessage(UM_SHOW_STATUS, 0), 1);
        EXPECT_EQ(Status(window), ">> kept");
        // A text with conversions is shown as it stands.
        dlg.SendMessage(UM_SHOW_STATUS, reinterpret_cast<fw::WPARAM>("100% %s %d"));
        EXPECT_EQ(Status(window), ">> 100% %s %d");
    });
}

TEST_F(MainDlgTest, SetLinkControlsSwitchesTheFourControlsRegardlessOfTheLock) {
    Run([&](CMainDlg& dlg, QWidget* window) {
        const int ids[] = {1003, 1004, 1005, 1015};
        EXPECT_EQ(dlg.SendMessage(UM_SET_LINK_CONTROLS, 0), 1);
        for (int id : ids)
            EXPECT_FALSE(Control(window, id)->isEnabled()) << id;
        qobject_cast<QCheckBox*>(Control(window, 1018))->click();
        EXPECT_EQ(dlg.SendMessage(UM_SET_LINK_CONTROLS, 1), 1);
        for (int id : ids)
            EXPECT_TRUE(Control(window, id)->isEnabled()) << id;
    });
}

// How the lock is switched: by a click, or by a screen reader's or automation
// tool's action (which must count as a click).
enum class LockWay { Click, AccessibleToggle, AccessiblePress };

void PrintTo(LockWay way, std::ostream* out) {
    *out << (way == LockWay::Click              ? "Click"
             : way == LockWay::AccessibleToggle ? "AccessibleToggle"
                                                : "AccessiblePress");
}

class LockTest : public MainDlgTest, public testing::WithParamInterface<LockWay> {
protected:
    static void Switch(QCheckBox* lock) {
        if (GetParam() == LockWay::Click) {
            lock->click();
            return;
        }
        QAccessibleInterface* box = QAccessible::queryAccessibleInterface(lock);
        ASSERT_TRUE(box && box->actionInterface());
        const QString action = GetParam() == LockWay::AccessibleToggle
                                   ? QAccessibleActionInterface::toggleAction()
                                   : QAccessibleActionInterface::pressAction();
        const bool wasChecked = box->state().checked;
        box->actionInterface()->doAction(action);
        EXPECT_NE(box->state().checked, wasChecked);
    }
};

TEST_P(LockTest, DisablesAddressPortAndProtocolButNotTheQueue) {
    Run([&](CMainDlg&, QWidget* window) {
        auto* lock = qobject_cast<QCheckBox*>(Control(window, 1018));
        Switch(lock);
        EXPECT_TRUE(lock->isChecked());
        EXPECT_FALSE(Control(window, 1003)->isEnabled());
        EXPECT_FALSE(Control(window, 1004)->isEnabled());
        EXPECT_FALSE(Control(window, 1005)->isEnabled());
        EXPECT_TRUE(Control(window, 1015)->isEnabled());
        Switch(lock);
        EXPECT_FALSE(lock->isChecked());
        EXPECT_TRUE(Control(window, 1003)->isEnabled());
        EXPECT_TRUE(Control(window, 1004)->isEnabled());
        EXPECT_TRUE(Control(window, 1005)->isEnabled());
    });
}

INSTANTIATE_TEST_SUITE_P(Ways, LockTest,
                         testing::Values(LockWay::Click, LockWay::AccessibleToggle,
                                         LockWay::AccessiblePress));

TEST_F(MainDlgTest, TextSetThroughAccessibilityGoesIntoTheLinkState) {
    Run([&](CMainDlg&, QWidget* window) {
        QAccessibleInterface* port = QAccessible::queryAccessibleInterface(Control(window, 1004));
        ASSERT_TRUE(port && port->editableTextInterface() && port->textInterface());
        port->editableTextInterface()->replaceText(0, port->textInterface()->characterCount(), "1234");
        auto* ip = qobject_cast<fw::IpAddressEdit*>(Control(window, 1003));
        auto field = [&](int i) { return QAccessible::queryAccessibleInterface(ip->field(i)); };
        field(0)->setText(QAccessible::Value, "10");
        field(1)->setText(QAccessible::Value, "300"); // held to 255 as if typed
        QAccessibleInterface* last = field(3);
        ASSERT_TRUE(last->editableTextInterface());
        last->editableTextInterface()->replaceText(0, 1, "7x"); // no validator on this path: digits kept
        EXPECT_EQ(ip->text().toStdString(), "10.255.0.7");
    });
    EXPECT_EQ(link.m_nPort, 1234);
    EXPECT_EQ(link.m_dwIPAddress, 0x0AFF0007u);
}

// The window resized to each size in turn: what the tab control, the pages and their
// lists and buttons become (the template is 700 x 522, below the window's
// menu bar).
struct Resize {
    const char* name;
    std::vector<QSize> sizes;
};

void PrintTo(const Resize& c, std::ostream* out) {
    *out << c.name;
}

class ResizeTest : public MainDlgTest, public testing::WithParamInterface<Resize> {};

TEST_P(ResizeTest, PagesAndListsFollowTheWindow) {
    Run([&](CMainDlg& dlg, QWidget* window) {
        const int menu = window->minimumHeight() - 522;
        EXPECT_GE(menu, 0);
        EXPECT_EQ(window->minimumWidth(), 700);
        EXPECT_TRUE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
        for (const QSize& asked : GetParam().sizes) {
            window->resize(asked);
            QCoreApplication::processEvents();
            EXPECT_EQ(window->size(), asked.expandedTo(window->minimumSize())); // never below the template
        }
        const QSize size = window->size();
        const int dx = size.width() - 700, dy = size.height() - 522 - menu;
        EXPECT_EQ(Control(window, 1020)->geometry(), QRect(10, 176 + menu, 680 + dx, 336 + dy));
        EXPECT_EQ(Control(window, 1023)->geometry(), QRect(10, 146 + menu, 680 + dx, 24));
        for (fw::CDialog* page :
             {static_cast<fw::CDialog*>(dlg.m_pUploadPage), static_cast<fw::CDialog*>(dlg.m_pMonitorPage)})
            EXPECT_EQ(page->GetWidget()->geometry(), QRect(2, 25, 676 + dx, 306 + dy));
        QWidget* upload = dlg.m_pUploadPage->GetWidget();
        EXPECT_EQ(Control(upload, 1001)->geometry(), QRect(6, 6, 664 + dx, 250 + dy));
        EXPECT_EQ(Control(upload, 1000)->geometry(), QRect(6, 268 + dy, 104, 30));
        EXPECT_EQ(Control(upload, 1019)->geometry(), QRect(532 + dx, 272 + dy, 138, 22));
        // A hidden page catches up with its size when it is shown.
        dlg.m_pMonitorPage->ShowWindow(fw::SW_SHOW);
        QWidget* monitor = dlg.m_pMonitorPage->GetWidget();
        // The monitor list shares its room with the rate plot below it: the two
        // together fill what the list alone had.
        const QRect list = Control(monitor, 1025)->geometry();
        QWidget* plot = nullptr;
        for (QWidget* child : monitor->findChildren<QWidget*>())
            if (child->accessibleName() == QStringLiteral("Entries per second"))
                plot = child;
        ASSERT_NE(plot, nullptr);
        EXPECT_EQ(list.topLeft(), QPoint(6, 6));
        EXPECT_EQ(list.width(), 664 + dx);
        EXPECT_LT(list.bottom(), plot->geometry().top());
        EXPECT_EQ(plot->geometry().bottom(), QRect(6, 6, 664 + dx, 250 + dy).bottom());
        EXPECT_EQ(Control(monitor, 1032)->geometry(), QRect(542, 270 + dy, 72, 26));
    });
}

INSTANTIATE_TEST_SUITE_P(Sizes, ResizeTest,
                         testing::Values(Resize{"Larger", {{1000, 800}}}, Resize{"WiderOnly", {{900, 400}}},
                                         Resize{"SmallerThanTheTemplate", {{400, 300}}},
                                         Resize{"GrowThenShrinkBelowTheTemplate", {{1000, 800}, {400, 300}}},
                                         Resize{"ShrinkThenGrow", {{400, 300}, {1000, 800}}}),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(MainDlgTest, MaximisedWindowFillsTheScreenWithItsPages) {
    Run([&](CMainDlg& dlg, QWidget* window) {
        window->showMaximized();
        QCoreApplication::processEvents();
        ASSERT_TRUE(window->isMaximized());
        const QSize screen = window->screen()->availableGeometry().size();
        if (screen.width() < 700 || screen.height() < 522)
            GTEST_SKIP() << "screen smaller than the template";
        EXPECT_GT(window->width(), 700);
        QWidget* tabs = Control(window, 1020);
        EXPECT_EQ(dlg.m_pUploadPage->GetWidget()->size(), tabs->size() - QSize(4, 30));
    });
}

TEST_F(MainDlgTest, BusyUploadRefusesTheTabChangeUntilItEnds) {
    Run([&](CMainDlg& dlg, QWidget* window) {
        auto* tabs = qobject_cast<fw::TabControl*>(Control(window, 1020));
        dlg.m_pUploadPage->m_idle = 0;
        tabs->tabBar()->setCurrentIndex(1);
        ASSERT_EQ(presenter.boxes.size(), 1u);
        EXPECT_EQ(presenter.boxes[0].text, fw::LoadString(2015));
        EXPECT_EQ(presenter.boxes[0].caption, fw::LoadString(2014));
        EXPECT_EQ(presenter.boxes[0].flags, fw::MB_OK);
        EXPECT_EQ(tabs->currentIndex(), 0);
        EXPECT_EQ(tabs->tabBar()->currentIndex(), 0);
        EXPECT_TRUE(dlg.m_pUploadPage->GetWidget()->isVisible());

        dlg.m_pUploadPage->m_idle = 1;
        tabs->tabBar()->setCurrentIndex(1);
        EXPECT_EQ(presenter.boxes.size(), 1u);
        EXPECT_EQ(tabs->currentIndex(), 1);
        EXPECT_FALSE(dlg.m_pUploadPage->GetWidget()->isVisible());
        EXPECT_TRUE(dlg.m_pMonitorPage->GetWidget()->isVisible());
    });
}

TEST_F(MainDlgTest, ClosingWhileMonitoringAsksAndNoKeepsItOpen) {
    presenter.answers = {fw::IDNO, fw::IDYES};
    bool closed = false;
    Run([&](CMainDlg& dlg, QWidget* window) {
        qobject_cast<fw::TabControl*>(Control(window, 1020))->tabBar()->setCurrentIndex(1);
        dlg.m_pMonitorPage->m_bStopped = 0;
        window->close();
        ASSERT_EQ(presenter.boxes.size(), 1u);
        EXPECT_EQ(presenter.boxes[0].text, fw::LoadString(2038));
        EXPECT_EQ(presenter.boxes[0].caption, fw::LoadString(2014));
        EXPECT_EQ(presenter.boxes[0].flags, fw::MB_YESNO);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(dlg.m_pMonitorPage->m_bStopped, 0);
        window->close();
        closed = !window->isVisible();
    });
    EXPECT_TRUE(closed);
    EXPECT_EQ(presenter.boxes.size(), 2u);
}

TEST_F(MainDlgTest, ClosingWhenIdleDoesNotAsk) {
    Run([&](CMainDlg&, QWidget* window) { window->close(); });
    EXPECT_TRUE(presenter.boxes.empty());
}

class EnterEscapeTest : public MainDlgTest, public testing::WithParamInterface<Qt::Key> {};

TEST_P(EnterEscapeTest, InThePortFieldDoNotCloseTheDialog) {
    Run([&](CMainDlg&, QWidget* window) {
        QWidget* port = Control(window, 1004);
        port->setFocus();
        QTest::keyClick(port, GetParam());
        QCoreApplication::processEvents();
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(QApplication::activeModalWidget(), window);
    });
    EXPECT_TRUE(presenter.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Keys, EnterEscapeTest,
                         testing::Values(Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape));

TEST_F(MainDlgTest, TypingThePortUpdatesItOnEveryDigit) {
    Run([&](CMainDlg&, QWidget* window) {
        auto* port = qobject_cast<QLineEdit*>(Control(window, 1004));
        port->clear();
        EXPECT_EQ(link.m_nPort, 0);
        std::vector<int> seen;
        for (char digit : std::string("502")) {
            QTest::keyClicks(port, QString(QChar(digit)));
            seen.push_back(link.m_nPort);
        }
        EXPECT_EQ(seen, (std::vector<int>{5, 50, 502}));
    });
}

TEST_F(MainDlgTest, PanelChangesGoIntoTheLinkState) {
    Run([&](CMainDlg&, QWidget* window) {
        auto* queue = qobject_cast<QComboBox*>(Control(window, 1015));
        queue->setCurrentIndex(42);
        emit queue->activated(42);
        EXPECT_EQ(link.m_nQueue, 42);

        auto* ip = qobject_cast<fw::IpAddressEdit*>(Control(window, 1003));
        QLineEdit* first = ip->field(0);
        first->selectAll();
        QTest::keyClicks(first, "10");
        EXPECT_EQ(link.m_dwIPAddress >> 24, 10u);

        // A protocol named exactly "SERIAL" picks the serial type, any other Ethernet.
        auto* protocol = qobject_cast<QComboBox*>(Control(window, 1005));
        protocol->addItem("SERIAL");
        protocol->setCurrentIndex(1);
        emit protocol->activated(1);
        EXPECT_EQ(link.m_nCommType, 0);
        protocol->setCurrentIndex(0);
        emit protocol->activated(0);
        EXPECT_EQ(link.m_nCommType, 1);
    });
}

TEST_F(MainDlgTest, WindowMenuCarriesTheAboutEntry) {
    Run([&](CMainDlg&, QWidget* window) {
        auto* bar = window->findChild<QMenuBar*>();
        ASSERT_NE(bar, nullptr);
        bool found = false;
        for (QAction* menu : bar->actions()) {
            if (!menu->menu())
                continue;
            for (QAction* entry : menu->menu()->actions())
                found = found || entry->text().toStdString() == fw::LoadString(2000);
        }
        EXPECT_TRUE(found);
    });
}

struct PortText {
    const char* text;
    int port;
};

void PrintTo(const PortText& c, std::ostream* out) {
    *out << '"' << c.text << '"';
}

class PortFromTextTest : public testing::TestWithParam<PortText> {};

TEST_P(PortFromTextTest, ReadsLikeAtoi) {
    EXPECT_EQ(PortFromText(GetParam().text), GetParam().port);
}

INSTANTIATE_TEST_SUITE_P(Texts, PortFromTextTest,
                         testing::Values(PortText{"502", 502}, PortText{"  42abc", 42}, PortText{"abc", 0},
                                         PortText{"", 0}, PortText{"-7", -7}, PortText{"+8", 8},
                                         PortText{"99999999999", INT_MAX},
                                         PortText{"-99999999999", INT_MIN}));

} // namespace

TEST_F(MainDlgTest, AnIgnoredDriverTimeOutIsShownInTheStatusLine) {
    ASSERT_EQ(::setenv("TARVO_REPLY_TIMEOUT_MS", "abc", 1), 0);
    testing::internal::CaptureStderr();
    Run([&](CMainDlg&, QWidget* window) {
        EXPECT_EQ(Status(window),
                  ">> TARVO_REPLY_TIMEOUT_MS=abc ignored (not a whole number of milliseconds): "
                  "the default 3000 ms is used");
    });
    const std::string said = testing::internal::GetCapturedStderr();
    ::unsetenv("TARVO_REPLY_TIMEOUT_MS");
    EXPECT_NE(
        said.find("korvane: TARVO_REPLY_TIMEOUT_MS=abc ignored (not a whole number of milliseconds): the "
                  "default 3000 ms is used\n"),
        std::string::npos)
        << said;
    Run([&](CMainDlg&, QWidget* window) { EXPECT_EQ(Status(window).find("TARVO"), std::string::npos); });
}
