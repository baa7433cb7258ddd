#pragma once
// The one rule for every entry taken out of a PLC, by the upload, the monitor
// and the command line alike: read the head entry; store it durably; only
// then tell the PLC to remove it. An entry that was stored before the program
// died (still in the PLC with the same instance and sequence number) is only
// removed, not stored twice. An entry read after a stop was asked for is left
// in the PLC.
#include "StoredMarks.h"
#include "TakenEntry.h"

#include <functional>
#include <span>
#include <string>
#include <vector>

class PlcLink;

namespace intake {

// Where entries go before the PLC may remove them.
class IEntryStore {
public:
    virtual ~IEntryStore() = default;
    // True once every entry is durable (written and synced, committed). On
    // false nothing of them may be acknowledged; `error` says why.
    virtual bool Store(std::span<const TakenEntry> entries, std::string* error) = 0;
};

enum class Take {
    Taken,       // stored, then removed from the PLC
    Recognised,  // stored by an earlier run; now removed from the PLC
    Empty,       // the queue had nothing (no entry at all)
    Blank,       // an unnumbered head entry of only white space, which an older PLC's
                 // empty queue may look like (left in the PLC; see the options)
    Stopped,     // a stop was asked for: nothing stored or removed
    ReadFailed,  // the head read failed: `driverError`
    StoreFailed, // the store refused the entries: `storeError`; left in the PLC
    AckFailed,   // stored, but the removal failed or its outcome is unknown:
                 // the entries are delivered; a later read recognises them
};

struct TakeOutcome {
    Take what = Take::Empty;
    int driverError = 0;
    std::string storeError;
    // Taken and AckFailed: the entries stored now, oldest first, to deliver.
    std::vector<TakenEntry> entries;
    // Entries removed from the PLC that an earlier run had stored.
    int recognised = 0;
};

class EntryTaker {
public:
    // `blankIsNothing`: an entry of only white space that the driver gives no
    // number (so that it cannot be told from an older PLC's empty queue) is
    // treated like an empty queue (the monitor) rather than taken (the
    // upload). A numbered entry, and every entry of a batch, is taken
    // however empty: left in the PLC it would stop the queue for good.
    EntryTaker(PlcLink& link, EntryOrigin origin, IEntryStore& store, bool blankIsNothing);

    // One entry, read and acknowledged with one request each. `keepRunning`
    // is asked after the read: once it says no, nothing more is stored or
    // acknowledged.
    TakeOutcome TakeOne(const std::function<bool()>& keepRunning);
    // Up to `most` entries (at most 128): one read, one store, one
    // acknowledgement through the last of them, when the driver reads
    // batches; else TakeOne. A batch is stored and acknowledged whole or not at all.
    TakeOutcome TakeSome(const std::function<bool()>& keepRunning, int most);

    const EntryOrigin& Origin() const { return m_origin; }
    // The last entry this taker stored, or recognised.
    const EntryMark& LastMark() const { return m_last; }

private:
    PlcLink& m_link;
    EntryOrigin m_origin;
    IEntryStore& m_store;
    bool m_blankIsNothing;
    StoredMarks m_marks;
    EntryMark m_last;
};

// The origin of what the link's selected queue gives.
EntryOrigin OriginOf(const PlcLink& link);
std::int64_t NowMs();

} // namespace intake
