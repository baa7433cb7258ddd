#include "Ini.h"

#include "AsciiCase.h"
#include "FileWrite.h"

#include <optional>
#include <string_view>

namespace fw {
namespace {

// An INI file is a few lines of settings; anything larger is not one.
constexpr std::size_t kMaxFileSize = 1 << 20;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string Cut(std::string_view value, std::size_t size) {
    if (size == 0)
        return {};
    return std::string(value.substr(0, size - 1));
}

std::optional<std::string> ReadSmallFile(const std::string& path, std::string* problem) {
    std::string text;
    switch (fileio::ReadRegularFile(path, kMaxFileSize, &text)) {
    case fileio::ReadResult::Read:
        return text;
    case fileio::ReadResult::NotARegularFile:
        if (problem)
            *problem = path + " is not a regular file; it is ignored";
        return std::nullopt;
    case fileio::ReadResult::Missing:
        break;
    }
    return std::nullopt;
}

std::optional<std::string_view> FindValue(std::string_view text, std::string_view section,
                                          std::string_view key) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    bool inSection = false;
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        std::string_view line = Trim(text.substr(0, eol));
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            inSection = close != std::string_view::npos &&
                        ascii::EqualsIgnoringCase(Trim(line.substr(1, close - 1)), section);
            continue;
        }
        if (!inSection)
            continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos || !ascii::EqualsIgnoringCase(Trim(line.substr(0, eq)), key))
            continue;
        std::string_view value = Trim(line.substr(eq + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return std::nullopt;
}

} // namespace

std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue, std::size_t size,
                                    const std::string& path, std::string* problem) {
    std::string_view fallback = defaultValue;
    while (!fallback.empty() && IsBlank(fallback.back()))
        fallback.remove_suffix(1);
    const auto text = ReadSmallFile(path, problem);
    if (!text)
        return Cut(fallback, size);
    const auto value = FindValue(*text, Trim(section), Trim(key));
    return Cut(value ? *value : fallback, size);
}

} // namespace fw
