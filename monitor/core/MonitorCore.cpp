#include "MonitorCore.h"

#include "PlcLink.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace monitor {

namespace {

// Link failures a reader lives through; the next one ends it.
constexpr int TOLERATED_FAILURES = 5;
// An empty queue is asked again after a pause that grows while nothing comes.
constexpr std::chrono::milliseconds FIRST_IDLE_PAUSE{1};
constexpr std::chrono::milliseconds LONGEST_IDLE_PAUSE{100};
// Entries asked for per request when the PLC reads batches.
constexpr long long TAKE_AT_ONCE = 128;

// A sink refused an entry: it is tried again after this pause, doubling up to the longest.
constexpr std::chrono::milliseconds FIRST_SINK_PAUSE{1000};
constexpr std::chrono::milliseconds LONGEST_SINK_PAUSE{30000};

// A reopen after a failure pauses between closing and opening, and after an open that failed.
constexpr std::chrono::milliseconds REOPEN_PAUSE{100};

// Events for a core whose owner listens to none.
class NoEvents final : public IMonitorEvents {
public:
    void EntriesArrived() override {}
    void ReaderFailed() override {}
    void LinkReopened() override {}
    void SinkChanged() override {}
};

} // namespace

// The sink and its turns, shared by every reader: as with the journal, a
// reader stores only in its own turn, so one the page gave up on acknowledges
// nothing once the page has moved on.
struct MonitorCore::SinkGate {
    explicit SinkGate(std::shared_ptr<intake::IEntryStore> store) : sink(std::move(store)) {}

    const std::shared_ptr<intake::IEntryStore> sink;
    mutable std::mutex mutex;
    std::uint64_t turn = 0;
    std::optional<std::string> outage;
    int outages = 0;
    std::shared_ptr<IMonitorEvents> events; // the newest reader's

    std::uint64_t NextTurn() {
        std::lock_guard lock(mutex);
        return ++turn;
    }
    bool InTurn(std::uint64_t mine) const {
        std::lock_guard lock(mutex);
        return mine == turn;
    }
    void Note(bool stored, const std::string& error) {
        std::shared_ptr<IMonitorEvents> told;
        {
            std::lock_guard lock(mutex);
            if (outage.has_value() != !stored)
                told = events; // the outage begins or ends
            if (stored) {
                outage.reset();
            } else {
                if (!outage)
                    ++outages;
                outage = error;
            }
        }
        if (told)
            told->SinkChanged();
    }
};

namespace {

// The reader's way into the sink and the journal. The sink comes first: an
// entry is in the journal only once the sink has it, so a run that dies in
// between and finds it in the journal next time (and only acknowledges it)
// leaves no gap in the sink; the other way round, the sink's key skips the
// entry stored again.
class TurnStore final : public intake::IEntryStore {
public:
    TurnStore(MonitorJournal* journal, std::uint64_t turn, MonitorCore::SinkGate* sink,
              std::uint64_t sinkTurn)
        : m_journal(journal), m_turn(turn), m_sink(sink), m_sinkTurn(sinkTurn) {}
    bool Store(std::span<const intake::TakenEntry> entries, std::string* error) override {
        m_sinkFailed = false;
        if (m_sink) {
            if (!m_sink->InTurn(m_sinkTurn)) {
                *error = "monitoring has stopped";
                return false;
            }
            const bool stored = m_sink->sink->Store(entries, error);
            if (!m_sink->InTurn(m_sinkTurn)) {
                *error = "monitoring has stopped";
                return false;
            }
            m_sink->Note(stored, *error);
            if (!stored) {
                m_sinkFailed = true;
                return false;
            }
        }
        return !m_journal || m_journal->StoreInTurn(m_turn, entries, error);
    }
    // The last store failed in the sink (to be tried again), not the journal.
    bool SinkFailed() const { return m_sinkFailed; }

private:
    MonitorJournal* m_journal;
    std::uint64_t m_turn;
    MonitorCore::SinkGate* m_sink;
    std::uint64_t m_sinkTurn;
    bool m_sinkFailed = false;
};

} // namespace

