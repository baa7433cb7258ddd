#include "MachineSettings.h"

#include <atomic>
#include <utility>

namespace fw {

std::string SystemScopeDefaultLocation(); // MachineSettingsPosix.cpp / MachineSettingsWin32.cpp

namespace {
std::atomic<IMachineSettings*> g_settings{nullptr};
} // namespace

SystemScopeSettings::SystemScopeSettings(std::string location)
    : m_location(location.empty() ? SystemScopeDefaultLocation() : std::move(location)) {}

std::string SystemScopeSettings::Location() const {
    return m_location;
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
