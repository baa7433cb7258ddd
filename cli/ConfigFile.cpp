#include "ConfigFile.h"

#include "FileWrite.h"

#include <cerrno>

namespace cli {

namespace {

// Far beyond any real configuration; a larger file is no configuration.
constexpr std::size_t kLargestFile = 64 * 1024;

std::string Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

} // namespace

std::optional<std::string> ReadConfigFile(const std::string& path, std::vector<ConfigSetting>* settings) {
    std::string text;
    switch (fileio::ReadRegularFile(path, kLargestFile + 1, &text)) {
    case fileio::ReadResult::Missing:
        return path + ": " + fileio::ErrorText(errno);
    case fileio::ReadResult::NotARegularFile:
        return path + ": not a regular file";
    case fileio::ReadResult::Read:
        break;
    }
    if (text.size() > kLargestFile)
        return path + ": larger than a configuration file can be (64 KB)";
    settings->clear();
    std::size_t start = 0;
    for (int number = 1; start < text.size(); ++number) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = Trimmed(std::string_view(text).substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        const std::string where = path + ":" + std::to_string(number) + ": ";
        if (line.find('\0') != std::string::npos)
            return where + "a NUL byte: this is not a text file";
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            return where + "expected \"key = value\""; // the line is not shown: it may hold a secret
        ConfigSetting setting{number, Trimmed(std::string_view(line).substr(0, equals)),
                              Trimmed(std::string_view(line).substr(equals + 1))};
        if (setting.key.empty())
            return where + "a value without a key";
        for (const ConfigSetting& earlier : *settings)
            if (earlier.key == setting.key)
                return where + setting.key + " is set twice (first on line " + std::to_string(earlier.line) +
                       ")";
        settings->push_back(std::move(setting));
    }
    return std::nullopt;
}

} // namespace cli
