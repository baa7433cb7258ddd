#include "Commands.h"

#include "FileCalls.h"
#include "MonitorCore.h"
#include "PlcLink.h"
#include "Sink.h"
#include "TakenEntry.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>

using monitor::IMonitorEvents;
using monitor::LogRotation;
using monitor::MonitorCore;
using monitor::MonitorLog;

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kRetryEvery{6000}; // as the page's retry timer: an attempt every six seconds

// The reader's events wake the main loop (StopWait.h's LoopWakeup); the loop
// also wakes on a stop request and at its next deadline, and sleeps otherwise.
class LoopEvents final : public IMonitorEvents {
public:
    LoopEvents() = default;
    LoopEvents(const LoopEvents&) = delete;
    LoopEvents& operator=(const LoopEvents&) = delete;

    // Reader thread.
    void EntriesArrived() override { Wake(); }
    void ReaderFailed() override { Wake(); }
    void LinkReopened() override { Wake(); }
    void SinkChanged() override { Wake(); }

    // Waits until an event comes, a stop is requested or `until` passes.
    void WaitUntil(Clock::time_point until) const { m_wakeup.WaitUntil(until); }

private:
    void Wake() const { m_wakeup.Wake(); }

    const LoopWakeup m_wakeup;
};

class StatusLine {
public:
    // `done`: what becomes of an entry ("logged", or "stored" for a sink only).
    StatusLine(const Console& console, const char* done)
        : m_console(console), m_done(done), m_start(Clock::now()), m_shown(m_start) {}

    void Maybe(long long logged, int reconnects, bool waiting) {
        if (Clock::now() < Due())
            return;
        Show(logged, reconnects, waiting);
    }
    // When the next line is due.
    Clock::time_point Due() const {
        return m_shown + (m_console.errIsTerminal ? milliseconds(1000) : milliseconds(10000));
    }
    void Show(long long logged, int reconnects, bool waiting) {
        m_shown = Clock::now();
        const double seconds = std::chrono::duration<double>(m_shown - m_start).count();
        std::fprintf(m_console.err, "%s%lld entries %s, %.1f/s, %d reconnects%s%s",
                     m_console.errIsTerminal ? "\r" : "", logged, m_done,
                     seconds > 0 ? static_cast<double>(logged) / seconds : 0.0, reconnects,
                     waiting ? ", waiting for the PLC" : "", m_console.errIsTerminal ? "\x1b[K" : "\n");
        std::fflush(m_console.err);
    }
    void End() {
        if (m_console.errIsTerminal)
            std::fputc('\n', m_console.err);
    }

private:
    const Console& m_console;
    const char* m_done;
    Clock::time_point m_start;
    Clock::time_point m_shown;
};

// A log given as a folder (an existing one, or a name ending in '/'), as a
// service gives it: the log of this PLC and queue inside it.
bool IsFolder(const std::string& path) {
    std::error_code ec;
    return (!path.empty() && path.back() == '/') ||
           std::filesystem::is_directory(fileio::PathFromUtf8(path), ec);
}

// Something other than a regular file is at `path` (a folder, a device, a fifo).
bool NotARegularFile(const std::string& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(fileio::PathFromUtf8(path), ec);
    return std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
}

// What became of an earlier run's journal that could not be read whole.
void SayEarlierJournal(const monitor::MonitorJournal::Completion& completed, const Console& console) {
    if (completed.setAside.empty())
        return;
    if (completed.noHead && completed.unusedEntries == 0)
        std::fprintf(console.err,
                     "korvane-cli: the journal of an earlier run held no whole head (the run died creating "
                     "it) and nothing else: moved aside to %s\n",
                     completed.setAside.c_str());
    else if (completed.noHead)
        std::fprintf(console.err,
                     "korvane-cli: the journal of an earlier run holds no whole head: its %zu entry records "
                     "cannot be used; it is kept as %s\n",
                     completed.unusedEntries, completed.setAside.c_str());
    else
        std::fprintf(
            console.err,
            "korvane-cli: the journal of an earlier run is damaged: %s; its whole entries are in the "
            "log; it is kept as %s\n",
            DamageText(completed.unreadable, completed.unreadableBytes, completed.missingEntries,
                       completed.missingCounted)
                .c_str(),
            completed.setAside.c_str());
}

