#pragma once
// Taking a whole queue: the status read, then every waiting entry through the
// entry taker (stored, then acknowledged), reported to an upload sink.
#include "EntryTaker.h"
#include "QueueTypes.h"

#include <vector>

class PlcLink;

namespace intake {

// LinkEvent codes of an upload's end beside those of the link.
enum : int {
    // The queue held fewer entries than its status said: an empty read came
    // first. TransferFailure: entries read, driver error 0.
    LINK_QUEUE_SHORT = 0xFF10,
    // The entry could not be stored (text: the reason); it stays in the PLC.
    LINK_STORE_FAILED = 0xFF11,
};

// Checks the link's selected queue and takes every waiting entry. Returns 0
// when the whole queue (or what a stop left) was taken, 1 when the transfer
// ended on an error (the end event says which), or the check's result 1, 2
// or 3 when nothing started (`*started` 0). The sink hears each stored entry
// in order; it is asked whether to go on before every read.
int UploadQueue(PlcLink& link, EntryTaker& taker, int* started, IUploadSink* sink);

// Keeps entries in memory only, which no crash survives: for tests and
// benchmarks of the link itself, never for entries a user keeps.
class MemoryStore final : public IEntryStore {
public:
    bool Store(std::span<const TakenEntry> entries, std::string*) override {
        stored.insert(stored.end(), entries.begin(), entries.end());
        return true;
    }
    std::vector<TakenEntry> stored;
};

// UploadQueue on the link's selected queue into a MemoryStore.
int UploadQueueInMemory(PlcLink& link, int* started, IUploadSink* sink);

} // namespace intake
