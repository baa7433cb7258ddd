#include "DriverHarness.h"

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

} // namespace tarvotest
