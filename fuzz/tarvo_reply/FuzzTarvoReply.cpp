// The driver's handling of whatever a PLC sends back: framing, payload
// decoding (batches too) and filling the caller's records.
#include "EntryMemory.h"
#include "OlvarProtocol.h"
#include "ReplyDecoder.h"
#include "Tarvo.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A batch the codec accepts is what the protocol allows, and it fills the
// caller's batch record within bounds.
void checkBatch(std::span<const std::uint8_t> payload) {
    auto batch = olvar::decodeBatchReply(payload);
    if (!batch)
        return;
    std::size_t used = olvar::kBatchReplyHeaderSize;
    std::vector<tarvo::RememberedEntry> entries;
    for (std::size_t i = 0; i < batch->entries.size(); ++i) {
        const olvar::BatchEntry& e = batch->entries[i];
        used += olvar::kBatchEntryHeaderSize + e.text.size();
        const std::uint32_t expected = i == 0 ? batch->head : batch->entries[i - 1].sequence + 1;
        if (e.sequence == 0 || e.sequence != expected)
            std::abort();
        entries.push_back({e.sequence, std::string(tarvo::entryText(e.text))});
    }
    if (used != payload.size())
        std::abort();
    static auto record = std::make_unique<TARVOBATCH>();
    tarvo::putBatch(*record, batch->head, entries, TARVO_BATCH_MAX);
    if (record->count < 0 || record->count > TARVO_BATCH_MAX ||
        static_cast<std::size_t>(record->count) != std::min<std::size_t>(entries.size(), TARVO_BATCH_MAX))
        std::abort();
    for (int i = 0; i < record->count; ++i) {
        const TARVOENTRY& e = record->entries[i];
        if (e.length < 0 || e.length > 254 || e.text[e.length] != 0 ||
            std::memchr(e.text, 0, static_cast<std::size_t>(e.length)) != nullptr)
            std::abort();
    }
}

} // namespace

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
        checkBatch(frame.payload);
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
        tarvo::noteSequence(record, reply->sequence, 1);
    }
    return 0;
}
