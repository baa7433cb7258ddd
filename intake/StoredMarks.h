#pragma once
// What the state folder says was stored from one PLC queue: per PLC instance,
// the highest sequence number stored. An entry still in the PLC that one of
// these covers was stored before the program died and is not stored again.
#include "TakenEntry.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace intake {

class StoredMarks {
public:
    // The kept mark of `origin` and every journal of it in the state folder.
    static StoredMarks Load(const EntryOrigin& origin);
    // Keeps `mark` as the last stored entry of `origin` (written to a new file
    // and renamed over the old one), so that a journal may go.
    static bool Keep(const EntryOrigin& origin, const EntryMark& mark, std::string* error);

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
