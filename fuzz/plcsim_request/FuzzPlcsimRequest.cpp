// The simulator's handling of whatever a client sends: framing, request
// decoding and serving against a small PLC state.
#include "OlvarProtocol.h"
#include "plcsim/RequestHandler.h"

#include <algorithm>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    plcsim::FaultPlan plan;
    plan.status00 = data[0] & 1;
    plan.entriesWithoutNul = data[0] & 2;
    static plcsim::PlcState state(42);
    state.reset();
    state.deposit(0, "first entry");
    state.deposit(0, std::string(300, 'x'));
    state.deposit(0, std::string(4085, 'y')); // too long to share a batch reply
    state.deposit(0, "");
    state.setSupported(1, false);
    plcsim::ConnectionContext context;
    context.greeted = data[0] & 4;
    plan.kind = static_cast<plcsim::FaultPlan::Kind>((data[0] >> 3) & 3);
    plan.noBatch = data[0] & 32;

    olvar::FrameReader reader;
    reader.feed({data + 1, size - 1});
    olvar::Frame request;
    while (reader.next(request) == olvar::FrameReader::Result::Frame) {
        if (request.header.command == olvar::CmdHello && plcsim::faultApplies(plan, request))
            std::abort(); // the hello is never faulted
        plcsim::Reply reply = plcsim::handleRequest(state, request, context, plan);
        // Every reply is one well-formed frame answering the request.
        olvar::FrameReader check;
        check.feed(reply.bytes);
        olvar::Frame answer;
        if (check.next(answer) != olvar::FrameReader::Result::Frame || check.buffered() != 0 ||
            answer.header.transaction != request.header.transaction)
            std::abort();
        // Its payload has the size its kind allows: none with an error status.
        const std::size_t length = answer.payload.size();
        const bool fits = answer.header.status != olvar::StatusOk ? length == 0
                          : answer.header.command == (olvar::CmdHello | olvar::kReplyBit)
                              ? length == olvar::kHelloReplySize
                          : answer.header.command == (olvar::CmdTypedRead | olvar::kReplyBit)
                              ? length >= olvar::kTypedReadReplyMinSize
                              : length == 0;
        if (!fits)
            std::abort();
        // A batch reply decodes, within the count asked for.
        auto read = olvar::decodeTypedReadRequest(request.payload);
        if (answer.header.status == olvar::StatusOk && request.header.command == olvar::CmdTypedRead &&
            read && read->type == olvar::kTypeQueueBatch) {
            auto batch = olvar::decodeBatchReply(answer.payload);
            if (!batch || batch->entries.size() > static_cast<std::size_t>(std::max<int>(read->size, 0)))
                std::abort();
        }
        if (reply.close)
            break;
    }
    return 0;
}
