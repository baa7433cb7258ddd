#pragma once
// What the state folder says was stored from one PLC queue: per PLC instance,
// the highest sequence number stored. An entry still in the PLC that one of
// these covers was stored before the program died and is not stored again.
//
// The marks file carries a checksum. One that does not check (damaged, or
// written by an older Korvane without one) is not used: an entry it covered
// may then be stored a second time, but none is taken for stored that was not.
#include "TakenEntry.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace intake {

class StoredMarks {
public:
    // The kept marks of `origin` and every journal of it in the state folder,
    // read under the queue's marks lock (QueueLock::TakeMarks).
    static StoredMarks Load(const EntryOrigin& origin);
    // Keeps `mark`, the last entry a journal holds (synced), as the last
    // stored entry of `origin`, so that the journal may go: written under a
    // name of its own, synced and renamed over the old file. Never lowers a
    // kept mark. The caller holds the queue's marks lock through the keep and
    // the journal's removal.
    static bool Keep(const EntryOrigin& origin, const EntryMark& mark, std::string* error);
    // Why the marks file of `origin` is not used, when it is there and is not.
    static std::optional<std::string> Check(const EntryOrigin& origin);

    // True when an entry with this mark was stored. A mark without a sequence
    // number (a driver that does not name entries) is never covered.
    bool Covers(const EntryMark& mark) const;
    void Add(const EntryMark& mark);

private:
    std::map<std::uint64_t, std::uint32_t> m_highest; // instance -> sequence
};

// The file name part for an origin: "monitor-127.0.0.1_50000-q3" and the like.
std::string OriginFileName(const EntryOrigin& origin);

} // namespace intake
