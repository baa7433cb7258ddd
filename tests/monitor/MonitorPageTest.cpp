// The monitor page with the scripted driver: start and stop, the line limit,
// the list, reconnection with its timer (driven through OnTimer) and with the
// window answering while a reopen waits for the PLC, the log's failures, and
// destruction while monitoring.
#include "PageTestSupport.h"

#include "FakeTarvo.h"
#include "FileSizeLimit.h"
#include "ListControl.h"
#include "MonitorLog.h"
#include "PlcLink.h"
#include "Profile.h"
#include "RatePlot.h"
#include "Strings.h"
#include "TempDir.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

using monitor::MonitorLog;

namespace {

using namespace std::chrono_literals;
using monitortest::HostedPage;

constexpr unsigned LOOPBACK = 0x7F000001;

class MonitorPageTest : public testing::Test {
protected:
    void SetUp() override {
        apptest::EnsureApplication();
        link.m_nCommType = 1;
        link.m_dwIPAddress = LOOPBACK;
        link.m_nPort = 50000;
        link.m_nQueue = 3;
        // The modelled PLC numbers its entries alike in every test: each test
        // remembers what it stored in a state folder of its own.
        ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
        host = std::make_unique<HostedPage>(link, pauses.Timing());
        page = host->page.get();
        page->m_clock = [] { return std::time_t{1583417229}; };
    }
    void TearDown() override {
        host.reset();
        link.CloseConnection(1);
    }
    // Chooses `name` in the save dialog and presses start.
    void Start(const std::string& name = "run.csv") {
        presenter.files.push_back((dir / name).string());
        page->OnStartMonitor();
    }
    bool WaitForReceived(int count) {
        return apptest::SpinUntil([&] {
            page->FlushEntries(0);
            return page->m_core.m_nReceived >= count;
        });
    }
    std::vector<std::string> Shown() {
        std::vector<std::string> rows;
        for (int i = 0; i < page->m_list.GetItemCount(); ++i)
            rows.push_back(page->m_list.GetItemText(i, 0));
        return rows;
    }
    std::string Log(const std::string& name = "run.csv") { return testsupport::ReadFile(dir / name); }
    void ExpectStoppedControls() {
        EXPECT_EQ(page->m_bStopped, 1);
        EXPECT_TRUE(page->m_btnStart.IsWindowEnabled());
        EXPECT_FALSE(page->m_btnStop.IsWindowEnabled());
        EXPECT_TRUE(page->m_edLineLimit.IsWindowEnabled());
        EXPECT_TRUE(page->m_cbBatch.IsWindowEnabled());
        EXPECT_FALSE(page->m_core.HasReader());
        EXPECT_FALSE(page->HasTimer(CTab2Dlg::RETRY_TIMER_ID));
    }
    int Inits() {
        const auto names = driver.CallNames();
        return static_cast<int>(std::count(names.begin(), names.end(), "InitDriverEx"));
    }

