#pragma once
// Connection strings: "KEY=value;KEY={value};KEY=\"value\";KEY='value'".
#include <map>
#include <optional>
#include <string>

namespace xlsodbc {

// Keys are upper-cased; the first occurrence of a key wins, as ODBC asks.
// Throws DriverError (08001) naming the position of a malformed part.
std::map<std::string, std::string> ParseConnectionString(const std::string& text);

// What a connection needs, from the string and (for keys the string leaves
// out) the data source named by DSN.
struct ConnectionSettings {
    std::string driver;
    std::string dsn;
    std::string workbook; // DBQ, or CREATE_DB when DBQ is absent
    bool mayCreate = false;
    bool readOnly = false;
    bool firstRowHasNames = true;
};

// Reads one key of a data source (odbc.ini); empty when absent.
using DsnLookup = std::string (*)(const std::string& dsn, const std::string& key);

ConnectionSettings ResolveSettings(const std::map<std::string, std::string>& keys, DsnLookup lookup);

// "1", "0", TRUE/FALSE, YES/NO, ON/OFF in any case; nullopt for anything else.
std::optional<bool> ParseFlag(const std::string& text);

} // namespace xlsodbc
