#include "PageFixture.h"

#include "Strings.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace uploadtest {

bool SpinFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout.count());
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

fw::LRESULT RecordingMainDlg::WindowProc(fw::UINT message, fw::WPARAM wParam, fw::LPARAM lParam) {
    if (message == UM_SHOW_STATUS)
        statuses.emplace_back(wParam ? reinterpret_cast<const char*>(wParam) : "");
    else if (message == UM_SET_LINK_CONTROLS)
        linkControls.push_back(static_cast<int>(wParam));
    return CMainDlg::WindowProc(message, wParam, lParam);
}

void PageTest::SetUp() {
    apptest::InstallModule("korvane_en");
    previousMachine = fw::SetMachineSettings(&machine);
    host = std::make_unique<QWidget>();
    hostWnd.Attach(host.get());
}

void PageTest::TearDown() {
    if (dlg) {
        dlg->DestroyWindow();
        dlg.reset();
    }
    // An abandoned worker still uses the link and the simulator.
    EXPECT_TRUE(SpinFor([] { return fw::PageWorker::Running() == 0; }, std::chrono::seconds(15)));
    link->CloseConnection(1);
    if (sim)
        sim->stop();
    hostWnd.Detach();
    fw::SetMachineSettings(previousMachine);
}

void PageTest::Open(plcsim::SimulatorOptions options, int queue) {
    sim = std::make_unique<plcsim::Simulator>(std::move(options));
    const int port = sim->start();
    profile.Write("[Config]\nIP=127.0.0.1\nPort=" + std::to_string(port) + "\n");
    dlg = std::make_unique<RecordingMainDlg>(*link);
    if (offerWaitingUploads)
        dlg->OfferWaitingUploadsWhenShown();
    ASSERT_TRUE(dlg->Create(CMainDlg::IDD, &hostWnd)) << dlg->LastError();
    link->m_nQueue = queue;
}

void PageTest::Click(int id) {
    auto* button = qobject_cast<QPushButton*>(apptest::Control(Page().GetWidget(), id));
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled());
    button->click();
}

void PageTest::UploadAndWait() {
    Click(1000);
    ASSERT_TRUE(
        SpinFor([&] { return Page().m_idle == 1 && fw::PageWorker::Running() == 0 && !link->m_bConnected; }));
}

void PageTest::FillAsUploaded(const std::vector<std::string>& texts) {
    const int total = static_cast<int>(texts.size());
    Page().OnUploadBegin({1, total});
    for (int i = 0; i < total; ++i)
        Page().OnUploadEntry(total, i + 1, texts[static_cast<std::size_t>(i)]);
    Page().OnUploadEnd({LINK_OK, {}, nullptr}, 0);
    dlg->statuses.clear();
    dlg->linkControls.clear();
}

std::string PageTest::ProgressText() const {
    return qobject_cast<QLabel*>(apptest::Control(Page().GetWidget(), 1019))->text().toStdString();
}

int PageTest::ProgressPosition() const {
    return qobject_cast<QProgressBar*>(apptest::Control(Page().GetWidget(), 1022))->value();
}

bool PageTest::ButtonsEnabled() const {
    const bool upload = apptest::Control(Page().GetWidget(), 1000)->isEnabled();
    EXPECT_EQ(apptest::Control(Page().GetWidget(), 1002)->isEnabled(), upload);
    EXPECT_EQ(apptest::Control(Page().GetWidget(), 1008)->isEnabled(), upload);
    return upload;
}

bool PageTest::PanelEnabled() const {
    return apptest::Control(Window(), 1003)->isEnabled() && apptest::Control(Window(), 1015)->isEnabled();
}

} // namespace uploadtest
