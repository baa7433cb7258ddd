#include "CommandSupport.h"

#include "FileCalls.h"
#include "PlcLink.h"
#include "Profile.h"
#include "StateFolder.h"
#include "UploadJournal.h"

#include <cerrno>
#include <cstdint>

namespace cli {

void SayWaitingUploads(const Console& console) {
    std::size_t entries = 0;
    const auto waiting = intake::WaitingUploads();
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
    QueueStatus status{-1, -1};
    QueueCheck check;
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
