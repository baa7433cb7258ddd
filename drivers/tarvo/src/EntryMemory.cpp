#include "EntryMemory.h"

namespace tarvo {

void EntryMemory::bind(const std::string& plc, std::uint64_t instance) {
    std::lock_guard lock(m_mutex);
    Plc& p = m_plcs[plc];
    if (p.instance == instance)
        return;
    p.instance = instance;
    for (QueueMemory& q : p.queues) {
        const bool remembered = q.state != QueueMemory::State::Empty;
        q = QueueMemory{};
        if (remembered)
            q.state = QueueMemory::State::Forgotten;
    }
}

EntryMemory& EntryMemory::instance() {
    static EntryMemory memory;
    return memory;
}

} // namespace tarvo
