#include "RateHistory.h"

#include <algorithm>

void RateHistory::Begin(Clock::time_point now, long long received) {
    m_points.fill(Point{});
    m_closed = 0;
    m_open = Point{};
    m_received = received;
    m_unplaced = 0;
    m_begin = now;
    m_running = true;
    m_linkDown = false;
}

std::int64_t RateHistory::SecondOf(Clock::time_point now) const {
    return now <= m_begin ? 0 : std::chrono::duration_cast<std::chrono::seconds>(now - m_begin).count();
}

void RateHistory::Advance(Clock::time_point now, long long received) {
    if (!m_running)
        return;
    // A count that went back (a new run the caller did not announce) starts over from it.
    if (received >= m_received)
        m_unplaced += received - m_received;
    m_received = received;
    Close(SecondOf(now));
}

void RateHistory::Close(std::int64_t upTo) {
    const std::int64_t count = upTo - m_closed;
    if (count <= 0)
        return;
    // Beyond the window the older seconds would drop off at once.
    const std::int64_t kept = std::min<std::int64_t>(count, kSeconds);
    const long long share = m_unplaced / count;
    long long left = m_unplaced - share * (count - kept); // what the dropped seconds took
    for (std::int64_t i = 0; i < kept; ++i) {
        Point point = m_open;
        const long long part = i + 1 == kept ? left : share;
        point.entries = static_cast<int>(std::min<long long>(point.entries + part, INT32_MAX));
        left -= part;
        if (m_linkDown)
            point.flags |= LinkDown;
        m_points[static_cast<std::size_t>((m_closed + count - kept + i) % kSeconds)] = point;
        m_open = Point{};
    }
    m_closed = upTo;
    m_unplaced = 0;
}

void RateHistory::MarkLinkLost(Clock::time_point now, long long received) {
    if (!m_running)
        return;
    Advance(now, received);
    m_open.flags |= LinkLost | LinkDown;
    m_linkDown = true;
}

void RateHistory::MarkReconnected(Clock::time_point now, long long received) {
    if (!m_running)
        return;
    Advance(now, received);
    m_open.flags |= Reconnected;
    if (m_linkDown)
        m_open.flags |= LinkDown; // down from the second's start until now
    m_linkDown = false;
}

void RateHistory::End(Clock::time_point now, long long received) {
    Advance(now, received);
    m_running = false;
    m_linkDown = false;
}

int RateHistory::Size() const {
    return static_cast<int>(std::min<std::int64_t>(m_closed, kSeconds));
}

const RateHistory::Point& RateHistory::At(int index) const {
    const std::int64_t first = m_closed - Size();
    return m_points[static_cast<std::size_t>((first + index) % kSeconds)];
}

int RateHistory::Current() const {
    return Size() == 0 ? 0 : At(Size() - 1).entries;
}

int RateHistory::Peak() const {
    int peak = 0;
    for (int i = 0, n = Size(); i < n; ++i)
        peak = std::max(peak, At(i).entries);
    return peak;
}
