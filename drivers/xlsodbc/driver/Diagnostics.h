#pragma once
// Diagnostic records of one handle, and the exception the driver's logic
// throws to produce one.
#include <stdexcept>
#include <string>
#include <vector>

namespace xlsodbc {

struct DiagRecord {
    std::string sqlState; // five characters
    std::string message;  // already carries the "[Korvane][xls]" prefix
    int native = 0;
};

// Thrown anywhere below the entry points; the entry wrapper turns it into a
// diagnostic record on the handle it was called with.
class DriverError : public std::runtime_error {
public:
    DriverError(std::string sqlState, const std::string& message)
        : std::runtime_error(message), m_sqlState(std::move(sqlState)) {}
    const std::string& sqlState() const { return m_sqlState; }

private:
    std::string m_sqlState;
};

class Diagnostics {
public:
    void Clear() { m_records.clear(); }
    void Add(const std::string& sqlState, const std::string& message, int native = 0);
    const std::vector<DiagRecord>& records() const { return m_records; }

private:
    std::vector<DiagRecord> m_records;
};

} // namespace xlsodbc
