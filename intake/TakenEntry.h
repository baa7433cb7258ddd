#pragma once
// An entry taken out of a PLC, named for good: the PLC (address and port),
// the queue, the PLC's instance (chosen anew at every start of the PLC) and
// the entry's sequence number within that instance and queue.
#include <compare>
#include <cstdint>
#include <string>

namespace intake {

struct EntryOrigin {
    std::string plc; // "address:port"
    int queue = 0;   // 0 to 255

    bool operator==(const EntryOrigin&) const = default;
};

// What identifies an entry within its origin. Sequence numbers only compare
// within one instance: a PLC that restarted numbers from 1 again.
struct EntryMark {
    std::uint64_t instance = 0;
    std::uint32_t sequence = 0;

    bool operator==(const EntryMark&) const = default;
    // True when `other` comes from the same instance and not after this one.
    bool Covers(const EntryMark& other) const {
        return instance == other.instance && other.sequence <= sequence;
    }
};

struct TakenEntry {
    EntryMark mark;
    std::int64_t takenAtMs = 0; // wall clock, ms since 1970 (UTC)
    std::string text;           // the bytes as the PLC sent them
};

// "address:port" for the link's dotted address and port.
std::string PlcName(unsigned int address, int port);

} // namespace intake