// What a reader thread shares with the page side: the events it tells, the
// run flag, the store, the journal and the link, all held by shared_ptr, so
// they live as long as the thread, whatever becomes of the page.
struct MonitorCore::Reader : fw::WorkerState {
    Reader(std::shared_ptr<IMonitorEvents> monitorEvents, std::shared_ptr<PlcLink> plcLink,
           std::shared_ptr<MonitorStore> monitorStore, std::shared_ptr<MonitorJournal> monitorJournal,
           std::shared_ptr<SinkGate> sinkGate)
        : WorkerState(nullptr), events(std::move(monitorEvents)), link(std::move(plcLink)),
          store(std::move(monitorStore)), journal(std::move(monitorJournal)), sink(std::move(sinkGate)) {}

    // Where a reopen stands; written by the reader once (pending to opened or
    // failed), then by the page when it takes the outcome.
    enum Reopen : int { NoReopen, ReopenPending, ReopenOpened, ReopenFailed, ReopenTaken };

    const std::shared_ptr<IMonitorEvents> events;

    const std::shared_ptr<PlcLink> link;
    const std::shared_ptr<MonitorStore> store;
    const std::shared_ptr<MonitorJournal> journal; // null in a sink-only run
    const std::shared_ptr<SinkGate> sink;          // null without a sink
    intake::EntryOrigin origin;
    std::uint64_t turn = 0;
    std::uint64_t sinkTurn = 0;
    std::shared_ptr<std::atomic<long long>> left; // entries still to take, when limited
    std::function<bool()> stopped;                // an outside stop, when given
    std::chrono::milliseconds failurePause{};
    std::function<void(std::chrono::milliseconds)> pause;
    std::function<void(std::chrono::milliseconds)> idlePause;

    std::atomic<bool> finished{false}; // the thread's body has returned
    std::atomic<bool> gaveUp{false};   // told ReaderFailed, not yet taken
    std::atomic<int> reopen{NoReopen};
    bool closeFirst = false; // the reopen follows a failure

    // Every push and event goes through IfWanted, so that nothing is handed
    // over once the page has let go of the thread.
    bool Running() const { return m_bReaderRun.load() && KeepRunning(); }
    // The reader's run flag: cleared by the page thread to stop it, read by the reader on every pass.
    std::atomic<bool> m_bReaderRun{true};

    void Run();
    bool ReopenLink();
    void ReaderLoop();
    void Tell(void (IMonitorEvents::*event)()) {
        IfWanted([&] { (events.get()->*event)(); });
    }
    void ReportFailure() {
        gaveUp = true;
        Tell(&IMonitorEvents::ReaderFailed);
    }
};

// Each entry: read, stored in the journal (synced), acknowledged, then handed
// to the page. The order is what makes a crash at any point lose nothing.
void MonitorCore::Reader::ReaderLoop() {
    TurnStore turnStore(journal.get(), turn, sink.get(), sinkTurn);
    intake::EntryTaker taker(*link, origin, turnStore, true);
    const auto keepRunning = [this] {
        return Running() && (!left || left->load() > 0) && !(stopped && stopped());
    };
    int failures = 0;
    std::chrono::milliseconds idle{0};
    std::chrono::milliseconds sinkPause{0};
    while (Running()) {
        const long long most = left ? std::min<long long>(TAKE_AT_ONCE, left->load()) : TAKE_AT_ONCE;
        intake::TakeOutcome taken = taker.TakeSome(keepRunning, static_cast<int>(std::max(most, 1LL)));
        int result = 0;
        switch (taken.what) {
        case intake::Take::Taken:
        case intake::Take::AckFailed: {
            idle = std::chrono::milliseconds(0);
            sinkPause = std::chrono::milliseconds(0);
            if (left)
                *left -= static_cast<long long>(taken.entries.size());
            const bool delivered = IfWanted([&] {
                for (intake::TakenEntry& entry : taken.entries)
                    store->PushEntry(std::move(entry.text));
                if (store->TakeNoticeTurn())
                    events->EntriesArrived();
            });
            if (!delivered)
                return; // stored: the page logs them from the journal
            result = taken.what == intake::Take::AckFailed ? taken.driverError : 0;
            break;
        }
        case intake::Take::Recognised:
            idle = std::chrono::milliseconds(0);
            break;
        case intake::Take::Empty:
        case intake::Take::Blank:
            idle = std::clamp(idle * 2, FIRST_IDLE_PAUSE, LONGEST_IDLE_PAUSE);
            idlePause(idle);
            break;
        case intake::Take::Stopped:
            return;
        case intake::Take::StoreFailed:
            if (turnStore.SinkFailed()) {
                // The entry stays in the PLC, the queue is the buffer: wait,
                // then read it again, until the sink takes it or a stop comes.
                sinkPause = std::clamp(sinkPause * 2, FIRST_SINK_PAUSE, LONGEST_SINK_PAUSE);
                for (auto waited = std::chrono::milliseconds(0); waited < sinkPause && keepRunning();
                     waited += FIRST_IDLE_PAUSE * 100)
                    pause(FIRST_IDLE_PAUSE * 100);
                continue;
            }
            // The journal cannot take entries: nothing more is acknowledged.
            // The page hears of it when it drains.
            Tell(&IMonitorEvents::EntriesArrived);
            return;
        case intake::Take::ReadFailed:
            result = taken.driverError;
            break;
        }
        if (result == -1) {
            if (failures == TOLERATED_FAILURES) {
                ReportFailure();
                return;
            }
            pause(failurePause);
            ++failures;
        }
    }
}

