#pragma once
// The program's own window messages, shared by the main dialog and the pages,
// and typed helpers for the two that the pages send to the main dialog.
#include "Messages.h"

#include <string>

enum : fw::UINT {
    // To the main dialog. wParam non-zero enables, zero disables the connection controls.
    UM_SET_LINK_CONTROLS = fw::WM_USER + 1,
    // To the main dialog. wParam: a NUL-terminated UTF-8 text (const char*) for the
    // status line, or 0. The pointer is only valid during a send: use ShowStatus.
    UM_SHOW_STATUS = fw::WM_USER + 2,
    // To the upload page from its worker: wParam the upload's result, lParam the started flag.
    UM_UPLOAD_DONE = fw::WM_USER + 3,
    // To the monitor page from its reader: the reader gave up.
    UM_READER_FAILED = fw::WM_USER + 4,
    // To the monitor page from its reader: an entry was stored.
    UM_ENTRY_ARRIVED = fw::WM_USER + 5,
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
