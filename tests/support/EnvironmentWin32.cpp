#include "TempDir.h"

#include <windows.h>

#include <cstdlib>

namespace testsupport {

namespace {

std::wstring Widen(const std::string& utf8) {
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

} // namespace

// Both the C library's copy and the process's own block: programs started by
// a test inherit the latter.
void SetEnvironment(const std::string& name, const std::string& value) {
    ::_putenv_s(name.c_str(), value.c_str());
    ::SetEnvironmentVariableW(Widen(name).c_str(), Widen(value).c_str());
}

} // namespace testsupport
