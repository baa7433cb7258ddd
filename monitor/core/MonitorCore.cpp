#include "MonitorCore.h"

#include "PlcLink.h"

#include <boost/chrono/duration.hpp>
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// Link failures a reader lives through; the next one ends it.
constexpr int TOLERATED_FAILURES = 5;

std::atomic<int> g_abandonedRunning{0};

bool IsBlank(const char* text) {
    for (; *text; ++text)
        if (!std::strchr(" \t\n\v\f\r", *text))
            return false;
    return true;
}

} // namespace

// What a reader thread shares with the page side. The thread holds it by
// shared_ptr, so it lives as long as the thread, whatever becomes of the page.
struct MonitorCore::Reader {
    PlcLink* link = nullptr;
    std::shared_ptr<MonitorStore> store;
    fw::HWND target;
    int queue = 0;
    std::chrono::milliseconds failurePause{};
    std::function<void(std::chrono::milliseconds)> pause;

    std::atomic<int> m_bReaderRun{1};

    // Held by the reader around each hand-over (push and post) and by the page
    // while it abandons the reader, so nothing is handed over once abandoned.
    std::mutex gate;
    bool abandoned = false; // guarded by gate
    bool finished = false;  // guarded by gate

    boost::thread thread; // page side only

    // Runs `handOver` unless the reader was abandoned; false when abandoned.
    template <typename F> bool HandOver(F&& handOver) {
        std::lock_guard<std::mutex> lock(gate);
        if (abandoned)
            return false;
        handOver();
        return true;
    }

    static void ReaderLoop(const std::shared_ptr<Reader>& self);
};

void MonitorCore::Reader::ReaderLoop(const std::shared_ptr<Reader>& self) {
    Reader& r = *self;
    int failures = 0;
    bool running = r.m_bReaderRun.load() != 0;
    while (running) {
        char buffer[ENTRY_BUFFER_SIZE] = {};
        int error = 0;
        int result = r.link->ReadQueueEntry(buffer, &error, r.queue);
        // Stopping: no further driver call, and above all no acknowledgement
        // the page might never see. The entry stays at the head of the queue.
        if (r.m_bReaderRun.load() == 0)
            break;
        if (result == 0) {
            if (IsBlank(buffer)) {
                running = r.m_bReaderRun.load() != 0;
                continue;
            }
            result = r.link->AckQueueEntry(&error, r.queue);
            if (result == 0) {
                const std::string text(buffer);
                const bool delivered = r.HandOver([&] {
                    r.store->PushEntry(text);
                    fw::PostMessage(r.target, UM_ENTRY_ARRIVED);
                });
                if (!delivered)
                    break;
                running = r.m_bReaderRun.load() != 0;
                continue;
            }
        }
        if (result == -1) {
            if (failures == TOLERATED_FAILURES) {
                r.HandOver([&] { fw::PostMessage(r.target, UM_READER_FAILED); });
                break;
            }
            r.pause(r.failurePause);
            ++failures;
        }
        running = r.m_bReaderRun.load() != 0;
    }
}

MonitorCore::MonitorCore(PlcLink& link, MonitorTiming timing)
    : m_link(link), m_timing(std::move(timing)), m_store(std::make_shared<MonitorStore>()) {
    if (!m_timing.pause)
        m_timing.pause = [](std::chrono::milliseconds length) { std::this_thread::sleep_for(length); };
}

MonitorCore::~MonitorCore() {
    StopReader();
    m_log.Close();
}

void MonitorCore::Pause(std::chrono::milliseconds length) const {
    m_timing.pause(length);
}

bool MonitorCore::HasReader() const {
    return m_pReader != nullptr;
}

bool MonitorCore::ReaderRunning() const {
    if (!m_pReader)
        return false;
    std::lock_guard<std::mutex> lock(m_pReader->gate);
    return !m_pReader->finished;
}

int MonitorCore::AbandonedRunning() {
    return g_abandonedRunning.load();
}

void MonitorCore::StartReader() {
    StopReader();
    auto reader = std::make_shared<Reader>();
    reader->link = &m_link;
    reader->store = m_store;
    reader->target = m_target;
    // The connection panel is locked while monitoring, so the queue cannot
    // change during a reader's life; the reader never reads the link's state.
    reader->queue = m_link.m_nQueue & 0xFF;
    reader->failurePause = m_timing.failurePause;
    reader->pause = m_timing.pause;
    reader->thread = boost::thread([reader] {
        try {
            Reader::ReaderLoop(reader);
        } catch (...) {
            // A link operation that throws is a link that failed for good.
            reader->HandOver([&] { fw::PostMessage(reader->target, UM_READER_FAILED); });
        }
        std::lock_guard<std::mutex> lock(reader->gate);
        reader->finished = true;
        if (reader->abandoned)
            g_abandonedRunning.fetch_sub(1);
    });
    m_pReader = std::move(reader);
}

void MonitorCore::StopReader() {
    if (!m_pReader)
        return;
    Reader& reader = *m_pReader;
    reader.m_bReaderRun.store(0);
    const auto wait = boost::chrono::milliseconds(m_timing.stopWait.count());
    if (!reader.thread.try_join_for(wait)) {
        {
            std::lock_guard<std::mutex> lock(reader.gate);
            if (!reader.finished) {
                reader.abandoned = true;
                g_abandonedRunning.fetch_add(1);
            }
        }
        // The thread keeps its own share of the state and ends on its own
        // once the driver call it is in returns (every call has a time-out).
        reader.thread.detach();
    }
    m_pReader.reset();
    Pause(m_timing.stopPause);
}

void MonitorCore::FlushEntries(int bFinal) {
    auto& pending = m_store->m_pending;
    auto& lines = m_store->m_lines;
    std::string text;
    while (m_store->PopEntry(text)) {
        m_log.WriteLine(text);
        pending.push_back(std::move(text));
        ++m_nReceived;
    }
    m_log.Flush();

    if (static_cast<int>(pending.size()) < m_nBatchSize && !bFinal)
        return;

    const std::size_t limit = static_cast<std::size_t>(std::max(m_nLineLimit, 0));
    const std::size_t total = lines.size() + pending.size();
    if (total > limit) {
        const std::size_t excess = total - limit;
        if (lines.size() >= excess) {
            lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(excess));
        } else {
            const std::size_t drop = std::min(excess - lines.size(), pending.size());
            lines.clear();
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(drop));
        }
    }
    for (std::string& entry : pending)
        lines.push_back(std::move(entry));
    pending.clear();
    if (m_onCommit)
        m_onCommit();
}
