#pragma once
// What the commands of korvane-cli share: the console, opening the link from
// the arguments, checking its queue, and the stop signals.
#include "CliArguments.h"
#include "StopWait.h"
#include "UploadJournal.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

// Says on the console how many entries of interrupted uploads wait, and
// which journals without a whole head were moved aside.
void SayWaitingUploads(const Console& console);
// Says which upload journals without a whole head were moved aside; true when
// one of them held entry records all the same (they could not be used).
bool SayHeadlessJournals(const Console& console, const std::vector<intake::HeadlessJournal>& headless);
// "N damaged stretches (B bytes) could not be read, holding M entries by
// the numbers around them": what a damaged journal lost.
std::string DamageText(std::uint32_t stretches, std::uint64_t bytes, std::uint64_t missing, bool counted);
// Says why the queue's marks file is not used, when it is there and is not.
void SayUncheckedMarks(const Console& console, const intake::EntryOrigin& origin);

// StopRequested() and InstallStopHandlers() are in StopWait.h: set by
// SIGINT, SIGTERM and SIGHUP (on Windows the console's stop events); the long
// commands stop cleanly when it is.

} // namespace cli
