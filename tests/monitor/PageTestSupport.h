#pragma once
// A monitor page hosted the way the main dialog hosts it (page in a tab
// widget in a window that takes the status and link-control messages), with
// the English module, a presenter that records boxes and answers the save
// dialog from a script, and pauses recorded instead of slept.
#include "Tab2Dlg.h"

#include "AppTestSupport.h"
#include "Wnd.h"

#include <QWidget>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace monitortest {

// Stands in for the main dialog: records what the page tells it.
class MainStandIn : public fw::CWnd {
public:
    MainStandIn();
    std::vector<std::string> statuses;
    std::vector<int> linkControls; // wParam of each UM_SET_LINK_CONTROLS

private:
    fw::LRESULT OnShowStatus(fw::WPARAM wParam, fw::LPARAM);
    fw::LRESULT OnSetLinkControls(fw::WPARAM wParam, fw::LPARAM);
};

class ScriptedPresenter : public apptest::RecordingPresenter {
public:
    std::optional<std::string> SaveFile(const fw::SaveFileRequest& request) override;
    std::deque<std::optional<std::string>> files; // answers in turn; cancelled once they run out
    std::vector<fw::SaveFileRequest> requests;
};

// Pauses of page and reader: recorded, and shortened to nothing.
class PauseRecorder {
public:
    monitor::MonitorTiming Timing();
    std::vector<std::chrono::milliseconds> Pauses();

private:
    std::mutex m_mutex;
    std::vector<std::chrono::milliseconds> m_pauses;
};

struct HostedPage {
    explicit HostedPage(PlcLink& link, monitor::MonitorTiming timing);
    ~HostedPage();
    void Destroy();

    // Opening the link writes the profile: into a folder of the test's own.
    apptest::ScratchProfile profile;
    std::unique_ptr<QWidget> mainWidget;
    QWidget* tabWidget = nullptr;
    MainStandIn main;
    fw::CWnd tab;
    std::unique_ptr<CTab2Dlg> page;
};

} // namespace monitortest
