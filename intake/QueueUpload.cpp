#include "QueueUpload.h"

#include "PlcLink.h"

#include <cstdint>
#include <stdexcept>

namespace intake {

int UploadQueue(PlcLink& link, EntryTaker& taker, int* started, IUploadSink* sink) {
    if (!started)
        throw std::invalid_argument("Parameter cannot be null");
    QueueStatus status{-1, -1};
    if (const int checked = link.CheckQueue(&status, nullptr); checked != 0) {
        *started = 0;
        return checked;
    }
    *started = 1;
    if (sink)
        sink->OnUploadBegin(status);

    const auto keepRunning = [sink] { return !sink || sink->KeepRunning() != 0; };
    LinkEvent outcome{LINK_OK, {}, nullptr};
    TransferFailure failure{0, 0};
    int stopped = 0;
    int result = 0;
    // Unsigned 16 bits: a queue holds up to 65,535 entries.
    std::uint16_t i = 0;
    while (i < status.waiting) {
        if (!keepRunning()) {
            stopped = 1;
            break;
        }
        TakeOutcome taken = taker.TakeOne(keepRunning);
        switch (taken.what) {
        case Take::Taken:
        case Take::AckFailed:
            ++i;
            if (sink)
                sink->OnUploadEntry(status.waiting, i, taken.entry.text);
            break;
        case Take::Recognised:
            ++i; // stored by an earlier run, which still holds it
            break;
        case Take::Stopped:
            stopped = 1;
            break;
        case Take::Blank:
        case Take::Empty:
            failure = {i, 0};
            outcome = {LINK_QUEUE_SHORT, {}, &failure};
            break;
        case Take::ReadFailed:
            failure = {i, taken.driverError};
            outcome = {LINK_TRANSFER_FAILED, {}, &failure};
            result = 1;
            break;
        case Take::StoreFailed:
            failure = {i, 0};
            outcome = {LINK_STORE_FAILED, taken.storeError, &failure};
            result = 1;
            break;
        }
        if (taken.what == Take::AckFailed) {
            failure = {i, taken.driverError};
            outcome = {LINK_TRANSFER_FAILED, taken.entry.text, &failure};
            result = 1;
        }
        if (stopped || outcome.code != LINK_OK)
            break;
    }
    if (sink)
        sink->OnUploadEnd(outcome, stopped);
    return result;
}

int UploadQueueInMemory(PlcLink& link, int* started, IUploadSink* sink) {
    MemoryStore store;
    EntryTaker taker(link, OriginOf(link), store, false);
    return UploadQueue(link, taker, started, sink);
}

} // namespace intake
