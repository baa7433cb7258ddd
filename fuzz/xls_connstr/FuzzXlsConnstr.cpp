// Feeds connection strings to the parser and the settings it resolves.
#include "ConnectionString.h"
#include "Diagnostics.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {
std::string NoDataSource(const std::string&, const std::string&) {
    return {};
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        xlsodbc::ResolveSettings(xlsodbc::ParseConnectionString(text), &NoDataSource);
    } catch (const xlsodbc::DriverError&) {
    }
    return 0;
}
