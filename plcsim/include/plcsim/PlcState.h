#pragma once
// The simulated PLC's data: 256 data-log queues with their entries and
// counters. Thread-safe: the server thread serves requests while tests and
// producers deposit entries.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace plcsim {

inline constexpr int kQueueCount = 256;
inline constexpr std::size_t kQueueCapacity = 65535;
// The longest text a reply frame can carry (payload less the sequence and the NUL): 4091.
inline constexpr std::size_t kMaxEntryBytes = 4096 - 4 - 1;

struct Entry {
    std::uint32_t sequence = 0;
    std::string text;
};

struct QueueCounters {
    std::uint64_t produced = 0;     // deposited
    std::uint64_t served = 0;       // head reads answered with an entry
    std::uint64_t acknowledged = 0; // entries removed by an acknowledgement
    std::uint64_t overflowed = 0;   // deposits refused because the queue was full
};

// NotRead: an acknowledgement through an entry no read reply has carried yet.
enum class AckResult { Removed, AlreadyGone, NotHead, NeverIssued, NotRead, Unsupported };

// What a batch read sees: the head's number (0 for an empty queue) and the
// entries from the head that fit one reply.
struct HeadBatch {
    std::uint32_t head = 0;
    std::vector<Entry> entries;
};

class PlcState {
public:
    PlcState();                                // a fresh random instance
    explicit PlcState(std::uint64_t instance); // a fixed one, for reproducible runs (0: a fresh one)

    // Appends an entry; false when the queue is full or unsupported. Texts
    // longer than a frame can carry are cut.
    bool deposit(int queue, std::string text);
    void setSupported(int queue, bool supported);
    bool supported(int queue) const;
    std::size_t waiting(int queue) const;
    std::vector<std::string> entries(int queue) const;
    QueueCounters counters(int queue) const;
    QueueCounters totals() const;
    void clear(int queue);
    // Every queue empty, supported, numbered from 1 again; the instance stays.
    void reset();
    // As reset(), under a new instance: what a PLC that restarted looks like.
    void restart();

    // What a request sees. `head` is nullopt for an unsupported queue and an
    // entry with sequence 0 for an empty one.
    std::optional<Entry> head(int queue, bool countServed);
    AckResult acknowledge(int queue, std::uint32_t sequence);
    // Up to `maxEntries` entries from the head whose texts together take at
    // most `maxBytes` with `perEntry` bytes of overhead each; nullopt for an
    // unsupported queue. They count as served.
    std::optional<HeadBatch> headBatch(int queue, std::size_t maxEntries, std::size_t maxBytes,
                                       std::size_t perEntry);
    // Removes every entry up to and including `sequence`, provided a read
    // reply carried it: nothing unread is ever removed.
    AckResult acknowledgeThrough(int queue, std::uint32_t sequence);

    // Changes at every start, so that a driver knows sequence numbers were reset.
    std::uint64_t instance() const { return m_instance.load(); }

private:
    struct Queue {
        bool supported = true;
        std::deque<Entry> entries;
        std::uint32_t nextSequence = 1;
        std::uint32_t servedThrough = 0; // the highest number a read reply carried
        QueueCounters counters;
    };
    void resetQueues(); // with m_mutex held
    mutable std::mutex m_mutex;
    std::vector<Queue> m_queues;
    std::atomic<std::uint64_t> m_instance;
};

} // namespace plcsim
