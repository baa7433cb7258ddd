// Uploads a preloaded queue headless through the link, the real driver and
// the simulator over loopback, then compares the rate with the raw limit of
// two request/reply round trips per entry with the same message sizes.
#include "PingPong.h"
#include "QueueUpload.h"

#include "OlvarProtocol.h"
#include "PlcLink.h"
#include "plcsim/Simulator.h"

#include "Median.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>

namespace {

constexpr int QUEUE = 1;
constexpr int ROUNDS = 5;

using Clock = std::chrono::steady_clock;

// Notes when each entry arrived.
class TimingSink final : public IUploadSink {
public:
    explicit TimingSink(std::size_t expected) { arrivals.reserve(expected); }
    void OnUploadBegin(const QueueStatus&) override {}
    void OnUploadEnd(const LinkEvent&, int) override {}
    void OnUploadEntry(int, int, const std::string&) override {
        arrivals.push_back(std::chrono::duration<double>(Clock::now().time_since_epoch()).count());
    }
    int KeepRunning() override { return 1; }
    std::vector<double> arrivals;
};

// The gaps between the marks `step` apart.
void AddGaps(const std::vector<double>& marks, std::size_t first, std::size_t step,
             std::vector<double>& gaps) {
    for (std::size_t i = first + step; i < marks.size(); i += step)
        gaps.push_back(marks[i] - marks[i - step]);
}

// Processor time of the whole process (every thread), user and system.
double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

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

    if (link.OpenConnection() != 1) {
        std::fprintf(stderr, "bench_link_rate: cannot open the link to the simulator\n");
        return 1;
    }
    // Rounds of both, interleaved. Other work on the machine stretches single
    // exchanges by whole scheduler slices, so besides the best totals the
    // ratio compares the median time per entry, which such bursts do not move.
    double upload = 0, raw = 0, uploadCpu = 0, rawCpu = 0;
    std::vector<double> uploadGaps, rawGaps;
    for (int round = 0; round < ROUNDS; ++round) {
        if (round > 0)
            for (const std::string& text : texts)
                sim.plc().deposit(QUEUE, text);
        const double cpu0 = CpuSeconds();
        const std::vector<double> rawEnds = TimePingPong(exchanges);
        const double cpu1 = CpuSeconds();
        TimingSink sink(count);
        int started = 0;
        const auto begin = Clock::now();
        const int result = intake::UploadQueueInMemory(link, &started, &sink);
        const double uploadRound = std::chrono::duration<double>(Clock::now() - begin).count();
        uploadCpu += CpuSeconds() - cpu1;
        rawCpu += cpu1 - cpu0;
        if (result != 0 || sink.arrivals.size() != count || rawEnds.size() != exchanges.size()) {
            std::fprintf(stderr,
                         "bench_link_rate: could not measure (upload result %d, %zu of %zu entries)\n",
                         result, sink.arrivals.size(), count);
            return 1;
        }
        AddGaps(sink.arrivals, 0, 1, uploadGaps);
        AddGaps(rawEnds, 1, 2, rawGaps);
        upload = round == 0 ? uploadRound : std::min(upload, uploadRound);
        raw = round == 0 ? rawEnds.back() : std::min(raw, rawEnds.back());
    }
    link.CloseConnection(1);
    sim.stop();

    const double uploadMedian = bench::Median(uploadGaps);
    const double rawMedian = bench::Median(rawGaps);
    const double rate = static_cast<double>(count) / upload;
    const double rawRate = static_cast<double>(count) / raw;
    std::printf("entries: %zu per round, %d rounds\n", count, ROUNDS);
    std::printf("entries per second: %.0f\n", rate);
    std::printf("raw limit entries per second: %.0f\n", rawRate);
    std::printf("ratio of best totals: %.3f\n", rate / rawRate);
    std::printf("median microseconds per entry: %.1f\n", 1e6 * uploadMedian);
    std::printf("raw median microseconds per entry (two round trips): %.1f\n", 1e6 * rawMedian);
    const double entries = static_cast<double>(count) * ROUNDS;
    std::printf("processor microseconds per entry, both ends: %.1f\n", 1e6 * uploadCpu / entries);
    std::printf("raw processor microseconds per entry, both ends: %.1f\n", 1e6 * rawCpu / entries);
    std::printf("ratio: %.3f\n", rawMedian / uploadMedian);
    return 0;
}
