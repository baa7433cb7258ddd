#include "Diagnostics.h"

namespace xlsodbc {

void Diagnostics::Add(const std::string& sqlState, const std::string& message, int native) {
    // A handle keeps a bounded number of records so a loop of failing calls
    // without reads in between cannot grow it without end.
    constexpr std::size_t kMaxRecords = 64;
    if (m_records.size() >= kMaxRecords)
        return;
    m_records.push_back(
        {sqlState.size() == 5 ? sqlState : std::string("HY000"), "[Korvane][xls] " + message, native});
}

} // namespace xlsodbc
