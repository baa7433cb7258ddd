#include "CommandSupport.h"

#include "FileCalls.h"
#include "PlcLink.h"
#include "Profile.h"
#include "StateFolder.h"
#include "StoredMarks.h"
#include "UploadJournal.h"

#include <cerrno>
#include <cstdint>

namespace cli {

bool SayHeadlessJournals(const Console& console, const std::vector<intake::HeadlessJournal>& headless) {
    bool unused = false;
    for (const auto& journal : headless) {
        if (journal.setAside.empty())
            std::fprintf(console.err,
                         "korvane-cli: %s holds no whole journal head and cannot be moved aside\n",
                         fileio::Utf8Of(journal.path).c_str());
        else if (journal.entries == 0)
            std::fprintf(console.err,
                         "korvane-cli: %s holds no whole journal head (a run died creating it) and nothing "
                         "else: moved aside to %s\n",
                         fileio::Utf8Of(journal.path).c_str(), fileio::Utf8Of(journal.setAside).c_str());
        else
            std::fprintf(console.err,
                         "korvane-cli: %s holds no whole journal head: its %zu entry records cannot be used; "
                         "it is kept as %s\n",
                         fileio::Utf8Of(journal.path).c_str(), journal.entries,
                         fileio::Utf8Of(journal.setAside).c_str());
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
            fileio::Utf8Of(intake::StateFolder()).c_str());
}

int OpenLink(const Arguments& args, PlcLink& link, const Console& console) {
    // Only what was given or what the desktop program saved; this tool keeps nothing.
    const std::string address = args.address ? *args.address : fw::GetProfileString("Config", "IP", "");
    const int port = args.port ? *args.port : fw::GetProfileInt("Config", "Port", 0);
    const std::optional<std::uint32_t> parsed = ParseIPv4(address);
    if (!parsed) {
        std::fprintf(console.err,
                     "korvane-cli: no --address given and Korvane has not saved a valid one%s%s\n",
                     address.empty() ? "" : ": ", address.c_str());
        return EXIT_USAGE;
    }
    if (port < 1 || port > 65535) {
        std::fprintf(console.err, "korvane-cli: no --port given and Korvane has not saved a valid one\n");
        return EXIT_USAGE;
    }
    link.m_dwIPAddress = *parsed;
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
