#include "StateFolder.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <system_error>

namespace intake {

std::filesystem::path StateFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && *state == '/')
        return std::filesystem::path(state) / "Korvane";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/tmp") / ".local" / "state" / "Korvane";
}

bool EnsureStateFolder(std::string* error) {
    const std::filesystem::path folder = StateFolder();
    std::filesystem::path built;
    for (const auto& part : folder) {
        built /= part;
        if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) {
            *error = built.string() + ": " + std::generic_category().message(errno);
            return false;
        }
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        *error = folder.string() + ": not a folder";
        return false;
    }
    // Entries may be private: the folder is the user's alone.
    if ((info.st_mode & 077) != 0)
        ::chmod(folder.c_str(), 0700);
    return true;
}

} // namespace intake
