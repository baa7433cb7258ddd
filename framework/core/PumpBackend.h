#pragma once
// What the message queue (Messages.cpp) needs from the window system, for the
// framework's backends only (qt/, win32/): a way to wake the UI thread, the
// application's own thread, and where a failing handler is reported.
#include "Messages.h"

#include <functional>

namespace fw::pump {

// The calling thread becomes the UI thread; `wake` (called under the queue's
// lock, so it only signals) makes that thread call MessagePump::DeliverPending
// soon. An empty `wake` leaves the pump stopped.
void Start(std::function<void()> wake);
// Answers every waiting sender with 0 and refuses further cross-thread work.
void Stop();

// Defined by the backend.
bool OnApplicationThread();
void ReportHandlerFailure(UINT message, const char* what);

} // namespace fw::pump
