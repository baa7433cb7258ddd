// Uploads the same queue through the upload page in an offscreen main window
// and headless through the same journal (UploadQueue with a sink that only
// keeps the texts), and headless in memory for information, in alternating
// rounds; then a full queue of 65,535 entries through the page in a fresh
// process for its peak memory. Before those, the cost of durability: the
// headless upload through its journal, synced per batch, against the same
// upload with a journal that is only written, in alternating rounds.
#include "MainApp.h"
#include "MainDlg.h"
#include "Median.h"
#include "Messages.h"
#include "PlcLink.h"
#include "Presenter.h"
#include "Profile.h"
#include "QueueUpload.h"
#include "Resources.h"
#include "Tab1Dlg.h"
#include "UploadJournal.h"
#include "Wnd.h"

#include "JournalSync.h"

#include "plcsim/Simulator.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int QUEUE = 3;

// Twenty fields of ten characters: the widest entry a row shows.
std::string Entry(int n) {
    std::string text;
    for (int k = 0; k < 20; ++k) {
        char field[16];
        std::snprintf(field, sizeof field, "%04d-%05d", k, n % 100000);
        text += (k ? " " : "") + std::string(field);
    }
    return text;
}

void Fill(plcsim::Simulator& sim, int count) {
    for (int n = 0; n < count; ++n)
        sim.plc().deposit(QUEUE, Entry(n));
}

class StoringSink final : public IUploadSink {
public:
    void OnUploadBegin(const QueueStatus& status) override {
        texts.reserve(static_cast<std::size_t>(status.waiting));
    }
    void OnUploadEnd(const LinkEvent&, int) override {}
    void OnUploadEntry(int, int, const std::string& text) override { texts.push_back(text); }
    int KeepRunning() override { return 1; }
    std::vector<std::string> texts;
};

double Headless(int count) {
    plcsim::Simulator sim;
    PlcLink link;
    link.m_nCommType = 1;
    link.m_dwIPAddress = 0x7F000001;
    link.m_nPort = sim.start();
    link.m_nQueue = QUEUE;
    Fill(sim, count);
    if (link.OpenConnection() != 1)
        return 0;
    StoringSink sink;
    int started = 0;
    const auto begin = Clock::now();
    intake::UploadQueueInMemory(link, &started, &sink);
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    link.CloseConnection(1);
    return sink.texts.size() == static_cast<std::size_t>(count) ? count / seconds : 0;
}

// Takes `count` entries as korvane-cli does and as the page does, each batch
// through the upload journal before the PLC removes it; entries per second, 0
// when it did not complete. `syncs` counts the journal's syncs.
double Journaled(int count, std::uint64_t* syncs = nullptr) {
    plcsim::Simulator sim;
    PlcLink link;
    link.m_nCommType = 1;
    link.m_dwIPAddress = 0x7F000001;
    link.m_nPort = sim.start();
    link.m_nQueue = QUEUE;
    Fill(sim, count);
    if (link.OpenConnection() != 1)
        return 0;
    std::string error;
    auto journal = intake::UploadJournal::Begin(intake::OriginOf(link), &error);
    if (!journal) {
        std::fprintf(stderr, "upload journal: %s\n", error.c_str());
        return 0;
    }
    StoringSink sink;
    intake::EntryTaker taker(link, journal->Head().origin, *journal, false);
    int started = 0;
    const std::uint64_t syncsBefore = bench::JournalSyncCalls();
    const auto begin = Clock::now();
    intake::UploadQueue(link, taker, &started, &sink);
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    if (syncs)
        *syncs = bench::JournalSyncCalls() - syncsBefore;
    link.CloseConnection(1);
    const bool complete =
        sink.texts.size() == static_cast<std::size_t>(count) && journal->Count() == sink.texts.size();
    journal->Finish(&error);
    return complete ? count / seconds : 0;
}

// The longest the UI thread went without running a 5 ms timer, in ms.
double g_longestStall = 0;