    testsupport::TempDir dir;
    monitortest::ScriptedPresenter presenter;
    monitortest::PauseRecorder pauses;
    FakeTarvo driver;
    // Shared, as the application holds it: readers keep their own copy.
    std::shared_ptr<PlcLink> sharedLink = std::make_shared<PlcLink>();
    PlcLink& link = *sharedLink;
    std::unique_ptr<HostedPage> host;
    CTab2Dlg* page = nullptr;
};

TEST_F(MonitorPageTest, OpensStoppedWithItsDefaults) {
    ExpectStoppedControls();
    EXPECT_EQ(page->m_cbBatch.GetCount(), 10);
    EXPECT_EQ(page->m_cbBatch.GetLBText(0), "10");
    EXPECT_EQ(page->m_cbBatch.GetLBText(9), "100");
    EXPECT_EQ(page->m_cbBatch.GetCurSel(), 4);
    EXPECT_EQ(page->m_core.m_nBatchSize, 50);
    EXPECT_EQ(page->m_edLineLimit.GetWindowText(), "1000");
    EXPECT_EQ(page->m_core.m_nLineLimit, 1000);
    EXPECT_EQ(page->m_stLineLimit.GetWindowText(), fw::LoadString(2025));
    EXPECT_EQ(page->m_stBatch.GetWindowText(), fw::LoadString(2027));
    EXPECT_TRUE(page->m_list.IsOwnerData());
}

// The text stays as typed while the user types; the limit read from it is
// clamped at once, and the edit shows the clamped limit once the focus leaves.
TEST_F(MonitorPageTest, LineLimitKeepsTheTypedTextAndShowsTheClampedLimitWhenTheFocusLeaves) {
    struct Case {
        const char* typed;
        int limit;
        const char* shownAfterwards;
    };
    const Case cases[] = {
        {"50", 50, "50"},          {"5", 10, "10"},
        {"abc", 10, "10"},         {"-3", 10, "10"},
        {"0100", 100, "0100"},     {" 42x", 42, " 42x"},
        {"10", 10, "10"},          {"10000", 10000, "10000"},
        {"10001", 10000, "10000"}, {"99999999999", 10000, "10000"},
        {"+250", 250, "+250"},
    };
    auto* edit = qobject_cast<QLineEdit*>(page->m_edLineLimit.GetWidget());
    ASSERT_TRUE(edit);
    for (const Case& c : cases) {
        const std::string typed = c.typed;
        // Typed key by key over the selected "1000": every prefix stays as typed.
        edit->setFocus();
        edit->selectAll();
        for (std::size_t n = 1; n <= typed.size(); ++n) {
            QTest::keyClick(edit, typed[n - 1]);
            EXPECT_EQ(page->m_edLineLimit.GetWindowText(), typed.substr(0, n)) << "typing '" << typed << "'";
        }
        EXPECT_EQ(page->m_core.m_nLineLimit, c.limit) << "typed '" << typed << "'";
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(edit, &out);
        EXPECT_EQ(page->m_edLineLimit.GetWindowText(), c.shownAfterwards) << "typed '" << typed << "'";
        EXPECT_EQ(page->m_core.m_nLineLimit, c.limit) << "typed '" << typed << "'";
        page->m_edLineLimit.SetWindowText("1000");
    }
    // Emptied with Backspace: 10 for now, the text stays empty until the user is done.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(page->m_edLineLimit.GetWindowText(), "");
    EXPECT_EQ(page->m_core.m_nLineLimit, 10);
    QTest::keyClicks(edit, "7");
    EXPECT_EQ(page->m_edLineLimit.GetWindowText(), "7");
}

// A start with a limit still being typed uses the clamped limit and shows it.
TEST_F(MonitorPageTest, StartShowsTheClampedLineLimit) {
    auto* edit = qobject_cast<QLineEdit*>(page->m_edLineLimit.GetWidget());
    ASSERT_TRUE(edit);
    edit->selectAll();
    QTest::keyClicks(edit, "3");
    EXPECT_EQ(page->m_edLineLimit.GetWindowText(), "3");
    driver.SetQueue(3, {"a"});
    Start();
    ASSERT_EQ(page->m_bStopped, 0);
    EXPECT_EQ(page->m_edLineLimit.GetWindowText(), "10");
    EXPECT_EQ(page->m_core.m_nLineLimit, 10);
    page->OnStopMonitor();
}

TEST_F(MonitorPageTest, TypeAheadFindsTheNextLineByPrefixIgnoringCaseAndWrapping) {
    fw::NMLVFINDITEM find{};
    find.lvfi.flags = fw::LVFI_PARTIAL | fw::LVFI_STRING;
    auto ask = [&](const char* text, int start, fw::UINT flags = fw::LVFI_PARTIAL | fw::LVFI_STRING) {
        find.lvfi.psz = text;
        find.lvfi.flags = flags;
        find.iStart = start;
        fw::LRESULT result = 99;
        page->OnListFindItem(&find.hdr, &result);
        return static_cast<int>(result);
    };
    EXPECT_EQ(ask("a", 0), -1); // no rows
    page->m_core.Store().m_lines = {"alpha", "Beta", "gamma", "BETA two", "delta", "Ärger", "äRGER 2"};
    EXPECT_EQ(ask("be", 0), 1);
    EXPECT_EQ(ask("be", 2), 3);
    EXPECT_EQ(ask("be", 4), 1);  // wraps from the last row to the first
    EXPECT_EQ(ask("AL", -5), 0); // a start out of range starts at row 0
    EXPECT_EQ(ask("al", 70), 0);
    EXPECT_EQ(ask("äR", 6), 6); // multibyte characters compare as characters, in any case
    EXPECT_EQ(ask("är", 0), 5);
    EXPECT_EQ(ask("zeta", 3), -1);
    EXPECT_EQ(ask("beta", 0, fw::LVFI_STRING), -1); // only prefix searches are answered
}

TEST_F(MonitorPageTest, ListSuppliesKeptLinesCutToTheBuffer) {
    page->m_core.Store().m_lines = {"short", std::string(300, 'x')};
    char buffer[16];
    fw::NMLVDISPINFO info{};
    info.item.mask = fw::LVIF_TEXT;
    info.item.pszText = buffer;
    info.item.cchTextMax = sizeof buffer;
    fw::LRESULT result = 1;
    info.item.iItem = 1;
    page->OnListGetDispInfo(&info.hdr, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(std::string(buffer), std::string(15, 'x'));
    info.item.iItem = 0;
    page->OnListGetDispInfo(&info.hdr, &result);
    EXPECT_EQ(std::string(buffer), "short");
}

TEST_F(MonitorPageTest, StartWithTheLinkFailingLeavesThePageStoppedAndSaysSoOnce) {
    driver.ScriptInit(TARVO_INIT_FAILED);
    page->OnStartMonitor();
    ExpectStoppedControls();
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_EQ(presenter.boxes[0].text, fw::LoadString(2040));
    EXPECT_EQ(presenter.boxes[0].caption, fw::LoadString(2014));
    EXPECT_EQ(host->main.statuses.back(), "Not started: " + fw::LoadString(2021));
    EXPECT_TRUE(host->main.linkControls.empty());
    EXPECT_TRUE(presenter.requests.empty());
    EXPECT_EQ(driver.CallNames().back(), "Uninit"); // closed with force
    EXPECT_EQ(link.m_bConnected, 0);
}

TEST_F(MonitorPageTest, CancelledFileChoiceClosesTheLinkSoTheNextStartWorks) {
    page->OnStartMonitor(); // the script has no file: cancelled
    ExpectStoppedControls();
    EXPECT_EQ(host->main.statuses.back(), "Not started: " + fw::LoadString(2039));
    EXPECT_EQ(link.m_bConnected, 0);
    ASSERT_EQ(presenter.requests.size(), 1u);
    const fw::SaveFileRequest& request = presenter.requests[0];
    EXPECT_EQ(request.defaultExtension, "csv");
    EXPECT_EQ(request.filter, fw::LoadString(2010));
    EXPECT_TRUE(request.promptOverwrite);
    std::tm local{};
    const std::time_t now = page->m_clock();
    localtime_r(&now, &local);
    char expected[32];
    std::strftime(expected, sizeof expected, "%Y-%m-%d %H-%M-%S", &local);
    EXPECT_EQ(request.initialName, expected);

    Start();
    EXPECT_EQ(page->m_bStopped, 0);
    EXPECT_TRUE(presenter.boxes.empty());
    page->OnStopMonitor();
}

TEST_F(MonitorPageTest, ALogThatCannotBeCreatedStopsTheStartWithTheFileAndTheReason) {
    testsupport::WriteFile(dir / "file", "x");
    Start("file/run.csv");
    ExpectStoppedControls();
    EXPECT_EQ(link.m_bConnected, 0);
    EXPECT_TRUE(host->main.linkControls.empty());
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_EQ(presenter.boxes[0].text,
              "The monitor log " + (dir / "file/run.csv").string() + " cannot be created: Not a directory");
    EXPECT_EQ(host->main.statuses.back(), "Not started: " + fw::LoadString(2062));
    EXPECT_EQ(driver.Queue(3).size(), 0u);
}

TEST_F(MonitorPageTest, ARunLogsEveryEntryAndStopDrainsWhatWaitsBeforeClosing) {
    std::deque<std::string> entries;
    for (int i = 0; i < 120; ++i)
        entries.push_back(i % 7 == 0 ? "  padded " + std::to_string(i) : "e" + std::to_string(i) + ",x,y");
    driver.SetQueue(3, entries);
    page->m_cbBatch.SetCurSel(1); // batch 20
    Start();
    EXPECT_EQ(page->m_bStopped, 0);
    EXPECT_EQ(page->m_core.m_nBatchSize, 20);
    EXPECT_FALSE(page->m_btnStart.IsWindowEnabled());
    EXPECT_TRUE(page->m_btnStop.IsWindowEnabled());
    EXPECT_FALSE(page->m_edLineLimit.IsWindowEnabled());
    EXPECT_FALSE(page->m_cbBatch.IsWindowEnabled());
    EXPECT_EQ(host->main.linkControls, std::vector<int>{0});
    EXPECT_EQ(host->main.statuses.back(), "Monitoring since 2020/03/05 14:07:09: 0 received, 0 reconnects");
    // The time zone of the test machine decides the text; the format is fixed.
    ASSERT_TRUE(apptest::SpinUntil([&] { return driver.Queue(3).empty(); }));
    page->OnStopMonitor();
    ExpectStoppedControls();
    EXPECT_EQ(host->main.linkControls, (std::vector<int>{0, 1}));
    EXPECT_EQ(page->m_core.m_nReceived, 120);
    std::string expected = MonitorLog::Header();
    for (const auto& entry : entries)
        expected += entry + "\r\n";
    EXPECT_EQ(Log(), expected);
    EXPECT_EQ(Shown(), std::vector<std::string>(entries.begin(), entries.end()));
    EXPECT_EQ(host->main.statuses.back(), "Stopped at 2020/03/05 14:07:09: 120 received, 0 reconnects");
    EXPECT_EQ(link.m_bConnected, 0);
    EXPECT_TRUE(presenter.boxes.empty());
    // Stopping twice does nothing more.
    const auto statuses = host->main.statuses.size();
    page->OnStopMonitor();
    EXPECT_EQ(host->main.statuses.size(), statuses);

    // A new run shows only its own entries, in a log of its own.
    driver.SetQueue(3, {"second run"});
    Start("second.csv");
    ASSERT_TRUE(apptest::SpinUntil([&] { return driver.Queue(3).empty(); }));
    page->OnStopMonitor();
    EXPECT_EQ(Shown(), std::vector<std::string>{"second run"});
    EXPECT_EQ(Log("second.csv"), MonitorLog::Header() + "second run\r\n");
    EXPECT_EQ(Log(), expected);
}

TEST_F(MonitorPageTest, TheListFollowsNewLinesUnlessTheUserWorksInIt) {
    std::deque<std::string> entries;
    for (int i = 0; i < 400; ++i)
        entries.push_back("line " + std::to_string(i));
    page->m_cbBatch.SetCurSel(0);
    Start();
    auto* view = qobject_cast<fw::ListControl*>(page->m_list.GetWidget());
    ASSERT_TRUE(view);
    auto arrive = [&](int from, int count) {
        for (int i = from; i < from + count; ++i)
            page->m_core.Store().PushEntry("line " + std::to_string(i));
        page->FlushEntries(0);
    };
    arrive(0, 200);
    EXPECT_EQ(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
    view->setFocus();
    ASSERT_TRUE(apptest::SpinUntil([&] { return fw::CWnd::GetFocus() == &page->m_list; }));
    view->verticalScrollBar()->setValue(0);
    arrive(200, 100);
    EXPECT_EQ(page->m_list.GetItemCount(), 300);
    EXPECT_EQ(view->verticalScrollBar()->value(), 0);
    page->m_edLineLimit.GetWidget()->setFocus();
    page->m_btnStop.GetWidget()->setFocus();
    ASSERT_TRUE(apptest::SpinUntil([&] { return fw::CWnd::GetFocus() != &page->m_list; }));
    arrive(300, 10);
    EXPECT_EQ(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
    page->OnStopMonitor();
}

TEST_F(MonitorPageTest, AReaderThatGivesUpIsReplacedAtOnceWhenTheLinkComesBack) {
    for (int i = 0; i < 6; ++i)
        driver.ScriptReadBatch(-1);
    driver.SetQueue(3, {"after the gap"});
    Start();
    ASSERT_TRUE(apptest::SpinUntil([&] { return page->m_nReconnects == 1 && driver.Queue(3).empty(); }));
    EXPECT_EQ(page->m_bStopped, 0);
    EXPECT_TRUE(page->m_core.HasReader());
    EXPECT_FALSE(page->HasTimer(CTab2Dlg::RETRY_TIMER_ID));
    EXPECT_EQ(Inits(), 2);
    page->OnStopMonitor();
    EXPECT_EQ(Log(), MonitorLog::Header() + "after the gap\r\n");
    EXPECT_EQ(host->main.statuses.back(), "Stopped at 2020/03/05 14:07:09: 1 received, 1 reconnects");
    // Five failed reads paced by 100 ms and the reopen's pause after closing,
    // all on the reader's thread; replacing the reader that ended by itself
    // costs no stop pause.
    const auto recorded = pauses.Pauses();
    EXPECT_EQ(std::count(recorded.begin(), recorded.end(), 100ms), 6);
    EXPECT_EQ(recorded.back(), 200ms) << "the one stop pause is the user's stop";
    EXPECT_EQ(std::count(recorded.begin(), recorded.end(), 200ms), 1);
}

TEST_F(MonitorPageTest, TheRatePlotCountsTheRunAndMarksTheLinkLossAndReconnection) {
    RatePlot* plot = page->m_ratePlot;
    ASSERT_NE(plot, nullptr);
    auto now = RateHistory::Clock::now();
    plot->m_now = [&now] { return now; };
    for (int i = 0; i < 6; ++i)
        driver.ScriptReadBatch(-1);
    driver.SetQueue(3, {"after the gap"});
    Start();
    ASSERT_TRUE(apptest::SpinUntil([&] { return page->m_nReconnects == 1 && driver.Queue(3).empty(); }));
    ASSERT_TRUE(WaitForReceived(1));
    // The reopen's notice was posted before the entry was read: handled once nothing waits.
    ASSERT_TRUE(apptest::SpinUntil([] { return fw::MessagePump::Pending() == 0; }));
    now += 1s;
    plot->Tick();
    const RateHistory& history = plot->History();
    ASSERT_EQ(history.Size(), 1);
    EXPECT_EQ(history.At(0).entries, 1);
    EXPECT_EQ(history.At(0).flags, RateHistory::LinkLost | RateHistory::Reconnected | RateHistory::LinkDown);
    EXPECT_EQ(plot->accessibleDescription().toStdString(), "1 now, 1 in all");

    page->OnStopMonitor();
    EXPECT_FALSE(history.Running());
    // The next run starts a picture of its own.
    Start("second.csv");
    EXPECT_EQ(history.Size(), 0);
    EXPECT_EQ(history.Total(), 0);
    page->OnStopMonitor();
}

// The time axis from a fixed clock (UTC, 2020-03-05 14:07:09): marks at whole
// clock times, labelled with them; ten-second steps on a short view.
TEST_F(MonitorPageTest, TheRatePlotsTimeMarksSitAtWholeClockTimes) {
    struct Zone {
        Zone() : old(std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt) {
            ::setenv("TZ", "UTC", 1);
            ::tzset();
        }
        ~Zone() {
            old ? ::setenv("TZ", old->c_str(), 1) : ::unsetenv("TZ");
            ::tzset();
        }
        std::optional<std::string> old;
    } utc;
    const std::time_t newest = 1583417229;
    auto marks = [](const std::vector<RatePlot::TimeTick>& ticks) {
        std::vector<std::pair<int, std::string>> out;
        for (const auto& tick : ticks)
            out.emplace_back(tick.secondsAgo, tick.label.toStdString());
        return out;
    };
    using Marks = std::vector<std::pair<int, std::string>>;
    EXPECT_EQ(marks(RatePlot::TimeTicks(newest, 60)), (Marks{{9, "14:07:00"},
                                                             {19, "14:06:50"},
                                                             {29, "14:06:40"},
                                                             {39, "14:06:30"},
                                                             {49, "14:06:20"},
                                                             {59, "14:06:10"}}));
    EXPECT_EQ(marks(RatePlot::TimeTicks(newest, 180)), (Marks{{9, "14:07"}, {69, "14:06"}, {129, "14:05"}}));
    EXPECT_EQ(marks(RatePlot::TimeTicks(newest, 600)),
              (Marks{{69, "14:06"}, {189, "14:04"}, {309, "14:02"}, {429, "14:00"}, {549, "13:58"}}));
    // On a whole minute, the newest point carries its mark.
    EXPECT_EQ(marks(RatePlot::TimeTicks(newest - 9, 120)), (Marks{{0, "14:07"}, {60, "14:06"}}));

    // The widget with both clocks fixed: ninety seconds of a run show two minutes.
    RatePlot* plot = page->m_ratePlot;
    ASSERT_NE(plot, nullptr);
    auto now = RateHistory::Clock::now();
    std::time_t wall = newest - 90;
    long long received = 0;
    plot->m_now = [&now] { return now; };
    plot->m_wallNow = [&wall] { return wall; };
    RatePlot standalone(nullptr, [&received] { return received; });
    standalone.m_now = plot->m_now;
    standalone.m_wallNow = plot->m_wallNow;
    standalone.Begin();
    for (int i = 0; i < 90; ++i) {
        now += 1s;
        ++wall;
        received += 2;
        standalone.Tick();
    }
    EXPECT_EQ(standalone.ShownSeconds(), 120);
    EXPECT_EQ(marks(standalone.Ticks()), (Marks{{9, "14:07"}, {69, "14:06"}}));
}

// A start-up burst does not flatten a steady rate once it is two minutes old;
// the last ten seconds are never cut.
TEST_F(MonitorPageTest, TheRatePlotsScaleFollowsTheRecentRateNotAnOldSpike) {
    auto now = RateHistory::Clock::now();
    RateHistory history;
    history.Begin(now);
    long long received = 0;
    auto run = [&](int seconds, int perSecond) {
        for (int i = 0; i < seconds; ++i) {
            now += 1s;
            received += perSecond;
            history.Advance(now, received);
        }
    };
    run(3, 134);
    EXPECT_EQ(RatePlot::ScaleTop(history), 200); // the burst is what there is
    run(20, 2);
    EXPECT_EQ(RatePlot::ScaleTop(history), 10); // cut at the top edge and marked there
    run(200, 1000);
    EXPECT_EQ(RatePlot::ScaleTop(history), 2000);
    run(5, 3000);
    EXPECT_EQ(RatePlot::ScaleTop(history), 5000);
}

TEST_F(MonitorPageTest, TheRatePlotSharesTheListsRoomGrowsWithThePageAndFoldsAway) {
    RatePlot* plot = page->m_ratePlot;
    ASSERT_NE(plot, nullptr);
    // Shown unfolded without a word in the profile; only the user's choice is written.
    EXPECT_TRUE(plot->IsUnfolded());
    EXPECT_EQ(fw::GetProfileInt("Config", "RatePlot", 7), 7);
    plot->SetUnfolded(false);
    plot->SetUnfolded(true);
    EXPECT_EQ(fw::GetProfileInt("Config", "RatePlot", 7), 7);
    EXPECT_EQ(plot->accessibleName().toStdString(), fw::LoadString(2070));
    QWidget* list = page->m_list.GetWidget();
    const QWidget* start = page->m_btnStart.GetWidget();
    auto area = [&] { return list->geometry().united(plot->geometry()); };
    // The list's room in the template (6, 6, 664 x 250 of 676 x 306), on a page of 686 x 310.
    EXPECT_EQ(area(), QRect(6, 6, 674, 254));
    EXPECT_LT(list->geometry().bottom(), plot->geometry().top());
    EXPECT_LT(plot->geometry().bottom(), start->geometry().top());
    EXPECT_GE(plot->height(), 120);
    EXPECT_GE(list->height(), 60);

    page->GetWidget()->resize(986, 710);
    EXPECT_EQ(area(), QRect(6, 6, 974, 654));
    EXPECT_GE(plot->height(), 654 / 2 - 4);
    EXPECT_LT(plot->geometry().bottom(), start->geometry().top());

    // The handle between them moves the border, within bounds; a resize keeps the share.
    auto* handle = page->GetWidget()->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* child : page->GetWidget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (child->cursor().shape() == Qt::SplitVCursor)
            handle = child;
    ASSERT_EQ(handle->cursor().shape(), Qt::SplitVCursor);
    EXPECT_EQ(handle->geometry().top(), list->geometry().bottom() + 1);
    const int before = plot->height();
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(10, 2));
    QTest::mouseMove(handle, QPoint(10, -98));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(10, -98));
    EXPECT_EQ(plot->height(), before + 100);
    EXPECT_EQ(area(), QRect(6, 6, 974, 654));
    plot->DragSplit(-2000);
    EXPECT_LE(list->height(), 654 * 15 / 100 + 1);
    EXPECT_GE(list->height(), 60);
    page->GetWidget()->resize(986, 510);
    EXPECT_EQ(list->geometry().united(plot->geometry()).height(), 454);
    EXPECT_NEAR(plot->height(), 454 * 85 / 100, 2);
    page->GetWidget()->resize(986, 710);
    plot->DragSplit(plot->height() - 654 / 2);

    // Folded to its legend line, the list has the room back; the choice is kept.
    auto* fold = plot->findChild<QToolButton*>();
    ASSERT_NE(fold, nullptr);
    EXPECT_EQ(fold->accessibleName().toStdString(), fw::LoadString(2074));
    fold->click();
    EXPECT_FALSE(plot->IsUnfolded());
    EXPECT_LE(plot->height(), fold->sizeHint().height() + 2);
    EXPECT_EQ(area(), QRect(6, 6, 974, 654));
    EXPECT_EQ(fw::GetProfileInt("Config", "RatePlot", 1), 0);
    fold->click();
    EXPECT_TRUE(plot->IsUnfolded());
    EXPECT_GE(plot->height(), 654 / 2 - 4);
    EXPECT_EQ(fw::GetProfileInt("Config", "RatePlot", 0), 1);
}

TEST_F(MonitorPageTest, ALinkThatStaysAwayIsRetriedOnEverySixthTickUntilStopped) {
    for (int i = 0; i < 6; ++i)
        driver.ScriptReadBatch(-1);
    Start();
    driver.ScriptInit(TARVO_INIT_FAILED); // the reopen at once
    driver.ScriptInit(TARVO_INIT_FAILED); // the first timed attempt
    ASSERT_TRUE(apptest::SpinUntil([&] { return page->HasTimer(CTab2Dlg::RETRY_TIMER_ID); }));
    EXPECT_EQ(page->m_nReconnects, 1);
    EXPECT_FALSE(page->m_core.ReaderRunning());
    EXPECT_EQ(page->TimerInterval(CTab2Dlg::RETRY_TIMER_ID), 1000u);
    EXPECT_EQ(page->m_bStopped, 0);

    const int initsBefore = Inits();
    for (int tick = 0; tick < 5; ++tick)
        page->OnTimer(CTab2Dlg::RETRY_TIMER_ID);
    EXPECT_EQ(Inits(), initsBefore);
    EXPECT_EQ(page->m_nReconnects, 1);
    page->OnTimer(7); // not ours
    page->OnTimer(CTab2Dlg::RETRY_TIMER_ID);
    EXPECT_EQ(page->m_nReconnects, 2);
    // The attempt runs on the reader's thread; refused, it arms the timer again.
    ASSERT_TRUE(apptest::SpinUntil([&] { return page->HasTimer(CTab2Dlg::RETRY_TIMER_ID); }));
    EXPECT_EQ(Inits(), initsBefore + 1);
    EXPECT_FALSE(page->m_core.ReaderRunning());
    EXPECT_EQ(host->main.statuses.back(), "Monitoring since 2020/03/05 14:07:09: 0 received, 2 reconnects");

    // Stopping while waiting kills the timer; no attempt follows.
    page->OnStopMonitor();
    ExpectStoppedControls();
    QTest::qWait(50);
    EXPECT_EQ(page->m_nReconnects, 2);
}

// Init that throws, as a driver failing inside the open might.
unsigned long ThrowingInit(char*, void*, unsigned long*) {
    throw std::runtime_error("driver fault");
}

TEST_F(MonitorPageTest, AnOpenThatThrowsDuringATimedRetryArmsTheTimerAgain) {
    for (int i = 0; i < 6; ++i)
        driver.ScriptReadBatch(-1);
    Start();
    driver.ScriptInit(TARVO_INIT_FAILED);
    ASSERT_TRUE(apptest::SpinUntil([&] { return page->HasTimer(CTab2Dlg::RETRY_TIMER_ID); }));

    TarvoFunctions throwing = TarvoDriver();
    throwing.InitDriverEx = ThrowingInit;
    const TarvoFunctions* previous = SetTarvoDriver(&throwing);
    link.CloseConnection(0);
    for (int tick = 0; tick < 6; ++tick)
        page->OnTimer(CTab2Dlg::RETRY_TIMER_ID);
    const bool armedAgain = apptest::SpinUntil([&] { return page->HasTimer(CTab2Dlg::RETRY_TIMER_ID); });
    SetTarvoDriver(previous);
    EXPECT_TRUE(armedAgain);
    EXPECT_EQ(page->m_nReconnects, 2);
    EXPECT_EQ(page->m_bStopped, 0);

    // The next attempt finds the driver well again and reads on.
    driver.SetQueue(3, {"back"});
    link.CloseConnection(0);
    for (int tick = 0; tick < 6; ++tick)
        page->OnTimer(CTab2Dlg::RETRY_TIMER_ID);
    EXPECT_TRUE(page->m_core.HasReader());
    ASSERT_TRUE(WaitForReceived(1));
    page->OnStopMonitor();
    EXPECT_EQ(Log(), MonitorLog::Header() + "back\r\n");
}

TEST_F(MonitorPageTest, AFailingLogWriteStopsMonitoringAfterTheFinalDrainAndSaysWhy) {
    Start();
    page->m_core.Store().PushEntry("first");
    page->FlushEntries(0);
    {
        FileSizeLimit limit(MonitorLog::Header().size() + 7 + 10);
        page->m_core.Store().PushEntry(std::string(100, 'y'));
        page->m_core.Store().PushEntry("also shown");
        page->FlushEntries(0);
        // The log's own thread meets the limit; its notice brings the drain that stops.
        page->m_core.WaitForLog();
        page->FlushEntries(0);
    }
    ExpectStoppedControls();
    EXPECT_EQ(link.m_bConnected, 0);
    EXPECT_EQ(host->main.linkControls, (std::vector<int>{0, 1}));
    EXPECT_EQ(Shown(), (std::vector<std::string>{"first", std::string(100, 'y'), "also shown"}));
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_EQ(presenter.boxes[0].text, "Writing the monitor log " + (dir / "run.csv").string() +
                                           " failed: File too large\nMonitoring has stopped; the entries "
                                           "received so far are in the list.");
    EXPECT_EQ(Log().substr(0, MonitorLog::Header().size() + 7), MonitorLog::Header() + "first\r\n");
}

TEST_F(MonitorPageTest, DestroyingThePageWhileMonitoringStopsItFully) {
    driver.SetQueue(3, {"a", "b"});
    Start();
    ASSERT_TRUE(apptest::SpinUntil([&] { return driver.Queue(3).empty(); }));
    host->Destroy();
    EXPECT_EQ(page->m_bStopped, 1);
    EXPECT_FALSE(page->m_core.HasReader());
    EXPECT_FALSE(page->m_core.Log().IsOpen());
    EXPECT_EQ(host->main.linkControls, (std::vector<int>{0, 1}));
    EXPECT_EQ(link.m_bConnected, 0);
    EXPECT_EQ(Log(), MonitorLog::Header() + "a\r\nb\r\n");
}

// The driver's connect hangs from its second call on until the test lets it
// go (or five seconds pass, so that a reopen on the UI thread fails the test
// rather than hanging it); a close meanwhile cancels it, as the driver's
// Uninit does. Every other call goes to the scripted driver.
class HangingConnect {
public:
    HangingConnect() : m_next(&TarvoDriver()) {
        s_instance = this;
        m_functions = *m_next;
        m_functions.InitDriverEx = Init;
        m_functions.Uninit = Uninit;
        SetTarvoDriver(&m_functions);
    }
    ~HangingConnect() {
        Release();
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_inside == 0; });
        SetTarvoDriver(m_next);
        s_instance = nullptr;
    }
    bool Hanging() {
        std::lock_guard lock(m_mutex);
        return m_inside > 0;
    }
    void Release() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    // A hanging connect was ended by a close.
    bool Cancelled() {
        std::lock_guard lock(m_mutex);
        return m_cancelled;
    }

private:
    static unsigned long Init(char* commType, void* scratch, unsigned long* scratchValue) {
        HangingConnect& self = *s_instance;
        {
            std::unique_lock lock(self.m_mutex);
            if (++self.m_calls > 1) {
                ++self.m_inside;
                const bool released =
                    self.m_changed.wait_for(lock, 5s, [&] { return self.m_released || self.m_cancelled; });
                --self.m_inside;
                self.m_changed.notify_all();
                if (!released || self.m_cancelled)
                    return TARVO_INIT_FAILED;
            }
        }
        return self.m_next->InitDriverEx(commType, scratch, scratchValue);
    }
    static void Uninit() {
        HangingConnect& self = *s_instance;
        {
            std::lock_guard lock(self.m_mutex);
            if (self.m_inside > 0) {
                self.m_cancelled = true;
                self.m_changed.notify_all();
            }
        }
        self.m_next->Uninit();
    }

