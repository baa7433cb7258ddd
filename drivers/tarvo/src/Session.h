#pragma once
// One connection generation: from InitDriverEx to the Uninit that ends it.
// A cancelled session never reconnects, so a call left running in an old
// generation cannot disturb the connection of a newer one.
#include "DriverSettings.h"
#include "EntryMemory.h"
#include "OlvarProtocol.h"
#include "Socket.h"
#include "Tarvo.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarvo {

// Driver results besides the PLC's own codes.
inline constexpr short kLinkFailure = TARVO_LINK_FAILURE;
inline constexpr short kBadArgument = TARVO_BAD_ARGUMENT;
inline constexpr short kNothingToAcknowledge = TARVO_NOTHING_READ;
inline constexpr short kNotHandedOut = TARVO_NOT_HANDED_OUT;
// The size a head read asks for, as the program asks.
inline constexpr std::int16_t kHeadReadSize = 248;

class Session {
public:
    explicit Session(DriverSettings settings);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool open();   // connect and hello within the connect time-out
    void cancel(); // any thread; wakes a call that waits on the socket

    short typedRead(const olvar::TypedReadRequest& request, DECBTAG& record);
    short maskedWrite(const olvar::MaskedWriteRequest& request, DECBTAG& record);
    short readBatch(int queue, int maxEntries, TARVOBATCH& batch);
    short acknowledgeThrough(int queue, std::uint32_t through, std::uint64_t instance);

private:
    // Restarted: the connection reaches another PLC instance than the one the
    // request was meant for, so it was not sent.
    enum class Outcome { Ok, Broken, TimedOut, Garbled, Cancelled, Restarted };

    Outcome connectAndHello();
    Outcome waitWritable(std::int64_t deadlineMs);
    Outcome sendAll(const std::vector<std::uint8_t>& bytes);
    Outcome failure(bool timedOut) const; // what a failed send or receive means
    Outcome receive(olvar::Frame& frame, std::int64_t deadlineMs);
    Outcome exchange(std::uint8_t command, const std::vector<std::uint8_t>& payload, olvar::Frame& reply,
                     int timeoutMs);
    // One request with the reconnect-once rule; closes the socket on failure.
    // With `instance` other than 0 the request only goes to that PLC instance.
    Outcome transact(std::uint8_t command, const std::vector<std::uint8_t>& payload, olvar::Frame& reply,
                     std::uint64_t instance = 0);
    // A typed read's transaction and reply checks: the decoded reply, or a
    // driver or PLC result in `result`.
    std::optional<olvar::TypedReadReply> readReply(const olvar::TypedReadRequest& request,
                                                   olvar::Frame& reply, short& result);
    void closeSocket();
    bool oneAtATime() const { return m_olderPlc != 0 && m_olderPlc == m_instance; }

    // A head entry read: remembered for its acknowledgement, or the entry a
    // lost acknowledgement removed handed out again.
    short takeEntry(int queue, const olvar::TypedReadReply& reply, DECBTAG& record);
    short acknowledge(const olvar::MaskedWriteRequest& request, DECBTAG& record);
    // A batch reply's entries, or one head read's when the PLC has no batches
    // or its head entry is too long to share a reply.
    short fetchBatch(int queue, int maxEntries, std::uint32_t& head, std::vector<RememberedEntry>& got);

    // An acknowledgement on its way: what it names, and the memory's state
    // before it, restored when the PLC refuses it.
    struct PendingAck {
        std::uint32_t through = 0;
        std::uint64_t instance = 0;
        QueueMemory::State before = QueueMemory::State::Empty;
        std::uint32_t beforeThrough = 0;
        std::vector<std::uint32_t> singles; // the entries, head first, for a PLC without batches
    };
    static PendingAck beginAck(QueueMemory& m, std::uint32_t through);
    short settleAck(int queue, const PendingAck& pending, Outcome outcome, std::int16_t status);

    const DriverSettings m_settings;
    const std::string m_plcKey;
    net::Canceller m_cancel;
    std::atomic<bool> m_cancelled{false};
    std::mutex m_io;                       // one call at a time on this generation's socket
    std::mutex m_socketMutex;              // m_socket changes against cancel()'s shutdown
    net::Socket m_socket = net::kNoSocket; // written under both locks, read under either
    std::uint64_t m_instance = 0;          // the PLC instance the open connection greeted
    std::uint32_t m_nextTransaction = 1;
    // The PLC instance that answered a batch request with 17: an older PLC,
    // asked one entry at a time until this generation ends or the PLC
    // restarts (an updated PLC has restarted).
    std::uint64_t m_olderPlc = 0;
    olvar::FrameReader m_reader;
    // A batch reply, kept between reads so that its payload's room is reused:
    // a fresh one per batch cost a large allocation each time.
    olvar::Frame m_batchReply;
};

} // namespace tarvo
