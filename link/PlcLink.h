#pragma once
// The state of the one PLC link and the operations on it. The application
// object owns the one link by shared_ptr (make it with std::make_shared): a
// page's worker thread keeps it alive with shared_from_this(), so the link
// outlives every thread that uses it, also one the page gave up waiting for.
#include "QueueTypes.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class PlcLink : public std::enable_shared_from_this<PlcLink> {
public:
    PlcLink() = default;
    virtual ~PlcLink() = default;
    PlcLink(const PlcLink&) = delete;
    PlcLink& operator=(const PlcLink&) = delete;

    // Connection. The link only reports: what the user is told and what is
    // kept in the profile is for its callers to decide.
    // 1 when the link is open; 0 when the driver did not start or the link
    // was open already (m_bConnected tells the two apart beforehand).
    int OpenConnection();
    void CloseConnection(int force);
    static std::string GetCommTypeName(int type);
    // "192.168.0.10" for the address 0xC0A8000A.
    static std::string DottedAddress(unsigned int address);
    // The longest a driver call can take with the driver's time-outs: a
    // reconnect and the request's repeat. A stop waits this long for a
    // thread inside a call before it gives the thread up.
    std::chrono::milliseconds LongestCall() const;

    // Queue reader
    int ReadQueueStatus(char* reply, int* error, int queue, QueueStatus* status);
    // 0 entries wait, 1 the status read failed, 2 the queue is not supported,
    // 3 it is empty; told to `sink` (may be null) as IStatusSink says.
    int CheckQueue(QueueStatus* status, IStatusSink* sink);
    int ReadQueueEntry(char* buffer, int* error, int queue);
    int AckQueueEntry(int* error, int queue);
    // As ReadQueueEntry, with whether there was an entry at all and what names it.
    int ReadHeadEntry(int queue, HeadEntry* entry, int* error);
    // Whether the driver reads and acknowledges many entries per request.
    // When it does not, the two calls below return -1 and send nothing.
    bool HasBatchCalls() const;
    // Up to `most` entries (1 to 128) from the head, left in the PLC.
    int ReadHeadBatch(int queue, int most, HeadBatch* batch, int* error);
    // Removes every entry of `queue` through `sequence`, one a batch read of
    // `instance` handed out.
    int AckThrough(int queue, std::uint32_t sequence, std::uint64_t instance, int* error);

    // Written by the connection panel on the UI thread, read by the pages'
    // worker threads (the monitor reads the queue anew on every pass).
    std::atomic<int> m_bConnected{0};
    std::atomic<unsigned int> m_dwIPAddress{0};
    std::atomic<int> m_nPort{0};
    std::atomic<int> m_nCommType{0};
    std::atomic<int> m_nQueue{0};
};
