#include "MonitorCore.h"

#include "PlcLink.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

namespace {

// Link failures a reader lives through; the next one ends it.
constexpr int TOLERATED_FAILURES = 5;

bool IsBlank(const char* text) {
    for (; *text; ++text)
        if (!std::strchr(" \t\n\v\f\r", *text))
            return false;
    return true;
}

} // namespace

// What a reader thread shares with the page side: the page's handle, the run
// flag (m_bReaderRun), the store and the link, all held by shared_ptr, so they
// live as long as the thread, whatever becomes of the page.
struct MonitorCore::Reader : fw::WorkerState {
    Reader(fw::HWND window, std::shared_ptr<PlcLink> plcLink, std::shared_ptr<MonitorStore> monitorStore)
        : WorkerState(std::move(window)), link(std::move(plcLink)), store(std::move(monitorStore)) {}

    const std::shared_ptr<PlcLink> link;
    const std::shared_ptr<MonitorStore> store;
    std::chrono::milliseconds failurePause{};
    std::function<void(std::chrono::milliseconds)> pause;

    std::atomic<bool> finished{false}; // the thread's body has returned

    // Every push and post goes through IfWanted, so that nothing is handed
    // over once the page has let go of the thread.
    bool Running() const { return KeepRunning(); }

    void ReaderLoop();
};

void MonitorCore::Reader::ReaderLoop() {
    int failures = 0;
    bool running = Running();
    while (running) {
        char buffer[ENTRY_BUFFER_SIZE] = {};
        int error = 0;
        // The low byte of the selected queue, read anew on every pass.
        const int queue = link->m_nQueue.load() & 0xFF;
        int result = link->ReadQueueEntry(buffer, &error, queue);
        // Stopping: no further driver call, and above all no acknowledgement
        // whose entry the page might never see. The entry stays in the PLC.
        if (!Running())
            break;
        if (result == 0) {
            if (IsBlank(buffer)) {
                running = Running();
                continue;
            }
            result = link->AckQueueEntry(&error, queue);
            if (result == 0) {
                const std::string text(buffer);
                const bool delivered = IfWanted([&] {
                    store->PushEntry(text);
                    if (store->TakeNoticeTurn())
                        fw::PostMessage(Window(), UM_ENTRY_ARRIVED);
                });
                if (!delivered)
                    break;
                running = Running();
                continue;
            }
        }
        if (result == -1) {
            if (failures == TOLERATED_FAILURES) {
                IfWanted([&] { fw::PostMessage(Window(), UM_READER_FAILED); });
                break;
            }
            pause(failurePause);
            ++failures;
        }
        running = Running();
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
    return m_pReader && !m_pReader->finished;
}

void MonitorCore::StartReader() {
    StopReader();
    auto reader = std::make_shared<Reader>(m_target, m_link.shared_from_this(), m_store);
    reader->failurePause = m_timing.failurePause;
    reader->pause = m_timing.pause;
    m_pReader = reader;
    m_store->NoticeHandled();
    m_worker.Start<Reader>(std::move(reader), [](Reader& r) {
        try {
            r.ReaderLoop();
        } catch (...) {
            // A link operation that throws is a link that failed for good.
            r.IfWanted([&] { fw::PostMessage(r.Window(), UM_READER_FAILED); });
        }
        r.finished = true;
    });
}

void MonitorCore::StopReader() {
    if (!m_pReader)
        return;
    m_pReader->RequestStop();
    // A reader still running after the wait is let go: from then on it hands
    // nothing over (IfWanted); it keeps its own share of the state and ends
    // once the driver call it is in returns (every call has a time-out, and
    // the exit cuts them off).
    m_worker.WaitThenRelease(m_timing.stopWait);
    m_pReader.reset();
    Pause(m_timing.stopPause);
}

void MonitorCore::FlushEntries(int bFinal) {
    auto& pending = m_store->m_pending;
    auto& lines = m_store->m_lines;
    std::string text;
    m_store->NoticeHandled();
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
