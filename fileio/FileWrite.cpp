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

} // namespace fileio
