#include "QueueLock.h"

#include "FileCalls.h"
#include "StateFolder.h"
#include "StoredMarks.h"

#include <cerrno>
#include <system_error>
#include <unistd.h>

namespace intake {

namespace {

// The lock file `<kind>-<origin>.lock` in the state folder, open; -1 with `error`.
// The file stays: removing a lock file would let two takers lock two files.
int OpenLockFile(const std::string& kind, const EntryOrigin& origin, std::string* error) {
    if (!EnsureStateFolder(error))
        return -1;
    const auto path = StateFolder() / (kind + "-" + OriginFileName(origin) + ".lock");
    const int fd = fileio::OpenFile(path, fileio::kReadWrite | fileio::kCreate | fileio::kNoFollow, 0600);
    if (fd < 0)
        *error = fileio::Utf8Of(path) + ": " + std::generic_category().message(errno);
    return fd;
}

} // namespace

std::unique_ptr<QueueLock> QueueLock::Take(const EntryOrigin& origin, std::string* error) {
    const int fd = OpenLockFile("taking", origin, error);
    if (fd < 0)
        return nullptr;
    if (const int failed = fileio::LockExclusive(fd); failed != 0) {
        *error = failed == EWOULDBLOCK ? "another Korvane is taking entries from queue " +
                                             std::to_string(origin.queue) + " of the PLC at " + origin.plc
                                       : std::generic_category().message(failed);
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<QueueLock>(new QueueLock(fd));
}

std::unique_ptr<QueueLock> QueueLock::TakeMarks(const EntryOrigin& origin, std::string* error) {
    const int fd = OpenLockFile("marks", origin, error);
    if (fd < 0)
        return nullptr;
    if (const int failed = fileio::LockExclusiveWaiting(fd); failed != 0) {
        *error = "the marks lock: " + std::generic_category().message(failed);
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<QueueLock>(new QueueLock(fd));
}

QueueLock::~QueueLock() {
    ::close(m_fd);
}

} // namespace intake
