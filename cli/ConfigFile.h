#pragma once
// The configuration file of a monitoring service: one `key = value` a line,
// a line starting with `#` a comment, blank lines ignored. The keys are the
// long options of `korvane-cli monitor` without their dashes; which keys and
// values are good is the command line's business (CliArguments.cpp).
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct ConfigSetting {
    int line = 0;
    std::string key;
    std::string value; // spaces around it dropped, otherwise as written
};

// Reads the settings of the file at `path` in their order. Says what is wrong
// instead ("FILE:LINE: what", or "FILE: why" when it cannot be read): a line
// that is no setting, or a key given twice.
std::optional<std::string> ReadConfigFile(const std::string& path, std::vector<ConfigSetting>* settings);

} // namespace cli
