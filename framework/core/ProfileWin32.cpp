// The profile on Windows: HKEY_CURRENT_USER\Software\Korvane\<application>\<section>,
// string values, or a private-profile INI file below the test's directory.
#include "Profile.h"

#include "FileCalls.h"

#include <windows.h>
// windows.h names its own profile calls so; ours are fw's.
#undef GetProfileString
#undef GetProfileInt
#undef WriteProfileString

#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

namespace fw {
namespace {

std::mutex g_mutex;
std::string g_application = "Korvane";
std::string g_directory;

std::wstring Wide(const std::string& utf8) {
    return fileio::PathFromUtf8(utf8).wstring();
}

std::string Narrow(const std::wstring& wide) {
    return fileio::Utf8Of(std::filesystem::path(wide));
}

std::wstring IniFile() {
    return Wide(g_directory + "/" + g_application + ".ini");
}

std::wstring KeyPath(const std::string& section) {
    return Wide("Software\\Korvane\\" + g_application + "\\" + section);
}

std::optional<std::string> Read(const std::string& section, const std::string& key) {
    if (!g_directory.empty()) {
        // A default no value can have tells "missing" apart from empty.
        static const wchar_t kMissing[] = L"\x01";
        wchar_t buffer[4096];
        ::GetPrivateProfileStringW(Wide(section).c_str(), Wide(key).c_str(), kMissing, buffer,
                                   sizeof buffer / sizeof buffer[0], IniFile().c_str());
        if (std::wstring(buffer) == kMissing)
            return std::nullopt;
        return Narrow(buffer);
    }
    DWORD type = 0;
    DWORD size = 0;
    const std::wstring path = KeyPath(section);
    const std::wstring name = Wide(key);
    if (::RegGetValueW(HKEY_CURRENT_USER, path.c_str(), name.c_str(), RRF_RT_REG_SZ | RRF_RT_REG_DWORD, &type,
                       nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    if (::RegGetValueW(HKEY_CURRENT_USER, path.c_str(), name.c_str(), RRF_RT_REG_SZ | RRF_RT_REG_DWORD, &type,
                       value.data(), &size) != ERROR_SUCCESS)
        return std::nullopt;
    if (type == REG_DWORD)
        return std::to_string(*reinterpret_cast<const DWORD*>(value.data()));
    value.resize(wcsnlen(value.c_str(), value.size()));
    return Narrow(value);
}

bool Write(const std::string& section, const std::string& key, const std::string& value) {
    if (!g_directory.empty())
        return ::WritePrivateProfileStringW(Wide(section).c_str(), Wide(key).c_str(), Wide(value).c_str(),
                                            IniFile().c_str()) != 0;
    const std::wstring text = Wide(value);
    return ::RegSetKeyValueW(HKEY_CURRENT_USER, KeyPath(section).c_str(), Wide(key).c_str(), REG_SZ,
                             text.c_str(),
                             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

} // namespace

void SetProfileLocation(const std::string& applicationName, const std::string& directory) {
    std::lock_guard lock(g_mutex);
    g_application = applicationName;
    g_directory = directory;
}

std::string GetProfileString(const std::string& section, const std::string& key,
                             const std::string& defaultValue) {
    std::lock_guard lock(g_mutex);
    return Read(section, key).value_or(defaultValue);
}

int GetProfileInt(const std::string& section, const std::string& key, int defaultValue) {
    std::lock_guard lock(g_mutex);
    const auto value = Read(section, key);
    if (!value)
        return defaultValue;
    const char* text = value->c_str();
    while (*text == ' ' || *text == '\t')
        ++text;
    char* end = nullptr;
    const long number = std::strtol(text, &end, 10);
    while (end && (*end == ' ' || *end == '\t'))
        ++end;
    if (end == text || !end || *end != '\0' || number < INT_MIN || number > INT_MAX)
        return defaultValue;
    return static_cast<int>(number);
}

bool WriteProfileString(const std::string& section, const std::string& key, const std::string& value) {
    std::lock_guard lock(g_mutex);
    return Write(section, key, value);
}

bool WriteProfileInt(const std::string& section, const std::string& key, int value) {
    std::lock_guard lock(g_mutex);
    return Write(section, key, std::to_string(value));
}

} // namespace fw
