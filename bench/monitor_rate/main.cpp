// Monitors a queue that the simulated PLC keeps full, through the real driver
// over loopback, first with the headless core and then with the monitor page
// offscreen, logging every entry to a file. Prints the rates, the delays of
// the UI event loop while the page monitors, the memory growth of a long page
// run with a line limit of 10,000, and last the ratio page/headless. Before
// that, the cost of durability: the headless rate with batches and the
// journal synced per batch against one entry at a time (an older PLC) with a
// journal that is only written; and an idle queue: the requests the monitor
// sends while nothing comes, and how long an entry deposited at 10 per second
// takes to reach the log.
//
// With --offered, it offers 5,000 and then 20,000 entries a second to the page
// (the rate plot shown) for 30 seconds each (5 with --quick) and prints, for
// each, the entries in the log at the end over those offered, the event loop's
// delays and the backlog (offered, not yet in the log); `ratio:` is the first
// figure at 20,000 a second.
#include "MainApp.h"
#include "MonitorCore.h"
#include "PageMessages.h"
#include "PlcLink.h"
#include "PostedMonitorEvents.h"
#include "Presenter.h"
#include "Profile.h"
#include "RatePlot.h"
#include "Resources.h"
#include "Tab2Dlg.h"
#include "Wnd.h"

#include "JournalSync.h"

#include "plcsim/Simulator.h"

#include "Median.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

using monitor::MonitorCore;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int QUEUE = 2;
constexpr int PACED_QUEUE = 7;   // no producer: the benchmark deposits into it
constexpr int OFFERED_QUEUE = 4; // entries deposited at a set rate
constexpr unsigned LOOPBACK = 0x7F000001;

// The PLC program: keeps the queue topped up, so entries are deposited as
// fast as they are taken.
class Producer {
public:
    explicit Producer(plcsim::PlcState& plc) : m_plc(plc), m_thread([this] { Run(); }) {}
    ~Producer() {
        m_running = false;
        m_thread.join();
    }

private:
    void Run() {
        std::uint64_t n = 0;
        while (m_running) {
            if (m_plc.waiting(QUEUE) >= 2000) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            for (int i = 0; i < 500; ++i)
                m_plc.deposit(QUEUE, "2026/12/17 04:00:00,Q2," + std::to_string(++n) + "\t17 42,1234");
        }
    }
    plcsim::PlcState& m_plc;
    std::atomic<bool> m_running{true};
    std::thread m_thread;
};