// The thread's body: a reopen first when one was asked for, then the loop.
void MonitorCore::Reader::Run() {
    try {
        if (reopen == ReopenPending) {
            const bool opened = ReopenLink();
            if (!Running())
                return; // stopped meanwhile: the page closes the link
            reopen = opened ? ReopenOpened : ReopenFailed;
            if (!opened)
                finished = true; // so the page, when it hears, finds no reader running
            Tell(&IMonitorEvents::LinkReopened);
            if (!opened)
                return;
        }
        ReaderLoop();
    } catch (...) {
        // A link operation that throws is a link that failed for good.
        ReportFailure();
    }
}

// The open (and, after a failure, the close and pauses) that the page's
// thread must not wait for. A failure raised inside counts as a failed open.
bool MonitorCore::Reader::ReopenLink() {
    if (closeFirst) {
        try {
            link->CloseConnection(0);
        } catch (...) {
        }
        pause(REOPEN_PAUSE);
    }
    bool opened = false;
    try {
        opened = link->OpenConnection() != 0;
    } catch (...) {
    }
    if (!opened && closeFirst)
        pause(REOPEN_PAUSE);
    return opened;
}

MonitorCore::MonitorCore(PlcLink& link, MonitorTiming timing)
    : m_link(link), m_timing(std::move(timing)), m_events(std::make_shared<NoEvents>()),
      m_store(std::make_shared<MonitorStore>()) {
    if (!m_timing.pause)
        m_timing.pause = [](std::chrono::milliseconds length) { std::this_thread::sleep_for(length); };
    if (!m_timing.idle)
        m_timing.idle = [](std::chrono::milliseconds length) { std::this_thread::sleep_for(length); };
}

MonitorCore::~MonitorCore() {
    StopReader();
    CloseLog();
}

bool MonitorCore::OpenLog(const std::string& path, MonitorLog::Mode mode) {
    CloseLog();
    m_failedPath.clear();
    m_failedReason.clear();
    m_completed = {};
    m_linesInEarlierFiles = 0;
    std::string file = path;
    if (m_rotation.Enabled()) {
        const auto now = m_rotation.Now();
        m_logBase = path;
        m_logDay = LocalDay(now);
        file = FreshLogName(path, now);
        mode = MonitorLog::Mode::New;
    }
    std::string error;
    std::unique_ptr<MonitorJournal> journal =
        MonitorJournal::Open(intake::OriginOf(m_link), file, &m_completed, &error);
    if (!journal) {
        // Named by the log the user chose; the reason says it is its journal.
        m_failedPath = path;
        m_failedReason = "its journal cannot be kept: " + error;
        return false;
    }
    // The earlier run's lines were just added to this very log: keep them.
    if (!m_completed.logPath.empty() && m_completed.logPath == file)
        mode = MonitorLog::Mode::Append;
    if (!m_log.Open(file, mode)) {
        m_failedPath = m_log.Path();
        m_failedReason = m_log.Reason();
        std::string ignored;
        journal->Finish(&ignored);
        return false;
    }
    journal->Logged(0, m_log.Path(), m_log.Size());
    m_journal = std::move(journal);
    m_writeFailed = false;
    if (m_backgroundLog)
        StartLogThread();
    return true;
}

void MonitorCore::SetEvents(std::shared_ptr<IMonitorEvents> events) {
    m_events = events ? std::move(events) : std::make_shared<NoEvents>();
}

