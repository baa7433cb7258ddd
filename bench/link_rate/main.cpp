// Uploads a preloaded queue headless through the link, the real driver and
// the simulator over loopback, then compares the rate with the raw limit: a
// plain socket loop that sends the same batched messages (a batch read and its
// reply, an acknowledgement through the batch's last entry and its reply) with
// the same sizes. Also the raw loop of two round trips per entry (one entry
// at a time, an older PLC's way), for information.
#include "PingPong.h"
#include "QueueUpload.h"

#include "OlvarProtocol.h"
#include "PlcLink.h"
#include "Tarvo.h"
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

// Counts the entries: the raw loop does no work per entry either.
class CountingSink final : public IUploadSink {
public:
    void OnUploadBegin(const QueueStatus&) override {}
    void OnUploadEnd(const LinkEvent&, int) override {}
    void OnUploadEntry(int, int, const std::string&) override { ++count; }
    int KeepRunning() override { return 1; }
    std::size_t count = 0;
};

// Processor time of the whole process (every thread): user and system.
struct Cpu {
    double user = 0, system = 0;
    Cpu operator-(const Cpu& o) const { return {user - o.user, system - o.system}; }
    Cpu& operator+=(const Cpu& o) {
        user += o.user;
        system += o.system;
        return *this;
    }
};
Cpu CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

// The frames the batched upload exchanges: per batch of up to `most`
// entries (as many as one reply holds), the batch read and its reply, the
// acknowledgement through its last entry and the empty reply.
std::vector<Exchange> BatchExchanges(const std::vector<std::string>& texts, int most) {
    const std::size_t readRequest = olvar::kHeaderSize + olvar::kTypedReadRequestSize;
    const std::size_t ackRequest = olvar::kHeaderSize + olvar::kMaskedWriteRequestSize;
    std::vector<Exchange> exchanges;
    std::uint32_t sequence = 1;
    for (std::size_t next = 0; next < texts.size();) {
        std::vector<std::uint8_t> payload = olvar::beginBatchReply(sequence);
        for (int n = 0; n < most && next < texts.size(); ++n, ++next, ++sequence) {
            const auto* text = reinterpret_cast<const std::uint8_t*>(texts[next].data());
            if (!olvar::appendBatchEntry(payload, sequence, {text, texts[next].size()}))
                break;
        }
        exchanges.push_back({readRequest, olvar::kHeaderSize + payload.size()});
        exchanges.push_back({ackRequest, olvar::kHeaderSize});
    }
    return exchanges;
}

// The frames one entry costs on the wire one at a time: read request and
// entry reply, acknowledgement and its reply.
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

    const std::vector<Exchange> batches = BatchExchanges(texts, TARVO_BATCH_MAX);
    const std::vector<Exchange> singles = WireExchanges(texts);

    if (link.OpenConnection() != 1) {
        std::fprintf(stderr, "bench_link_rate: cannot open the link to the simulator\n");
        return 1;
    }
    // Rounds of the three, interleaved, each summed up by its median round:
    // other work on the machine then hits every side alike.
    std::vector<double> upload, raw, rawSingle;
    Cpu uploadCpu, rawCpu;
    for (int round = 0; round < ROUNDS; ++round) {
        if (round > 0)
            for (const std::string& text : texts)
                sim.plc().deposit(QUEUE, text);
        const Cpu cpu0 = CpuSeconds();
        const std::vector<double> rawEnds = TimePingPong(batches);
        const Cpu cpu1 = CpuSeconds();
        CountingSink sink;
        int started = 0;
        const auto begin = Clock::now();
        const int result = intake::UploadQueueInMemory(link, &started, &sink);
        const double uploadRound = std::chrono::duration<double>(Clock::now() - begin).count();
        uploadCpu += CpuSeconds() - cpu1;
        rawCpu += cpu1 - cpu0;
        const std::vector<double> singleEnds = TimePingPong(singles);
        if (result != 0 || sink.count != count || rawEnds.size() != batches.size() ||
            singleEnds.size() != singles.size()) {
            std::fprintf(stderr,
                         "bench_link_rate: could not measure (upload result %d, %zu of %zu entries)\n",
                         result, sink.count, count);
            return 1;
        }
        upload.push_back(uploadRound);
        raw.push_back(rawEnds.back());
        rawSingle.push_back(singleEnds.back());
    }
    link.CloseConnection(1);
    sim.stop();

    const double entries = static_cast<double>(count);
    const double uploadRate = entries / bench::Median(upload);
    const double rawRate = entries / bench::Median(raw);
    std::printf("entries: %zu per round, %d rounds alternating (medians)\n", count, ROUNDS);
    std::printf("batches per round: %zu (up to %d entries each)\n", batches.size() / 2, TARVO_BATCH_MAX);
    std::printf("entries per second: %.0f\n", uploadRate);
    std::printf("raw limit entries per second, the same batched messages: %.0f\n", rawRate);
    std::printf("raw limit entries per second, one entry at a time (information): %.0f\n",
                entries / bench::Median(rawSingle));
    const double perEntry = 1e6 / (entries * ROUNDS);
    std::printf("processor microseconds per entry, both ends: user %.2f, system %.2f\n",
                perEntry * uploadCpu.user, perEntry * uploadCpu.system);
    std::printf("raw processor microseconds per entry, both ends, batched: user %.2f, system %.2f\n",
                perEntry * rawCpu.user, perEntry * rawCpu.system);
    std::printf("ratio: %.3f (entries/s over the raw batched loop's)\n", uploadRate / rawRate);
    return 0;
}
