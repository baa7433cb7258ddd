#pragma once
// Per PLC and per queue, the last entry the driver read and what became of
// its acknowledgement. Lives for the whole process, across Uninit and a new
// init, so that an entry whose acknowledgement outcome was lost is handed
// out again rather than lost.
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo {

struct RememberedEntry {
    std::uint32_t sequence = 0;
    std::string text; // already cut to what the caller gets, without the NUL
};

// An entry as a reply carries it: its text views the reply's bytes, which
// outlive the view only until the next exchange.
struct EntryView {
    std::uint32_t sequence = 0;
    std::string_view text; // already cut as RememberedEntry::text
};

struct QueueMemory {
    // Forgotten: an entry was remembered but the PLC restarted since; its
    // number names nothing on the new instance.
    enum class State { Empty, Read, AckInFlight, AckUnknown, Replayed, Acked, Forgotten };
    std::uint64_t instance = 0; // the PLC instance the entries were read from
    // The latest read's entries, head first (one for a head read); never
    // empty outside Empty and Forgotten. While a replay is under way: the
    // entries still to be acknowledged.
    std::vector<RememberedEntry> entries;
    std::uint32_t ackThrough = 0; // the last entry the latest acknowledgement named
    // The range of numbers handed out on `instance`: what an acknowledgement
    // through a number may name.
    std::uint32_t lowest = 0;
    std::uint32_t highest = 0;
    State state = State::Empty;

    bool ackInDoubt() const { return state == State::AckUnknown || state == State::AckInFlight; }
};

class EntryMemory {
public:
    static constexpr int kQueues = 256;

    // Binds `plc` (address:port) to the instance the PLC announced at hello.
    // A different instance means the PLC restarted and numbers its entries
    // afresh, so what was remembered no longer names anything: each queue
    // that remembered an entry is left Forgotten.
    void bind(const std::string& plc, std::uint64_t instance);

    // Runs `fn(QueueMemory&)` under the lock.
    template <class Fn> auto with(const std::string& plc, int queue, Fn fn) {
        std::lock_guard lock(m_mutex);
        return fn(m_plcs[plc].queues[static_cast<std::size_t>(queue)]);
    }

    static EntryMemory& instance();

private:
    struct Plc {
        std::uint64_t instance = 0;
        std::array<QueueMemory, kQueues> queues;
    };
    std::mutex m_mutex;
    std::map<std::string, Plc> m_plcs;
};

} // namespace tarvo