    static inline HangingConnect* s_instance = nullptr;
    const TarvoFunctions* m_next;
    TarvoFunctions m_functions{};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_calls = 0;
    int m_inside = 0;
    bool m_released = false;
    bool m_cancelled = false;
};

// Counts the messages posted to it.
class MessageProbe : public fw::IMessageTarget {
public:
    fw::LRESULT WindowProc(fw::UINT, fw::WPARAM, fw::LPARAM) override {
        ++received;
        return 0;
    }
    int received = 0;
};

TEST_F(MonitorPageTest, TheWindowAnswersWhileAReconnectWaitsForThePlc) {
    HangingConnect hanging;
    for (int i = 0; i < 6; ++i)
        driver.ScriptReadBatch(-1);
    driver.SetQueue(3, {"after the wait"});
    Start();
    ASSERT_EQ(page->m_bStopped, 0);
    ASSERT_TRUE(apptest::SpinUntil([&] { return hanging.Hanging(); }));
    EXPECT_EQ(page->m_nReconnects, 1);
    EXPECT_EQ(host->main.statuses.back(), "Monitoring since 2020/03/05 14:07:09: 0 received, 1 reconnects");

    // While the connect hangs, the UI thread handles a timer and a posted message.
    bool timerFired = false;
    QTimer::singleShot(0, [&] { timerFired = true; });
    MessageProbe probe;
    fw::HWND probeWindow = fw::WindowHandle::Create(&probe);
    fw::PostMessage(probeWindow, fw::WM_USER + 0x7F);
    EXPECT_TRUE(apptest::SpinUntil([&] { return timerFired && probe.received == 1; }));
    EXPECT_TRUE(hanging.Hanging()) << "handled only once the connect had ended";
    probeWindow->Detach();

    hanging.Release();
    ASSERT_TRUE(WaitForReceived(1));
    page->OnStopMonitor();
    EXPECT_EQ(Log(), MonitorLog::Header() + "after the wait\r\n");
    EXPECT_EQ(host->main.statuses.back(), "Stopped at 2020/03/05 14:07:09: 1 received, 1 reconnects");
}

