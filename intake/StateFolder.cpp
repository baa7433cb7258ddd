#include "StateFolder.h"

#include "FileCalls.h"

#include <cerrno>
#include <system_error>

namespace intake {

// StateFolder() and CheckOwnFolder() are in StateFolderPosix.cpp / StateFolderWin32.cpp.

bool EnsureStateFolder(std::string* error) {
    const std::filesystem::path folder = StateFolder();
    std::filesystem::path built;
    for (const auto& part : folder) {
        built /= part;
        std::error_code ec;
        if (built == built.root_name() || std::filesystem::is_directory(built, ec))
            continue;
        const int failed = fileio::MakePrivateFolder(built);
        if (failed == 0) {
            // A folder made here lasts through a power loss once its parent is synced.
            (void)fileio::SyncFolder(built.parent_path());
        } else if (failed != EEXIST) {
            *error = fileio::Utf8Of(built) + ": " + fileio::ErrorText(failed);
            return false;
        }
    }
    return CheckOwnFolder(folder, error);
}

} // namespace intake
