#pragma once
// The monitor page's side of IMonitorEvents: each event a message posted to
// the page's window (PageMessages.h), so that the page handles it on the UI
// thread. Posting never waits, and a window that is gone takes nothing.
#include "MonitorEvents.h"

#include "Messages.h"

class PostedMonitorEvents final : public monitor::IMonitorEvents {
public:
    explicit PostedMonitorEvents(fw::HWND window) : m_window(std::move(window)) {}

    void EntriesArrived() override;
    void ReaderFailed() override;
    void LinkReopened() override;
    void LetGoReaderEnded() override;
    void SinkChanged() override {} // the page runs without a sink

private:
    const fw::HWND m_window;
};
