#include "PageTestSupport.h"

#include "PageMessages.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using monitor::MonitorTiming;

// ThreadSanitizer: Qt's painting hands work to its own thread pool and
// synchronises with futexes that an uninstrumented Qt does not report, so
// painting the list shows races inside Qt that are none. Our own code does
// not run on those threads.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libQt6Gui.so\nrace:libQt6Core.so\n";
}

namespace monitortest {

MainStandIn::MainStandIn() {
    MapMessage(UM_SET_LINK_CONTROLS, &MainStandIn::OnSetLinkControls);
    MapMessage(UM_SHOW_STATUS, &MainStandIn::OnShowStatus);
}

fw::LRESULT MainStandIn::OnShowStatus(fw::WPARAM wParam, fw::LPARAM) {
    statuses.emplace_back(wParam ? reinterpret_cast<const char*>(wParam) : "");
    return 0;
}

fw::LRESULT MainStandIn::OnSetLinkControls(fw::WPARAM wParam, fw::LPARAM) {
    linkControls.push_back(static_cast<int>(wParam));
    return 0;
}

std::optional<std::string> ScriptedPresenter::SaveFile(const fw::SaveFileRequest& request) {
    requests.push_back(request);
    if (files.empty())
        return std::nullopt;
    auto answer = files.front();
    files.pop_front();
    return answer;
}

MonitorTiming PauseRecorder::Timing() {
    MonitorTiming timing;
    timing.pause = [this](std::chrono::milliseconds length) {
        std::lock_guard lock(m_mutex);
        m_pauses.push_back(length);
    };
    return timing;
}

std::vector<std::chrono::milliseconds> PauseRecorder::Pauses() {
    std::lock_guard lock(m_mutex);
    return m_pauses;
}

HostedPage::HostedPage(PlcLink& link, MonitorTiming timing) {
    apptest::InstallModule("korvane_en");
    mainWidget = std::make_unique<QWidget>();
    mainWidget->resize(700, 400);
    tabWidget = new QWidget(mainWidget.get());
    tabWidget->setGeometry(4, 4, 690, 340);
    main.Attach(mainWidget.get());
    tab.Attach(tabWidget);
    mainWidget->show();
    page = std::make_unique<CTab2Dlg>(link, std::move(timing));
    EXPECT_TRUE(page->Create(CTab2Dlg::IDD, &tab));
    page->MoveWindow(2, 25, 686, 310);
    page->ShowWindow(fw::SW_SHOW);
}

void HostedPage::Destroy() {
    if (page && page->GetSafeHwnd())
        page->DestroyWindow();
}

HostedPage::~HostedPage() {
    Destroy();
    page.reset();
    tab.Detach();
    main.Detach();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    mainWidget.reset();
}

} // namespace monitortest