TEST_F(MonitorPageTest, StopWhileAReconnectWaitsForThePlcCancelsTheConnect) {
    HangingConnect hanging;
    for (int i = 0; i < 6; ++i)
        driver.ScriptReadBatch(-1);
    driver.SetQueue(3, {"left in the PLC"});
    Start();
    ASSERT_TRUE(apptest::SpinUntil([&] { return hanging.Hanging(); }));
    page->OnStopMonitor();
    // The stop closed the link first instead of waiting out the connect.
    EXPECT_TRUE(hanging.Cancelled());
    ExpectStoppedControls();
    EXPECT_EQ(fw::PageWorker::Running(), 0);
    EXPECT_EQ(link.m_bConnected, 0);
    EXPECT_EQ(driver.Queue(3).size(), 1u);
    EXPECT_EQ(Log(), MonitorLog::Header());
    EXPECT_TRUE(presenter.boxes.empty());
}

// The driver's first acknowledgement answers only after `hold`, and then as
// a link failure (as the driver answers a call whose link was closed
// meanwhile): the PLC keeps those entries. Every other call goes to the
// scripted driver.
class HeldAcknowledgement {
public:
    explicit HeldAcknowledgement(std::chrono::milliseconds hold) : m_next(&TarvoDriver()), m_hold(hold) {
        s_instance = this;
        m_functions = *m_next;
        m_functions.AcknowledgeThrough = Acknowledge;
        SetTarvoDriver(&m_functions);
    }
    ~HeldAcknowledgement() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_inside == 0; });
        SetTarvoDriver(m_next);
        s_instance = nullptr;
    }
    bool Holding() {
        std::lock_guard lock(m_mutex);
        return m_inside > 0;
    }

