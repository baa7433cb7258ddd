#include "plcsim/RequestHandler.h"

#include <algorithm>

namespace plcsim {

namespace {

constexpr std::uint16_t kQueueInfoSupported = 1;
constexpr std::uint16_t kWordZeroAsText = 0x3030; // "00"

Reply reply(const olvar::Frame& request, std::int16_t status, std::span<const std::uint8_t> payload = {}) {
    Reply r;
    r.bytes.reserve(olvar::kHeaderSize + payload.size());
    olvar::appendFrame(r.bytes, static_cast<std::uint8_t>(request.header.command | olvar::kReplyBit), status,
                       request.header.transaction, payload);
    return r;
}

std::uint16_t statusWord(std::size_t value, bool zeroAsText) {
    if (value == 0 && zeroAsText)
        return kWordZeroAsText;
    return static_cast<std::uint16_t>(value);
}

// As many whole entries from the head as `size` asks for and one reply holds.
Reply batchRead(PlcState& state, const olvar::Frame& request, const olvar::TypedReadRequest& r) {
    const std::size_t wanted = static_cast<std::size_t>(std::max<int>(r.size, 0));
    // The payload is built straight from the queue into this thread's one
    // buffer: a copy of every entry and a fresh 4 KB per batch cost more than
    // sending them. The first entry served is the head.
    thread_local std::vector<std::uint8_t> payload;
    payload.clear();
    const auto head = state.serveHead(
        r.file, wanted, olvar::kMaxPayload - olvar::kBatchReplyHeaderSize, olvar::kBatchEntryHeaderSize,
        [](const Entry& e) {
            if (payload.empty())
                olvar::beginBatchReply(payload, e.sequence);
            olvar::appendBatchEntry(payload, e.sequence,
                                    {reinterpret_cast<const std::uint8_t*>(e.text.data()), e.text.size()});
        });
    if (!head)
        return reply(request, olvar::StatusQueueUnsupported);
    if (payload.empty())
        olvar::beginBatchReply(payload, *head); // no entry fits: the reply still names the head
    return reply(request, olvar::StatusOk, payload);
}

Reply typedRead(PlcState& state, const olvar::Frame& request, const FaultPlan& plan) {
    auto r = olvar::decodeTypedReadRequest(request.payload);
    if (!r)
        return reply(request, olvar::StatusMalformed);
    if (r->station != 0 || r->element != 0 || r->file < 0 || r->file >= kQueueCount)
        return reply(request, olvar::StatusBadAddress);
    if (r->type == olvar::kTypeQueueStatus) {
        const bool supported = state.supported(r->file);
        std::size_t waiting = supported ? state.waiting(r->file) : 0;
        auto data = olvar::encodeStatusData(statusWord(supported ? kQueueInfoSupported : 0, plan.status00),
                                            statusWord(waiting, plan.status00));
        // The caller asks for `size` words; a status never has more than
        // three, and a size of 0 or less gets none.
        data.resize(std::min(data.size(), static_cast<std::size_t>(std::max<int>(r->size, 0)) * 2));
        auto payload = olvar::encodeTypedReadReply(0, data);
        return reply(request, olvar::StatusOk, payload);
    }
    if (r->type == olvar::kTypeQueueEntry) {
        auto head = state.head(r->file, true);
        if (!head)
            return reply(request, olvar::StatusQueueUnsupported);
        std::vector<std::uint8_t> data(head->text.begin(), head->text.end());
        if (head->sequence != 0 && !plan.entriesWithoutNul)
            data.push_back(0);
        auto payload = olvar::encodeTypedReadReply(head->sequence, data);
        return reply(request, olvar::StatusOk, payload);
    }
    if (r->type == olvar::kTypeQueueBatch && !plan.noBatch)
        return batchRead(state, request, *r);
    return reply(request, olvar::StatusBadAddress);
}

Reply maskedWrite(PlcState& state, const olvar::Frame& request, const FaultPlan& plan) {
    auto w = olvar::decodeMaskedWriteRequest(request.payload);
    if (!w)
        return reply(request, olvar::StatusMalformed);
    const bool single = w->mask == olvar::kAckMask && w->value == olvar::kAckMask;
    const bool through =
        !plan.noBatch && w->mask == olvar::kAckThroughMask && w->value == olvar::kAckThroughMask;
    if (w->type != olvar::kTypeQueueStatus || w->station != 0 || w->element != 0 || !(single || through) ||
        w->file < 0 || w->file >= kQueueCount)
        return reply(request, olvar::StatusBadAddress);
    switch (single ? state.acknowledge(w->file, w->sequence)
                   : state.acknowledgeThrough(w->file, w->sequence)) {
    case AckResult::Removed:
    case AckResult::AlreadyGone:
        return reply(request, olvar::StatusOk);
    case AckResult::NotHead:
        return reply(request, olvar::StatusNotHead);
    case AckResult::NeverIssued:
        return reply(request, olvar::StatusNoSuchEntry);
    case AckResult::NotRead:
        return reply(request, olvar::StatusNotRead);
    case AckResult::Unsupported:
        break;
    }
    return reply(request, olvar::StatusQueueUnsupported);
}

} // namespace

bool faultApplies(const FaultPlan& plan, const olvar::Frame& request) {
    using Kind = FaultPlan::Kind;
    if (request.header.command == olvar::CmdHello)
        return false;
    switch (plan.kind) {
    case Kind::All:
        return true;
    case Kind::Ack:
        return request.header.command == olvar::CmdMaskedWrite;
    case Kind::Read:
    case Kind::Status:
        break;
    }
    if (request.header.command != olvar::CmdTypedRead)
        return false;
    auto r = olvar::decodeTypedReadRequest(request.payload);
    if (!r)
        return false;
    if (plan.kind == Kind::Status)
        return r->type == olvar::kTypeQueueStatus;
    return r->type == olvar::kTypeQueueEntry || r->type == olvar::kTypeQueueBatch;
}

FaultDecision FaultDice::draw(const FaultPlan& plan, std::uint64_t requestNumber) {
    FaultDecision d;
    d.silent = plan.silent;
    bool drop = plan.dropEvery > 0 && requestNumber % static_cast<std::uint64_t>(plan.dropEvery) == 0;
    if (plan.dropProbability > 0.0 &&
        std::uniform_real_distribution<double>(0.0, 1.0)(m_random) < plan.dropProbability)
        drop = true;
    if (drop) {
        d.dropBefore = plan.dropPoint == FaultPlan::DropPoint::BeforeEffect;
        d.dropAfter = !d.dropBefore;
    }
    d.garble = plan.garbleEvery > 0 && requestNumber % static_cast<std::uint64_t>(plan.garbleEvery) == 0;
    if (plan.delayEvery > 0 && requestNumber % static_cast<std::uint64_t>(plan.delayEvery) == 0)
        d.extraDelayMs = plan.delayMs;
    return d;
}

Reply handleRequest(PlcState& state, const olvar::Frame& request, ConnectionContext& context,
                    const FaultPlan& plan) {
    if (request.header.command & olvar::kReplyBit) {
        Reply r = reply(request, olvar::StatusUnknownCommand);
        r.close = true;
        return r;
    }
    switch (request.header.command) {
    case olvar::CmdHello: {
        if (!request.payload.empty())
            return reply(request, olvar::StatusMalformed);
        context.greeted = true;
        auto payload = olvar::encode(olvar::HelloReply{state.instance(), olvar::kMaxPayload});
        return reply(request, olvar::StatusOk, payload);
    }
    case olvar::CmdTypedRead:
        return context.greeted ? typedRead(state, request, plan) : reply(request, olvar::StatusHelloRequired);
    case olvar::CmdMaskedWrite:
        return context.greeted ? maskedWrite(state, request, plan)
                               : reply(request, olvar::StatusHelloRequired);
    default:
        return reply(request, olvar::StatusUnknownCommand);
    }
}

void garble(std::vector<std::uint8_t>& frame) {
    if (!frame.empty())
        frame[0] ^= 0xFF;
}

} // namespace plcsim
