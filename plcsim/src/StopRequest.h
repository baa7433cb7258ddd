#pragma once
// How the simulator is asked to stop, one place for each platform
// (StopRequestPosix.cpp: SIGINT and SIGTERM; StopRequestWin32.cpp: the
// console's Ctrl+C, Ctrl+Break, close, log-off and shutdown).
#include <string>

namespace plcsim {

// Called first in main, before any thread starts: from then on a stop
// request only ends WaitForStopRequest.
void CatchStopRequests();
// Waits for a stop request; its name ("SIGINT" for an interrupt such as
// Ctrl+C, "SIGTERM" for the others).
std::string WaitForStopRequest();

} // namespace plcsim