private:
    static short Acknowledge(short queue, unsigned int sequence, unsigned long long instance) {
        HeldAcknowledgement& self = *s_instance;
        bool first = false;
        {
            std::lock_guard lock(self.m_mutex);
            first = self.m_calls++ == 0;
            self.m_inside += first ? 1 : 0;
        }
        if (!first)
            return self.m_next->AcknowledgeThrough(queue, sequence, instance);
        std::this_thread::sleep_for(self.m_hold);
        std::lock_guard lock(self.m_mutex);
        --self.m_inside;
        self.m_changed.notify_all();
        return -1;
    }

    static inline HeldAcknowledgement* s_instance = nullptr;
    const TarvoFunctions* m_next;
    const std::chrono::milliseconds m_hold;
    TarvoFunctions m_functions{};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_calls = 0;
    int m_inside = 0;
};

// Stop waits at most a second for a reader inside a driver call, and the
// window goes on meanwhile; the reader, let go, finishes its call on its own
// thread and the page hears of it. What it had stored is logged once, and
// the next run takes nothing twice.
TEST_F(MonitorPageTest, StopLetsAReaderInASlowAcknowledgementGoWithinASecondWithoutFreezingTheWindow) {
    HeldAcknowledgement held(4s);
    driver.SetQueue(3, {"a", "b", "c"});
    Start();
    ASSERT_EQ(page->m_bStopped, 0);
    ASSERT_TRUE(apptest::SpinUntil([&] { return held.Holding(); }));

    // The UI thread's longest stall while the stop runs, from a 2 ms timer.
    QElapsedTimer sinceTick;
    qint64 longestMs = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] { longestMs = std::max(longestMs, sinceTick.restart()); });
    probe.start(2);
    sinceTick.start();
    const auto begun = std::chrono::steady_clock::now();
    page->OnStopMonitor();
    const auto took = std::chrono::steady_clock::now() - begun;
    longestMs = std::max(longestMs, sinceTick.elapsed());
    probe.stop();

    EXPECT_LT(took, 1500ms);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // A bound on the stall, not a speed figure (sanitizer builds are too slow for it).
    EXPECT_LT(longestMs, 100);
