#include "StateFolder.h"

#include "FileCalls.h"

#include <cerrno>
#include <system_error>

namespace intake {

// StateFolder() itself is in StateFolderPosix.cpp / StateFolderWin32.cpp.

bool EnsureStateFolder(std::string* error) {
    const std::filesystem::path folder = StateFolder();
    std::filesystem::path built;
    for (const auto& part : folder) {
        built /= part;
        std::error_code ec;
        if (built == built.root_name() || std::filesystem::is_directory(built, ec))
            continue;
        if (const int failed = fileio::MakePrivateFolder(built); failed != 0 && failed != EEXIST) {
            *error = fileio::Utf8Of(built) + ": " + std::generic_category().message(failed);
            return false;
        }
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        *error = fileio::Utf8Of(folder) + ": not a folder";
        return false;
    }
    // Entries may be private: the folder is the user's alone.
    fileio::MakeFolderPrivate(folder);
    return true;
}

} // namespace intake
