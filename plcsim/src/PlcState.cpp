#include "plcsim/PlcState.h"

#include <algorithm>
#include <chrono>
#include <random>

namespace plcsim {

namespace {
bool inRange(int queue) {
    return queue >= 0 && queue < kQueueCount;
}

std::uint64_t randomInstance() {
    std::random_device device;
    const std::uint64_t value =
        (static_cast<std::uint64_t>(device()) << 32) ^ device() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return value == 0 ? 1 : value;
}
} // namespace

PlcState::PlcState(std::uint64_t instance)
    : m_queues(kQueueCount), m_instance(instance == 0 ? randomInstance() : instance) {}

PlcState::PlcState() : m_queues(kQueueCount), m_instance(randomInstance()) {}

bool PlcState::deposit(int queue, std::string text) {
    if (!inRange(queue))
        return false;
    std::lock_guard lock(m_mutex);
    Queue& q = m_queues[static_cast<std::size_t>(queue)];
    if (!q.supported)
        return false;
    if (q.entries.size() >= kQueueCapacity) {
        ++q.counters.overflowed;
        return false;
    }
    if (text.size() > kMaxEntryBytes)
        text.resize(kMaxEntryBytes);
    q.entries.push_back({q.nextSequence++, std::move(text)});
    if (q.nextSequence == 0)
        q.nextSequence = 1; // 0 means "no entry" on the wire
    ++q.counters.produced;
    return true;
}

void PlcState::setSupported(int queue, bool supported) {
    if (!inRange(queue))
        return;
    std::lock_guard lock(m_mutex);
    m_queues[static_cast<std::size_t>(queue)].supported = supported;
}

bool PlcState::supported(int queue) const {
    std::lock_guard lock(m_mutex);
    return inRange(queue) && m_queues[static_cast<std::size_t>(queue)].supported;
}

std::size_t PlcState::waiting(int queue) const {
    std::lock_guard lock(m_mutex);
    return inRange(queue) ? m_queues[static_cast<std::size_t>(queue)].entries.size() : 0;
}

std::vector<std::string> PlcState::entries(int queue) const {
    std::vector<std::string> out;
    std::lock_guard lock(m_mutex);
    if (inRange(queue))
        for (const Entry& e : m_queues[static_cast<std::size_t>(queue)].entries)
            out.push_back(e.text);
    return out;
}

QueueCounters PlcState::counters(int queue) const {
    std::lock_guard lock(m_mutex);
    return inRange(queue) ? m_queues[static_cast<std::size_t>(queue)].counters : QueueCounters{};
}

QueueCounters PlcState::totals() const {
    QueueCounters sum;
    std::lock_guard lock(m_mutex);
    for (const Queue& q : m_queues) {
        sum.produced += q.counters.produced;
        sum.served += q.counters.served;
        sum.acknowledged += q.counters.acknowledged;
        sum.overflowed += q.counters.overflowed;
    }
    return sum;
}

void PlcState::clear(int queue) {
    if (!inRange(queue))
        return;
    std::lock_guard lock(m_mutex);
    m_queues[static_cast<std::size_t>(queue)].entries.clear();
}

void PlcState::reset() {
    std::lock_guard lock(m_mutex);
    resetQueues();
}

void PlcState::resetQueues() {
    for (Queue& q : m_queues) {
        q.supported = true;
        q.entries.clear();
        q.nextSequence = 1;
        q.servedThrough = 0;
        q.counters = {};
    }
}

void PlcState::restart() {
    std::uint64_t next = randomInstance();
    while (next == m_instance.load())
        next = randomInstance();
    std::lock_guard lock(m_mutex);
    resetQueues();
    m_instance = next;
}

std::optional<Entry> PlcState::head(int queue, bool countServed) {
    std::lock_guard lock(m_mutex);
    if (!inRange(queue) || !m_queues[static_cast<std::size_t>(queue)].supported)
        return std::nullopt;
    Queue& q = m_queues[static_cast<std::size_t>(queue)];
    if (q.entries.empty())
        return Entry{};
    if (countServed) {
        ++q.counters.served;
        q.servedThrough = std::max(q.servedThrough, q.entries.front().sequence);
    }
    return q.entries.front();
}

std::optional<HeadBatch> PlcState::headBatch(int queue, std::size_t maxEntries, std::size_t maxBytes,
                                             std::size_t perEntry) {
    std::lock_guard lock(m_mutex);
    if (!inRange(queue) || !m_queues[static_cast<std::size_t>(queue)].supported)
        return std::nullopt;
    Queue& q = m_queues[static_cast<std::size_t>(queue)];
    HeadBatch batch;
    if (q.entries.empty())
        return batch;
    batch.head = q.entries.front().sequence;
    std::size_t used = 0;
    for (const Entry& e : q.entries) {
        if (batch.entries.size() >= maxEntries || used + perEntry + e.text.size() > maxBytes)
            break;
        used += perEntry + e.text.size();
        batch.entries.push_back(e);
    }
    if (!batch.entries.empty()) {
        q.counters.served += batch.entries.size();
        q.servedThrough = std::max(q.servedThrough, batch.entries.back().sequence);
    }
    return batch;
}

AckResult PlcState::acknowledgeThrough(int queue, std::uint32_t sequence) {
    std::lock_guard lock(m_mutex);
    if (!inRange(queue) || !m_queues[static_cast<std::size_t>(queue)].supported)
        return AckResult::Unsupported;
    Queue& q = m_queues[static_cast<std::size_t>(queue)];
    if (sequence == 0 || sequence >= q.nextSequence)
        return AckResult::NeverIssued;
    if (q.entries.empty() || sequence < q.entries.front().sequence)
        return AckResult::AlreadyGone;
    if (sequence > q.servedThrough)
        return AckResult::NotRead;
    while (!q.entries.empty() && q.entries.front().sequence <= sequence) {
        q.entries.pop_front();
        ++q.counters.acknowledged;
    }
    return AckResult::Removed;
}

AckResult PlcState::acknowledge(int queue, std::uint32_t sequence) {
    std::lock_guard lock(m_mutex);
    if (!inRange(queue) || !m_queues[static_cast<std::size_t>(queue)].supported)
        return AckResult::Unsupported;
    Queue& q = m_queues[static_cast<std::size_t>(queue)];
    if (sequence == 0 || sequence >= q.nextSequence)
        return AckResult::NeverIssued;
    if (!q.entries.empty() && q.entries.front().sequence == sequence) {
        q.entries.pop_front();
        ++q.counters.acknowledged;
        return AckResult::Removed;
    }
    if (q.entries.empty() || sequence < q.entries.front().sequence)
        return AckResult::AlreadyGone;
    return AckResult::NotHead;
}

} // namespace plcsim
