// Reading a queue's status, reading its head entry and acknowledging it.
#include "PlcLink.h"
#include "TarvoDriver.h"

#include "WaitCursor.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

namespace {

enum : short {
    TYPE_QUEUE_STATUS = 234,
    TYPE_QUEUE_ENTRY = 165,
    STATUS_WORDS_SIZE = 3,
    ENTRY_REQUEST_SIZE = 248,
    ACK_MASK = 512,
    ACK_VALUE = 512,
};

void Require(const void* argument) {
    if (!argument)
        throw std::invalid_argument("Parameter cannot be null");
}

// The bytes of a successful reply that fit `capacity`: never more than the
// record holds, whatever its count says.
int ReplyLength(const DECBTAG& record, int capacity) {
    const int count = std::min<int>(record.count, sizeof record.data);
    return std::clamp(count, 0, capacity);
}

// A little-endian status word; the PLC may send "00" for zero.
int StatusWord(const char* bytes) {
    const int word = static_cast<unsigned char>(bytes[0]) | static_cast<unsigned char>(bytes[1]) << 8;
    return word == 0x3030 ? 0 : word;
}

// A typed read of `size` units from a queue into `record`; a failure's code
// also goes to `error`.
int ReadFromQueue(short type, int queue, short size, DECBTAG* record, int* error) {
    const short result = TarvoDriver().TypedRead(type, 0, static_cast<short>(queue), 0, size, record);
    if (result != 0)
        *error = result;
    return result;
}

} // namespace

int PlcLink::ReadQueueStatus(char* reply, int* error, int queue, QueueStatus* status) {
    Require(status);
    Require(reply);
    Require(error);
    fw::CWaitCursor wait;
    DECBTAG record{};
    if (const int result = ReadFromQueue(TYPE_QUEUE_STATUS, queue, STATUS_WORDS_SIZE, &record, error))
        return result;
    // Only the three words asked for: the caller's buffer may hold no more.
    std::memcpy(reply, record.data, ReplyLength(record, STATUS_REPLY_SIZE));
    status->queueInfo = StatusWord(reply + 2);
    status->waiting = StatusWord(reply + 4);
    return 0;
}

int PlcLink::CheckQueue(QueueStatus* status, IStatusSink* sink) {
    Require(status);
    char reply[ENTRY_BUFFER_SIZE] = {};
    int error = 0;
    int result = 0;
    QueueCheck found;
    if (ReadQueueStatus(reply, &error, m_nQueue & 0xFF, status) != 0) {
        result = 1;
        found = {LINK_STATUS_READ_FAILED, {}, error};
    } else if (status->queueInfo == 0) {
        result = 2;
        found = {LINK_QUEUE_UNSUPPORTED,
                 GetCommTypeName(m_nCommType) + " does not support Queue# " + std::to_string(m_nQueue), 0};
    } else if (status->waiting == 0) {
        result = 3;
        found = {LINK_QUEUE_EMPTY, "Queue# " + std::to_string(m_nQueue) + " is empty", 0};
    }
    if (sink) {
        if (result != 0)
            sink->OnLinkEvent({found.code, found.text, &found});
        sink->OnLinkEvent({LINK_OK, {}, status});
    }
    return result;
}

int PlcLink::ReadQueueEntry(char* buffer, int* error, int queue) {
    Require(buffer);
    HeadEntry entry;
    if (const int result = ReadHeadEntry(queue, &entry, error))
        return result;
    // Never more than the buffer's text, and always ended here, so a short or
    // unterminated reply shows no old bytes.
    std::memcpy(buffer, entry.text.data(), entry.text.size());
    buffer[entry.text.size()] = '\0';
    return 0;
}

int PlcLink::ReadHeadEntry(int queue, HeadEntry* entry, int* error) {
    Require(entry);
    Require(error);
    fw::CWaitCursor wait;
    DECBTAG record{};
    *entry = HeadEntry{};
    if (const int result = ReadFromQueue(TYPE_QUEUE_ENTRY, queue, ENTRY_REQUEST_SIZE, &record, error))
        return result;
    // An empty queue sends no data; an entry, however short, its text and a NUL.
    entry->present = record.count > 0;
    const int length = ReplyLength(record, ENTRY_TEXT_MAX);
    const auto* data = reinterpret_cast<const char*>(record.data);
    entry->text.assign(data, strnlen(data, static_cast<std::size_t>(length)));
    for (int i = 0; i < 4; ++i)
        entry->sequence |= static_cast<std::uint32_t>(record.driverArea[i]) << (8 * i);
    for (int i = 0; i < 8; ++i)
        entry->instance |= static_cast<std::uint64_t>(record.driverArea[4 + i]) << (8 * i);
    return 0;
}

bool PlcLink::HasBatchCalls() const {
    const TarvoFunctions& driver = TarvoDriver();
    return driver.ReadBatch && driver.AcknowledgeThrough;
}

int PlcLink::ReadHeadBatch(int queue, int most, HeadBatch* batch, int* error) {
    Require(batch);
    Require(error);
    *batch = HeadBatch{};
    const TarvoFunctions& driver = TarvoDriver();
    if (!driver.ReadBatch) {
        *error = TARVO_LINK_FAILURE;
        return TARVO_LINK_FAILURE;
    }
    most = std::clamp(most, 1, TARVO_BATCH_MAX);
    // 33 KB: kept off the reader thread's stack, and made once per thread:
    // allocating and clearing it for every batch cost more than the batch's
    // own handling. The driver fills `count` entries, the only ones read.
    thread_local const std::unique_ptr<TARVOBATCH> record(new TARVOBATCH);
    const short result = driver.ReadBatch(static_cast<short>(queue), static_cast<short>(most), record.get());
    if (result != 0) {
        *error = result;
        return result;
    }
    batch->instance = record->instance;
    const int count = std::clamp<int>(record->count, 0, most);
    batch->entries.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const TARVOENTRY& from = record->entries[i];
        HeadEntry entry;
        entry.present = true;
        const int length = std::clamp<int>(from.length, 0, ENTRY_TEXT_MAX);
        entry.text.assign(from.text, strnlen(from.text, static_cast<std::size_t>(length)));
        entry.sequence = from.sequence;
        entry.instance = record->instance;
        batch->entries.push_back(std::move(entry));
    }
    return 0;
}

int PlcLink::AckThrough(int queue, std::uint32_t sequence, std::uint64_t instance, int* error) {
    Require(error);
    const TarvoFunctions& driver = TarvoDriver();
    if (!driver.AcknowledgeThrough) {
        *error = TARVO_LINK_FAILURE;
        return TARVO_LINK_FAILURE;
    }
    const short result = driver.AcknowledgeThrough(static_cast<short>(queue), sequence, instance);
    if (result != 0) {
        *error = result;
        return result;
    }
    return 0;
}

int PlcLink::AckQueueEntry(int* error, int queue) {
    Require(error);
    fw::CWaitCursor wait;
    DECBTAG record{};
    const short result = TarvoDriver().MaskedWrite(TYPE_QUEUE_STATUS, 0, static_cast<short>(queue), 0,
                                                   ACK_MASK, ACK_VALUE, &record);
    if (result != 0) {
        *error = result;
        return result;
    }
    return 0;
}