void MonitorCore::SetSink(std::shared_ptr<intake::IEntryStore> sink) {
    m_sink = sink ? std::make_shared<SinkGate>(std::move(sink)) : nullptr;
}

bool MonitorCore::OpenSinkOnly() {
    CloseLog();
    m_failedPath.clear();
    m_failedReason.clear();
    m_sinkOrigin = intake::OriginOf(m_link);
    std::string error;
    m_queueLock = intake::QueueLock::Take(m_sinkOrigin, &error);
    if (!m_queueLock) {
        m_failedPath = "the state folder";
        m_failedReason = error;
        return false;
    }
    return true;
}

std::optional<std::string> MonitorCore::SinkOutage() const {
    if (!m_sink)
        return std::nullopt;
    std::lock_guard lock(m_sink->mutex);
    return m_sink->outage;
}

int MonitorCore::SinkOutages() const {
    if (!m_sink)
        return 0;
    std::lock_guard lock(m_sink->mutex);
    return m_sink->outages;
}

bool MonitorCore::CloseLog() {
    StopLogThread();
    m_queueLock.reset();
    const bool closed = m_log.Close();
    if (!closed && m_failedReason.empty()) {
        m_failedPath = m_log.Path();
        m_failedReason = m_log.Reason();
    }
    if (m_journal) {
        std::string error;
        if (!m_journal->Finish(&error) && m_failedReason.empty()) {
            m_failedPath = m_journal->Path().string();
            m_failedReason = error;
        }
        m_journal.reset();
    }
    return closed;
}

void MonitorCore::NoteFailure() {
    if (!m_failedReason.empty())
        return;
    if (m_log.Failed()) {
        m_failedPath = m_log.Path();
        m_failedReason = m_log.Reason();
    } else if (m_journal) {
        if (auto failure = m_journal->StoreFailure()) {
            m_failedPath = m_log.Path();
            m_failedReason = "its journal cannot be written: " + *failure;
        }
    }
}

bool MonitorCore::Failed() const {
    // While the log thread runs, the log is its own to look at.
    const bool logFailed = m_logThread ? m_writeFailed.load() : m_log.Failed();
    return logFailed || (m_journal && m_journal->StoreFailure());
}

const std::string& MonitorCore::FailedPath() const {
    return m_failedPath;
}

const std::string& MonitorCore::FailedReason() const {
    return m_failedReason;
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
    if (!m_journal && !(m_sink && m_queueLock)) {
        // Entries are never taken without a journal or a sink to keep them.
        m_failedPath.clear();
        m_failedReason = "the log is not open";
        return;
    }
    Launch(std::make_shared<Reader>(m_events, m_link.shared_from_this(), m_store, m_journal, m_sink));
}

void MonitorCore::ReopenThenRead(bool afterFailure) {
    // A reader that ended by itself is gone at once; the stop's pause is for
    // one that was still running.
    const bool running = ReaderRunning();
    if (ReleaseReader(false) && running)
        Pause(m_timing.stopPause);
    if (!m_journal && !(m_sink && m_queueLock)) {
        m_failedPath.clear();
        m_failedReason = "the log is not open";
        return;
    }
    auto reader = std::make_shared<Reader>(m_events, m_link.shared_from_this(), m_store, m_journal, m_sink);
    reader->reopen = Reader::ReopenPending;
    reader->closeFirst = afterFailure;
    Launch(std::move(reader));
}

void MonitorCore::Launch(std::shared_ptr<Reader> reader) {
    if (m_journal) {
        reader->origin = m_journal->Origin(); // the run's queue, whatever the panel says now
        reader->turn = m_journal->NextTurn();
    } else {
        reader->origin = m_sinkOrigin;
    }
    if (m_sink) {
        reader->sinkTurn = m_sink->NextTurn();
        std::lock_guard lock(m_sink->mutex);
        m_sink->events = m_events;
    }
    reader->left = m_takeLimit;
    reader->stopped = m_stopCheck;
    reader->failurePause = m_timing.failurePause;
    reader->pause = m_timing.pause;
    reader->idlePause = m_timing.idle;
    m_pReader = reader;
    m_store->NoticeHandled();
    m_worker.Start<Reader>(std::move(reader), [](Reader& r) {
        r.Run();
        r.finished = true;
        if (r.Abandoned())
            r.events->LetGoReaderEnded();
    });
}

