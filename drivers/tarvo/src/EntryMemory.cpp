#include "EntryMemory.h"

namespace tarvo {

void EntryMemory::bind(const std::string& plc, std::uint64_t instance) {
    std::lock_guard lock(m_mutex);
    Plc& p = m_plcs[plc];
    if (p.instance == instance)
        return;
    p.instance = instance;
    for (QueueMemory& q : p.queues)
        q = QueueMemory{
            0, 0, {}, q.state == QueueMemory::State::Empty ? q.state : QueueMemory::State::Forgotten};
}

EntryMemory& EntryMemory::instance() {
    static EntryMemory memory;
    return memory;
}

} // namespace tarvo
