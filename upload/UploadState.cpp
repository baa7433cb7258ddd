#include "UploadState.h"

#include "PlcLink.h"
#include "QueueUpload.h"

UploadState::UploadState(fw::HWND page, std::shared_ptr<PlcLink> link_,
                         std::shared_ptr<intake::UploadJournal> journal_)
    : WorkerState(std::move(page)), link(std::move(link_)), journal(std::move(journal_)) {}

void UploadState::OnUploadBegin(const QueueStatus& status) {
    fw::SendMessage(Window(), UM_UPLOAD_BEGIN, reinterpret_cast<fw::WPARAM>(&status), Sender());
}

void UploadState::OnUploadEnd(const LinkEvent& outcome, int stopped) {
    const UploadEndCall call{&outcome, stopped};
    fw::SendMessage(Window(), UM_UPLOAD_END, reinterpret_cast<fw::WPARAM>(&call), Sender());
}

void UploadState::OnUploadEntry(int total, int index, const std::string& text) {
    // Nothing is handed over once the page has let go of this worker.
    IfWanted([&] {
        bool first = false;
        {
            std::lock_guard lock(m_mutex);
            first = m_entries.empty();
            m_entries.push_back({total, index, text});
        }
        // One message for all the entries that gather before the page takes them.
        if (first)
            fw::PostMessage(Window(), UM_UPLOAD_ENTRIES, 0, Sender());
    });
}

std::vector<UploadEntry> UploadState::TakeEntries() {
    std::vector<UploadEntry> taken;
    std::lock_guard lock(m_mutex);
    taken.swap(m_entries);
    return taken;
}

fw::LPARAM UploadState::Sender() const {
    return reinterpret_cast<fw::LPARAM>(this);
}

int UploadState::KeepRunning() {
    return WorkerState::KeepRunning() ? 1 : 0;
}

void UploadThreadProc(UploadState& state) {
    int started = 0;
    intake::EntryTaker taker(*state.link, state.journal->Head().origin, *state.journal, false);
    const int result = intake::UploadQueue(*state.link, taker, &started, &state);
    state.journal->Close(); // the transfer is over: another taker may start
    // A page that gave up on this worker may run another upload by now.
    state.IfWanted([&] {
        state.doneSent = true;
        fw::PostMessage(state.Window(), UM_UPLOAD_DONE, static_cast<fw::WPARAM>(result), started);
    });
}
