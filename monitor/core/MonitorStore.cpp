#include "MonitorStore.h"

#include <utility>

namespace monitor {

void MonitorStore::PushEntry(const std::string& text) {
    // The copy is made before the lock so that the lock covers one append only.
    std::string entry(text);
    std::lock_guard lock(m_storeLock);
    m_incoming.push_back(std::move(entry));
}

int MonitorStore::PopEntry(std::string& text) {
    std::lock_guard lock(m_storeLock);
    if (m_incoming.empty())
        return 0;
    text = std::move(m_incoming.front());
    m_incoming.pop_front();
    return 1;
}

} // namespace monitor
