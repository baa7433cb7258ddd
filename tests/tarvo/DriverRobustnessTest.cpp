// libtarvo.so when the link misbehaves: drops before and after a request
// takes effect, lost acknowledgement outcomes, garbled and late replies, a
// dead PLC, and Uninit from another thread.
#include "DriverHarness.h"

#include "CaseName.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

using namespace tarvotest;
using Clock = std::chrono::steady_clock;

namespace {

plcsim::SimulatorOptions preloaded(int queue, std::size_t count) {
    plcsim::SimulatorOptions o;
    o.preload[queue] = count;
    o.pattern = "entry {n}";
    return o;
}

std::vector<std::string> expectedEntries(std::size_t count) {
    std::vector<std::string> out;
    for (std::size_t n = 1; n <= count; ++n)
        out.push_back("entry " + std::to_string(n));
    return out;
}

// Pops a queue the way the monitor reader does: an entry counts as taken
// only when its acknowledgement returned 0; -1 means try again.
std::vector<std::string> drain(int queue, int maxPasses = 2000) {
    std::vector<std::string> taken;
    for (int pass = 0; pass < maxPasses; ++pass) {
        EntryRead e = readEntry(queue);
        if (e.result != 0)
            continue;
        if (e.count == 0)
            break;
        if (ack(queue) == 0)
            taken.push_back(e.text);
    }
    return taken;
}

template <class Pred> bool waitUntil(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto end = Clock::now() + limit;
    while (!pred()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

plcsim::FaultPlan dropEvery(int n, plcsim::FaultPlan::DropPoint point) {
    plcsim::FaultPlan f;
    f.dropEvery = n;
    f.dropPoint = point;
    return f;
}

} // namespace

struct DropCase {
    const char* name;
    plcsim::FaultPlan faults;
};

class DriverDrops : public testing::TestWithParam<DropCase> {};

TEST_P(DriverDrops, EveryEntryIsTakenExactlyOnceInOrder) {
    plcsim::SimulatorOptions o = preloaded(5, 40);
    o.faults = GetParam().faults;
    Link link(o);
    ASSERT_NE(link.generation, kInitFailed);
    EXPECT_EQ(drain(5), expectedEntries(40));
    EXPECT_EQ(link.sim->plc().waiting(5), 0u);
    EXPECT_EQ(link.sim->plc().counters(5).acknowledged, 40u);
    EXPECT_GT(link.sim->connectionsAccepted(), 1u) << "the faults did drop connections";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DriverDrops,
    testing::Values(
        DropCase{"BeforeEffectEverySecond", dropEvery(2, plcsim::FaultPlan::DropPoint::BeforeEffect)},
        DropCase{"AfterEffectEverySecond", dropEvery(2, plcsim::FaultPlan::DropPoint::AfterEffect)},
        DropCase{"AfterEffectEveryThird", dropEvery(3, plcsim::FaultPlan::DropPoint::AfterEffect)},
        DropCase{"RandomAfterEffect",
                 [] {
                     plcsim::FaultPlan f;
                     f.dropProbability = 0.4;
                     return f;
                 }()},
        DropCase{"OnlyAcknowledgementsDroppedAfterEffect",
                 [] {
                     auto f = dropEvery(2, plcsim::FaultPlan::DropPoint::AfterEffect);
                     f.kind = plcsim::FaultPlan::Kind::Ack;
                     return f;
                 }()},
        DropCase{"OnlyReadsGarbled",
                 [] {
                     plcsim::FaultPlan f;
                     f.kind = plcsim::FaultPlan::Kind::Read;
                     f.garbleEvery = 2;
                     return f;
                 }()},
        DropCase{"GarbledEveryThird",
                 [] {
                     plcsim::FaultPlan f;
                     f.garbleEvery = 3;
                     return f;
                 }()}),
    CaseName());

TEST(DriverDrops, BreakInsideACallIsRepairedWithinTheCall) {
    plcsim::SimulatorOptions o = preloaded(1, 2);
    o.faults = dropEvery(2, plcsim::FaultPlan::DropPoint::BeforeEffect);
    Link link(o);
    // Requests 1 and 3 pass, request 2 is dropped and repeated as request 3.
    EXPECT_EQ(readEntry(1).text, "entry 1");
    EXPECT_EQ(ack(1), 0);
    EXPECT_EQ(link.sim->requestsSeen(), 3u);
    link.sim->setFaults({});
    link.sim->dropConnections(); // and a break between calls
    EXPECT_EQ(readEntry(1).text, "entry 2");
}

struct LostAckCase {
    const char* name;
    plcsim::FaultPlan faults; // applied to the acknowledgement only
    bool removedByFailedAck;
};

class DriverLostAck : public testing::TestWithParam<LostAckCase> {};

TEST_P(DriverLostAck, EntryComesBackOnceAfterANewInitAndNothingElseIsRemoved) {
    const LostAckCase& c = GetParam();
    Link link(preloaded(3, 3), 300);
    ASSERT_EQ(readEntry(3).text, "entry 1");
    link.sim->setFaults(c.faults);
    EXPECT_EQ(ack(3), -1);
    link.sim->setFaults({});
    EXPECT_EQ(link.sim->plc().waiting(3), c.removedByFailedAck ? 2u : 3u);

    // The caller reconnects as the program does; the driver remembers.
    TARVO_Uninit();
    ASSERT_NE(init(), kInitFailed);
    EntryRead again = readEntry(3);
    EXPECT_EQ(again.result, 0);
    EXPECT_EQ(again.text, "entry 1");
    EXPECT_EQ(ack(3), 0);
    EXPECT_EQ(link.sim->plc().waiting(3), 2u) << "acknowledging the replay removed nothing else";
    EXPECT_EQ(drain(3), (std::vector<std::string>{"entry 2", "entry 3"}));
    EXPECT_EQ(link.sim->plc().counters(3).acknowledged, 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DriverLostAck,
    testing::Values(
        LostAckCase{"DroppedAfterEffect", dropEvery(1, plcsim::FaultPlan::DropPoint::AfterEffect), true},
        LostAckCase{"DroppedBeforeEffect", dropEvery(1, plcsim::FaultPlan::DropPoint::BeforeEffect), false},
        LostAckCase{"GarbledReply",
                    [] {
                        plcsim::FaultPlan f;
                        f.garbleEvery = 1;
                        return f;
                    }(),
                    true},
        LostAckCase{"ReplyAfterTheTimeout",
                    [] {
                        plcsim::FaultPlan f;
                        f.delayEvery = 1;
                        f.delayMs = 1000;
                        return f;
                    }(),
                    true}),
    CaseName());

TEST(DriverTimeouts, SlowReplyFailsWithinTheTimeoutAndIsNotRepeated) {
    plcsim::SimulatorOptions o;
    o.faults.delayEvery = 1;
    o.faults.delayMs = 3000;
    Link link(o, 200);
    auto started = Clock::now();
    EXPECT_EQ(readStatus(0).result, -1);
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(1500));
    EXPECT_EQ(link.sim->requestsSeen(), 1u);
    link.sim->setFaults({});
    EXPECT_EQ(readStatus(0).result, 0) << "the next call connects afresh";
}

TEST(DriverTimeouts, LateHelloFailsTheInitWithinTheConnectTimeout) {
    plcsim::SimulatorOptions o;
    o.latencyMs = 3000;
    plcsim::Simulator sim(o);
    configure(sim.start(), 300, 5000);
    auto started = Clock::now();
    EXPECT_EQ(init(), kInitFailed);
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(1500));
    TARVO_Uninit();
}

TEST(DriverTimeouts, EnvironmentSetsTheReplyTimeoutWhenTheRecordLeavesItAtZero) {
    plcsim::SimulatorOptions o;
    o.faults.delayEvery = 1;
    o.faults.delayMs = 3000;
    plcsim::Simulator sim(o);
    configure(sim.start(), 0, 0);
    ASSERT_EQ(setenv("TARVO_REPLY_TIMEOUT_MS", "150", 1), 0);
    storeENetDefault record;
    TARVO_GetConfigComm_Enet(&record);
    setTimeouts(record, 0, 0);
    TARVO_SetConfigComm_Enet(&record);
    unsetenv("TARVO_REPLY_TIMEOUT_MS");
    ASSERT_NE(init(), kInitFailed);
    auto started = Clock::now();
    EXPECT_EQ(readStatus(0).result, -1);
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(1500));
    TARVO_Uninit();
}

