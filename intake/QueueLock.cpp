#include "QueueLock.h"

#include "FileCalls.h"
#include "StateFolder.h"
#include "StoredMarks.h"

#include <cerrno>
#include <system_error>
#include <unistd.h>

namespace intake {

std::unique_ptr<QueueLock> QueueLock::Take(const EntryOrigin& origin, std::string* error) {
    if (!EnsureStateFolder(error))
        return nullptr;
    // The file stays: removing a lock file would let two takers lock two files.
    const auto path = StateFolder() / ("taking-" + OriginFileName(origin) + ".lock");
    const int fd = fileio::OpenFile(path, fileio::kReadWrite | fileio::kCreate | fileio::kNoFollow, 0600);
    if (fd < 0) {
        *error = path.string() + ": " + std::generic_category().message(errno);
        return nullptr;
    }
    if (const int failed = fileio::LockExclusive(fd); failed != 0) {
        *error = failed == EWOULDBLOCK ? "another Korvane is taking entries from queue " +
                                             std::to_string(origin.queue) + " of the PLC at " + origin.plc
                                       : std::generic_category().message(failed);
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<QueueLock>(new QueueLock(fd));
}

QueueLock::~QueueLock() {
    ::close(m_fd);
}

} // namespace intake
