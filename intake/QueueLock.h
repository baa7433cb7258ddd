#pragma once
// One taker per PLC queue at a time, across processes and within one: two
// takers would both read the head entry and both store it (the PLC answers
// the second acknowledgement of a removed entry with success), so the same
// entry would be kept twice. The monitor holds the lock for its run, an
// upload for its transfer.
#include "TakenEntry.h"

#include <memory>
#include <string>

namespace intake {

class QueueLock {
public:
    // The lock of `origin`'s queue, or null with the reason in `error` (also
    // when another taker holds it).
    static std::unique_ptr<QueueLock> Take(const EntryOrigin& origin, std::string* error);
    // The short lock of the queue's stored marks, waited for: held while the
    // marks file and the queue's journals are read, and while a journal's last
    // mark is kept and the journal removed, so that no reader finds the mark
    // in neither. Null with the reason in `error` when the file cannot be made.
    static std::unique_ptr<QueueLock> TakeMarks(const EntryOrigin& origin, std::string* error);
    ~QueueLock();
    QueueLock(const QueueLock&) = delete;
    QueueLock& operator=(const QueueLock&) = delete;

private:
    explicit QueueLock(int fd) : m_fd(fd) {}
    int m_fd;
};

} // namespace intake
