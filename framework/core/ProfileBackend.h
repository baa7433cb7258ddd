#pragma once
// Where the profile's values live, for Profile.cpp and its two stores only:
// QSettings (ProfileQt.cpp) and the registry (ProfileWin32.cpp).
#include <optional>
#include <string>

namespace fw::profile {

struct Location {
    std::string application; // "Korvane", or the simulator demo's own
    std::string directory;   // not empty: an INI file <application>.ini there (tests)
};

// Nothing for a value that is not there.
std::optional<std::string> Read(const Location& where, const std::string& section, const std::string& key);
bool Write(const Location& where, const std::string& section, const std::string& key,
           const std::string& value);

} // namespace fw::profile
