#pragma once
// korvane-plcsim's command line. Users' scripts rely on these options.
#include "plcsim/Simulator.h"

#include <string>
#include <vector>

namespace plcsim {

struct CommandLine {
    SimulatorOptions options;
    int stdinQueue = -1;   // --lines Q=-: lines of standard input go to Q as they come
    std::string statsFile; // --stats FILE: the counters, rewritten while it runs
    bool help = false;
    std::string error; // non-empty when the arguments cannot be used
};

inline constexpr std::uint16_t kDefaultPort = 50000;

CommandLine parseCommandLine(const std::vector<std::string>& args);
std::string usageText();

} // namespace plcsim
