#include "Ini.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <string_view>

namespace fw {
namespace {

// An INI file is a few lines of settings; anything larger is not one.
constexpr std::streamsize kMaxFileSize = 1 << 20;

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

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::string Cut(std::string_view value, std::size_t size) {
    if (size == 0)
        return {};
    return std::string(value.substr(0, size - 1));
}

std::optional<std::string> ReadSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    // Grown as read: most files are a few hundred bytes, and a lookup should
    // not cost a megabyte.
    std::string text;
    char chunk[4096];
    while (in && static_cast<std::streamsize>(text.size()) < kMaxFileSize) {
        const std::streamsize want =
            std::min<std::streamsize>(sizeof chunk, kMaxFileSize - static_cast<std::streamsize>(text.size()));
        in.read(chunk, want);
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
    }
    return text;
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
            inSection = close != std::string_view::npos && SameName(Trim(line.substr(1, close - 1)), section);
            continue;
        }
        if (!inSection)
            continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos || !SameName(Trim(line.substr(0, eq)), key))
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
                                    const std::string& path) {
    std::string_view fallback = defaultValue;
    while (!fallback.empty() && IsBlank(fallback.back()))
        fallback.remove_suffix(1);
    const auto text = ReadSmallFile(path);
    if (!text)
        return Cut(fallback, size);
    const auto value = FindValue(*text, Trim(section), Trim(key));
    return Cut(value ? *value : fallback, size);
}

} // namespace fw
