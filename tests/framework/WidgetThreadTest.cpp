#include "WidgetFixture.h"

#include "WidgetPresenter.h"
#include "WidgetWaitCursor.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace {

using fwtest::WidgetTest;

constexpr fw::UINT UM_PROGRESS = fw::WM_USER + 9;

class CCountingPage : public fw::CDialog {
public:
    CCountingPage() : CDialog(501) { MapMessage(UM_PROGRESS, &CCountingPage::OnProgress); }
    fw::CListCtrl m_plain;
    int handled = 0; // UI thread only

protected:
    void DoDataExchange(fw::CDataExchange* pDX) override { fw::DDX_Control(pDX, 1001, m_plain); }
    fw::LRESULT OnProgress(fw::WPARAM, fw::LPARAM) {
        ++handled;
        m_plain.SetWindowText("busy");
        return 1;
    }
};

// A worker keeps sending to a page (and posting to it) the way an upload
// worker does; the page is destroyed and deleted under it. The worker must
// get 0 from then on and never touch the freed page.
TEST_F(WidgetTest, PageDestroyedWhileAWorkerSendsIsNeverReachedAgain) {
    fwtest::PageHost host;
    auto* page = new CCountingPage;
    ASSERT_TRUE(page->Create(501, &host.wnd));
    const fw::HWND hwnd = page->GetSafeHwnd();
    const fw::HWND list = page->m_plain.GetSafeHwnd();
    std::atomic<int> accepted{0};
    std::atomic<bool> refused{false};
    std::thread worker([hwnd, list, &accepted, &refused] {
        for (;;) {
            fw::PostMessage(hwnd, UM_PROGRESS);
            const std::string text = "entry";
            fw::SendMessage(list, fw::WM_SETTEXT, 0, reinterpret_cast<fw::LPARAM>(text.c_str()));
            if (fw::SendMessage(hwnd, UM_PROGRESS) == 0)
                break;
            ++accepted;
        }
        refused = true;
    });
    EXPECT_TRUE(fwtest::SpinUntil([&] { return accepted >= 20; }));
    page->DestroyWindow();
    delete page;
    EXPECT_TRUE(fwtest::SpinUntil([&] { return refused.load(); }));
    worker.join();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    fw::MessagePump::DeliverPending(); // posts still queued are dropped
}

TEST_F(WidgetTest, ShutdownWithAWorkerWaitingOnAWindowReleasesIt) {
    fwtest::PageHost host;
    CCountingPage page;
    ASSERT_TRUE(page.Create(501, &host.wnd));
    const fw::HWND hwnd = page.GetSafeHwnd();
    fw::LRESULT result = -1;
    std::thread worker([&] { result = fw::SendMessage(hwnd, UM_PROGRESS); });
    while (fw::MessagePump::Pending() == 0)
        std::this_thread::yield();
    m_pump.reset(); // the program ends with the send still waiting
    worker.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(page.handled, 0);
    page.DestroyWindow();
}

TEST_F(WidgetTest, PresenterShowsAWorkersBoxOnTheUiThreadAndReturnsTheAnswer) {
    fw::WidgetPresenter presenter;
    fwtest::PageHost host;
    CCountingPage page;
    ASSERT_TRUE(page.Create(501, &host.wnd));
    const fw::HWND hwnd = page.GetSafeHwnd();
    std::atomic<int> answer{0};
    std::atomic<fw::LRESULT> otherSend{-1};
    std::thread::id shownOn;
    std::thread other;
    fwtest::AnswerNextModal([&](QWidget* modal) {
        shownOn = std::this_thread::get_id();
        // While the box waits, other workers' messages are still delivered.
        other = std::thread([&] { otherSend = fw::SendMessage(hwnd, UM_PROGRESS); });
        EXPECT_TRUE(fwtest::SpinUntil([&] { return otherSend != -1; }));
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), "Korvane");
        EXPECT_EQ(box->text(), "Close anyway?");
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        box->button(QMessageBox::No)->click();
    });
    std::thread worker([&] {
        answer = presenter.MessageBox("Close anyway?", "Korvane", fw::MB_YESNO | fw::MB_ICONWARNING);
    });
    EXPECT_TRUE(fwtest::SpinUntil([&] { return answer != 0; }));
    worker.join();
    other.join();
    EXPECT_EQ(answer, fw::IDNO);
    EXPECT_EQ(otherSend, 1);
    EXPECT_EQ(page.handled, 1);
    EXPECT_EQ(shownOn, std::this_thread::get_id());
    page.DestroyWindow();
}

// A page whose handler takes a while, as one that adds a list row does.
class CSlowPage : public fw::CDialog {
public:
    CSlowPage() : CDialog(501) { MapMessage(UM_PROGRESS, &CSlowPage::OnProgress); }
    int handled = 0; // UI thread only

private:
    fw::LRESULT OnProgress(fw::WPARAM, fw::LPARAM) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(30);
        while (std::chrono::steady_clock::now() < until) {
        }
        ++handled;
        return 1;
    }
};

class PaintCounter : public QWidget {
public:
    std::function<void()> onPaint;

protected:
    void paintEvent(QPaintEvent*) override { onPaint(); }
};

// A worker posts far faster than the page handles (a monitor reader posts
// once per entry). While the backlog is worked off, the window still repaints
// and its timers still tick: delivery gives the event loop its turn.
TEST_F(WidgetTest, AWorkersFloodOfPostsLeavesRoomForTimersAndPainting) {
    constexpr int kPosts = 20000;
    fwtest::PageHost host;
    CSlowPage page;
    ASSERT_TRUE(page.Create(501, &host.wnd));
    PaintCounter painted;
    int paintsDuring = 0, ticksDuring = 0;
    const auto during = [&] { return page.handled > 0 && page.handled < kPosts; };
    painted.onPaint = [&] { paintsDuring += during() ? 1 : 0; };
    painted.resize(50, 50);
    painted.show();
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ticksDuring += during() ? 1 : 0;
        painted.update();
    });
    timer.start(10);
    const fw::HWND hwnd = page.GetSafeHwnd();
    std::thread worker([hwnd] {
        for (int i = 0; i < kPosts; ++i)
            fw::PostMessage(hwnd, UM_PROGRESS);
    });
    EXPECT_TRUE(fwtest::SpinUntil([&] { return page.handled == kPosts; }, 60000));
    worker.join();
    // Several of each while messages were still waiting, not just one before and after.
    EXPECT_GE(ticksDuring, 5);
    EXPECT_GE(paintsDuring, 3);
    page.DestroyWindow();
}

TEST_F(WidgetTest, WaitCursorChangesOnlyForTheUiThread) {
    fw::WidgetWaitCursor backend;
    fw::IWaitCursorBackend* previous = fw::SetWaitCursorBackend(&backend);
    std::thread worker([] {
        for (int i = 0; i < 10000; ++i)
            fw::CWaitCursor busy;
    });
    worker.join();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    {
        fw::CWaitCursor busy;
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    fw::SetWaitCursorBackend(previous);
}

} // namespace
