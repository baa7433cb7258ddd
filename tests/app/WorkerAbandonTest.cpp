// A page gives up on its worker while the worker is stuck in a driver call,
// and the page and the program's link go away under it. The worker must find
// only its own state when the call returns, and the exit path must cut the
// call off and see the thread end.
#include "AppTestSupport.h"
#include "Dialog.h"
#include "MainApp.h"
#include "PageMessages.h"
#include "PageWorker.h"
#include "PlcLink.h"
#include "TarvoDriver.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace {

using namespace std::chrono_literals;

// A driver whose reads wait until Uninit, like a call to a PLC that stopped
// answering; Uninit wakes them with a link failure, as libtarvo does.
class HangingDriver {
public:
    HangingDriver() {
        s_instance = this;
        m_previous = SetTarvoDriver(&m_functions);
    }
    ~HangingDriver() {
        SetTarvoDriver(m_previous);
        s_instance = nullptr;
    }
    bool WaitUntilInsideARead() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 5s, [&] { return m_inside > 0; });
    }

private:
    static short Read(short, short, short, short, short, DECBTAG*) {
        HangingDriver& self = *s_instance;
        std::unique_lock lock(self.m_mutex);
        ++self.m_inside;
        self.m_changed.notify_all();
        self.m_changed.wait(lock, [&] { return self.m_cutOff; });
        --self.m_inside;
        return -1;
    }
    static short Write(short, short, short, short, short, short, DECBTAG*) { return -1; }
    static short Config(storeENetDefault*) { return 0; }
    static unsigned long Init(char*, void*, unsigned long*) { return 0; }
    static void Uninit() {
        HangingDriver& self = *s_instance;
        std::lock_guard lock(self.m_mutex);
        self.m_cutOff = true;
        self.m_changed.notify_all();
    }

    static inline HangingDriver* s_instance = nullptr;
    const TarvoFunctions m_functions{Config, Config, Init, Read, Write, Uninit};
    const TarvoFunctions* m_previous = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_inside = 0;
    bool m_cutOff = false;
};

struct ReadState : fw::WorkerState {
    ReadState(fw::HWND page, std::shared_ptr<PlcLink> link)
        : WorkerState(std::move(page)), link(std::move(link)) {}
    const std::shared_ptr<PlcLink> link;
    char buffer[ENTRY_BUFFER_SIZE] = {};
    int result = 0;
    fw::LRESULT answered = -1;
};

// A page whose worker reads one entry and reports back, the way the pages do.
class CReadingPage : public fw::CDialog {
public:
    explicit CReadingPage(PlcLink& link) : CDialog(130), m_link(link) {
        MapMessage(UM_UPLOAD_DONE, &CReadingPage::OnDone);
    }
    void StartRead(std::weak_ptr<ReadState>* watch) {
        auto state = std::make_shared<ReadState>(GetSafeHwnd(), m_link.shared_from_this());
        *watch = state;
        m_worker.Start(state, [](ReadState& s) {
            int error = 0;
            s.result = s.link->ReadQueueEntry(s.buffer, &error, s.link->m_nQueue);
            s.answered = fw::SendMessage(s.Window(), UM_UPLOAD_DONE, static_cast<fw::WPARAM>(s.result));
            fw::PostMessage(s.Window(), UM_UPLOAD_DONE);
        });
    }
    fw::PageWorker m_worker;
    int m_done = 0;

private:
    fw::LRESULT OnDone(fw::WPARAM, fw::LPARAM) {
        ++m_done;
        return 1;
    }
    PlcLink& m_link;
};

TEST(WorkerAbandonTest, PageAndLinkGoWhileTheWorkerIsInADriverCall) {
    apptest::InstallModule("korvane_en");
    apptest::ScratchProfile profile;
    HangingDriver driver;
    QWidget host;
    fw::CWnd hostWnd;
    hostWnd.Attach(&host);

    auto link = std::make_shared<PlcLink>();
    std::weak_ptr<PlcLink> linkWatch = link;
    std::weak_ptr<ReadState> stateWatch;
    auto* page = new CReadingPage(*link);
    ASSERT_TRUE(page->Create(130, &hostWnd)) << page->LastError();
    page->StartRead(&stateWatch);
    ASSERT_TRUE(driver.WaitUntilInsideARead());

    EXPECT_FALSE(page->m_worker.WaitThenRelease(100ms)); // the page's bounded wait gives up
    page->DestroyWindow();
    delete page;
    link.reset(); // the program's own reference goes, as at the end of main
    EXPECT_FALSE(linkWatch.expired()) << "the stuck worker still uses the link";

    // The exit path: the call is cut off, the worker reports to a page that is gone and ends.
    EXPECT_TRUE(FinishAbandonedWorkers(5s));
    EXPECT_EQ(fw::PageWorker::Running(), 0);
    EXPECT_TRUE(stateWatch.expired());
    EXPECT_TRUE(linkWatch.expired());
    EXPECT_TRUE(apptest::SpinUntil([] { return fw::MessagePump::Pending() == 0; }));
    hostWnd.Detach();
}

} // namespace
