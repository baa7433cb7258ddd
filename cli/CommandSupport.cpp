#include "CommandSupport.h"

#include "PlcLink.h"
#include "Profile.h"
#include "StateFolder.h"
#include "StoredMarks.h"
#include "UploadJournal.h"

#include <arpa/inet.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace cli {

namespace {

std::atomic<bool> g_stop{false};
// Made before the handlers and never closed, so the handler never writes to
// a descriptor that has gone or been reused.
std::atomic<int> g_stopEvent{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

extern "C" void OnStopSignal(int) {
    g_stop.store(true);
    // write() is async-signal-safe; errno is the interrupted code's.
    const int fd = g_stopEvent.load();
    if (fd >= 0) {
        const int saved = errno;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
        errno = saved;
    }
}

} // namespace

bool StopRequested() {
    return g_stop.load();
}

int StopEvent() {
    return g_stopEvent.load();
}

void InstallStopHandlers() {
    if (g_stopEvent.load() < 0)
        g_stopEvent.store(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // A closed terminal or a dropped SSH session stops the run as cleanly.
    ::sigaction(SIGHUP, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

bool SayHeadlessJournals(const Console& console, const std::vector<intake::HeadlessJournal>& headless) {
    bool unused = false;
    for (const auto& journal : headless) {
        if (journal.setAside.empty())
            std::fprintf(console.err,
                         "korvane-cli: %s holds no whole journal head and cannot be moved aside\n",
                         journal.path.c_str());
        else if (journal.entries == 0)
            std::fprintf(console.err,
                         "korvane-cli: %s holds no whole journal head (a run died creating it) and nothing "
                         "else: moved aside to %s\n",
                         journal.path.c_str(), journal.setAside.c_str());
        else
            std::fprintf(console.err,
                         "korvane-cli: %s holds no whole journal head: its %zu entry records cannot be used; "
                         "it is kept as %s\n",
                         journal.path.c_str(), journal.entries, journal.setAside.c_str());
        unused = unused || journal.entries > 0;
    }
    return unused;
}

std::string DamageText(std::uint32_t stretches, std::uint64_t bytes, std::uint64_t missing, bool counted) {
    const bool one = stretches == 1;
    std::string text = std::to_string(stretches) + (one ? " damaged stretch (" : " damaged stretches (") +
                       std::to_string(bytes) + " bytes) could not be read, holding ";
    if (!counted && missing == 0)
        return text + "entries that cannot be counted";
    return text + (counted ? "" : "at least ") + std::to_string(missing) +
           (missing == 1 ? " entry" : " entries") + " by the numbers around " + (one ? "it" : "them");
}

void SayUncheckedMarks(const Console& console, const intake::EntryOrigin& origin) {
    if (const auto why = intake::StoredMarks::Check(origin))
        std::fprintf(
            console.err,
            "korvane-cli: %s: it is not used, so an entry stored just before an earlier run died may "
            "be stored again\n",
            why->c_str());
}

void SayWaitingUploads(const Console& console) {
    std::size_t entries = 0;
    std::vector<intake::HeadlessJournal> headless;
    const auto waiting = intake::WaitingUploads(&headless);
    SayHeadlessJournals(console, headless);
    for (const auto& upload : waiting)
        entries += upload.contents.entries.size();
    if (entries > 0)
        std::fprintf(
            console.err,
            "korvane-cli: %zu %s of %zu interrupted %s wait%s in %s; `korvane-cli recover --out FILE` "
            "writes them\n",
            entries, entries == 1 ? "entry" : "entries", waiting.size(),
            waiting.size() == 1 ? "upload" : "uploads", entries == 1 ? "s" : "",
            intake::StateFolder().c_str());
}

int OpenLink(const Arguments& args, PlcLink& link, const Console& console) {
    // Only what was given or what the desktop program saved; this tool keeps nothing.
    const std::string address = args.address ? *args.address : fw::GetProfileString("Config", "IP", "");
    const int port = args.port ? *args.port : fw::GetProfileInt("Config", "Port", 0);
    in_addr parsed{};
    if (address.empty() || ::inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
        std::fprintf(console.err,
                     "korvane-cli: no --address given and Korvane has not saved a valid one%s%s\n",
                     address.empty() ? "" : ": ", address.c_str());
        return EXIT_USAGE;
    }
    if (port < 1 || port > 65535) {
        std::fprintf(console.err, "korvane-cli: no --port given and Korvane has not saved a valid one\n");
        return EXIT_USAGE;
    }
    link.m_dwIPAddress = ntohl(parsed.s_addr);
    link.m_nPort = port;
    link.m_nCommType = 1;
    link.m_nQueue = args.queue;
    if (link.OpenConnection() != 1) {
        std::fprintf(console.err, "korvane-cli: cannot connect to the PLC at %s port %d\n", address.c_str(),
                     port);
        return EXIT_LINK_FAILED;
    }
    return EXIT_OK;
}

int CheckOpenQueue(const Arguments& args, PlcLink& link, const Console& console, bool sayWaiting) {
    // Only the failure's driver code is wanted here; the status words are in `status`.
    struct Failure final : IStatusSink {
        void OnLinkEvent(const LinkEvent& event) override {
            if (event.code == LINK_STATUS_READ_FAILED)
                driverError = static_cast<const QueueCheck*>(event.data)->driverError;
        }
        int driverError = 0;
    } check;
    QueueStatus status{-1, -1};
    const int result = link.CheckQueue(&status, &check);
    switch (result) {
    case 0:
        if (sayWaiting)
            std::fprintf(console.out, "queue %d: status words %d and %d: %d %s waiting\n", args.queue,
                         status.queueInfo, status.waiting, status.waiting,
                         status.waiting == 1 ? "entry" : "entries");
        return EXIT_OK;
    case 2:
        std::fprintf(console.out, "queue %d: status words %d and %d: the PLC does not support this queue\n",
                     args.queue, status.queueInfo, status.waiting);
        return EXIT_UNSUPPORTED;
    case 3:
        std::fprintf(console.out, "queue %d: status words %d and %d: the queue is empty\n", args.queue,
                     status.queueInfo, status.waiting);
        return EXIT_EMPTY;
    default:
        break;
    }
    if (check.driverError == -1) {
        std::fprintf(console.err,
                     "korvane-cli: queue %d: the status read failed: the link to the PLC failed\n",
                     args.queue);
        return EXIT_LINK_FAILED;
    }
    std::fprintf(console.err,
                 "korvane-cli: queue %d: the status read failed: the PLC answered with error %d\n",
                 args.queue, check.driverError);
    return EXIT_STATUS_FAILED;
}

} // namespace cli
