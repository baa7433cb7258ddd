// The simulator's server over loopback: producers, raw protocol clients,
// latency and stopping.
#include "plcsim/Simulator.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace plcsim;
using Clock = std::chrono::steady_clock;

namespace {

// A blocking raw client for what the driver never sends.
class RawClient {
public:
    explicit RawClient(std::uint16_t port) : m_fd(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        timeval tv{5, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~RawClient() { close(m_fd); }

    void send(const std::vector<std::uint8_t>& bytes) {
        ASSERT_EQ(::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    void send(std::uint8_t command, const std::vector<std::uint8_t>& payload, std::uint32_t tid) {
        std::vector<std::uint8_t> f;
        olvar::appendFrame(f, command, 0, tid, payload);
        send(f);
    }
    // The next frame, or nullopt when the connection ended.
    std::optional<olvar::Frame> receive() {
        olvar::Frame f;
        for (;;) {
            if (m_reader.next(f) == olvar::FrameReader::Result::Frame)
                return f;
            std::uint8_t buffer[4096];
            ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return std::nullopt;
            m_reader.feed({buffer, static_cast<std::size_t>(n)});
        }
    }

private:
    int m_fd;
    olvar::FrameReader m_reader;
};

} // namespace

TEST(SimulatorServer, RateProducerDepositsSteadilyAndPreloadIsThereAtStart) {
    SimulatorOptions o;
    o.preload[1] = 10;
    o.rate[2] = 500;
    Simulator sim(o);
    sim.start();
    EXPECT_EQ(sim.plc().waiting(1), 10u);
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (sim.plc().waiting(2) < 20 && Clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_GE(sim.plc().waiting(2), 20u);
    EXPECT_EQ(sim.plc().counters(1).produced, 10u) << "a preload is not repeated";
}

TEST(SimulatorServer, PipelinedRequestsAreAnsweredInOrder) {
    Simulator sim;
    sim.plc().deposit(0, "x");
    RawClient client(sim.start());
    client.send(olvar::CmdHello, {}, 1);
    for (std::uint32_t tid = 2; tid <= 5; ++tid)
        client.send(olvar::CmdTypedRead, olvar::encode(olvar::TypedReadRequest{234, 0, 0, 0, 3}), tid);
    for (std::uint32_t tid = 1; tid <= 5; ++tid) {
        auto f = client.receive();
        ASSERT_TRUE(f);
        EXPECT_EQ(f->header.transaction, tid);
    }
}

TEST(SimulatorServer, GarbageClosesThatConnectionOnlyAndServingGoesOn) {
    Simulator sim;
    std::uint16_t port = sim.start();
    RawClient bad(port);
    bad.send(std::vector<std::uint8_t>{'G', 'E', 'T', ' ', '/', '\n'});
    EXPECT_FALSE(bad.receive());

    RawClient tooLong(port);
    std::vector<std::uint8_t> header;
    olvar::appendFrame(header, olvar::CmdHello, 0, 1, {});
    header[14] = 1; // length 65536
    tooLong.send(header);
    EXPECT_FALSE(tooLong.receive());

    RawClient good(port);
    good.send(olvar::CmdHello, {}, 1);
    auto hello = good.receive();
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->header.status, 0);
}

TEST(SimulatorServer, LatencyHoldsEachReplyBack) {
    SimulatorOptions o;
    o.latencyMs = 150;
    Simulator sim(o);
    RawClient client(sim.start());
    auto started = Clock::now();
    client.send(olvar::CmdHello, {}, 1);
    ASSERT_TRUE(client.receive());
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(150));
}

TEST(SimulatorServer, StopClosesOpenConnectionsAndRefusesNewOnes) {
    auto sim = std::make_unique<Simulator>();
    std::uint16_t port = sim->start();
    RawClient client(port);
    client.send(olvar::CmdHello, {}, 1);
    ASSERT_TRUE(client.receive());
    sim->stop();
    EXPECT_FALSE(client.receive());
    EXPECT_THROW(
        {
            SimulatorOptions o;
            o.listen = "not an address";
            Simulator(o).start();
        },
        std::runtime_error);
}

TEST(SimulatorServer, FaultKindCountsAndFaultsOnlyItsRequests) {
    SimulatorOptions o;
    o.faults.kind = FaultPlan::Kind::Read;
    o.faults.dropEvery = 2;
    o.faults.dropPoint = FaultPlan::DropPoint::BeforeEffect;
    Simulator sim(o);
    RawClient client(sim.start());
    const auto status = olvar::encode(olvar::TypedReadRequest{234, 0, 0, 0, 3});
    const auto head = olvar::encode(olvar::TypedReadRequest{165, 0, 0, 0, 248});
    client.send(olvar::CmdHello, {}, 1);
    client.send(olvar::CmdTypedRead, status, 2);
    client.send(olvar::CmdTypedRead, head, 3);
    client.send(olvar::CmdTypedRead, status, 4);
    client.send(olvar::CmdTypedRead, status, 5);
    for (std::uint32_t tid = 1; tid <= 5; ++tid)
        ASSERT_TRUE(client.receive()) << "request " << tid;
    client.send(olvar::CmdTypedRead, head, 6); // the second head read
    EXPECT_FALSE(client.receive());
    EXPECT_EQ(sim.requestsSeen(), 5u);
}

TEST(SimulatorServer, RestartClosesConnectionsAndComesBackOnThePortUnderANewInstance) {
    SimulatorOptions o;
    o.preload[1] = 3;
    o.unsupported = {4};
    Simulator sim(o);
    const std::uint16_t port = sim.start();
    RawClient before(port);
    before.send(olvar::CmdHello, {}, 1);
    auto first = before.receive();
    ASSERT_TRUE(first);
    ASSERT_EQ(sim.plc().acknowledge(1, 1), AckResult::Removed);
    sim.plc().deposit(2, "gone with the restart");

    sim.restart();
    EXPECT_FALSE(before.receive());
    EXPECT_EQ(sim.plc().waiting(1), 3u) << "the preload is there again";
    EXPECT_EQ(sim.plc().head(1, false)->sequence, 1u);
    EXPECT_EQ(sim.plc().waiting(2), 0u);
    EXPECT_FALSE(sim.plc().supported(4));

    RawClient after(port);
    after.send(olvar::CmdHello, {}, 1);
    auto second = after.receive();
    ASSERT_TRUE(second);
    EXPECT_NE(olvar::decodeHelloReply(second->payload)->instance,
              olvar::decodeHelloReply(first->payload)->instance);
}
