#include "QueueUpload.h"

#include "PlcLink.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace intake {

namespace {
// Entries asked for per request when the PLC reads batches.
constexpr int TAKE_AT_ONCE = 128;
} // namespace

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
        const int most = std::min<int>(TAKE_AT_ONCE, status.waiting - i);
        TakeOutcome taken = taker.TakeSome(keepRunning, most);
        i = static_cast<std::uint16_t>(i +
                                       taken.recognised); // stored by an earlier run, which still holds them
        switch (taken.what) {
        case Take::Taken:
        case Take::AckFailed:
        case Take::Recognised:
            for (const TakenEntry& entry : taken.entries) {
                ++i;
                if (sink)
                    sink->OnUploadEntry(status.waiting, i, entry.text);
            }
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
            outcome = {LINK_TRANSFER_FAILED, taken.entries.back().text, &failure};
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