#endif
    ExpectStoppedControls();
    EXPECT_TRUE(held.Holding());
    EXPECT_TRUE(page->m_bReaderLetGo);
    EXPECT_EQ(Log(), MonitorLog::Header() + "a\r\nb\r\nc\r\n");

    // The acknowledgement ends on the reader's thread; the page learns of it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !page->m_bReaderLetGo; }, 10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return fw::PageWorker::Running() == 0; }, 2000));

    // The PLC kept the three; the next run takes them without logging them again.
    EXPECT_EQ(driver.Queue(3).size(), 3u);
    driver.SetQueue(3, {"a", "b", "c", "d"});
    Start("second.csv");
    ASSERT_EQ(page->m_bStopped, 0);
    ASSERT_TRUE(apptest::SpinUntil([&] { return driver.Queue(3).empty(); }));
    page->OnStopMonitor();
    EXPECT_EQ(Log("second.csv"), MonitorLog::Header() + "d\r\n");
}

// The six-second rhythm with the real timer, once.
TEST_F(MonitorPageTest, RealTimerRetriesAboutEverySixSeconds) {
    for (int i = 0; i < 6; ++i)
        driver.ScriptReadBatch(-1);
    Start();
    driver.ScriptInit(TARVO_INIT_FAILED);
    driver.ScriptInit(TARVO_INIT_FAILED);
    ASSERT_TRUE(apptest::SpinUntil([&] { return page->HasTimer(CTab2Dlg::RETRY_TIMER_ID); }));
    const auto armed = std::chrono::steady_clock::now();
    EXPECT_TRUE(QTest::qWaitFor([&] { return page->m_nReconnects == 2; }, 9000));
    const auto took = std::chrono::steady_clock::now() - armed;
    EXPECT_EQ(page->m_nReconnects, 2);
    EXPECT_GE(took, 5500ms);
    page->OnStopMonitor();
}

} // namespace
