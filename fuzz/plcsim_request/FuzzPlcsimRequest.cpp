// The simulator's handling of whatever a client sends: framing, request
// decoding and serving against a small PLC state.
#include "OlvarProtocol.h"
#include "plcsim/RequestHandler.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    plcsim::FaultPlan plan;
    plan.status00 = data[0] & 1;
    plan.entriesWithoutNul = data[0] & 2;
    plcsim::PlcState state(42);
    state.deposit(0, "first entry");
    state.deposit(0, std::string(300, 'x'));
    state.setSupported(1, false);
    plcsim::ConnectionContext context;
    context.greeted = data[0] & 4;

    olvar::FrameReader reader;
    reader.feed({data + 1, size - 1});
    olvar::Frame request;
    while (reader.next(request) == olvar::FrameReader::Result::Frame) {
        plcsim::Reply reply = plcsim::handleRequest(state, request, context, plan);
        // Every reply is one well-formed frame answering the request.
        olvar::FrameReader check;
        check.feed(reply.bytes);
        olvar::Frame answer;
        if (check.next(answer) != olvar::FrameReader::Result::Frame || check.buffered() != 0 ||
            answer.header.transaction != request.header.transaction)
            std::abort();
        if (reply.close)
            break;
    }
    return 0;
}
