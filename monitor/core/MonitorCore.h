#pragma once
// The monitor without its window: the reader thread that pops entries from the
// PLC's queue, the store it hands them over through, the drain that logs them
// and keeps the newest lines, and the log. The monitor page owns one and
// forwards to it; a command line or a benchmark can drive it the same way.
// It tells its owner what the reader did through IMonitorEvents.
#include "LogRotation.h"
#include "MonitorEvents.h"
#include "MonitorJournal.h"
#include "MonitorLog.h"
#include "MonitorStore.h"
#include "QueueLock.h"

#include "PageWorker.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class PlcLink;

namespace monitor {

struct MonitorTiming {
    // StopReader waits this long for the reader; zero: as long as the
    // longest driver call can take (PlcLink::LongestCall).
    std::chrono::milliseconds stopWait{0};
    std::chrono::milliseconds stopPause{200};    // then pauses the page thread
    std::chrono::milliseconds failurePause{100}; // the reader after a link failure
    // Every pause of either thread goes through here (tests record them).
    std::function<void(std::chrono::milliseconds)> pause;
    // The reader's wait before it asks an empty queue again (1 ms growing to
    // 100 ms while nothing comes); a sleep unless set.
    std::function<void(std::chrono::milliseconds)> idle;
    // Called every few milliseconds while StopReader waits for the reader, so
    // that the caller's thread goes on with its other work meanwhile (the page
    // runs its event loop there, without user input); unset, the wait blocks.
    std::function<void()> whileWaiting;
};

class MonitorCore {
public:
    // `link` is owned by a shared_ptr: every reader keeps it alive, an
    // abandoned one included.
    explicit MonitorCore(PlcLink& link, MonitorTiming timing = {});
    ~MonitorCore(); // stops the reader and closes the log
    MonitorCore(const MonitorCore&) = delete;
    MonitorCore& operator=(const MonitorCore&) = delete;

    // Where the reader's events go (none until set); a reader keeps the
    // events it started with.
    void SetEvents(std::shared_ptr<IMonitorEvents> events);
    // Called after every commit, so the page refreshes its list and status.
    void SetCommitHandler(std::function<void()> handler) { m_onCommit = std::move(handler); }

    // Stops the previous reader, then starts one on the link's selected queue.
    void StartReader();
    // Lets the previous reader go (one that ended by itself costs no pause)
    // and starts one that first reopens the link on its own thread, so the
    // caller never waits for the network: after a failure it closes the link,
    // pauses 100 ms and opens it (pausing 100 ms more when that fails),
    // otherwise it only opens it. It tells LinkReopened, and when the link
    // opened it reads on as StartReader's reader does.
    void ReopenThenRead(bool afterFailure);
    // True once for a reader that told ReaderFailed (a notice for a reader
    // since replaced finds nothing).
    bool TakeReaderFailure();
    // Once for a reopen that has ended: whether the link opened.
    std::optional<bool> TakeReopenOutcome();
    // A reopen is under way on the reader's thread.
    bool Reopening() const;
    // Readers take at most `count` entries in all from now on.
    void SetTakeLimit(long long count) { m_takeLimit = std::make_shared<std::atomic<long long>>(count); }
    // Asked by readers with their run flag (from their thread): true stops them.
    void SetStopCheck(std::function<bool()> stopped) { m_stopCheck = std::move(stopped); }
    // Clears the run flag and waits for the reader; one that has not ended in
    // time is abandoned: from then on it stores, pushes, posts and delivers
    // nothing. Entries it stored and could not hand over are logged here, so
    // nothing the PLC removed is left behind. With a reader to stop, pauses
    // the calling thread afterwards.
    void StopReader();
    // A reader was started and not stopped since (it may have ended by itself).
    bool HasReader() const;
    // A reader was started and its thread has not ended yet.
    bool ReaderRunning() const;
    // The reader the last stop let go (it was still inside a driver call) has
    // not ended yet; it tells LetGoReaderEnded when it does.
    bool LetGoReaderRunning() const;

    // Drains the store into the log and the pending batch; commits the batch
    // to the kept lines when it is full or when `bFinal` is nonzero.
    void FlushEntries(int bFinal);
    // Logs opened from now on are written by a thread of their own: the drain
    // only hands the entries over, and the log's writes and syncs and the
    // journal's notes happen there, in the same order. A failure there is
    // told as EntriesArrived, so that the next drain finds Failed().
    void SetBackgroundLog(bool background) { m_backgroundLog = background; }
    // Waits until the entries handed over so far are written (or failed).
    void WaitForLog();