// The PLC program at a set rate: deposits what the rate asks for so far,
// every millisecond or so, until it is stopped.
class PacedProducer {
public:
    PacedProducer(plcsim::PlcState& plc, double perSecond)
        : m_plc(plc), m_perSecond(perSecond), m_thread([this] { Run(); }) {}
    ~PacedProducer() { Stop(); }
    // Stops depositing; returns the entries offered.
    long long Stop() {
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
        return m_offered;
    }
    long long Refused() const { return m_refused; }

private:
    void Run() {
        const auto start = Clock::now();
        while (m_running) {
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            const auto due = static_cast<long long>(seconds * m_perSecond);
            for (; m_offered < due; ++m_offered) {
                if (!m_plc.deposit(OFFERED_QUEUE, "2026/12/17 04:00:00,Q4," + std::to_string(m_offered + 1) +
                                                      "\t17 42,1234"))
                    ++m_refused; // the queue was full: offered all the same
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    plcsim::PlcState& m_plc;
    const double m_perSecond;
    std::atomic<bool> m_running{true};
    std::atomic<long long> m_offered{0};
    std::atomic<long long> m_refused{0};
    std::thread m_thread;
};

long ResidentKiB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Answers the save dialog with the next log path.
class BenchPresenter : public fw::IPresenter {
public:
    int MessageBox(const std::string& text, const std::string&, unsigned) override {
        std::fprintf(stderr, "message: %s\n", text.c_str());
        return fw::IDOK;
    }
    std::optional<std::string> SaveFile(const fw::SaveFileRequest&) override { return path; }
    std::string path;
};

// Stands in for the page's window in the headless run: the core's events
// arrive as the page's posted messages do, and each arrival drains.
class HeadlessTarget : public fw::IMessageTarget {
public:
    explicit HeadlessTarget(MonitorCore& core) : m_core(core) {}
    fw::LRESULT WindowProc(fw::UINT message, fw::WPARAM, fw::LPARAM) override {
        if (message == UM_ENTRY_ARRIVED)
            m_core.FlushEntries(0);
        return 0;
    }

private:
    MonitorCore& m_core;
};

double HeadlessRate(PlcLink& link, const std::string& logPath, int entries) {
    MonitorCore core(link);
    HeadlessTarget target(core);
    fw::HWND window = fw::WindowHandle::Create(&target);
    core.SetEvents(std::make_shared<PostedMonitorEvents>(window));
    core.m_nBatchSize = 100;
    if (link.OpenConnection() == 0 || !core.OpenLog(logPath))
        return 0;
    const auto start = Clock::now();
    core.StartReader();
    while (core.m_nReceived < entries)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    core.StopReader();
    link.CloseConnection(0);
    core.FlushEntries(1);
    core.CloseLog();
    window->Detach();
    return core.m_nReceived / seconds;
}

// Records when each entry reached the log.
class LatencyTarget : public fw::IMessageTarget {
public:
    explicit LatencyTarget(MonitorCore& core) : m_core(core) {}
    fw::LRESULT WindowProc(fw::UINT message, fw::WPARAM, fw::LPARAM) override {
        if (message == UM_ENTRY_ARRIVED) {
            m_core.FlushEntries(0);
            const auto now = Clock::now();
            while (static_cast<int>(logged.size()) < m_core.m_nReceived)
                logged.push_back(now);
        }
        return 0;
    }
    std::vector<Clock::time_point> logged;

private:
    MonitorCore& m_core;
};

struct IdleFigures {
    double requestsPerSecond = 0;
    double latencyMedianMs = 0;
    double latencyMaxMs = 0;
};

// The monitor on an empty queue for `idleSeconds` (the requests it sends),
// then `entries` deposited 100 ms apart (each one's time to the log).
IdleFigures IdleRun(PlcLink& link, plcsim::Simulator& sim, const std::string& logPath, double idleSeconds,
                    int entries) {
    IdleFigures figures;
    link.m_nQueue = PACED_QUEUE;
    MonitorCore core(link);
    LatencyTarget target(core);
    fw::HWND window = fw::WindowHandle::Create(&target);
    core.SetEvents(std::make_shared<PostedMonitorEvents>(window));
    core.m_nBatchSize = 1;
    if (link.OpenConnection() == 0 || !core.OpenLog(logPath)) {
        link.m_nQueue = QUEUE;
        return figures;
    }
    core.StartReader();
    // Past the first pauses, which grow to their longest within a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::uint64_t before = sim.requestsSeen();
    const auto idleStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
    figures.requestsPerSecond =
        (sim.requestsSeen() - before) / std::chrono::duration<double>(Clock::now() - idleStart).count();

    std::vector<Clock::time_point> deposited;
    auto next = Clock::now();
    while (static_cast<int>(target.logged.size()) < entries) {
        if (static_cast<int>(deposited.size()) < entries && Clock::now() >= next) {
            deposited.push_back(Clock::now());
            sim.plc().deposit(PACED_QUEUE, "paced " + std::to_string(deposited.size()));
            next += std::chrono::milliseconds(100);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (Clock::now() - next > std::chrono::seconds(5))
            break; // nothing arrives any more
    }
    core.StopReader();
    link.CloseConnection(0);
    core.FlushEntries(1);
    core.CloseLog();
    window->Detach();
    link.m_nQueue = QUEUE;
    std::vector<double> latencies;
    for (std::size_t i = 0; i < target.logged.size() && i < deposited.size(); ++i)
        latencies.push_back(
            std::chrono::duration<double, std::milli>(target.logged[i] - deposited[i]).count());
    if (static_cast<int>(latencies.size()) == entries) {
        figures.latencyMedianMs = bench::Median(latencies);
        figures.latencyMaxMs = *std::max_element(latencies.begin(), latencies.end());
    }
    return figures;
}

struct PageFigures {
    double rate = 0;
    double delayP99Ms = 0;
    double delayMaxMs = 0;
    long growthKiB = 0;
};

// The page hosted as the main dialog hosts it, in a window of the given size.
class BenchPage {
public:
    BenchPage(PlcLink& link, int width, int height) {
        m_mainWidget.resize(width, height);
        auto* tabWidget = new QWidget(&m_mainWidget);
        tabWidget->setGeometry(4, 4, width - 10, height - 60);
        m_main.Attach(&m_mainWidget);
        m_tab.Attach(tabWidget);
        m_mainWidget.show();
        page = std::make_unique<CTab2Dlg>(link);
        page->Create(CTab2Dlg::IDD, &m_tab);
        page->MoveWindow(2, 25, width - 14, height - 90);
        page->ShowWindow(fw::SW_SHOW);
    }
    ~BenchPage() {
        page->DestroyWindow();
        page.reset();
        m_tab.Detach();
        m_main.Detach();
    }
    std::unique_ptr<CTab2Dlg> page;

private:
    QWidget m_mainWidget;
    fw::CWnd m_main, m_tab;
};

// The event loop's lateness, sampled by a 10 ms timer.
class DelayProbe {
public:
    DelayProbe() {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_delays.push_back(std::max(0.0, m_sinceTick.nsecsElapsed() / 1e6 - 10.0));
            m_sinceTick.restart();
        });
    }
    void Start() {
        m_sinceTick.start();
        m_timer.start(10);
    }
    // Stops; the 99th percentile and the largest delay in ms.
    std::pair<double, double> Stop() {
        m_timer.stop();
        std::sort(m_delays.begin(), m_delays.end());
        if (m_delays.empty())
            return {0, 0};
        return {m_delays[static_cast<std::size_t>(m_delays.size() * 0.99)], m_delays.back()};
    }

private:
    std::vector<double> m_delays;
    QElapsedTimer m_sinceTick;
    QTimer m_timer;
};

PageFigures PageRun(PlcLink& link, BenchPresenter& presenter, const std::string& logPath, int entries,
                    int lineLimit) {
    PageFigures figures;
    BenchPage host(link, 700, 400);
    CTab2Dlg& page = *host.page;
    page.m_edLineLimit.SetWindowText(std::to_string(lineLimit));
    page.m_cbBatch.SetCurSel(9);
    presenter.path = logPath;
    DelayProbe probe;
    page.OnStartMonitor();
    if (page.m_bStopped != 0)
        return figures;
    probe.Start();
    const auto start = Clock::now();
    long baseline = 0;
    const int warmUp = std::min(entries / 10, 50000);
    while (page.m_core.m_nReceived < entries) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (baseline == 0 && page.m_core.m_nReceived >= warmUp)
            baseline = ResidentKiB();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::tie(figures.delayP99Ms, figures.delayMaxMs) = probe.Stop();
    figures.growthKiB = ResidentKiB() - baseline;
    page.OnStopMonitor();
    figures.rate = page.m_core.m_nReceived / seconds;
    return figures;
}

struct OfferedFigures {
    long long offered = 0;
    long long logged = 0; // in the log when the offer ended
    double delayP99Ms = 0;
    double delayMaxMs = 0;
};

// The page, its plot shown, in a window of a usual size, with the default
// line limit and batch size, offered `perSecond` entries for `seconds`.
OfferedFigures OfferedRun(PlcLink& link, plcsim::Simulator& sim, BenchPresenter& presenter,
                          const std::string& logPath, double perSecond, double seconds) {
    OfferedFigures figures;
    link.m_nQueue = OFFERED_QUEUE;
    {
        BenchPage host(link, 1000, 700);
        CTab2Dlg& page = *host.page;
        if (page.m_ratePlot)
            page.m_ratePlot->SetUnfolded(true);
        presenter.path = logPath;
        DelayProbe probe;
        page.OnStartMonitor();
        if (page.m_bStopped == 0) {
            probe.Start();
            PacedProducer producer(sim.plc(), perSecond);
            const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(seconds));
            while (Clock::now() < end)
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            figures.offered = producer.Stop();
            std::tie(figures.delayP99Ms, figures.delayMaxMs) = probe.Stop();
            // What the page took by now is in the log once its thread is done.
            page.m_core.WaitForLog();
            figures.logged = page.m_core.LoggedOnDisk();
            page.OnStopMonitor();
        }
    }
    // The PLC's queue starts empty for the next run (its numbers go on).
    sim.plc().clear(OFFERED_QUEUE);
    link.m_nQueue = QUEUE;
    return figures;
}

int OfferedMode(PlcLink& link, plcsim::Simulator& sim, BenchPresenter& presenter,
                const std::filesystem::path& dir, bool quick) {
    const double seconds = quick ? 5 : 30;
    double ratio = 0;
    for (const double perSecond : {5000.0, 20000.0}) {
        const OfferedFigures f =
            OfferedRun(link, sim, presenter, (dir / "offered.csv").string(), perSecond, seconds);
        if (f.offered <= 0)
            return 1;
        const double share = static_cast<double>(f.logged) / static_cast<double>(f.offered);
        std::printf("offered %.0f/s for %.0f s, plot shown: logged/offered %.4f\n", perSecond, seconds,
                    share);
        std::printf("offered %.0f/s: event loop delay p99 ms: %.2f\n", perSecond, f.delayP99Ms);
        std::printf("offered %.0f/s: event loop delay max ms: %.2f\n", perSecond, f.delayMaxMs);
        std::printf("offered %.0f/s: backlog at the end, entries: %lld (%.2f s of entries)\n", perSecond,
                    f.offered - f.logged, static_cast<double>(f.offered - f.logged) / perSecond);
        ratio = share;
    }
    std::printf("ratio: %.4f\n", ratio);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    bool quick = false, offered = false;
    for (int i = 1; i < argc; ++i) {
        quick = quick || std::strcmp(argv[i], "--quick") == 0;
        offered = offered || std::strcmp(argv[i], "--offered") == 0;
    }
    // Headless and page runs alternate, so that a machine busy with other
    // work slows both alike; the long run is the page with a 10,000 line limit.
    const int rounds = quick ? 3 : 5;
    const int roundEntries = quick ? 5000 : 20000;
    const int longEntries = quick ? 100000 : 1000000;
    const int durableEntries = quick ? 5000 : 20000;
    const int pacedEntries = quick ? 20 : 50;

    // Nothing of the user's: profile and logs in a folder of the benchmark's own.
    char pattern[] = "/tmp/bench_monitor_rate.XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path dir = pattern;
    // The journals go to a state folder of the benchmark's own too.
    ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    fw::MessagePump pump;
    fw::SetProfileLocation("Korvane", dir.string());
    BenchPresenter presenter;
    fw::SetPresenter(&presenter);
    fw::HMODULE module = fw::LoadLanguageModule("korvane_en", KorvaneFormatRoles());
    if (!module) {
        std::fprintf(stderr, "no language module beside the benchmark\n");
        return 1;
    }
    fw::AfxSetResourceHandle(module, KorvaneFormatRoles());

    plcsim::Simulator sim;
    auto link = std::make_shared<PlcLink>();
    link->m_nCommType = 1;
    link->m_dwIPAddress = LOOPBACK;
    link->m_nPort = sim.start();
    link->m_nQueue = QUEUE;
    int status = 0;
    if (offered) {
        status = OfferedMode(*link, sim, presenter, dir, quick);
        if (status != 0)
            std::fprintf(stderr, "could not measure\n");
    } else {
        Producer producer(sim.plc());
        std::vector<double> headless, page;
        std::vector<double> delays;
        std::vector<double> synced, written;
        std::uint64_t syncCalls = 0;
        plcsim::FaultPlan olderPlc;
        olderPlc.noBatch = true;
        for (int round = 0; round < rounds; ++round) {
            const std::uint64_t before = bench::JournalSyncCalls();
            synced.push_back(HeadlessRate(*link, (dir / "synced.csv").string(), durableEntries));
            syncCalls += bench::JournalSyncCalls() - before;
            bench::SetJournalSyncs(false);
            sim.setFaults(olderPlc);
            written.push_back(HeadlessRate(*link, (dir / "written.csv").string(), durableEntries));
            sim.setFaults({});
            bench::SetJournalSyncs(true);
            std::fprintf(
                stderr,
                "round %d: batches, journal synced %.0f; one at a time, only written %.0f entries/s\n",
                round + 1, synced.back(), written.back());
        }
        const IdleFigures idle =
            IdleRun(*link, sim, (dir / "paced.csv").string(), quick ? 2 : 5, pacedEntries);
        for (int round = 0; round < rounds; ++round) {
            headless.push_back(HeadlessRate(*link, (dir / "headless.csv").string(), roundEntries));
            const PageFigures figures =
                PageRun(*link, presenter, (dir / "page.csv").string(), roundEntries, 1000);
            page.push_back(figures.rate);
            std::fprintf(stderr, "round %d: headless %.0f, page %.0f entries/s\n", round + 1, headless.back(),
                         page.back());
        }
        const PageFigures longRun =
            PageRun(*link, presenter, (dir / "long.csv").string(), longEntries, 10000);
        const double headlessRate = bench::Median(headless);
        const double pageRate = bench::Median(page);
        const double syncedRate = bench::Median(synced);
        const double writtenRate = bench::Median(written);
        if (headlessRate <= 0 || pageRate <= 0 || longRun.rate <= 0 || syncedRate <= 0 || writtenRate <= 0 ||
            syncCalls < static_cast<std::uint64_t>(rounds) || idle.latencyMedianMs <= 0) {
            std::fprintf(stderr, "could not measure\n");
            status = 1;
        } else {
            std::printf("entries per durability run: %d (%d rounds, median)\n", durableEntries, rounds);
            std::printf("headless entries/s, batches, journal synced per batch: %.0f\n", syncedRate);
            std::printf("journal syncs per round: %.0f\n", static_cast<double>(syncCalls) / rounds);
            std::printf("headless entries/s, one at a time, journal only written: %.0f\n", writtenRate);
            std::printf("durable ratio: %.3f\n", syncedRate / writtenRate);
            std::printf("requests/s to an idle PLC: %.1f\n", idle.requestsPerSecond);
            std::printf("deposit to log at 10 entries/s, median ms: %.1f\n", idle.latencyMedianMs);
            std::printf("deposit to log at 10 entries/s, max ms: %.1f\n", idle.latencyMaxMs);
            std::printf("entries per rate run: %d (%d rounds, median)\n", roundEntries, rounds);
            std::printf("headless entries/s: %.0f\n", headlessRate);
            std::printf("page entries/s: %.0f\n", pageRate);
            std::printf("long run entries (line limit 10000): %d\n", longEntries);
            std::printf("long run entries/s: %.0f\n", longRun.rate);
            std::printf("long run event loop delay p99 ms: %.2f\n", longRun.delayP99Ms);
            std::printf("long run event loop delay max ms: %.2f\n", longRun.delayMaxMs);
            std::printf("long run memory growth MiB: %.2f\n", longRun.growthKiB / 1024.0);
            std::printf("ratio: %.3f\n", pageRate / headlessRate);
        }
    }
    sim.stop();
    std::filesystem::remove_all(dir);
    return status;
}
