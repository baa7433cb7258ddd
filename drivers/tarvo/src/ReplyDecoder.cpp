#include "ReplyDecoder.h"

#include "Session.h"
#include "Tarvo.h"

#include <algorithm>
#include <cstring>

namespace tarvo {

bool replyMatches(const olvar::Frame& reply, std::uint8_t command, std::uint32_t transaction) {
    return reply.header.command == (command | olvar::kReplyBit) && reply.header.transaction == transaction;
}

short plcResult(std::int16_t status) {
    return status == kLinkFailure ? static_cast<short>(olvar::StatusMalformed) : status;
}

std::string entryText(std::span<const std::uint8_t> data) {
    auto end = std::find(data.begin(), data.end(), std::uint8_t{0});
    std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(end - data.begin()), kMaxEntryText);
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

void noteSequence(DECBTAG& record, std::uint32_t sequence) {
    for (int i = 0; i < 4; ++i)
        record.driverArea[i] = static_cast<unsigned char>(sequence >> (8 * i));
}

} // namespace tarvo
