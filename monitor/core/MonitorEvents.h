#pragma once
namespace monitor {

// How a MonitorCore tells its owner what its reader thread did. The monitor
// page turns each event into a posted window message; the command line wakes
// its main loop.

// Called on the reader's thread, never after the owner has let the reader go
// (StopReader has returned): each call must return at once (a post, a write
// to an eventfd, a notify) and must never wait for the owner's thread.
class IMonitorEvents {
public:
    virtual ~IMonitorEvents() = default;
    // Entries wait in the store (drain them with FlushEntries), or the journal
    // refused one (the drain finds out). At most one call is outstanding:
    // after it, the next comes only once a drain has begun.
    virtual void EntriesArrived() = 0;
    // The reader gave up after repeated link failures and ends; its owner
    // reopens the link (MonitorCore::TakeReaderFailure says it is so).
    virtual void ReaderFailed() = 0;
    // A reopen begun with ReopenThenRead has ended; MonitorCore::TakeReopenOutcome
    // says how.
    virtual void LinkReopened() = 0;
    // The sink began or stopped refusing entries (MonitorCore::SinkOutage).
    virtual void SinkChanged() = 0;
    // A reader that a stop let go while it was inside a driver call has left
    // the call and ended (it stored and told nothing meanwhile). The one call
    // made after the owner has let the reader go: it must be safe then too
    // (a post to a window handle is).
    virtual void LetGoReaderEnded() {}
};

} // namespace monitor
