#pragma once
// korvane-cli: the link, the export and the monitor core put to work without
// a window.
#include "CommandSupport.h"

namespace cli {

// Runs the command that `argv` names; returns the exit code.
int Run(int argc, const char* const* argv, const Console& console);

} // namespace cli
