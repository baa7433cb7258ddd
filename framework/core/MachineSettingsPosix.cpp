// The system scope on Linux: a folder, writable or not for this user.
#include "MachineSettings.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace fw {

std::string SystemScopeDefaultLocation() {
    // QSettings' system scope on Linux: the first XDG config dir, /etc/xdg by default.
    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    std::string first = dirs && *dirs ? std::string(dirs) : std::string("/etc/xdg");
    if (auto colon = first.find(':'); colon != std::string::npos)
        first.resize(colon);
    return first + "/Korvane";
}

bool SystemScopeSettings::CanWrite() const {
    // The folder itself, or the nearest existing parent it would be created in.
    std::filesystem::path path(m_location);
    std::error_code ec;
    while (!path.empty() && !std::filesystem::exists(path, ec)) {
        if (path == path.parent_path())
            break;
        path = path.parent_path();
    }
    // A regular file in the way means the folder can never be made, even for root.
    if (path.empty() || !std::filesystem::is_directory(path, ec))
        return false;
    return ::access(path.c_str(), W_OK) == 0;
}

} // namespace fw
