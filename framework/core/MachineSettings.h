#pragma once
// The machine-wide settings store, only ever checked for write access: the
// program warns a user who could not change machine-wide settings.
#include <string>

namespace fw {

class IMachineSettings {
public:
    virtual ~IMachineSettings() = default;
    // The machine-wide location that is checked (shown in messages and tests).
    virtual std::string Location() const = 0;
    // True when the current user may write there. Writes nothing.
    virtual bool CanWrite() const = 0;
};

// The system-scope settings of the application. Linux: a folder (QSettings'
// system scope, /etc/xdg/Korvane by default); writable means the folder could
// be created or written by this user. Windows: a registry key,
// "HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\" by default
// (a location may also start with "HKEY_CURRENT_USER\"); writable means it
// opens with KEY_WRITE.
class SystemScopeSettings final : public IMachineSettings {
public:
    explicit SystemScopeSettings(std::string location = {});
    std::string Location() const override;
    bool CanWrite() const override;

private:
    std::string m_location;
};

IMachineSettings& MachineSettings();
// Installs the store to check (not owned; null restores the system scope). Returns the previous one.
IMachineSettings* SetMachineSettings(IMachineSettings* settings);

} // namespace fw
