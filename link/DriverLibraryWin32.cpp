#include "DriverLibrary.h"

#include "FileCalls.h"

#include <windows.h>

namespace driverlib {

void* Open(const std::string& path, std::string* error) {
    // Only the named file and the system's folders: never the current folder.
    HMODULE module = ::LoadLibraryExW(fileio::PathFromUtf8(path).wstring().c_str(), nullptr,
                                      LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module)
        *error = path + ": cannot be loaded (error " + std::to_string(::GetLastError()) + ")";
    return reinterpret_cast<void*>(module);
}

void* Symbol(void* library, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

void Close(void* library) {
    ::FreeLibrary(static_cast<HMODULE>(library));
}

// tarvo.dll beside the program, where the build and the installer put it.
std::vector<std::string> Candidates() {
    std::wstring exe(32768, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    if (length == 0 || length >= exe.size())
        return {"tarvo.dll"};
    exe.resize(length);
    return {fileio::Utf8Of(std::filesystem::path(exe).parent_path() / L"tarvo.dll")};
}

} // namespace driverlib
