#include "ConnectionString.h"

#include "Ascii.h"
#include "Diagnostics.h"

namespace xlsodbc {

namespace {

[[noreturn]] void Fail(const std::string& what, std::size_t pos) {
    throw DriverError("08001",
                      "Invalid connection string at position " + std::to_string(pos + 1) + ": " + what);
}

// Reads a value enclosed in `open`...`close` starting at text[pos] == open; a
// doubled closing character stands for itself.
std::string ReadEnclosed(const std::string& text, std::size_t& pos, char close) {
    const std::size_t start = pos;
    std::string value;
    for (++pos; pos < text.size(); ++pos) {
        if (text[pos] == close) {
            if (pos + 1 < text.size() && text[pos + 1] == close) {
                value += close;
                ++pos;
                continue;
            }
            ++pos;
            return value;
        }
        value += text[pos];
    }
    Fail(std::string("no closing ") + close + " for the value", start);
}

} // namespace

std::map<std::string, std::string> ParseConnectionString(const std::string& text) {
    std::map<std::string, std::string> keys;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t keyStart = pos;
        const std::size_t eq = text.find_first_of("=;", pos);
        if (eq == std::string::npos || text[eq] == ';') {
            if (!TrimAscii(std::string_view(text).substr(pos, eq - pos)).empty()) // substr stops at the end
                Fail("a key without '='", keyStart);
            pos = eq == std::string::npos ? text.size() : eq + 1;
            continue;
        }
        const std::string key =
            AsciiUpper(std::string(TrimAscii(std::string_view(text).substr(pos, eq - pos))));
        if (key.empty())
            Fail("'=' without a key", eq);
        pos = eq + 1;
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
            ++pos;
        std::string value;
        if (pos < text.size() && (text[pos] == '{' || text[pos] == '"' || text[pos] == '\'')) {
            const char close = text[pos] == '{' ? '}' : text[pos];
            value = ReadEnclosed(text, pos, close);
            while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
                ++pos;
            if (pos < text.size() && text[pos] != ';')
                Fail("text after the closing " + std::string(1, close), pos);
        } else {
            const std::size_t end = text.find(';', pos);
            value = TrimAscii(std::string_view(text).substr(pos, end - pos));
            pos = end == std::string::npos ? text.size() : end;
        }
        if (pos < text.size())
            ++pos; // the ';'
        keys.emplace(key, value);
    }
    return keys;
}

std::optional<bool> ParseFlag(const std::string& text) {
    const std::string v = AsciiUpper(std::string(TrimAscii(text)));
    if (v == "1" || v == "TRUE" || v == "YES" || v == "ON")
        return true;
    if (v == "0" || v == "FALSE" || v == "NO" || v == "OFF")
        return false;
    return std::nullopt;
}

ConnectionSettings ResolveSettings(const std::map<std::string, std::string>& keys, DsnLookup lookup) {
    ConnectionSettings settings;
    auto get = [&](const char* key) -> std::string {
        auto it = keys.find(key);
        return it == keys.end() ? std::string() : it->second;
    };
    settings.driver = get("DRIVER");
    settings.dsn = get("DSN");
    auto value = [&](const char* key) -> std::string {
        auto it = keys.find(key);
        if (it != keys.end())
            return it->second;
        return settings.dsn.empty() || !lookup ? std::string() : lookup(settings.dsn, key);
    };
    auto flag = [&](const char* key, bool fallback) {
        const std::string text = value(key);
        if (TrimAscii(text).empty())
            return fallback;
        auto parsed = ParseFlag(text);
        if (!parsed)
            throw DriverError("08001", std::string("Invalid value for ") + key + ": '" + text +
                                           "' (use 1 or 0, TRUE or FALSE)");
        return *parsed;
    };
    settings.readOnly = flag("READONLY", false);
    settings.firstRowHasNames = flag("FIRSTROWHASNAMES", true);
    const std::string dbq = value("DBQ");
    const std::string create = value("CREATE_DB");
    if (!dbq.empty() && !create.empty() && dbq != create)
        throw DriverError("08001",
                          "CREATE_DB and DBQ name different workbooks: '" + create + "' and '" + dbq + "'");
    settings.workbook = dbq.empty() ? create : dbq;
    settings.mayCreate = !create.empty();
    if (settings.workbook.empty())
        throw DriverError("08001",
                          "No workbook named: the connection string needs DBQ=<path of the .xls file>");
    return settings;
}

} // namespace xlsodbc
