#include "FileWrite.h"

#include "FileCalls.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace fileio {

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
    const int fd = OpenFile(PathFromUtf8(path), kRead);
    if (fd < 0)
        return ReadResult::Missing;
    if (!IsRegularFile(fd)) {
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

} // namespace fileio
