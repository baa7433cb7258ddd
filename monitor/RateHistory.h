#pragma once
// Entries per second over the last ten minutes of a monitoring run, one point
// a second, with the seconds in which the link was lost, came back or was
// down. No widgets and no clock of its own: the caller gives the time and the
// run's received count, so tests drive it second by second.
#include <array>
#include <chrono>
#include <cstdint>

class RateHistory {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kSeconds = 600;

    enum Flag : std::uint8_t {
        LinkLost = 1,    // the link was lost in this second
        Reconnected = 2, // the link came back in this second
        LinkDown = 4,    // the link was down for some of this second
    };
    struct Point {
        int entries = 0;
        std::uint8_t flags = 0;
    };

    // Starts a run: forgets every point; `received` is the run's count now.
    void Begin(Clock::time_point now, long long received = 0);
    // Closes every whole second up to `now`. The entries received since the
    // last call go to the seconds it closes, spread evenly when it closes
    // several (a late call), else to the second still open.
    void Advance(Clock::time_point now, long long received);
    void MarkLinkLost(Clock::time_point now, long long received);
    void MarkReconnected(Clock::time_point now, long long received);

    bool Running() const { return m_running; }
    // Ends the run: later calls change nothing until the next Begin.
    void End(Clock::time_point now, long long received);

    // The closed seconds kept, at most kSeconds; 0 is the oldest.
    int Size() const;
    const Point& At(int index) const;
    // The newest closed second's entries (0 before the first).
    int Current() const;
    long long Total() const { return m_received; }
    int Peak() const;
    bool IsLinkDown() const { return m_linkDown; }

private:
    void Close(std::int64_t upTo);
    std::int64_t SecondOf(Clock::time_point now) const;

    std::array<Point, kSeconds> m_points{};
    std::int64_t m_closed = 0; // seconds closed since Begin
    Point m_open;              // the second in progress
    long long m_received = 0;  // at the last call
    long long m_unplaced = 0;  // received but in no second yet
    Clock::time_point m_begin{};
    bool m_running = false;
    bool m_linkDown = false;
};