bool MonitorCore::TakeReaderFailure() {
    return m_pReader && m_pReader->gaveUp.exchange(false);
}

std::optional<bool> MonitorCore::TakeReopenOutcome() {
    if (!m_pReader)
        return std::nullopt;
    const int state = m_pReader->reopen.load();
    if (state != Reader::ReopenOpened && state != Reader::ReopenFailed)
        return std::nullopt;
    m_pReader->reopen = Reader::ReopenTaken; // the reader writes it no more
    return state == Reader::ReopenOpened;
}

bool MonitorCore::Reopening() const {
    return m_pReader && m_pReader->reopen == Reader::ReopenPending && !m_pReader->finished;
}

bool MonitorCore::LetGoReaderRunning() const {
    return m_letGo && !m_letGo->finished;
}

void MonitorCore::StopReader() {
    if (ReleaseReader(true))
        Pause(m_timing.stopPause);
}

// Clears the run flag, waits for the reader and lets it go; false without
// one. `lively`: the wait runs whileWaiting (a stop's, not a reopen's).
bool MonitorCore::ReleaseReader(bool lively) {
    if (!m_pReader)
        return false;
    m_pReader->m_bReaderRun = false;
    // A reader still running after the wait is let go: from then on it hands
    // nothing over (IfWanted) and its stores are refused (its turn ends), so
    // it acknowledges nothing more; it keeps its own share of the state and
    // ends once the driver call it is in returns (every call has a time-out,
    // and the exit cuts them off).
    const auto wait = m_timing.stopWait.count() > 0 ? m_timing.stopWait : m_link.LongestCall();
    bool ended = false;
    if (lively && m_timing.whileWaiting && !m_waiting) {
        constexpr std::chrono::milliseconds slice{5};
        m_waiting = true;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (!(ended = m_worker.Join(slice)) && std::chrono::steady_clock::now() < deadline)
            m_timing.whileWaiting();
        m_waiting = false;
        m_worker.Abandon();
    } else {
        ended = m_worker.WaitThenRelease(wait);
    }
    m_letGo = ended ? nullptr : m_pReader;
    m_pReader.reset();
    if (m_sink)
        m_sink->NextTurn();
    if (m_journal) {
        m_journal->NextTurn();
        if (!ended)
            LogUndelivered();
    }
    return true;
}

// Entries a reader stored (and so may have acknowledged) but could not hand
// over, because the page let it go, go to the log here: after the delivered
// ones, which the drain takes first.
void MonitorCore::LogUndelivered() {
    FlushEntries(0);
    WaitForLog(); // what was handed over is logged, so the journal's rest is what was not
    if (m_log.Failed() || !m_log.IsOpen())
        return; // they stay in the journal for the next run
    for (const intake::TakenEntry& entry : m_journal->UnloggedEntries()) {
        m_store->PushEntry(entry.text);
    }
    FlushEntries(0);
}

// A new file is due before `text` when a new day has begun since the current
// one was started, or when the line would take the current one past the size
// and it holds an entry line already (a line longer than the limit goes into
// a file of its own).
bool MonitorCore::RotationDue(const std::string& text, bool dayChanged) const {
    if (!m_rotation.Enabled() || !m_log.IsOpen() || m_log.Failed())
        return false;
    if (dayChanged)
        return true;
    static const std::size_t headerSize = MonitorLog::Header().size();
    return m_rotation.maxBytes > 0 && m_log.Length() > headerSize &&
           m_log.Length() + MonitorLog::Line(text).size() > m_rotation.maxBytes;
}

// Between two entries: the lines so far are flushed and noted as logged in
// the current file; the journal notes (synced) the new file's name before it
// is created, and the new file gets its header. A run that dies at any point
// of this has the file its journal names completed by the next run (created
// when it is missing, its header finished when it is cut short), so no entry
// is lost or logged twice. A failure leaves the log failed: the entries not
// written stay in the journal.
void MonitorCore::RotateLog(std::uint32_t& taken) {
    const std::string current = m_log.Path();
    if (!m_log.Flush())
        return;
    if (m_journal && taken > 0)
        m_journal->Logged(taken, current, m_log.Size());
    taken = 0;
    const auto now = m_rotation.Now();
    const std::string next = FreshLogName(m_logBase, now);
    std::string error;
    if (m_journal && !m_journal->Rotated(next, MonitorLog::Header().size(), &error)) {
        m_log.Abandon("its journal cannot be written: " + error);
        return;
    }
    const long long lines = m_log.LinesOnDisk();
    if (!m_log.Close())
        return;
    m_linesInEarlierFiles += lines;
    if (m_log.Open(next, MonitorLog::Mode::New))
        m_logDay = LocalDay(now);
}

