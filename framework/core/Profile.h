#pragma once
// The application profile (per-user settings, organisation and application
// "Korvane" by default): QSettings' native store on Linux (ProfileQt.cpp),
// HKEY_CURRENT_USER\Software\Korvane\<application>\<section> on Windows
// (ProfileWin32.cpp).
#include <string>

namespace fw {

// Changes the application name of the profile (the simulator demo keeps a
// profile of its own) and, when `directory` is not empty, stores the profile
// as an INI file below that directory instead of the native store (tests).
void SetProfileLocation(const std::string& applicationName, const std::string& directory = {});

std::string GetProfileString(const std::string& section, const std::string& key,
                             const std::string& defaultValue);
int GetProfileInt(const std::string& section, const std::string& key, int defaultValue);
bool WriteProfileString(const std::string& section, const std::string& key, const std::string& value);
bool WriteProfileInt(const std::string& section, const std::string& key, int value);

} // namespace fw
