#include "Commands.h"

#include "MonitorCore.h"
#include "PlcLink.h"
#include "Sink.h"

#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kPoll{50};
constexpr milliseconds kRetryEvery{6000}; // as the page's retry timer: an attempt every six seconds

class StatusLine {
public:
    // `done`: what becomes of an entry ("logged", or "stored" for a sink only).
    StatusLine(const Console& console, const char* done)
        : m_console(console), m_done(done), m_start(Clock::now()), m_shown(m_start) {}

    void Maybe(int logged, int reconnects, bool waiting) {
        const auto every = m_console.errIsTerminal ? milliseconds(1000) : milliseconds(10000);
        if (Clock::now() - m_shown < every)
            return;
        Show(logged, reconnects, waiting);
    }
    void Show(int logged, int reconnects, bool waiting) {
        m_shown = Clock::now();
        const double seconds = std::chrono::duration<double>(m_shown - m_start).count();
        std::fprintf(m_console.err, "%s%d entries %s, %.1f/s, %d reconnects%s%s",
                     m_console.errIsTerminal ? "\r" : "", logged, m_done,
                     seconds > 0 ? logged / seconds : 0.0, reconnects, waiting ? ", waiting for the PLC" : "",
                     m_console.errIsTerminal ? "\x1b[K" : "\n");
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

} // namespace

int RunMonitor(const Arguments& args, PlcLink& link, const Console& console) {
    // Entries acknowledged into a device or a fifo would reach no file.
    struct stat info {};
    if (!args.log.empty() && ::stat(args.log.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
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
    // The sink's state as said on standard error: once when it begins to
    // refuse entries, once when it takes them again.
    bool sinkDown = false;
    int outagesSeen = 0;
    int receivedAtOutage = 0;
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
    if (args.log.empty()) {
        if (!core.OpenSinkOnly()) {
            std::fprintf(console.err, "korvane-cli: %s\n", core.FailedReason().c_str());
            return EXIT_FAILED;
        }
    } else if (!core.OpenLog(args.log, MonitorLog::Mode::Append)) {
        std::fprintf(console.err, "korvane-cli: the monitor log %s cannot be created: %s\n",
                     core.FailedPath().c_str(), core.FailedReason().c_str());
        return EXIT_WRITE_FAILED;
    }
    if (const auto& completed = core.Completed(); completed.written > 0)
        std::fprintf(
            console.err,
            "korvane-cli: %zu %s that an earlier run of this queue took from the PLC %s added to %s\n",
            completed.written, completed.written == 1 ? "entry" : "entries",
            completed.written == 1 ? "was" : "were", completed.logPath.c_str());
    core.StartReader();

    StatusLine status(console, args.log.empty() ? "stored" : "logged");
    const auto start = Clock::now();
    int reconnects = 0;
    bool connected = true;
    auto nextAttempt = Clock::now();
    int code = EXIT_OK;
    for (;;) {
        core.FlushEntries(0);
        if (core.Failed()) {
            code = EXIT_WRITE_FAILED;
            break;
        }
        if (StopRequested() || (args.count && core.m_nReceived >= *args.count) ||
            (args.duration && std::chrono::duration<double>(Clock::now() - start).count() >= *args.duration))
            break;
        if (connected && !core.ReaderRunning()) {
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
        std::this_thread::sleep_for(kPoll);
    }

    // The final drain: every entry taken out of the PLC reaches the log.
    core.StopReader();
    core.FlushEntries(1);
    const long long onDisk = core.LoggedOnDisk();
    const bool closed = core.CloseLog();
    try {
        link.CloseConnection(0);
    } catch (...) {
    }
    status.Show(args.log.empty() ? core.m_nReceived : static_cast<int>(onDisk), reconnects, false);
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
    if (args.log.empty())
        std::fprintf(console.err, "korvane-cli: %d %s from queue %d stored in %s\n", core.m_nReceived, noun,
                     args.queue, sink->Name().c_str());
    else
        std::fprintf(console.err, "korvane-cli: %d %s from queue %d logged to %s%s%s\n", core.m_nReceived,
                     noun, args.queue, args.log.c_str(), sink ? " and stored in " : "",
                     sink ? sink->Name().c_str() : "");
    if (sink && core.SinkOutage()) {
        std::fprintf(
            console.err,
            "korvane-cli: the sink was refusing entries when monitoring stopped; what it did not take "
            "stays in the PLC\n");
        return EXIT_WRITE_FAILED;
    }
    return EXIT_OK;
}

} // namespace cli
