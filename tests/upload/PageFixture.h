#pragma once
// The upload page inside the real main dialog, which stays unshown (Qt's own
// painting is not what the thread checker looks at), against the simulated
// PLC through the real driver library. The main dialog's messages are
// recorded in order.
#include "AppTestSupport.h"
#include "MachineSettings.h"
#include "MainDlg.h"
#include "PageWorker.h"
#include "PlcLink.h"
#include "Tab1Dlg.h"
#include "TempDir.h"

#include "plcsim/Simulator.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace uploadtest {

// Runs the event loop until `done` holds or `timeout` passes.
bool SpinFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The main dialog with every status text and panel lock it is sent.
class RecordingMainDlg : public CMainDlg {
public:
    using CMainDlg::CMainDlg;
    fw::LRESULT WindowProc(fw::UINT message, fw::WPARAM wParam, fw::LPARAM lParam) override;

    std::vector<std::string> statuses;
    std::vector<int> linkControls; // wParam of each UM_SET_LINK_CONTROLS
};

using apptest::WritableMachineSettings;

// A presenter that also answers the save dialog.
class Presenter : public apptest::RecordingPresenter {
public:
    std::optional<std::string> SaveFile(const fw::SaveFileRequest& request) override {
        requests.push_back(request);
        return saveAnswer;
    }
    std::optional<std::string> saveAnswer;
    std::vector<fw::SaveFileRequest> requests;
};

class PageTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the simulator with `options`, points the profile at it and
    // opens the main dialog (which offers waiting uploads when
    // `offerWaitingUploads` is set); the upload page works on `queue`.
    void Open(plcsim::SimulatorOptions options = {}, int queue = 3);
    // Presses a page button as the user does.
    void Click(int id);
    // Uploads and waits until the page is idle again and the worker has ended.
    void UploadAndWait();
    // Fills the page as an upload of `texts` would, without a PLC.
    void FillAsUploaded(const std::vector<std::string>& texts);

    QWidget* Window() const { return dlg->GetWidget(); }
    CTab1Dlg& Page() const { return *dlg->m_pUploadPage; }
    std::string Cell(int row, int column) const { return Page().m_list.GetItemText(row, column); }
    std::string ProgressText() const;
    int ProgressPosition() const;
    bool ButtonsEnabled() const; // all three, or none (checked)
    bool PanelEnabled() const;

    testsupport::TempDir dir;
    apptest::ScratchProfile profile;
    Presenter presenter;
    WritableMachineSettings machine;
    fw::IMachineSettings* previousMachine = nullptr;
    // Shared, as the program owns it: a worker keeps its own reference.
    std::shared_ptr<PlcLink> link = std::make_shared<PlcLink>();
    std::unique_ptr<plcsim::Simulator> sim;
    std::unique_ptr<QWidget> host;
    fw::CWnd hostWnd;
    std::unique_ptr<RecordingMainDlg> dlg;
    bool offerWaitingUploads = false;
};

} // namespace uploadtest
