// The pages' workers send their messages to the main dialog from their own
// thread: the handler runs on the UI thread while the worker waits.
#include "AppTestSupport.h"
#include "MainDlg.h"
#include "PlcLink.h"
#include "Wnd.h"

#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

TEST(MainDlgThreadTest, WorkerSendsStatusAndLinkControls) {
    apptest::InstallModule("korvane_en");
    apptest::ScratchProfile profile;
    apptest::RecordingPresenter presenter;
    PlcLink link;
    // The dialog stays unshown: Qt's own painting threads are not what is
    // checked here (Debian's Qt is not built for the thread checker).
    QWidget host;
    fw::CWnd hostWnd;
    hostWnd.Attach(&host);
    CMainDlg dlg(link);
    ASSERT_TRUE(dlg.Create(CMainDlg::IDD, &hostWnd)) << dlg.LastError();
    QWidget* window = dlg.GetWidget();

    std::atomic<fw::LRESULT> statusResult{0}, lockResult{0};
    const fw::HWND hwnd = dlg.GetSafeHwnd();
    std::thread worker([&, hwnd] {
        // A temporary text: the helper sends its own copy and the dialog copies it.
        statusResult = ShowStatus(hwnd, std::string("42 entries"));
        lockResult = SetLinkControls(hwnd, false);
    });
    EXPECT_TRUE(apptest::SpinUntil([&] { return lockResult.load() != 0; }));
    worker.join();
    EXPECT_EQ(statusResult.load(), 1);
    EXPECT_EQ(lockResult.load(), 1);
    EXPECT_EQ(qobject_cast<QLabel*>(apptest::Control(window, 1023))->text().toStdString(), ">> 42 entries");
    EXPECT_FALSE(apptest::Control(window, 1004)->isEnabled());
    dlg.DestroyWindow();
    hostWnd.Detach();
}

} // namespace
