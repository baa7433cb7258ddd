#include "OlvarProtocol.h"

#include <algorithm>
#include <cstring>

namespace olvar {

void putU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint16_t getU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t getU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

namespace {
std::int16_t getI16(const std::uint8_t* p) {
    return static_cast<std::int16_t>(getU16(p));
}
void putI16(std::vector<std::uint8_t>& out, std::int16_t v) {
    putU16(out, static_cast<std::uint16_t>(v));
}
} // namespace

HeaderError decodeHeader(std::span<const std::uint8_t> bytes, FrameHeader& header) {
    if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return HeaderError::BadMagic;
    header.version = bytes[4];
    header.command = bytes[5];
    header.status = getI16(&bytes[6]);
    header.transaction = getU32(&bytes[8]);
    header.length = getU32(&bytes[12]);
    if (header.version != kVersion)
        return HeaderError::BadVersion;
    if (header.length > kMaxPayload)
        return HeaderError::TooLarge;
    return HeaderError::None;
}

void appendFrame(std::vector<std::uint8_t>& out, std::uint8_t command, std::int16_t status,
                 std::uint32_t transaction, std::span<const std::uint8_t> payload) {
    out.insert(out.end(), std::begin(kMagic), std::end(kMagic));
    out.push_back(kVersion);
    out.push_back(command);
    putI16(out, status);
    putU32(out, transaction);
    putU32(out, static_cast<std::uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
}

void FrameReader::feed(std::span<const std::uint8_t> bytes) {
    if (m_start > 0 && m_start == m_buffer.size()) {
        m_buffer.clear();
        m_start = 0;
    }
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
}

FrameReader::Result FrameReader::next(Frame& frame) {
    if (m_error != HeaderError::None)
        return Result::Error;
    std::span<const std::uint8_t> rest(m_buffer.data() + m_start, m_buffer.size() - m_start);
    if (rest.empty())
        return Result::NeedMore;
    if (rest.size() < kHeaderSize) {
        // A wrong magic is visible before the whole header is in.
        if (std::memcmp(rest.data(), kMagic, std::min(rest.size(), sizeof kMagic)) != 0) {
            m_error = HeaderError::BadMagic;
            return Result::Error;
        }
        return Result::NeedMore;
    }
    FrameHeader header;
    m_error = decodeHeader(rest, header);
    if (m_error != HeaderError::None)
        return Result::Error;
    if (rest.size() < kHeaderSize + header.length)
        return Result::NeedMore;
    frame.header = header;
    frame.payload.assign(rest.begin() + kHeaderSize, rest.begin() + kHeaderSize + header.length);
    m_start += kHeaderSize + header.length;
    if (m_start == m_buffer.size()) {
        m_buffer.clear();
        m_start = 0;
    } else if (m_start > kMaxFrame) {
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_start));
        m_start = 0;
    }
    return Result::Frame;
}

std::vector<std::uint8_t> encode(const TypedReadRequest& r) {
    std::vector<std::uint8_t> out;
    for (std::int16_t v : {r.type, r.station, r.file, r.element, r.size})
        putI16(out, v);
    return out;
}

std::vector<std::uint8_t> encode(const MaskedWriteRequest& r) {
    std::vector<std::uint8_t> out;
    for (std::int16_t v : {r.type, r.station, r.file, r.element, r.mask, r.value})
        putI16(out, v);
    putU32(out, r.sequence);
    return out;
}

std::vector<std::uint8_t> encode(const HelloReply& r) {
    std::vector<std::uint8_t> out;
    putU32(out, static_cast<std::uint32_t>(r.instance));
    putU32(out, static_cast<std::uint32_t>(r.instance >> 32));
    putU32(out, r.maxPayload);
    return out;
}