TEST(DriverTimeouts, DeadPlcAnswersLinkFailureQuickly) {
    Link link(preloaded(0, 1));
    link.sim->stop();
    auto started = Clock::now();
    EXPECT_EQ(readEntry(0).result, -1);
    EXPECT_EQ(readStatus(0).result, -1);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(3));
}

TEST(DriverThreads, UninitMakesACallOnASilentPlcReturnPromptly) {
    plcsim::SimulatorOptions o;
    o.faults.silent = true;
    Link link(o, 20000);
    ASSERT_NE(link.generation, kInitFailed);
    auto call = std::async(std::launch::async, [] { return readStatus(0).result; });
    ASSERT_TRUE(waitUntil([&] { return link.sim->requestsSeen() >= 1; }));
    const auto acceptedBefore = link.sim->connectionsAccepted();

    auto started = Clock::now();
    TARVO_Uninit();
    ASSERT_EQ(call.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_EQ(call.get(), -1);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(1));
    EXPECT_EQ(link.sim->connectionsAccepted(), acceptedBefore) << "the abandoned call did not reconnect";

    link.sim->setFaults({});
    ASSERT_NE(init(), kInitFailed);
    EXPECT_EQ(readStatus(0).result, 0);
}

TEST(DriverThreads, AbandonedCallOfAnOldGenerationLeavesTheNewOneAlone) {
    plcsim::SimulatorOptions o = preloaded(2, 3);
    o.faults.silent = true;
    Link link(o, 20000);
    auto old = std::async(std::launch::async, [] { return readEntry(2).result; });
    ASSERT_TRUE(waitUntil([&] { return link.sim->requestsSeen() >= 1; }));

    // The program reopens while the old reader is still stuck.
    link.sim->setFaults({});
    ASSERT_NE(init(), kInitFailed);
    EXPECT_EQ(old.get(), -1);
    EXPECT_EQ(drain(2), expectedEntries(3));
}

