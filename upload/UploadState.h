#pragma once
// What the upload page shares with its worker thread. The worker holds this
// state, never the page: it reaches the page only through the page's window,
// which answers nothing once the page is going, and keeps the link alive.
#include "PageWorker.h"
#include "QueueTypes.h"

#include <memory>
#include <string>

class PlcLink;

// Sent by the worker to the page; wParam points to a payload on the worker's
// stack that lives until the send returns. The page's handler runs the
// page's own IUploadSink operation on the UI thread.
enum : fw::UINT {
    UM_UPLOAD_BEGIN = fw::WM_USER + 0x100, // wParam: const QueueStatus*
    UM_UPLOAD_ENTRY,                       // wParam: const UploadEntryCall*
    UM_UPLOAD_END,                         // wParam: const UploadEndCall*
};

struct UploadEntryCall {
    int total;
    int index;
    const std::string* text; // the whole row's text in one call
};

struct UploadEndCall {
    const LinkEvent* outcome;
    int stopped;
};

class UploadState final : public fw::WorkerState, public IUploadSink {
public:
    UploadState(fw::HWND page, std::shared_ptr<PlcLink> link);

    // Forwarded to the page's window (a send: the worker waits for the page).
    void OnUploadBegin(const QueueStatus& status) override;
    void OnUploadEnd(const LinkEvent& outcome, int stopped) override;
    void OnUploadEntry(int total, int index, const std::string& text) override;
    // The run flag, read here without asking the page.
    int KeepRunning() override;

    const std::shared_ptr<PlcLink> link;
};

// The worker's body: UploadQueue on the state's link, reporting through the
// state, then UM_UPLOAD_DONE posted to the page (wParam the result, lParam
// the started flag).
void UploadThreadProc(UploadState& state);