    // Opens the journal of the link's PLC and queue (completing the log of an
    // earlier run that died, see Completed()) and then the log. False, with
    // FailedPath() and FailedReason(), when either cannot be had. With a
    // rotation set, `path` names the files (see LogRotation.h) and a file of
    // this run's own is started, whatever `mode` says.
    bool OpenLog(const std::string& path, MonitorLog::Mode mode = MonitorLog::Mode::Replace);
    // Logs opened from now on start a new file when the rotation says so,
    // between two entries, as the drain writes them.
    void SetLogRotation(LogRotation rotation) { m_rotation = std::move(rotation); }
    // Closes the log; when everything stored is in it, the journal goes.
    bool CloseLog();

    // Readers started from now on store every entry in `sink` (committed)
    // before the journal, and so before the PLC removes it. A sink that
    // fails is tried again with the same entry, after a pause growing from
    // 1 s to 30 s; nothing is acknowledged meanwhile.
    void SetSink(std::shared_ptr<intake::IEntryStore> sink);
    // For a run whose only store is the sink: takes the link's queue for this
    // process, as OpenLog does, without a journal or a log. False, with
    // FailedReason(), when another process takes from the queue.
    bool OpenSinkOnly();
    // While the sink refuses entries: why (any thread).
    std::optional<std::string> SinkOutage() const;
    // How many times the sink has begun to refuse entries.
    int SinkOutages() const;
    const MonitorLog& Log() const { return m_log; }
    // What OpenLog completed of an interrupted run.
    const MonitorJournal::Completion& Completed() const { return m_completed; }
    // The log or the journal failed: nothing more is acknowledged.
    bool Failed() const;
    const std::string& FailedPath() const;
    const std::string& FailedReason() const;
    // Entry lines of this run on disk in the log (in all its files).
    long long LoggedOnDisk() const { return m_linesInEarlierFiles + m_log.LinesOnDisk(); }

    MonitorStore& Store() { return *m_store; }
    const std::deque<std::string>& Lines() const { return m_store->m_lines; }
    void ClearLines() { m_store->m_lines.clear(); }

    int m_nLineLimit = 1000;   // 10 to 10000
    int m_nBatchSize = 50;     // 10 to 100
    long long m_nReceived = 0; // a long run passes 2^31 entries

    struct SinkGate;

private:
    struct Reader;
    void Launch(std::shared_ptr<Reader> reader);
    bool ReleaseReader(bool lively);
    void Pause(std::chrono::milliseconds length) const;
    void LogUndelivered();
    void NoteFailure();
    struct LogThread;
    void WriteEntries(std::span<const std::string> texts);
    void StartLogThread();
    void StopLogThread();
    bool RotationDue(const std::string& text, bool dayChanged) const;
    void RotateLog(std::uint32_t& taken);

    PlcLink& m_link;
    MonitorTiming m_timing;
    std::shared_ptr<IMonitorEvents> m_events;
    std::function<void()> m_onCommit;
    std::shared_ptr<MonitorStore> m_store;
    std::shared_ptr<Reader> m_pReader;
    std::shared_ptr<Reader> m_letGo; // the reader a stop let go, until it ends
    bool m_waiting = false;          // inside StopReader's wait
    fw::PageWorker m_worker;
    MonitorLog m_log; // the log thread's while it runs
    bool m_backgroundLog = false;
    std::unique_ptr<LogThread> m_logThread;
    std::atomic<bool> m_writeFailed{false}; // the log thread found the log or the journal failed
    LogRotation m_rotation;
    std::string m_logBase; // the name the rotated files are named after
    int m_logDay = 0;      // the local day the current file was started
    long long m_linesInEarlierFiles = 0;
    std::shared_ptr<MonitorJournal> m_journal;
    std::shared_ptr<SinkGate> m_sink;
    std::unique_ptr<intake::QueueLock> m_queueLock; // a sink-only run's
    intake::EntryOrigin m_sinkOrigin;
    std::shared_ptr<std::atomic<long long>> m_takeLimit;
    std::function<bool()> m_stopCheck;
    MonitorJournal::Completion m_completed;
    std::string m_failedPath;
    std::string m_failedReason;
};

} // namespace monitor