TEST(DriverThreads, UninitDuringConnectCancelsIt) {
    // The hello's reply waits for the latency, so the init is still connecting.
    plcsim::SimulatorOptions o;
    o.latencyMs = 3000; // the hello reply waits too
    plcsim::Simulator sim(o);
    configure(sim.start(), 5000, 5000);
    auto started = Clock::now();
    auto opening = std::async(std::launch::async, [] { return init(); });
    ASSERT_TRUE(waitUntil([&] { return sim.connectionsAccepted() >= 1; }));
    TARVO_Uninit();
    EXPECT_EQ(opening.get(), kInitFailed);
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(2500));
}

// The PLC restarts somewhere between a head read and its acknowledgement.
// The restarted PLC numbers its entries from 1 again, so the remembered
// number now names an entry nobody read: the acknowledgement must remove
// nothing and fail, and the caller then reads the new head.
struct RestartCase {
    const char* name;
    // Restarts the PLC at its point and returns what the acknowledgement
    // returned to its caller.
    std::function<short(Link&)> restartAndAcknowledge;
};

class DriverPlcRestart : public testing::TestWithParam<RestartCase> {};

namespace {

constexpr int kRestartQueue = 7;
constexpr std::size_t kRestartEntries = 3;

// A real stop and a new simulator on the same port.
void stopAndStartAgain(Link& link) {
    plcsim::SimulatorOptions o = preloaded(kRestartQueue, kRestartEntries);
    o.port = link.sim->port();
    link.sim->stop();
    link.sim = std::make_unique<plcsim::Simulator>(o);
    ASSERT_EQ(link.sim->start(), o.port);
}

// The acknowledgement runs on its own thread while the PLC holds it (the
// plan applies to acknowledgements only); once `reached` holds, the PLC
// restarts in place, so the call's reconnect meets the restarted PLC.
short restartWhileHeld(Link& link, plcsim::FaultPlan plan, std::function<bool()> reached) {
    plan.kind = plcsim::FaultPlan::Kind::Ack;
    link.sim->setFaults(plan);
    auto call = std::async(std::launch::async, [] { return ack(kRestartQueue); });
    EXPECT_TRUE(waitUntil(reached));
    link.sim->setFaults({});
    link.sim->restart();
    return call.get();
}

} // namespace

