#pragma once
// Turning a PLC's reply into what the caller's record receives. Pure
// functions, so the fuzz target and the tests reach them without a socket.
#include "OlvarProtocol.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct DECBTAG;
struct TARVOBATCH;

namespace tarvo {

// The program's entry buffers hold 255 bytes: 254 of text and the NUL.
inline constexpr std::size_t kMaxEntryText = 254;

// True when `reply` answers the request sent with `command` and `transaction`.
bool replyMatches(const olvar::Frame& reply, std::uint8_t command, std::uint32_t transaction);

// True when the reply's payload has a size its kind allows: none with an
// error status or for a masked write, 12 bytes for a hello, at least the
// 4-byte sequence for a typed read. Anything else is a garbled exchange.
bool payloadFits(const olvar::Frame& reply);

// A PLC's status as the caller's result; a -1 from the PLC would read as a
// link failure, so it is reported as a malformed exchange instead.
short plcResult(std::int16_t status);

// An entry's text: up to its first NUL, at most kMaxEntryText bytes; a view
// of `data`.
std::string_view entryText(std::span<const std::uint8_t> data);

// Clears the record's driver area and count.
void resetRecord(DECBTAG& record);
// Text, one NUL, count including the NUL; `text` is at most kMaxEntryText.
void putEntry(DECBTAG& record, std::string_view text);
// Raw data bytes, cut to the record's data area.
void putData(DECBTAG& record, std::span<const std::uint8_t> data);
// Bytes 0-3 of the driver area: the entry's sequence number; bytes 4-11: the
// PLC instance it came from, so that a program can recognise the entry after
// its own restart.
void noteSequence(DECBTAG& record, std::uint32_t sequence, std::uint64_t instance);

struct RememberedEntry;
// Up to `maxEntries` (at most TARVO_BATCH_MAX) entries into the batch record,
// each text cut to kMaxEntryText and ended with a NUL.
void putBatch(TARVOBATCH& batch, std::uint64_t instance, const std::vector<RememberedEntry>& entries,
              std::size_t maxEntries);

} // namespace tarvo
