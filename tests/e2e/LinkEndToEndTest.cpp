// The link operations through the real driver library, loaded the way the
// program loads it, against the simulated PLC on a loopback port of its own.
#include "PlcLink.h"
#include "QueueUpload.h"
#include "TarvoDriver.h"

#include "plcsim/Simulator.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace plcsim {
std::string PointName(FaultPlan::DropPoint point) {
    return point == FaultPlan::DropPoint::BeforeEffect ? "BeforeEffect" : "AfterEffect";
}
void PrintTo(FaultPlan::DropPoint point, std::ostream* os) {
    *os << PointName(point);
}
} // namespace plcsim

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr unsigned LOOPBACK = 0x7F000001;

// The real library, with the time-outs of the settings record chosen by the
// test: the program itself keeps whatever the driver fills in.
const TarvoLibrary& RealDriver() {
    static const TarvoLibrary library(DefaultTarvoCandidates());
    return library;
}

std::atomic<int> g_connectTimeoutMs{1000};
std::atomic<int> g_replyTimeoutMs{2000};

void PutLe32(unsigned char* p, unsigned v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

short GetConfigWithTimeouts(storeENetDefault* settings) {
    const short result = RealDriver().Functions().GetConfigCommEnet(settings);
    PutLe32(settings->driverArea0, static_cast<unsigned>(g_connectTimeoutMs.load()));
    PutLe32(settings->driverArea0 + 4, static_cast<unsigned>(g_replyTimeoutMs.load()));
    return result;
}

class UploadLog final : public IUploadSink {
public:
    void OnUploadBegin(const QueueStatus& status) override { waiting = status.waiting; }
    void OnUploadEnd(const LinkEvent& outcome, int) override { outcomeCode = outcome.code; }
    void OnUploadEntry(int, int, const std::string& text) override { texts.push_back(text); }
    int KeepRunning() override { return 1; }

    int waiting = -1;
    int outcomeCode = 0;
    std::vector<std::string> texts;
};

class LinkEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(RealDriver().Loaded()) << RealDriver().Error();
        m_functions = RealDriver().Functions();
        m_functions.GetConfigCommEnet = GetConfigWithTimeouts;
        m_previous = SetTarvoDriver(&m_functions);
        g_connectTimeoutMs = 1000;
        g_replyTimeoutMs = 2000;
    }
    void TearDown() override {
        link.CloseConnection(1);
        if (sim)
            sim->stop();
        SetTarvoDriver(m_previous);
    }

    void StartSimulator(plcsim::SimulatorOptions options = {}) {
        options.listen = "127.0.0.1";
        options.port = 0;
        sim = std::make_unique<plcsim::Simulator>(std::move(options));
        link.m_nPort = sim->start();
    }

    bool Open(int queue) {
        link.m_nCommType = 1;
        link.m_dwIPAddress = LOOPBACK;
        link.m_nQueue = queue;
        return link.OpenConnection() == 1;
    }

    std::unique_ptr<plcsim::Simulator> sim;
    PlcLink link;

private:
    TarvoFunctions m_functions{};
    const TarvoFunctions* m_previous = nullptr;
};

TEST_F(LinkEndToEnd, UploadOfAPreloadedQueueDeliversEveryEntryInOrder) {
    plcsim::SimulatorOptions options;
    options.preload[5] = 300;
    StartSimulator(options);
    const std::vector<std::string> expected = sim->plc().entries(5);
    ASSERT_EQ(expected.size(), 300u);

    ASSERT_TRUE(Open(5));
    UploadLog log;
    int started = 0;
    EXPECT_EQ(intake::UploadQueueInMemory(link, &started, &log), 0);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(log.waiting, 300);
    EXPECT_EQ(log.outcomeCode, LINK_OK);
    EXPECT_EQ(log.texts, expected);
    EXPECT_EQ(sim->plc().waiting(5), 0u);
    EXPECT_EQ(sim->plc().counters(5).acknowledged, 300u);
}

TEST_F(LinkEndToEnd, DefaultTableFindsTheLibraryBesideTheExecutable) {
    plcsim::SimulatorOptions options;
    options.preload[0] = 2;
    StartSimulator(options);
    const TarvoFunctions* wrapped = SetTarvoDriver(nullptr);
    EXPECT_TRUE(Open(0));
    QueueStatus status{-1, -1};
    EXPECT_EQ(link.CheckQueue(&status, nullptr), 0);
    EXPECT_EQ(status.waiting, 2);
    link.CloseConnection(0);
    SetTarvoDriver(wrapped);
}

TEST_F(LinkEndToEnd, EmptyAndUnsupportedQueuesAreClassified) {
    plcsim::SimulatorOptions options;
    options.unsupported = {9};
    StartSimulator(options);
    ASSERT_TRUE(Open(8));
    int started = -1;
    EXPECT_EQ(intake::UploadQueueInMemory(link, &started, nullptr), 3);
    EXPECT_EQ(started, 0);
    link.m_nQueue = 9;
    EXPECT_EQ(intake::UploadQueueInMemory(link, &started, nullptr), 2);
    EXPECT_EQ(started, 0);
    QueueStatus status{-1, -1};
    EXPECT_EQ(link.CheckQueue(&status, nullptr), 2);
    EXPECT_EQ(status.queueInfo, 0);
}

TEST_F(LinkEndToEnd, StatusWordsSentAsCharactersReadAsZero) {
    plcsim::SimulatorOptions options;
    options.faults.status00 = true;
    StartSimulator(options);
    ASSERT_TRUE(Open(3));
    QueueStatus status{-1, -1};
    EXPECT_EQ(link.CheckQueue(&status, nullptr), 3);
    EXPECT_EQ(status.waiting, 0);
}