// Uploads `count` entries from the simulator on `port` through the page of
// a shown main window; returns entries per second, 0 when it did not complete.
double ThroughPage(int count, int port) {
    auto shared = std::make_shared<PlcLink>();
    PlcLink& link = *shared;
    fw::WriteProfileString("Config", "IP", "127.0.0.1");
    fw::WriteProfileInt("Config", "Port", port);
    // The main dialog inside a shown window, so that the page really paints.
    QWidget host;
    fw::CWnd hostWnd;
    hostWnd.Attach(&host);
    CMainDlg dlg(link);
    if (!dlg.Create(CMainDlg::IDD, &hostWnd)) {
        std::fprintf(stderr, "main dialog: %s\n", dlg.LastError().c_str());
        return 0;
    }
    dlg.ShowWindow(fw::SW_SHOW);
    host.resize(dlg.GetWidget()->sizeHint().expandedTo(QSize(700, 540)));
    host.show();
    link.m_nQueue = QUEUE;
    CTab1Dlg& page = *dlg.m_pUploadPage;
    auto* start = page.GetDlgItem(1000);
    // How responsive the window stays: the gaps between the ticks of a timer.
    QTimer ticker;
    auto lastTick = Clock::now();
    g_longestStall = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        g_longestStall =
            std::max(g_longestStall, std::chrono::duration<double, std::milli>(now - lastTick).count());
        lastTick = now;
    });
    ticker.start(5);
    const auto begin = Clock::now();
    qobject_cast<QPushButton*>(start->GetWidget())->click();
    QDeadlineTimer deadline(600000);
    while (!(page.m_idle == 1 && page.m_entries.size() == static_cast<std::size_t>(count) &&
             !link.m_bConnected) &&
           !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    ticker.stop();
    const bool complete = page.m_entries.size() == static_cast<std::size_t>(count);
    dlg.DestroyWindow();
    hostWnd.Detach();
    if (!complete)
        std::fprintf(stderr, "the page took %zu of %d entries\n", page.m_entries.size(), count);
    return complete ? count / seconds : 0;
}

long PeakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

