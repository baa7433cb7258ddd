#include "StateFolder.h"

#include "FileCalls.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace intake {

std::filesystem::path StateFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && *state == '/')
        return std::filesystem::path(state) / "Korvane";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/tmp") / ".local" / "state" / "Korvane";
}

// The state folder holds entries that exist nowhere else: it must be a real
// folder of the user's, never a link to somewhere else or a folder another
// user could change. Opened without following a link, so the check and the
// mode it fixes are about one and the same folder.
bool CheckOwnFolder(const std::filesystem::path& folder, std::string* error) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        const int failed = errno;
        struct stat link {};
        if (::lstat(folder.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            *error =
                folder.string() +
                " is a symbolic link; Korvane keeps its state only in a real folder of yours (remove the "
                "link, or point XDG_STATE_HOME elsewhere)";
        else if (failed == ENOTDIR)
            *error = folder.string() + ": not a folder";
        else
            *error = folder.string() + ": " + fileio::ErrorText(failed);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    bool ok = true;
    if (info.st_uid != ::geteuid()) {
        *error = folder.string() + " belongs to another user (uid " + std::to_string(info.st_uid) +
                 "); Korvane keeps its state only in a folder of yours";
        ok = false;
    } else if ((info.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
        // Entries may be private: the folder is the user's alone.
        *error = folder.string() +
                 ": others may read it, and it cannot be made private: " + fileio::ErrorText(errno);
        ok = false;
    }
    ::close(fd);
    return ok;
}

} // namespace intake
