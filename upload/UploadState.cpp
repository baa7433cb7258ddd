#include "UploadState.h"

#include "PlcLink.h"
#include "UserMessages.h"

UploadState::UploadState(fw::HWND page, std::shared_ptr<PlcLink> link_)
    : WorkerState(std::move(page)), link(std::move(link_)) {}

void UploadState::OnUploadBegin(const QueueStatus& status) {
    fw::SendMessage(Window(), UM_UPLOAD_BEGIN, reinterpret_cast<fw::WPARAM>(&status));
}

void UploadState::OnUploadEnd(const LinkEvent& outcome, int stopped) {
    const UploadEndCall call{&outcome, stopped};
    fw::SendMessage(Window(), UM_UPLOAD_END, reinterpret_cast<fw::WPARAM>(&call));
}

void UploadState::OnUploadEntry(int total, int index, const std::string& text) {
    const UploadEntryCall call{total, index, &text};
    fw::SendMessage(Window(), UM_UPLOAD_ENTRY, reinterpret_cast<fw::WPARAM>(&call));
}

int UploadState::KeepRunning() {
    return WorkerState::KeepRunning() ? 1 : 0;
}

void UploadThreadProc(UploadState& state) {
    int started = 0;
    const int result = state.link->UploadQueue(&started, &state);
    fw::PostMessage(state.Window(), UM_UPLOAD_DONE, static_cast<fw::WPARAM>(result), started);
}
