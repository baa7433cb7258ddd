#pragma once
// The message contract of the window: every message the main dialog, the
// pages and the pages' worker threads exchange, its value, who sends it to
// whom and what wParam and lParam carry. Nothing else defines a UM_ value.
//
// message               value          from -> to              how   wParam                   lParam
// UM_SET_LINK_CONTROLS  WM_USER+1      page -> main dialog     send  1 enables, 0 disables    0
// UM_SHOW_STATUS        WM_USER+2      page -> main dialog     send  const char* UTF-8, or 0  0
// UM_UPLOAD_DONE        WM_USER+3      upload worker -> page   post  the upload's result      started, 0 or 1
// UM_READER_FAILED      WM_USER+4      monitor reader -> page  post  0                        0
// UM_ENTRY_ARRIVED      WM_USER+5      monitor reader -> page  post  0                        0
// UM_LINK_REOPENED      WM_USER+6      monitor reader -> page  post  0                        0
// UM_READER_ENDED       WM_USER+7      monitor reader -> page  post  0                        0
// UM_UPLOAD_BEGIN       WM_USER+0x100  upload worker -> page   send  const QueueStatus*       its UploadState
// UM_UPLOAD_ENTRIES     WM_USER+0x101  upload worker -> page   post  0: entries in the state  its UploadState
// UM_UPLOAD_END         WM_USER+0x102  upload worker -> page   send  const UploadEndCall*     its UploadState
//
// A pointer in wParam of a send points to the sender's own copy and is valid
// only until the send returns. The monitor's four notices carry nothing:
// each says "look now" (the page asks its MonitorCore what happened), so a
// notice left over from a reader the page has replaced changes nothing. The
// monitor core itself knows no message: it tells its owner through
// IMonitorEvents, which the monitor page turns into these posts.
#include "Messages.h"

#include <string>

enum : fw::UINT {
    UM_SET_LINK_CONTROLS = fw::WM_USER + 1,
    UM_SHOW_STATUS = fw::WM_USER + 2,
    UM_UPLOAD_DONE = fw::WM_USER + 3,
    // The reader gave up after repeated link failures (MonitorCore::TakeReaderFailure).
    UM_READER_FAILED = fw::WM_USER + 4,
    // Entries wait in the store, or the journal refused one (the drain finds out).
    UM_ENTRY_ARRIVED = fw::WM_USER + 5,
    // A reopen of the link on the reader's thread has ended (MonitorCore::TakeReopenOutcome).
    UM_LINK_REOPENED = fw::WM_USER + 6,
    // A reader a stop let go inside a driver call has ended (MonitorCore::LetGoReaderRunning).
    UM_READER_ENDED = fw::WM_USER + 7,

    UM_UPLOAD_BEGIN = fw::WM_USER + 0x100,
    UM_UPLOAD_ENTRIES = fw::WM_USER + 0x101,
    UM_UPLOAD_END = fw::WM_USER + 0x102,
};

// Shows `text` in the main dialog's status line. Always a send, from any
// thread: the text is our own copy and the receiver copies it before the send
// returns, so no pointer to it outlives the call. 0 when the window is gone.
inline fw::LRESULT ShowStatus(const fw::HWND& mainDialog, std::string text) {
    return fw::SendMessage(mainDialog, UM_SHOW_STATUS, reinterpret_cast<fw::WPARAM>(text.c_str()));
}

// Enables or disables the main dialog's connection controls (a send, from any thread).
inline fw::LRESULT SetLinkControls(const fw::HWND& mainDialog, bool enable) {
    return fw::SendMessage(mainDialog, UM_SET_LINK_CONTROLS, enable ? 1 : 0);
}
