#pragma once
// What the queue reader reports and to whom.
#include <cstdint>
#include <string>
#include <vector>

// An entry travels in a buffer of 255 bytes: at most 254 bytes of text and
// the NUL that ends it.
inline constexpr int ENTRY_BUFFER_SIZE = 255;
inline constexpr int ENTRY_TEXT_MAX = ENTRY_BUFFER_SIZE - 1;
// A status reply is three 16-bit words; the reader uses the second and third.
inline constexpr int STATUS_REPLY_SIZE = 6;

// The head entry of a queue as a read found it, named by the PLC instance
// and its sequence number (0 when the driver does not name entries).
struct HeadEntry {
    bool present = false; // false: the queue was empty
    std::string text;     // up to its first NUL, at most ENTRY_TEXT_MAX bytes
    std::uint32_t sequence = 0;
    std::uint64_t instance = 0;
};

// Entries from the head of a queue, oldest first, all of one PLC instance,
// left in the PLC until acknowledged. No entries: the queue was empty.
struct HeadBatch {
    std::uint64_t instance = 0;
    std::vector<HeadEntry> entries;
};

struct QueueStatus {
    int queueInfo; // first status word; 0: the PLC does not support the queue
    int waiting;   // entries waiting
};

struct TransferFailure {
    int entriesRead;
    int driverError;
};

enum : int {
    LINK_OK = 0xFF00,
    LINK_QUEUE_UNSUPPORTED = 0xFF01,
    LINK_QUEUE_EMPTY = 0xFF02,
    LINK_STATUS_READ_FAILED = 0xFF03,
    LINK_TRANSFER_FAILED = 0xFF04,
};

struct LinkEvent {
    int code;
    std::string text;
    const void* data;
};

// What a queue check found besides the status: LINK_OK, or the failure's
// code and text, and the driver's code when the status read failed.
struct QueueCheck {
    int code = LINK_OK;
    std::string text;
    int driverError = 0;

    bool operator==(const QueueCheck&) const = default;
};

// What CheckQueue reports to, on the caller's thread: for a check that failed
// or found the queue unsupported or empty, an event with that code and text
// (its data the QueueCheck, with the driver's code); then always LINK_OK with
// the status as read (its data the QueueStatus).
class IStatusSink {
public:
    virtual void OnLinkEvent(const LinkEvent& event) = 0;

protected:
    ~IStatusSink() = default;
};

class IUploadSink {
public:
    virtual void OnUploadBegin(const QueueStatus& status) = 0;
    virtual void OnUploadEnd(const LinkEvent& outcome, int stopped) = 0;
    virtual void OnUploadEntry(int total, int index, const std::string& text) = 0;
    virtual int KeepRunning() = 0;

protected:
    ~IUploadSink() = default;
};
