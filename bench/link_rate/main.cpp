// Uploads a preloaded queue headless through the link, the real driver and
// the simulator over loopback, then compares the rate with the raw limit of
// two request/reply round trips per entry with the same message sizes.
#include "PingPong.h"

#include "OlvarProtocol.h"
#include "PlcLink.h"
#include "plcsim/Simulator.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int QUEUE = 1;

class CountingSink final : public IUploadSink {
public:
    void OnUploadBegin(const QueueStatus&) override {}
    void OnUploadEnd(const LinkEvent& outcome, int) override { code = outcome.code; }
    void OnUploadEntry(int, int, const std::string&) override { ++entries; }
    int KeepRunning() override { return 1; }
    int entries = 0;
    int code = 0;
};

// The frames one entry costs on the wire: read request and entry reply,
// acknowledgement and its reply.
std::vector<Exchange> WireExchanges(const std::vector<std::string>& texts) {
    const olvar::TypedReadRequest read{olvar::kTypeQueueEntry, 0, QUEUE, 0, 248};
    const olvar::MaskedWriteRequest ack{olvar::kTypeQueueStatus, 0, QUEUE, 0, olvar::kAckMask,
                                        olvar::kAckMask,         1};
    const std::size_t readRequest = olvar::kHeaderSize + olvar::encode(read).size();
    const std::size_t ackRequest = olvar::kHeaderSize + olvar::encode(ack).size();
    std::vector<Exchange> exchanges;
    for (const std::string& text : texts) {
        std::vector<std::uint8_t> data(text.begin(), text.end());
        data.push_back(0);
        exchanges.push_back({readRequest, olvar::kHeaderSize + olvar::encodeTypedReadReply(1, data).size()});
        exchanges.push_back({ackRequest, olvar::kHeaderSize});
    }
    return exchanges;
}

} // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const std::size_t count = quick ? 2000 : 20000;

    plcsim::SimulatorOptions options;
    options.preload[QUEUE] = count;
    plcsim::Simulator sim(options);
    PlcLink link;
    link.m_nCommType = 1;
    link.m_dwIPAddress = 0x7F000001;
    link.m_nQueue = QUEUE;
    link.m_nPort = sim.start();
    const std::vector<std::string> texts = sim.plc().entries(QUEUE);

    const std::vector<Exchange> exchanges = WireExchanges(texts);
    const double rawBefore = TimePingPong(exchanges);

    if (link.OpenConnection() != 1) {
        std::fprintf(stderr, "bench_link_rate: cannot open the link to the simulator\n");
        return 1;
    }
    CountingSink sink;
    int started = 0;
    const auto begin = std::chrono::steady_clock::now();
    const int result = link.UploadQueue(&started, &sink);
    const double upload = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    link.CloseConnection(1);
    sim.stop();

    const double rawAfter = TimePingPong(exchanges);
    if (result != 0 || sink.entries != static_cast<int>(count) || rawBefore <= 0 || rawAfter <= 0) {
        std::fprintf(stderr, "bench_link_rate: could not measure (upload result %d, %d of %zu entries)\n",
                     result, sink.entries, count);
        return 1;
    }
    // The faster raw run: the limit, not a bad moment of the machine.
    const double raw = std::min(rawBefore, rawAfter);
    const double rate = static_cast<double>(count) / upload;
    const double rawRate = static_cast<double>(count) / raw;
    std::printf("entries: %zu\n", count);
    std::printf("upload seconds: %.3f\n", upload);
    std::printf("entries per second: %.0f\n", rate);
    std::printf("microseconds per entry: %.1f\n", 1e6 * upload / static_cast<double>(count));
    std::printf("raw round trips per second: %.0f\n", 2.0 * rawRate);
    std::printf("raw limit entries per second: %.0f\n", rawRate);
    std::printf("ratio: %.3f\n", rate / rawRate);
    return 0;
}
