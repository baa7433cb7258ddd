#include "StateFolder.h"

#include "FileCalls.h"

#include <system_error>
#include <windows.h>

namespace intake {

// %LOCALAPPDATA%\Korvane: the user's own, and not carried to other machines.
std::filesystem::path StateFolder() {
    std::wstring local(32768, L'\0');
    const DWORD length =
        ::GetEnvironmentVariableW(L"LOCALAPPDATA", local.data(), static_cast<DWORD>(local.size()));
    if (length > 0 && length < local.size()) {
        local.resize(length);
        const std::filesystem::path folder(local);
        if (folder.is_absolute())
            return folder / L"Korvane";
    }
    std::wstring profile(32768, L'\0');
    const DWORD got =
        ::GetEnvironmentVariableW(L"USERPROFILE", profile.data(), static_cast<DWORD>(profile.size()));
    profile.resize(got > 0 && got < profile.size() ? got : 0);
    return std::filesystem::path(profile.empty() ? L"C:\\" : profile) / L"AppData" / L"Local" / L"Korvane";
}

bool CheckOwnFolder(const std::filesystem::path& folder, std::string* error) {
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec))) {
        *error = fileio::Utf8Of(folder) + ": not a folder";
        return false;
    }
    // Entries may be private: the folder is the user's alone.
    fileio::MakeFolderPrivate(folder);
    return true;
}

} // namespace intake
