#include "EntryMemory.h"

namespace tarvo {

void EntryMemory::bind(const std::string& plc, std::uint64_t instance) {
    std::lock_guard lock(m_mutex);
    Plc& p = m_plcs[plc];
    if (p.instance != instance) {
        p.instance = instance;
        p.queues = {};
    }
}

EntryMemory& EntryMemory::instance() {
    static EntryMemory memory;
    return memory;
}

} // namespace tarvo
