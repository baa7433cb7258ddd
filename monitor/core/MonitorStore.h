#pragma once
// What the monitor page keeps: the entries the reader handed over and the page
// has not taken yet (the only part shared between threads), the entries taken
// and logged but not yet shown, and the lines the list shows.

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace monitor {

class MonitorStore {
public:
    // Reader thread: appends `text` to the incoming entries.
    void PushEntry(const std::string& text);
    // Page thread: moves the oldest incoming entry into `text` and returns 1,
    // or returns 0 and leaves `text` alone when none waits.
    int PopEntry(std::string& text);

    // One notice outstanding at a time: the reader posts only when it sets
    // this, the page clears it before it drains, so an entry pushed after the
    // drain began always brings a notice of its own.
    bool TakeNoticeTurn() { return !m_noticePending.exchange(true); }
    void NoticeHandled() { m_noticePending.store(false); }

    // Page thread only, no lock.
    std::vector<std::string> m_pending;
    std::deque<std::string> m_lines; // oldest first; row i shows m_lines[i]

private:
    std::atomic<bool> m_noticePending{false};
    std::mutex m_storeLock; // guards m_incoming and nothing else
    std::deque<std::string> m_incoming;
};

} // namespace monitor
