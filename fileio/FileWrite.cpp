#include "FileWrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fileio {

namespace {

// GNU and XSI strerror_r differ in their result; both are covered.
[[maybe_unused]] const char* PickText(const char* text, const char*) {
    return text;
}
[[maybe_unused]] const char* PickText(int result, const char* buffer) {
    return result == 0 ? buffer : "Unknown error";
}

} // namespace

int WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

ReadResult ReadRegularFile(const std::string& path, std::size_t limit, std::string* content) {
    content->clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return ReadResult::Missing;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return ReadResult::NotARegularFile;
    }
    // Grown as read: most files are small, and a lookup should not cost the limit.
    char chunk[4096];
    while (content->size() < limit) {
        const ssize_t got = ::read(fd, chunk, std::min(sizeof chunk, limit - content->size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        content->append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return ReadResult::Read;
}

std::string ErrorText(int error) {
    char buffer[256] = {};
    return PickText(strerror_r(error, buffer, sizeof buffer), buffer);
}

bool SyncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A file system that cannot sync a folder (EINVAL) has nothing to lose by it.
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return ok;
}

std::string UnsafeLink(const std::string& path) {
    struct stat link {};
    if (path.empty() || ::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
        return {};
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    struct stat folder {};
    if (::stat(parent.empty() ? "." : parent.c_str(), &folder) != 0)
        return {};
    const bool open = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    if (!open || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid)
        return {};
    return "a symbolic link that another user (uid " + std::to_string(link.st_uid) +
           ") made in a folder open to everyone; it is not followed";
}

} // namespace fileio