TEST_P(DriverPlcRestart, AcknowledgementRemovesNothingAndTheNewHeadIsRead) {
    Link link(preloaded(kRestartQueue, kRestartEntries), 1000);
    ASSERT_NE(link.generation, kInitFailed);
    ASSERT_EQ(readEntry(kRestartQueue).text, "entry 1");

    EXPECT_EQ(GetParam().restartAndAcknowledge(link), -1);
    EXPECT_EQ(link.sim->plc().waiting(kRestartQueue), kRestartEntries) << "an unread entry was removed";
    EXPECT_EQ(link.sim->plc().counters(kRestartQueue).acknowledged, 0u);

    // The caller reads the head again, from the restarted PLC.
    EntryRead again = readEntry(kRestartQueue);
    EXPECT_EQ(again.result, 0);
    EXPECT_EQ(again.text, "entry 1");
    EXPECT_EQ(ack(kRestartQueue), 0);
    EXPECT_EQ(link.sim->plc().waiting(kRestartQueue), kRestartEntries - 1);
    EXPECT_EQ(drain(kRestartQueue), (std::vector<std::string>{"entry 2", "entry 3"}));
}

INSTANTIATE_TEST_SUITE_P(
    Points, DriverPlcRestart,
    testing::Values(RestartCase{"StoppedAndStartedBeforeTheAcknowledgement",
                                [](Link& link) {
                                    stopAndStartAgain(link);
                                    return ack(kRestartQueue);
                                }},
                    RestartCase{"RestartedBeforeTheAcknowledgement",
                                [](Link& link) {
                                    link.sim->restart();
                                    return ack(kRestartQueue);
                                }},
                    RestartCase{"RestartedAndSeenByAStatusReadBeforeTheAcknowledgement",
                                [](Link& link) {
                                    link.sim->restart();
                                    EXPECT_EQ(readStatus(kRestartQueue).waiting,
                                              static_cast<int>(kRestartEntries));
                                    return ack(kRestartQueue);
                                }},
                    RestartCase{"RestartedWithTheAcknowledgementReceivedNotActedOn",
                                [](Link& link) {
                                    plcsim::FaultPlan silent;
                                    silent.silent = true;
                                    const auto seen = link.sim->requestsSeen();
                                    return restartWhileHeld(link, silent,
                                                            [&] { return link.sim->requestsSeen() > seen; });
                                }},
                    RestartCase{"RestartedAfterTheAcknowledgementRemovedTheEntryBeforeItsReply",
                                [](Link& link) {
                                    plcsim::FaultPlan late;
                                    late.delayEvery = 1;
                                    late.delayMs = 10000;
                                    return restartWhileHeld(link, late, [&] {
                                        return link.sim->plc().counters(kRestartQueue).acknowledged == 1;
                                    });
                                }},
                    RestartCase{"RestartedAfterTheAcknowledgementTimedOut",
                                [](Link& link) {
                                    plcsim::FaultPlan late;
                                    late.kind = plcsim::FaultPlan::Kind::Ack;
                                    late.delayEvery = 1;
                                    late.delayMs = 3000;
                                    link.sim->setFaults(late);
                                    EXPECT_EQ(ack(kRestartQueue),
                                              -1); // outcome unknown; the caller tries again
                                    link.sim->setFaults({});
                                    stopAndStartAgain(link);
                                    return ack(kRestartQueue);
                                }}),
    CaseName());