// What the log thread shares with the drain: the entries handed over and not
// yet written, and whether it is writing.
struct MonitorCore::LogThread {
    std::mutex mutex;
    std::condition_variable wake; // entries handed over, or the end
    std::condition_variable idle; // all written
    std::vector<std::string> queued;
    bool writing = false;
    bool ending = false;
    std::shared_ptr<IMonitorEvents> events;
    std::thread thread;
};

void MonitorCore::StartLogThread() {
    m_logThread = std::make_unique<LogThread>();
    LogThread& shared = *m_logThread;
    shared.events = m_events;
    shared.thread = std::thread([this, &shared] {
        std::vector<std::string> batch;
        std::unique_lock lock(shared.mutex);
        for (;;) {
            shared.wake.wait(lock, [&] { return !shared.queued.empty() || shared.ending; });
            if (shared.queued.empty())
                return;
            batch.swap(shared.queued);
            shared.writing = true;
            lock.unlock();
            WriteEntries(batch);
            batch.clear();
            const bool failedNow =
                !m_writeFailed && (m_log.Failed() || (m_journal && m_journal->StoreFailure()));
            if (failedNow) {
                m_writeFailed = true;
                shared.events->EntriesArrived(); // the next drain finds it and stops
            }
            lock.lock();
            shared.writing = false;
            shared.idle.notify_all();
        }
    });
}

void MonitorCore::StopLogThread() {
    if (!m_logThread)
        return;
    {
        std::lock_guard lock(m_logThread->mutex);
        m_logThread->ending = true;
    }
    m_logThread->wake.notify_all();
    m_logThread->thread.join(); // what was handed over is written first
    m_logThread.reset();
}

void MonitorCore::WaitForLog() {
    if (!m_logThread)
        return;
    std::unique_lock lock(m_logThread->mutex);
    m_logThread->idle.wait(lock, [&] { return m_logThread->queued.empty() && !m_logThread->writing; });
}

// The file work of a drain: the lines, the sync, the journal's note of how
// far the log holds it (rotating between two lines when due). A log that
// cannot take them closes the journal: nothing more is acknowledged.
void MonitorCore::WriteEntries(std::span<const std::string> texts) {
    std::uint32_t taken = 0;
    // The clock is read once a drain; its first line goes to a new file once the day has changed.
    bool dayChanged = m_rotation.daily && m_log.IsOpen() && LocalDay(m_rotation.Now()) != m_logDay;
    for (const std::string& text : texts) {
        if (RotationDue(text, dayChanged)) {
            RotateLog(taken);
            dayChanged = false;
        }
        m_log.WriteLogLine(text);
        ++taken;
    }
    if (m_log.Flush() && m_journal) {
        if (taken > 0)
            m_journal->Logged(taken, m_log.Path(), m_log.Size());
    } else if (m_journal && (m_log.Failed() || !m_log.IsOpen())) {
        // The log cannot take them: they stay in the journal, and nothing
        // more is acknowledged.
        m_journal->Close();
    }
    NoteFailure();
}

void MonitorCore::FlushEntries(int bFinal) {
    auto& pending = m_store->m_pending;
    auto& lines = m_store->m_lines;
    std::string text;
    m_store->NoticeHandled();
    const std::size_t before = pending.size();
    while (m_store->PopEntry(text)) {
        pending.push_back(std::move(text));
        ++m_nReceived;
    }
    const std::span<const std::string> arrived(pending.data() + before, pending.size() - before);
    if (m_logThread) {
        if (!arrived.empty()) {
            // The log's thread gets copies: the list's lines are this thread's.
            std::vector<std::string> taken(arrived.begin(), arrived.end());
            {
                std::lock_guard lock(m_logThread->mutex);
                auto& queued = m_logThread->queued;
                if (queued.empty())
                    queued.swap(taken);
                else
                    queued.insert(queued.end(), std::make_move_iterator(taken.begin()),
                                  std::make_move_iterator(taken.end()));
            }
            m_logThread->wake.notify_one();
        }
    } else {
        WriteEntries(arrived);
    }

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

} // namespace monitor
