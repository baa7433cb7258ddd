#include "DriverHarness.h"

#include <algorithm>
#include <memory>

namespace tarvotest {

EntryRead readEntry(int queue, bool* wroteBeyondCount) {
    DECBTAG record;
    std::memset(&record, 0xAB, sizeof record);
    EntryRead e;
    e.result = TARVO_TypedRead(165, 0, static_cast<short>(queue), 0, 248, &record);
    e.count = record.count;
    if (e.result == 0 && record.count > 0)
        e.text.assign(
            reinterpret_cast<const char*>(record.data),
            strnlen(reinterpret_cast<const char*>(record.data), static_cast<std::size_t>(record.count)));
    if (wroteBeyondCount) {
        *wroteBeyondCount = false;
        for (std::size_t i = record.count > 0 ? static_cast<std::size_t>(record.count) : 0;
             i < sizeof record.data; ++i)
            if (record.data[i] != 0xAB)
                *wroteBeyondCount = true;
    }
    return e;
}

BatchRead readBatch(int queue, int maxEntries) {
    auto batch = std::make_unique<TARVOBATCH>();
    std::memset(batch.get(), 0xAB, sizeof *batch);
    BatchRead b;
    b.result = TARVO_ReadBatch(static_cast<short>(queue), static_cast<short>(maxEntries), batch.get());
    b.instance = batch->instance;
    if (b.result != 0 && batch->count != 0)
        b.wellFormed = false;
    for (int i = 0; i < batch->count && i < TARVO_BATCH_MAX; ++i) {
        const TARVOENTRY& e = batch->entries[i];
        const auto length = static_cast<std::size_t>(e.length);
        if (e.length < 0 || e.length > 254 || e.text[length] != '\0' || strnlen(e.text, length) != length)
            b.wellFormed = false;
        b.sequences.push_back(e.sequence);
        b.texts.emplace_back(e.text, std::min<std::size_t>(length, 254));
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(batch.get());
    const std::size_t used = offsetof(TARVOBATCH, entries) +
                             sizeof(TARVOENTRY) * static_cast<std::size_t>(std::max<short>(batch->count, 0));
    for (std::size_t i = used; i < sizeof *batch; ++i)
        if (bytes[i] != 0xAB)
            b.wroteBeyondCount = true;
    return b;
}

} // namespace tarvotest
