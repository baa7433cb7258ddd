#pragma once
// What the commands of korvane-cli share: the console, opening the link from
// the arguments, checking its queue, and the stop signals.
#include "CliArguments.h"
#include "StopWait.h"

#include <cstdio>

class PlcLink;

namespace cli {

struct Console {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    bool errIsTerminal = false; // progress drawn in place only on a terminal
};

// Fills the link's address, port, type and queue from the arguments and the
// desktop program's saved connection, and opens it. Returns EXIT_OK or the
// exit code to end with, having said why on the console.
int OpenLink(const Arguments& args, PlcLink& link, const Console& console);

// Reads and classifies the open link's queue; EXIT_OK when entries wait,
// else the exit code, having said why.
int CheckOpenQueue(const Arguments& args, PlcLink& link, const Console& console, bool sayWaiting);

// Says on the console how many entries of interrupted uploads wait.
void SayWaitingUploads(const Console& console);

// StopRequested() and InstallStopHandlers() are in StopWait.h: set by
// SIGINT, SIGTERM and SIGHUP (on Windows the console's stop events); the long
// commands stop cleanly when it is.

} // namespace cli