std::string LogInFolder(const std::string& folder, const PlcLink& link, int queue) {
    std::string path = folder;
    if (path.back() != '/')
        path += '/';
    // "korvane-192.168.0.10_50000-q0.csv": the PLC's address and port.
    std::string plc = intake::PlcName(link.m_dwIPAddress.load(), link.m_nPort.load());
    plc[plc.rfind(':')] = '_';
    return path + "korvane-" + plc + "-q" + std::to_string(queue) + ".csv";
}

} // namespace

int RunMonitor(const Arguments& args, PlcLink& link, const Console& console) {
    // Entries acknowledged into a device or a fifo would reach no file. (With
    // rotation the name only names the files, which are created afresh.)
    const bool inFolder = !args.log.empty() && IsFolder(args.log);
    const bool rotating = args.rotateMb || args.rotateDaily;
    if (!args.log.empty() && !inFolder && !rotating && NotARegularFile(args.log)) {
        std::fprintf(console.err, "korvane-cli: the monitor log %s is not a regular file\n",
                     args.log.c_str());
        return EXIT_USAGE;
    }
    std::shared_ptr<sinks::ISink> sink;
    if (!args.sink.empty()) {
        std::string error;
        sink = sinks::CreateSink(args.sink, args.sinkPasswordFile, &error);
        if (!sink) {
            std::fprintf(console.err, "korvane-cli: %s\n", error.c_str());
            return EXIT_USAGE;
        }
    }
    SayWaitingUploads(console);
    if (const int code = OpenLink(args, link, console); code != EXIT_OK)
        return code;
    MonitorCore core(link);
    const auto events = std::make_shared<LoopEvents>();
    core.SetEvents(events);
    // The sink's state as said on standard error: once when it begins to
    // refuse entries, once when it takes them again.
    bool sinkDown = false;
    int outagesSeen = 0;
    long long receivedAtOutage = 0;
    const auto sayOutage = [&](const std::string& why) {
        std::fprintf(
            console.err,
            "%skorvane-cli: the sink refuses entries (%s); the PLC keeps them, and they are tried again "
            "after a pause growing up to 30 s\n",
            console.errIsTerminal ? "\r\x1b[K" : "", why.c_str());
        sinkDown = true;
        receivedAtOutage = core.m_nReceived;
    };
    if (sink) {
        sink->SetOrigin(intake::OriginOf(link));
        core.SetSink(sink);
        if (std::string error; !sink->Connect(&error))
            sayOutage(error);
    }
    core.m_nLineLimit = 10; // nothing shows the kept lines here
    core.m_nBatchSize = 10;
    if (args.count)
        core.SetTakeLimit(*args.count);
    // A signal stops the reader at once, not at the loop's next look.
    core.SetStopCheck([] { return StopRequested(); });
    if (rotating) {
        LogRotation rotation;
        if (args.rotateMb)
            rotation.maxBytes = static_cast<unsigned long long>(*args.rotateMb * kBytesPerMb);
        rotation.daily = args.rotateDaily;
        core.SetLogRotation(std::move(rotation));
    }
    const std::string log = inFolder ? LogInFolder(args.log, link, args.queue) : args.log;
    if (log.empty()) {
        if (!core.OpenSinkOnly()) {
            std::fprintf(console.err, "korvane-cli: %s\n", core.FailedReason().c_str());
            return EXIT_FAILED;
        }
    } else if (inFolder && !rotating && NotARegularFile(log)) {
        std::fprintf(console.err, "korvane-cli: the monitor log %s is not a regular file\n", log.c_str());
        return EXIT_USAGE;
    } else if (!core.OpenLog(log, MonitorLog::Mode::Append)) {
        std::fprintf(console.err, "korvane-cli: the monitor log %s cannot be created: %s\n",
                     core.FailedPath().c_str(), core.FailedReason().c_str());
        return EXIT_WRITE_FAILED;
    }
    // Where the log goes on after a rotation, said once for each new file.
    std::string logFile = core.Log().Path();
    const auto sayNewFile = [&] {
        if (!rotating || core.Log().Path() == logFile || !core.Log().IsOpen())
            return;
        logFile = core.Log().Path();
        std::fprintf(console.err, "%skorvane-cli: the log goes on in %s\n",
                     console.errIsTerminal ? "\r\x1b[K" : "", logFile.c_str());
    };
    if (const auto& completed = core.Completed(); completed.written > 0)
        std::fprintf(
            console.err,
            "korvane-cli: %zu %s that an earlier run of this queue took from the PLC %s added to %s\n",
            completed.written, completed.written == 1 ? "entry" : "entries",
            completed.written == 1 ? "was" : "were", completed.logPath.c_str());
    SayEarlierJournal(core.Completed(), console);
    SayUncheckedMarks(console, intake::OriginOf(link));
    core.StartReader();

    StatusLine status(console, log.empty() ? "stored" : "logged");
    const auto start = Clock::now();
    const auto end = args.duration ? start + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(*args.duration))
                                   : Clock::time_point::max();
    int reconnects = 0;
    bool connected = true;
    auto nextAttempt = Clock::now();
    int code = EXIT_OK;
    for (;;) {
        core.FlushEntries(0);
        sayNewFile();
        if (core.Failed()) {
            code = EXIT_WRITE_FAILED;
            break;
        }
        if (StopRequested() || (args.count && core.m_nReceived >= *args.count) || Clock::now() >= end)
            break;
        if (connected && (core.TakeReaderFailure() || !core.ReaderRunning())) {
            // The reader gave up after repeated link failures: reopen at once,
            // then every six seconds until the PLC answers or we are stopped.
            core.StopReader();
            core.FlushEntries(1);
            try {
                link.CloseConnection(1);
            } catch (...) {
            }
            connected = false;
            nextAttempt = Clock::now();
        }
        if (!connected && Clock::now() >= nextAttempt) {
            ++reconnects;
            bool opened = false;
            try {
                opened = link.OpenConnection() == 1;
            } catch (...) {
            }
            if (opened) {
                connected = true;
                core.StartReader();
            } else {
                try {
                    link.CloseConnection(1);
                } catch (...) {
                }
                nextAttempt = Clock::now() + kRetryEvery;
            }
        }
        if (sink) {
            const auto outage = core.SinkOutage();
            const int outages = core.SinkOutages();
            if (outage && outages > outagesSeen) {
                if (!sinkDown)
                    sayOutage(*outage);
                outagesSeen = outages;
            } else if (!outage && sinkDown && core.m_nReceived > receivedAtOutage) {
                std::fprintf(console.err, "%skorvane-cli: the sink takes entries again\n",
                             console.errIsTerminal ? "\r\x1b[K" : "");
                sinkDown = false;
            }
        }
        status.Maybe(core.m_nReceived, reconnects, !connected);
        events->WaitUntil(std::min({status.Due(), end, connected ? Clock::time_point::max() : nextAttempt}));
    }

    // The final drain: every entry taken out of the PLC reaches the log.
    core.StopReader();
    core.FlushEntries(1);
    sayNewFile();
    const long long onDisk = core.LoggedOnDisk();
    const bool closed = core.CloseLog();
    try {
        link.CloseConnection(0);
    } catch (...) {
    }
    status.Show(log.empty() ? core.m_nReceived : onDisk, reconnects, false);
    status.End();
    if (!closed || code == EXIT_WRITE_FAILED || !core.FailedReason().empty()) {
        std::fprintf(
            console.err,
            "korvane-cli: writing the monitor log failed (%s: %s); monitoring stopped with %lld %s in the "
            "log; what it misses stays in the PLC or in the journal, and the next run adds it\n",
            core.FailedPath().c_str(), core.FailedReason().c_str(), onDisk,
            onDisk == 1 ? "entry" : "entries");
        return EXIT_WRITE_FAILED;
    }
    const char* noun = core.m_nReceived == 1 ? "entry" : "entries";
    if (log.empty())
        std::fprintf(console.err, "korvane-cli: %lld %s from queue %d stored in %s\n", core.m_nReceived, noun,
                     args.queue, sink->Name().c_str());
    else
        std::fprintf(console.err, "korvane-cli: %lld %s from queue %d logged to %s%s%s%s\n", core.m_nReceived,
                     noun, args.queue, rotating ? "the files named after " : "", log.c_str(),
                     sink ? " and stored in " : "", sink ? sink->Name().c_str() : "");
    // Refused at the start and never asked since (an empty queue stores
    // nothing): whether it still refuses decides the exit code too.
    bool refusing = sink && core.SinkOutage();
    if (sink && !refusing && sinkDown) {
        std::string error;
        refusing = !sink->Connect(&error);
    }
    if (refusing) {
        std::fprintf(
            console.err,
            "korvane-cli: the sink was refusing entries when monitoring stopped; what it did not take "
            "stays in the PLC\n");
        return EXIT_WRITE_FAILED;
    }
    if (core.Completed().Lost()) {
        std::fprintf(console.err, "korvane-cli: entries of an earlier run could not be read: see %s\n",
                     core.Completed().setAside.c_str());
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

} // namespace cli
