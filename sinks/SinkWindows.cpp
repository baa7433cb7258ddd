// korvane-cli on Windows: the sinks need libpq and libmosquitto, which the
// Windows build has not; plants run their services on Linux servers.
#include "Sink.h"

namespace sinks {

std::unique_ptr<ISink> CreateSink(const std::string&, const std::optional<std::string>&, std::string* error) {
    *error = "sinks (PostgreSQL, MQTT) are for Linux only: run `korvane-cli monitor --sink` on a Linux "
             "server (see docs/plant.md); on Windows, monitor into a log file with --log";
    return nullptr;
}

} // namespace sinks
