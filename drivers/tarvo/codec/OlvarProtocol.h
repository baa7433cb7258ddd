#pragma once
// The "Olvar over IP" wire protocol: frames, requests and replies as bytes.
// Pure functions on buffers, no sockets, so the driver, the simulator, the
// tests and the fuzz targets all share one definition. docs/protocol.md
// describes every byte.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace olvar {

inline constexpr std::uint8_t kMagic[4] = {'O', 'L', 'V', 'R'};
inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::size_t kHeaderSize = 16;
inline constexpr std::size_t kMaxPayload = 4096;
inline constexpr std::size_t kMaxFrame = kHeaderSize + kMaxPayload;

enum Command : std::uint8_t {
    CmdHello = 0x01,
    CmdTypedRead = 0x02,
    CmdMaskedWrite = 0x03,
    kReplyBit = 0x80,
};

// Results a PLC puts in a reply's status field.
enum PlcStatus : std::int16_t {
    StatusOk = 0,
    StatusUnknownCommand = 16,
    StatusBadAddress = 17,
    StatusQueueUnsupported = 18,
    StatusNotHead = 19,
    StatusNoSuchEntry = 20,
    StatusBadVersion = 21,
    StatusMalformed = 22,
    StatusHelloRequired = 23,
    StatusNotRead = 24,
};

// The addresses the program uses: queue status, head entry, acknowledge;
// and the batch pair: head entries, acknowledge through.
inline constexpr std::int16_t kTypeQueueStatus = 234;
inline constexpr std::int16_t kTypeQueueEntry = 165;
inline constexpr std::int16_t kTypeQueueBatch = 166;
inline constexpr std::int16_t kAckMask = 512;
inline constexpr std::int16_t kAckThroughMask = 1024;
inline constexpr std::size_t kStatusDataSize = 6;

struct FrameHeader {
    std::uint8_t version = kVersion;
    std::uint8_t command = 0;
    std::int16_t status = 0;
    std::uint32_t transaction = 0;
    std::uint32_t length = 0;
};

enum class HeaderError { None, BadMagic, BadVersion, TooLarge };

// Decodes the fixed header; `bytes` must hold at least kHeaderSize bytes.
HeaderError decodeHeader(std::span<const std::uint8_t> bytes, FrameHeader& header);

// Appends one whole frame (header and payload) to `out`.
void appendFrame(std::vector<std::uint8_t>& out, std::uint8_t command, std::int16_t status,
                 std::uint32_t transaction, std::span<const std::uint8_t> payload);

struct Frame {
    FrameHeader header;
    std::vector<std::uint8_t> payload;
};

// Splits a byte stream into frames. A header error is final: the stream
// cannot be resynchronised, so the connection has to go.
class FrameReader {
public:
    enum class Result { Frame, NeedMore, Error };

    void feed(std::span<const std::uint8_t> bytes);
    Result next(Frame& frame);
    HeaderError error() const { return m_error; }
    std::size_t buffered() const { return m_buffer.size() - m_start; }

private:
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_start = 0;
    HeaderError m_error = HeaderError::None;
};

// ---- payloads ---------------------------------------------------------

struct HelloReply {
    std::uint64_t instance = 0; // changes whenever the PLC restarts
    std::uint32_t maxPayload = kMaxPayload;
};

struct TypedReadRequest {
    std::int16_t type = 0, station = 0, file = 0, element = 0, size = 0;
};

struct MaskedWriteRequest {
    std::int16_t type = 0, station = 0, file = 0, element = 0, mask = 0, value = 0;
    std::uint32_t sequence = 0; // the entry an acknowledgement removes
};

struct TypedReadReply {
    std::uint32_t sequence = 0; // head entry's number; 0 for other reads and an empty queue
    std::span<const std::uint8_t> data;
};

inline constexpr std::size_t kTypedReadRequestSize = 10;
inline constexpr std::size_t kMaskedWriteRequestSize = 16;
inline constexpr std::size_t kHelloReplySize = 12;
inline constexpr std::size_t kTypedReadReplyMinSize = 4; // the sequence

std::vector<std::uint8_t> encode(const TypedReadRequest& request);
std::vector<std::uint8_t> encode(const MaskedWriteRequest& request);
std::vector<std::uint8_t> encode(const HelloReply& reply);
std::vector<std::uint8_t> encodeTypedReadReply(std::uint32_t sequence, std::span<const std::uint8_t> data);

std::optional<TypedReadRequest> decodeTypedReadRequest(std::span<const std::uint8_t> payload);
std::optional<MaskedWriteRequest> decodeMaskedWriteRequest(std::span<const std::uint8_t> payload);
std::optional<HelloReply> decodeHelloReply(std::span<const std::uint8_t> payload);
// The returned data views `payload`.
std::optional<TypedReadReply> decodeTypedReadReply(std::span<const std::uint8_t> payload);

// A batch reply's payload: the head's sequence (0 for an empty queue), a
// 16-bit count, then per entry a 32-bit sequence, a 16-bit length and that
// many text bytes (no NUL).
inline constexpr std::size_t kBatchReplyHeaderSize = 6;
inline constexpr std::size_t kBatchEntryHeaderSize = 6;
// The longest text one batch reply can carry: a longer head entry is read alone.
inline constexpr std::size_t kMaxBatchText = kMaxPayload - kBatchReplyHeaderSize - kBatchEntryHeaderSize;

struct BatchEntry {
    std::uint32_t sequence = 0;
    std::span<const std::uint8_t> text;
};

struct BatchReply {
    std::uint32_t head = 0; // the queue's head entry, also when the reply carries no entry
    std::vector<BatchEntry> entries;
};

// Appends one entry to a batch payload being built; false (and nothing
// appended) when it would take the payload over kMaxPayload.
bool appendBatchEntry(std::vector<std::uint8_t>& payload, std::uint32_t sequence,
                      std::span<const std::uint8_t> text);
// An empty batch payload naming the head; entries are appended to it.
std::vector<std::uint8_t> beginBatchReply(std::uint32_t head);
// The same in `out`, whatever it held, so that one buffer serves every batch.
void beginBatchReply(std::vector<std::uint8_t>& out, std::uint32_t head);
// Decodes and checks a batch payload: the count matches the entries, the
// entries fill the payload exactly, none is numbered 0, they are numbered one
// after the other and the first is the head. The texts view `payload`.
std::optional<BatchReply> decodeBatchReply(std::span<const std::uint8_t> payload);

// Status data: bytes 0-1 unused, 2-3 queueInfo, 4-5 waiting (little-endian).
std::vector<std::uint8_t> encodeStatusData(std::uint16_t queueInfo, std::uint16_t waiting);

// Little-endian helpers.
void putU16(std::vector<std::uint8_t>& out, std::uint16_t v);
void putU32(std::vector<std::uint8_t>& out, std::uint32_t v);
std::uint16_t getU16(const std::uint8_t* p);
std::uint32_t getU32(const std::uint8_t* p);

} // namespace olvar
