#include "EntryTaker.h"

#include "PlcLink.h"

#include <chrono>
#include <cstring>

namespace intake {

namespace {

bool IsBlank(const std::string& text) {
    return text.find_first_not_of(" \t\n\v\f\r") == std::string::npos;
}

} // namespace

std::string PlcName(unsigned int address, int port) {
    // Dotted decimal, most significant byte first, as the address is written.
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text += std::to_string((address >> shift) & 0xFF) + (shift > 0 ? "." : ":");
    return text + std::to_string(port);
}

EntryOrigin OriginOf(const PlcLink& link) {
    return {PlcName(link.m_dwIPAddress.load(), link.m_nPort.load()), link.m_nQueue.load() & 0xFF};
}

std::int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

EntryTaker::EntryTaker(PlcLink& link, EntryOrigin origin, IEntryStore& store, bool blankIsNothing)
    : m_link(link), m_origin(std::move(origin)), m_store(store), m_blankIsNothing(blankIsNothing),
      m_marks(StoredMarks::Load(m_origin)) {}

TakeOutcome EntryTaker::TakeOne(const std::function<bool()>& keepRunning) {
    TakeOutcome outcome;
    HeadEntry head;
    int error = 0;
    if (m_link.ReadHeadEntry(m_origin.queue, &head, &error) != 0) {
        outcome.what = Take::ReadFailed;
        outcome.driverError = error;
        return outcome;
    }
    if (!head.present) {
        outcome.what = Take::Empty;
        return outcome;
    }
    // A numbered entry is an entry, empty or blank: left in the PLC it would
    // stop the queue for good. Without a number an empty reply may be an
    // older PLC's empty queue, so blank text counts as nothing then.
    if (m_blankIsNothing && head.sequence == 0 && IsBlank(head.text)) {
        outcome.what = Take::Blank;
        return outcome;
    }
    // Read after a stop: it stays in the PLC for the next run.
    if (keepRunning && !keepRunning()) {
        outcome.what = Take::Stopped;
        return outcome;
    }
    TakenEntry& entry = outcome.entries.emplace_back();
    entry.mark = {head.instance, head.sequence};
    entry.takenAtMs = NowMs();
    entry.text = std::move(head.text);

    const bool known = m_marks.Covers(entry.mark);
    if (!known) {
        if (!m_store.Store(std::span(&entry, 1), &outcome.storeError)) {
            outcome.entries.clear();
            outcome.what = Take::StoreFailed;
            return outcome;
        }
        m_marks.Add(entry.mark);
    }
    m_last = entry.mark;
    if (m_link.AckQueueEntry(&error, m_origin.queue) != 0) {
        outcome.what = known ? Take::ReadFailed : Take::AckFailed;
        if (known)
            outcome.entries.clear();
        outcome.driverError = error;
        return outcome;
    }
    if (known) {
        outcome.entries.clear();
        outcome.recognised = 1;
    }
    outcome.what = known ? Take::Recognised : Take::Taken;
    return outcome;
}

TakeOutcome EntryTaker::TakeSome(const std::function<bool()>& keepRunning, int most) {
    if (!m_link.HasBatchCalls())
        return TakeOne(keepRunning);
    TakeOutcome outcome;
    HeadBatch batch;
    int error = 0;
    if (m_link.ReadHeadBatch(m_origin.queue, most, &batch, &error) != 0) {
        outcome.what = Take::ReadFailed;
        outcome.driverError = error;
        return outcome;
    }
    // A batch says how many entries it holds: every one is an entry, empty
    // or blank ones too; only a batch of none is an empty queue.
    const std::size_t count = batch.entries.size();
    if (count == 0) {
        outcome.what = Take::Empty;
        return outcome;
    }
    if (keepRunning && !keepRunning()) {
        outcome.what = Take::Stopped;
        return outcome;
    }
    // An earlier run stored a prefix at most: the PLC hands entries out in
    // order, and they were stored in that order.
    const std::int64_t now = NowMs();
    for (std::size_t i = 0; i < count; ++i) {
        HeadEntry& head = batch.entries[i];
        const EntryMark mark{batch.instance, head.sequence};
        if (m_marks.Covers(mark)) {
            ++outcome.recognised;
            continue;
        }
        outcome.entries.push_back({mark, now, std::move(head.text)});
    }
    if (!outcome.entries.empty()) {
        if (!m_store.Store(outcome.entries, &outcome.storeError)) {
            outcome.entries.clear();
            outcome.recognised = 0;
            outcome.what = Take::StoreFailed;
            return outcome;
        }
        m_marks.Add(outcome.entries.back().mark);
    }
    const EntryMark last{batch.instance, batch.entries[count - 1].sequence};
    m_last = last;
    if (m_link.AckThrough(m_origin.queue, last.sequence, last.instance, &error) != 0) {
        outcome.driverError = error;
        outcome.recognised = 0;
        outcome.what = outcome.entries.empty() ? Take::ReadFailed : Take::AckFailed;
        return outcome;
    }
    outcome.what = outcome.entries.empty() ? Take::Recognised : Take::Taken;
    return outcome;
}

} // namespace intake
