// The application profile on Windows: the registry key
// HKEY_CURRENT_USER\Software\Korvane\<application>\<section>, values as
// strings; with a directory (tests) the INI file <directory>\<application>.ini.
#include "ProfileBackend.h"

#include "Win32.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fw::profile {
namespace {

std::wstring KeyPath(const Location& where, const std::string& section) {
    return win32::Widen("Software\\Korvane\\" + where.application + "\\" + section);
}

std::wstring IniPath(const Location& where) {
    return win32::Widen(where.directory + "\\" + where.application + ".ini");
}

} // namespace

std::optional<std::string> Read(const Location& where, const std::string& section, const std::string& key) {
    const std::wstring name = win32::Widen(key);
    if (!where.directory.empty()) {
        // A marker default tells a missing key from an empty value.
        std::vector<wchar_t> value(4096, L'\0');
        const wchar_t* missing = L"\x1f";
        ::GetPrivateProfileStringW(win32::Widen(section).c_str(), name.c_str(), missing, value.data(),
                                   static_cast<DWORD>(value.size()), IniPath(where).c_str());
        if (std::wstring_view(value.data()) == missing)
            return std::nullopt;
        return win32::Narrow(value.data());
    }
    HKEY handle = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, KeyPath(where, section).c_str(), 0, KEY_QUERY_VALUE, &handle) !=
        ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0, size = 0;
    std::optional<std::string> result;
    if (::RegQueryValueExW(handle, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        size <= 65536) {
        std::vector<BYTE> data(size + sizeof(wchar_t), 0);
        if (::RegQueryValueExW(handle, name.c_str(), nullptr, &type, data.data(), &size) == ERROR_SUCCESS) {
            if (type == REG_SZ || type == REG_EXPAND_SZ)
                result = win32::Narrow(reinterpret_cast<const wchar_t*>(data.data()));
            else if (type == REG_DWORD && size == sizeof(DWORD))
                result = std::to_string(*reinterpret_cast<const std::int32_t*>(data.data()));
        }
    }
    ::RegCloseKey(handle);
    return result;
}

bool Write(const Location& where, const std::string& section, const std::string& key,
           const std::string& value) {
    const std::wstring name = win32::Widen(key), text = win32::Widen(value);
    if (!where.directory.empty())
        return ::WritePrivateProfileStringW(win32::Widen(section).c_str(), name.c_str(), text.c_str(),
                                            IniPath(where).c_str()) != 0;
    HKEY handle = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, KeyPath(where, section).c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                          nullptr, &handle, nullptr) != ERROR_SUCCESS)
        return false;
    const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    const bool ok = ::RegSetValueExW(handle, name.c_str(), 0, REG_SZ,
                                     reinterpret_cast<const BYTE*>(text.c_str()), bytes) == ERROR_SUCCESS;
    ::RegCloseKey(handle);
    return ok;
}

} // namespace fw::profile
