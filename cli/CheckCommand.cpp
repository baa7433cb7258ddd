#include "Cli.h"

#include "PlcLink.h"

namespace cli {

namespace {

// Keeps the driver's code of a failed status read.
class StatusEvents final : public IStatusSink {
public:
    void OnLinkEvent(const LinkEvent& event) override {
        if (event.code == LINK_STATUS_READ_FAILED && event.data)
            driverError = *static_cast<const int*>(event.data);
    }
    int driverError = 0;
};

} // namespace

int CheckOpenQueue(const Arguments& args, PlcLink& link, const Console& console, bool sayWaiting) {
    QueueStatus status{-1, -1};
    StatusEvents events;
    const int result = link.CheckQueue(&status, &events);
    switch (result) {
    case 0:
        if (sayWaiting)
            std::fprintf(console.out, "queue %d: status words %d and %d: %d %s waiting\n", args.queue,
                         status.queueInfo, status.waiting, status.waiting, status.waiting == 1 ? "entry" : "entries");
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
    if (events.driverError == -1) {
        std::fprintf(console.err, "korvane-cli: queue %d: the status read failed: the link to the PLC failed\n",
                     args.queue);
        return EXIT_LINK_FAILED;
    }
    std::fprintf(console.err, "korvane-cli: queue %d: the status read failed: the PLC answered with error %d\n",
                 args.queue, events.driverError);
    return EXIT_STATUS_FAILED;
}

} // namespace cli

namespace cli {

int RunCheck(const Arguments& args, PlcLink& link, const Console& console) {
    if (const int code = OpenLink(args, link, console); code != EXIT_OK)
        return code;
    return CheckOpenQueue(args, link, console, true);
}

} // namespace cli
