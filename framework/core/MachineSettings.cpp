#include "MachineSettings.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace fw {
namespace {

std::string DefaultLocation() {
    // QSettings' system scope on Linux: the first XDG config dir, /etc/xdg by default.
    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    std::string first = dirs && *dirs ? std::string(dirs) : std::string("/etc/xdg");
    if (auto colon = first.find(':'); colon != std::string::npos)
        first.resize(colon);
    return first + "/Korvane";
}

std::atomic<IMachineSettings*> g_settings{nullptr};

} // namespace

SystemScopeSettings::SystemScopeSettings(std::string location)
    : m_location(location.empty() ? DefaultLocation() : std::move(location)) {}

std::string SystemScopeSettings::Location() const {
    return m_location;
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

IMachineSettings& MachineSettings() {
    static SystemScopeSettings systemScope;
    IMachineSettings* s = g_settings.load();
    return s ? *s : systemScope;
}

IMachineSettings* SetMachineSettings(IMachineSettings* settings) {
    return g_settings.exchange(settings);
}

} // namespace fw