struct Gui {
    Gui(int& argc, char** argv) : app(argc, argv) {
        fw::HMODULE module = fw::LoadLanguageModule("korvane_en", KorvaneFormatRoles());
        ok = module != nullptr;
        if (ok)
            fw::AfxSetResourceHandle(module, KorvaneFormatRoles());
    }
    QApplication app;
    fw::MessagePump pump;
    bool ok = false;
};

} // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const bool peakRun = argc > 1 && std::strcmp(argv[1], "--peak-run") == 0;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A profile of the benchmark's own, never the user's.
    const auto scratch =
        std::filesystem::temp_directory_path() / ("bench_upload_gui." + std::to_string(getpid()));
    std::filesystem::create_directories(scratch);
    fw::SetProfileLocation("Korvane", scratch.string());
    // The upload journals too: a state folder of the benchmark's own.
    ::setenv("XDG_STATE_HOME", (scratch / "state").c_str(), 1);
    struct Cleanup {
        std::filesystem::path dir;
        ~Cleanup() { std::filesystem::remove_all(dir); }
    } cleanup{scratch};

    if (peakRun) {
        // The simulated PLC in a process of its own, as a real PLC is: the
        // peak is the program's alone. It serves until this process ends.
        int ready[2];
        if (pipe(ready) != 0)
            return 1;
        const pid_t simulator = fork();
        if (simulator == 0) {
            close(ready[0]);
            plcsim::Simulator sim;
            const int port = sim.start();
            Fill(sim, 65535);
            if (write(ready[1], &port, sizeof port) != sizeof port)
                _exit(1);
            pause();
            _exit(0);
        }
        close(ready[1]);
        int port = 0;
        const bool started = read(ready[0], &port, sizeof port) == sizeof port;
        double rate = 0;
        if (started) {
            Gui gui(argc, argv);
            rate = gui.ok ? ThroughPage(65535, port) : 0;
        }
        kill(simulator, SIGTERM);
        waitpid(simulator, nullptr, 0);
        if (rate <= 0)
            return 1;
        std::printf("%ld %.1f\n", PeakKiB(), g_longestStall);
        return 0;
    }

    // A sync costs milliseconds on a disk: these runs are shorter.
    const int durableCount = quick ? 500 : 2000;
    const int durableRounds = quick ? 3 : 5;
    // The entries are taken in batches of at most this many, each synced
    // before the PLC removes it.
    constexpr int kBatch = 128;
    const std::uint64_t batchesPerRun = (durableCount + kBatch - 1) / kBatch;
    std::vector<double> synced, written;
    bool everyBatchSynced = true;
    for (int round = 0; round < durableRounds; ++round) {
        std::uint64_t syncCalls = 0;
        synced.push_back(Journaled(durableCount, &syncCalls));
        everyBatchSynced = everyBatchSynced && syncCalls >= batchesPerRun;
        bench::SetJournalSyncs(false);
        written.push_back(Journaled(durableCount));
        bench::SetJournalSyncs(true);
        std::fprintf(stderr, "round %d: journal synced %.0f, only written %.0f entries/s\n", round + 1,
                     synced.back(), written.back());
    }
    const double syncedRate = bench::Median(synced);
    const double writtenRate = bench::Median(written);
    if (syncedRate <= 0 || writtenRate <= 0 || !everyBatchSynced) {
        std::fprintf(stderr, "the journaled uploads did not complete or were not synced\n");
        return 1;
    }

    // Page and headless uploads alternate, five rounds, and each side is
    // summed up by its median: a burst of load on a shared machine then hits
    // both sides alike instead of deciding the ratio. The page keeps every
    // batch in its journal, synced, before the PLC removes it: it is compared
    // with the headless upload through the same journal; the headless upload
    // in memory is the link's own pace, for information.
    const int count = quick ? 2000 : 10000;
    const int rounds = 5;
    std::vector<double> page, journaled, headless;
    double longestStall = 0;
    {
        Gui gui(argc, argv);
        if (!gui.ok) {
            std::fprintf(stderr, "korvane_en.rcc not found beside the benchmark\n");
            return 1;
        }
        for (int round = 0; round < rounds; ++round) {
            {
                plcsim::Simulator sim;
                const int port = sim.start();
                Fill(sim, count);
                page.push_back(ThroughPage(count, port));
                longestStall = std::max(longestStall, g_longestStall);
            }
            journaled.push_back(Journaled(count));
            headless.push_back(Headless(count));
            std::fprintf(stderr,
                         "round %d: page %.0f, headless journaled %.0f, headless in memory %.0f entries/s\n",
                         round + 1, page.back(), journaled.back(), headless.back());
            if (page.back() <= 0 || journaled.back() <= 0 || headless.back() <= 0) {
                std::fprintf(stderr, "an upload did not complete\n");
                return 1;
            }
        }
    }
    const double pageRate = bench::Median(page);
    const double journaledRate = bench::Median(journaled);
    const double headlessRate = bench::Median(headless);
    std::printf("entries: %d per upload, %d rounds of each, alternating (medians)\n", count, rounds);
    std::printf("headless entries/s, in memory (information): %.0f\n", headlessRate);
    std::printf("headless entries/s, through the journal synced per batch: %.0f\n", journaledRate);
    std::printf("page entries/s (journal synced per batch): %.0f\n", pageRate);
    std::printf("page / headless in memory (information): %.3f\n", pageRate / headlessRate);
    std::printf("entries per durability run: %d (%d rounds, median)\n", durableCount, durableRounds);
    std::printf("headless entries/s, journal synced per batch: %.0f\n", syncedRate);
    std::printf("headless entries/s, journal only written: %.0f\n", writtenRate);
    std::printf("durable ratio: %.3f\n", syncedRate / writtenRate);
    std::printf("longest UI thread stall during the page uploads: %.1f ms\n", longestStall);

    // The full queue in a process of its own, so its peak is the program's.
    std::string command = "\"" + std::string(argv[0]) + "\" --peak-run";
    if (FILE* child = popen(command.c_str(), "r")) {
        long kib = -1;
        double stall = 0;
        const bool read = std::fscanf(child, "%ld %lf", &kib, &stall) == 2;
        if (pclose(child) == 0 && read) {
            std::printf("longest UI thread stall, 65535 entries through the page: %.1f ms\n", stall);
            std::printf("peak memory, 65535 entries through the page: %.1f MB\n", kib / 1024.0);
        } else
            std::fprintf(stderr, "the full-queue run failed\n");
    }
    std::printf("ratio: %.3f (page over headless through the same journal)\n", pageRate / journaledRate);
    return 0;
}
