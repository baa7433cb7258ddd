// The driver's handling of whatever a PLC sends back: framing, payload
// decoding and filling the caller's record.
#include "OlvarProtocol.h"
#include "ReplyDecoder.h"
#include "Tarvo.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    olvar::FrameReader reader;
    // Feed in two pieces so that reassembly is exercised too.
    const std::size_t half = size / 2;
    reader.feed({data, half});
    reader.feed({data + half, size - half});
    olvar::Frame frame;
    while (reader.next(frame) == olvar::FrameReader::Result::Frame) {
        if (frame.payload.size() > olvar::kMaxPayload)
            std::abort();
        tarvo::replyMatches(frame, olvar::CmdTypedRead, frame.header.transaction);
        (void)tarvo::plcResult(frame.header.status);
        // A reply judged the right size for its kind decodes as that kind.
        if (tarvo::payloadFits(frame) && frame.header.status == 0) {
            const std::uint8_t kind = frame.header.command & ~olvar::kReplyBit;
            if ((kind == olvar::CmdHello && !olvar::decodeHelloReply(frame.payload)) ||
                (kind == olvar::CmdTypedRead && !olvar::decodeTypedReadReply(frame.payload)))
                std::abort();
        }
        olvar::decodeHelloReply(frame.payload);
        auto reply = olvar::decodeTypedReadReply(frame.payload);
        if (!reply)
            continue;
        DECBTAG record;
        tarvo::resetRecord(record);
        tarvo::putEntry(record, tarvo::entryText(reply->data));
        if (record.count < 1 || record.count > 255 || record.data[record.count - 1] != 0 ||
            std::memchr(record.data, 0, static_cast<std::size_t>(record.count)) !=
                record.data + record.count - 1)
            std::abort();
        tarvo::putData(record, reply->data);
        if (record.count < 0 || static_cast<std::size_t>(record.count) > sizeof record.data)
            std::abort();
        tarvo::noteSequence(record, reply->sequence);
    }
    return 0;
}
