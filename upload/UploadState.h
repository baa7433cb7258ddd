#pragma once
// What the upload page shares with its worker thread. The worker holds this
// state, never the page: it reaches the page only through the page's window,
// which answers nothing once the page is going, and keeps the link alive.
#include "PageMessages.h"
#include "PageWorker.h"
#include "QueueTypes.h"
#include "UploadJournal.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class PlcLink;

// From the worker to the page (the messages are in PageMessages.h): begin
// and end are sent (the worker waits), with a payload on the worker's stack
// that lives until the send returns. Entries are handed over in order through
// the state and announced with a posted UM_UPLOAD_ENTRIES, so the worker never
// waits for a repaint. Each handler runs the page's operation of the same name
// on the UI thread. lParam names the sending state: the page hears only the
// worker it holds.
struct UploadEntry {
    int total;
    int index;
    std::string text; // the whole row's text
};

struct UploadEndCall {
    const LinkEvent* outcome;
    int stopped;
};

class UploadState final : public fw::WorkerState, public IUploadSink {
public:
    // `journal` keeps every entry before the PLC removes it.
    UploadState(fw::HWND page, std::shared_ptr<PlcLink> link, std::shared_ptr<intake::UploadJournal> journal);

    // Forwarded to the page's window (a send: the worker waits for the page).
    void OnUploadBegin(const QueueStatus& status) override;
    void OnUploadEnd(const LinkEvent& outcome, int stopped) override;
    void OnUploadEntry(int total, int index, const std::string& text) override;
    // The run flag, read here without asking the page.
    int KeepRunning() override;

    // The entries handed over since the last call, in arrival order (UI thread).
    std::vector<UploadEntry> TakeEntries();
    // What the messages of this state carry in lParam.
    fw::LPARAM Sender() const;

    const std::shared_ptr<PlcLink> link;
    const std::shared_ptr<intake::UploadJournal> journal;
    // Set by the worker just before it posts UM_UPLOAD_DONE, taken by the page
    // that handles it: a DONE left over from an earlier worker finds it unset.
    std::atomic<bool> doneSent{false};

private:
    std::mutex m_mutex;
    std::vector<UploadEntry> m_entries; // guarded by m_mutex
};

// The worker's body: the queue taken through the state's journal (each entry
// stored before the PLC removes it), reported through the state, then
// UM_UPLOAD_DONE posted to the page (wParam the result, lParam the started
// flag).
void UploadThreadProc(UploadState& state);
