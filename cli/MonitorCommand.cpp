#include "Cli.h"

namespace cli {

int RunMonitor(const Arguments&, PlcLink&, const Console& console) {
    std::fprintf(console.err, "korvane-cli: monitor is not in this build yet\n");
    return EXIT_FAILED;
}

} // namespace cli
