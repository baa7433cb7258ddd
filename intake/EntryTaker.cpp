#include "EntryTaker.h"

#include "PlcLink.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>

namespace intake {

namespace {

bool IsBlank(const std::string& text) {
    return text.find_first_not_of(" \t\n\v\f\r") == std::string::npos;
}

} // namespace

std::string PlcName(unsigned int address, int port) {
    in_addr a{};
    a.s_addr = htonl(address);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return std::string(text) + ":" + std::to_string(port);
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
    if (m_blankIsNothing && IsBlank(head.text)) {
        outcome.what = Take::Blank;
        return outcome;
    }
    // Read after a stop: it stays in the PLC for the next run.
    if (keepRunning && !keepRunning()) {
        outcome.what = Take::Stopped;
        return outcome;
    }
    outcome.entry.mark = {head.instance, head.sequence};
    outcome.entry.takenAtMs = NowMs();
    outcome.entry.text = std::move(head.text);

    const bool known = m_marks.Covers(outcome.entry.mark);
    if (!known) {
        if (!m_store.Store(std::span(&outcome.entry, 1), &outcome.storeError)) {
            outcome.what = Take::StoreFailed;
            return outcome;
        }
        m_marks.Add(outcome.entry.mark);
    }
    m_last = outcome.entry.mark;
    if (m_link.AckQueueEntry(&error, m_origin.queue) != 0) {
        outcome.what = known ? Take::ReadFailed : Take::AckFailed;
        outcome.driverError = error;
        return outcome;
    }
    outcome.what = known ? Take::Recognised : Take::Taken;
    return outcome;
}

} // namespace intake
