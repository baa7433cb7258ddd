#include "ReplyDecoder.h"

#include "EntryMemory.h"
#include "Session.h"
#include "Tarvo.h"

#include <algorithm>
#include <cstring>

namespace tarvo {

// The header's names for the PLC's codes are the wire's.
static_assert(TARVO_PLC_UNKNOWN_COMMAND == olvar::StatusUnknownCommand);
static_assert(TARVO_PLC_BAD_ADDRESS == olvar::StatusBadAddress);
static_assert(TARVO_PLC_UNSUPPORTED == olvar::StatusQueueUnsupported);
static_assert(TARVO_PLC_NOT_HEAD == olvar::StatusNotHead);
static_assert(TARVO_PLC_NO_SUCH_ENTRY == olvar::StatusNoSuchEntry);
static_assert(TARVO_PLC_BAD_VERSION == olvar::StatusBadVersion);
static_assert(TARVO_PLC_MALFORMED == olvar::StatusMalformed);
static_assert(TARVO_PLC_HELLO_REQUIRED == olvar::StatusHelloRequired);
static_assert(TARVO_PLC_NOT_READ == olvar::StatusNotRead);

bool replyMatches(const olvar::Frame& reply, std::uint8_t command, std::uint32_t transaction) {
    return reply.header.command == (command | olvar::kReplyBit) && reply.header.transaction == transaction;
}

bool payloadFits(const olvar::Frame& reply) {
    const std::size_t size = reply.payload.size();
    if (reply.header.status != olvar::StatusOk)
        return size == 0;
    switch (reply.header.command & ~olvar::kReplyBit) {
    case olvar::CmdHello:
        return size == olvar::kHelloReplySize;
    case olvar::CmdTypedRead:
        return size >= olvar::kTypedReadReplyMinSize;
    case olvar::CmdMaskedWrite:
        return size == 0;
    default:
        return false;
    }
}

short plcResult(std::int16_t status) {
    return status == kLinkFailure ? static_cast<short>(olvar::StatusMalformed) : status;
}

std::string entryText(std::span<const std::uint8_t> data) {
    const void* nul = data.empty() ? nullptr : std::memchr(data.data(), 0, data.size());
    const std::size_t found =
        nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - data.data()) : data.size();
    const std::size_t length = std::min(found, kMaxEntryText);
    return std::string(reinterpret_cast<const char*>(data.data()), length);
}

void resetRecord(DECBTAG& record) {
    std::memset(record.driverArea, 0, sizeof record.driverArea);
    record.count = 0;
}

void putEntry(DECBTAG& record, const std::string& text) {
    const std::size_t n = std::min(text.size(), kMaxEntryText);
    std::memcpy(record.data, text.data(), n);
    record.data[n] = 0;
    record.count = static_cast<short>(n + 1);
}

void putData(DECBTAG& record, std::span<const std::uint8_t> data) {
    const std::size_t n = std::min(data.size(), sizeof record.data);
    std::memcpy(record.data, data.data(), n);
    record.count = static_cast<short>(n);
}

void noteSequence(DECBTAG& record, std::uint32_t sequence, std::uint64_t instance) {
    for (int i = 0; i < 4; ++i)
        record.driverArea[i] = static_cast<unsigned char>(sequence >> (8 * i));
    for (int i = 0; i < 8; ++i)
        record.driverArea[4 + i] = static_cast<unsigned char>(instance >> (8 * i));
}

void putBatch(TARVOBATCH& batch, std::uint64_t instance, const std::vector<RememberedEntry>& entries,
              std::size_t maxEntries) {
    const std::size_t n = std::min({entries.size(), maxEntries, static_cast<std::size_t>(TARVO_BATCH_MAX)});
    for (std::size_t i = 0; i < n; ++i) {
        TARVOENTRY& out = batch.entries[i];
        const std::size_t length = std::min(entries[i].text.size(), kMaxEntryText);
        out.sequence = entries[i].sequence;
        out.length = static_cast<short>(length);
        std::memcpy(out.text, entries[i].text.data(), length);
        out.text[length] = '\0';
    }
    batch.instance = n > 0 ? instance : 0;
    batch.count = static_cast<short>(n);
}

} // namespace tarvo