std::vector<std::uint8_t> encodeTypedReadReply(std::uint32_t sequence, std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out;
    out.reserve(4 + data.size());
    putU32(out, sequence);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::optional<TypedReadRequest> decodeTypedReadRequest(std::span<const std::uint8_t> p) {
    if (p.size() != kTypedReadRequestSize)
        return std::nullopt;
    return TypedReadRequest{getI16(&p[0]), getI16(&p[2]), getI16(&p[4]), getI16(&p[6]), getI16(&p[8])};
}

std::optional<MaskedWriteRequest> decodeMaskedWriteRequest(std::span<const std::uint8_t> p) {
    if (p.size() != kMaskedWriteRequestSize)
        return std::nullopt;
    return MaskedWriteRequest{getI16(&p[0]), getI16(&p[2]),  getI16(&p[4]), getI16(&p[6]),
                              getI16(&p[8]), getI16(&p[10]), getU32(&p[12])};
}

std::optional<HelloReply> decodeHelloReply(std::span<const std::uint8_t> p) {
    if (p.size() != kHelloReplySize)
        return std::nullopt;
    HelloReply r;
    r.instance = getU32(&p[0]) | (static_cast<std::uint64_t>(getU32(&p[4])) << 32);
    r.maxPayload = getU32(&p[8]);
    return r;
}

std::optional<TypedReadReply> decodeTypedReadReply(std::span<const std::uint8_t> p) {
    if (p.size() < kTypedReadReplyMinSize)
        return std::nullopt;
    return TypedReadReply{getU32(p.data()), p.subspan(4)};
}

std::vector<std::uint8_t> beginBatchReply(std::uint32_t head) {
    std::vector<std::uint8_t> out;
    out.reserve(kMaxPayload);
    beginBatchReply(out, head);
    return out;
}

void beginBatchReply(std::vector<std::uint8_t>& out, std::uint32_t head) {
    out.clear();
    putU32(out, head);
    putU16(out, 0);
}

bool appendBatchEntry(std::vector<std::uint8_t>& payload, std::uint32_t sequence,
                      std::span<const std::uint8_t> text) {
    if (payload.size() < kBatchReplyHeaderSize ||
        payload.size() + kBatchEntryHeaderSize + text.size() > kMaxPayload)
        return false;
    const std::uint16_t count = getU16(&payload[4]);
    if (count == 0xFFFF)
        return false;
    putU32(payload, sequence);
    putU16(payload, static_cast<std::uint16_t>(text.size()));
    payload.insert(payload.end(), text.begin(), text.end());
    payload[4] = static_cast<std::uint8_t>(count + 1);
    payload[5] = static_cast<std::uint8_t>((count + 1) >> 8);
    return true;
}

std::optional<BatchReply> decodeBatchReply(std::span<const std::uint8_t> p) {
    if (p.size() < kBatchReplyHeaderSize)
        return std::nullopt;
    BatchReply r;
    r.head = getU32(p.data());
    const std::size_t count = getU16(&p[4]);
    std::size_t at = kBatchReplyHeaderSize;
    r.entries.reserve(std::min<std::size_t>(count, p.size() / kBatchEntryHeaderSize));
    for (std::size_t i = 0; i < count; ++i) {
        if (p.size() - at < kBatchEntryHeaderSize)
            return std::nullopt;
        const std::uint32_t sequence = getU32(&p[at]);
        const std::size_t length = getU16(&p[at + 4]);
        at += kBatchEntryHeaderSize;
        if (p.size() - at < length)
            return std::nullopt;
        const std::uint32_t expected = i == 0 ? r.head : r.entries.back().sequence + 1;
        if (sequence == 0 || sequence != expected)
            return std::nullopt;
        r.entries.push_back({sequence, p.subspan(at, length)});
        at += length;
    }
    if (at != p.size())
        return std::nullopt;
    return r;
}

std::vector<std::uint8_t> encodeStatusData(std::uint16_t queueInfo, std::uint16_t waiting) {
    std::vector<std::uint8_t> out;
    putU16(out, 0);
    putU16(out, queueInfo);
    putU16(out, waiting);
    return out;
}

} // namespace olvar
