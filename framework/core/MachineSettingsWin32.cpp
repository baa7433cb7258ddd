// The system scope on Windows: a registry key of the machine, which this user
// may open for writing or not. Opening it writes nothing.
#include "MachineSettings.h"

#include "Win32.h"

#include <string_view>

namespace fw {

namespace {

constexpr std::string_view kMachine = "HKEY_LOCAL_MACHINE\\", kUser = "HKEY_CURRENT_USER\\";

} // namespace

std::string SystemScopeDefaultLocation() {
    return std::string(kMachine) + "Software\\Microsoft\\Windows\\CurrentVersion\\";
}

bool SystemScopeSettings::CanWrite() const {
    const std::string_view location = m_location;
    HKEY root = nullptr;
    std::string_view path;
    if (location.starts_with(kMachine)) {
        root = HKEY_LOCAL_MACHINE;
        path = location.substr(kMachine.size());
    } else if (location.starts_with(kUser)) {
        root = HKEY_CURRENT_USER;
        path = location.substr(kUser.size());
    } else {
        return false; // no key of ours
    }
    HKEY key = nullptr;
    if (::RegOpenKeyExW(root, win32::Widen(path).c_str(), 0, KEY_WRITE, &key) != ERROR_SUCCESS)
        return false;
    ::RegCloseKey(key);
    return true;
}

} // namespace fw