TEST_F(LinkEndToEnd, OversizeEntryArrivesCutAndEnded) {
    StartSimulator();
    ASSERT_TRUE(sim->plc().deposit(2, std::string(600, 'z')));
    ASSERT_TRUE(sim->plc().deposit(2, "next"));
    ASSERT_TRUE(Open(2));
    UploadLog log;
    int started = 0;
    EXPECT_EQ(intake::UploadQueueInMemory(link, &started, &log), 0);
    ASSERT_EQ(log.texts.size(), 2u);
    EXPECT_EQ(log.texts[0], std::string(254, 'z'));
    EXPECT_EQ(log.texts[1], "next");
}

// A connection dropped before the PLC acts on a request, or after it acted
// but before the reply: the upload loses no entry either way.
class DroppedConnection : public LinkEndToEnd,
                          public ::testing::WithParamInterface<plcsim::FaultPlan::DropPoint> {};

TEST_P(DroppedConnection, EveryEntryIsDeliveredAndNoneLost) {
    plcsim::SimulatorOptions options;
    options.preload[4] = 200;
    options.faults.dropEvery = 7;
    options.faults.dropPoint = GetParam();
    StartSimulator(options);
    const std::vector<std::string> expected = sim->plc().entries(4);
    ASSERT_TRUE(Open(4));

    // A user uploads again after a failed upload; a few rounds must empty it.
    std::vector<std::string> delivered;
    for (int round = 0; round < 20 && sim->plc().waiting(4) > 0; ++round) {
        UploadLog log;
        int started = 0;
        const int result = intake::UploadQueueInMemory(link, &started, &log);
        EXPECT_TRUE(result == 0 || result == 1) << "round " << round << " result " << result;
        delivered.insert(delivered.end(), log.texts.begin(), log.texts.end());
    }
    EXPECT_EQ(sim->plc().waiting(4), 0u);
    EXPECT_GT(sim->connectionsAccepted(), 1u) << "the faults never dropped a connection";

    // In order, each entry at least once; a repeat may only follow itself.
    std::vector<std::string> distinct;
    for (const std::string& text : delivered)
        if (distinct.empty() || distinct.back() != text)
            distinct.push_back(text);
    EXPECT_EQ(distinct, expected);
}

INSTANTIATE_TEST_SUITE_P(Points, DroppedConnection,
                         ::testing::Values(plcsim::FaultPlan::DropPoint::BeforeEffect,
                                           plcsim::FaultPlan::DropPoint::AfterEffect),
                         [](const auto& p) { return plcsim::PointName(p.param); });

TEST_F(LinkEndToEnd, SilentPlcAnswersMinusOneWithinTheTimeOut) {
    StartSimulator();
    sim->plc().deposit(1, "held");
    ASSERT_TRUE(Open(1));
    plcsim::FaultPlan silent;
    silent.silent = true;
    sim->setFaults(silent);
    g_replyTimeoutMs = 300; // takes effect at the next open

    link.CloseConnection(0);
    ASSERT_TRUE(Open(1));
    char buffer[ENTRY_BUFFER_SIZE] = {};
    int error = 0;
    const auto begin = Clock::now();
    EXPECT_EQ(link.ReadQueueEntry(buffer, &error, 1), -1);
    EXPECT_EQ(error, -1);
    // Bounded by the time-out (and one repeat at most), never a hang.
    EXPECT_LT(Clock::now() - begin, milliseconds(5000));
    EXPECT_EQ(sim->plc().waiting(1), 1u) << "nothing was removed";
}

TEST_F(LinkEndToEnd, StoppedPlcFailsTheNextCallAndTheNextOpen) {
    StartSimulator();
    ASSERT_TRUE(Open(1));
    sim->stop();
    int error = 0;
    QueueStatus status{-1, -1};
    char reply[ENTRY_BUFFER_SIZE] = {};
    EXPECT_EQ(link.ReadQueueStatus(reply, &error, 1, &status), -1);
    EXPECT_EQ(error, -1);
    link.CloseConnection(0);
    EXPECT_EQ(link.OpenConnection(), 0);
    EXPECT_EQ(link.m_bConnected, 0);
}

TEST_F(LinkEndToEnd, OpenOfAPortWithNoListenerFails) {
    // A port that was just bound and released has no listener.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    link.m_nPort = ntohs(address.sin_port);
    EXPECT_FALSE(Open(0));
    EXPECT_EQ(link.m_bConnected, 0);
}

TEST_F(LinkEndToEnd, UninitReleasesACallHangingOnASilentPlc) {
    g_replyTimeoutMs = 60000;
    StartSimulator();
    sim->plc().deposit(6, "kept");
    ASSERT_TRUE(Open(6));
    plcsim::FaultPlan silent;
    silent.silent = true;
    sim->setFaults(silent);

    const auto requestsBefore = sim->requestsSeen();
    auto reader = std::async(std::launch::async, [this] {
        char buffer[ENTRY_BUFFER_SIZE] = {};
        int error = 0;
        return link.ReadQueueEntry(buffer, &error, 6);
    });
    // The call is inside the driver once the PLC has seen its request.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (sim->requestsSeen() == requestsBefore && Clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_GT(sim->requestsSeen(), requestsBefore);

    link.CloseConnection(0);
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the call outlived the driver";
    EXPECT_EQ(reader.get(), -1);
    EXPECT_EQ(sim->plc().waiting(6), 1u);
}

} // namespace
