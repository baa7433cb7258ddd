// libtarvo.so's batch calls against the simulator: reading and acknowledging
// many entries per request, the record, the refusals, the fallback to one
// entry at a time on an older PLC, and exactly-once under the faults and PLC
// restarts the one-at-a-time calls survive.
#include "DriverHarness.h"

#include "CaseName.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

using namespace tarvotest;
using Clock = std::chrono::steady_clock;

namespace {

plcsim::SimulatorOptions preloaded(int queue, std::size_t count) {
    plcsim::SimulatorOptions o;
    o.preload[queue] = count;
    o.pattern = "entry {n}";
    return o;
}

std::vector<std::string> expectedEntries(std::size_t from, std::size_t to) {
    std::vector<std::string> out;
    for (std::size_t n = from; n <= to; ++n)
        out.push_back("entry " + std::to_string(n));
    return out;
}

// Drains a queue in batches the way a reader that keeps nothing does: a
// batch counts as taken only when its acknowledgement returned 0; anything
// else means read again.
std::vector<std::string> drainInBatches(int queue, int maxEntries = TARVO_BATCH_MAX, int maxPasses = 2000) {
    std::vector<std::string> taken;
    for (int pass = 0; pass < maxPasses; ++pass) {
        BatchRead b = readBatch(queue, maxEntries);
        if (b.result != 0)
            continue;
        EXPECT_TRUE(b.wellFormed);
        if (b.sequences.empty())
            break;
        if (ackThrough(queue, b) == 0)
            taken.insert(taken.end(), b.texts.begin(), b.texts.end());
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

plcsim::FaultPlan dropEvery(int n, plcsim::FaultPlan::DropPoint point,
                            plcsim::FaultPlan::Kind kind = plcsim::FaultPlan::Kind::All) {
    plcsim::FaultPlan f;
    f.dropEvery = n;
    f.dropPoint = point;
    f.kind = kind;
    return f;
}

plcsim::FaultPlan garbleEvery(int n, plcsim::FaultPlan::Kind kind = plcsim::FaultPlan::Kind::All) {
    plcsim::FaultPlan f;
    f.garbleEvery = n;
    f.kind = kind;
    return f;
}

plcsim::FaultPlan delayEvery(int n, int ms, plcsim::FaultPlan::Kind kind = plcsim::FaultPlan::Kind::All) {
    plcsim::FaultPlan f;
    f.delayEvery = n;
    f.delayMs = ms;
    f.kind = kind;
    return f;
}

constexpr auto kBefore = plcsim::FaultPlan::DropPoint::BeforeEffect;
constexpr auto kAfter = plcsim::FaultPlan::DropPoint::AfterEffect;

} // namespace

TEST(DriverBatch, ReadsAndAcknowledgesManyEntriesPerRequest) {
    Link link(preloaded(3, 300));
    ASSERT_NE(link.generation, kInitFailed);
    BatchRead first = readBatch(3);
    ASSERT_EQ(first.result, 0);
    ASSERT_EQ(first.sequences.size(), static_cast<std::size_t>(TARVO_BATCH_MAX));
    EXPECT_EQ(first.instance, link.sim->plc().instance());
    for (std::size_t i = 0; i < first.sequences.size(); ++i)
        EXPECT_EQ(first.sequences[i], i + 1);
    EXPECT_EQ(first.texts, expectedEntries(1, TARVO_BATCH_MAX));
    EXPECT_FALSE(first.wroteBeyondCount);
    EXPECT_EQ(link.sim->plc().waiting(3), 300u) << "a read removes nothing";

    // Reading again before the acknowledgement hands out the same entries.
    EXPECT_EQ(readBatch(3, 5).sequences, (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(ackThrough(3, 5, first.instance), 0);
    EXPECT_EQ(link.sim->plc().waiting(3), 295u);

    EXPECT_EQ(drainInBatches(3), expectedEntries(6, 300));
    EXPECT_EQ(link.sim->plc().counters(3).acknowledged, 300u);
    EXPECT_LE(link.sim->requestsSeen(), 12u) << "a few requests, not two per entry";
}

TEST(DriverBatch, EmptyQueueGivesAnEmptyBatch) {
    Link link;
    BatchRead b = readBatch(4);
    EXPECT_EQ(b.result, 0);
    EXPECT_TRUE(b.sequences.empty());
    EXPECT_EQ(b.instance, 0u);
    EXPECT_FALSE(b.wroteBeyondCount);
    EXPECT_EQ(ackThrough(4, 1, link.sim->plc().instance()), TARVO_NOTHING_READ);
}

TEST(DriverBatch, OneEntryBatchIsTheHead) {
    Link link(preloaded(3, 3));
    BatchRead b = readBatch(3, 1);
    EXPECT_EQ(b.texts, expectedEntries(1, 1));
    EXPECT_EQ(ackThrough(3, b), 0);
    EXPECT_EQ(readBatch(3, 1).texts, expectedEntries(2, 2));
}

struct BatchShapeCase {
    const char* name;
    std::size_t textLength;
    std::size_t expectedLength;
    std::uint64_t requestsForTheRead; // a head too long to share a reply is read alone
};

class DriverBatchShape : public testing::TestWithParam<BatchShapeCase> {};

TEST_P(DriverBatchShape, EntryArrivesCutToTheBufferAndTheQueueMovesOn) {
    const BatchShapeCase& c = GetParam();
    Link link;
    std::string text(c.textLength, 'x');
    if (!text.empty())
        text.back() = 'y';
    link.sim->plc().deposit(2, text);
    link.sim->plc().deposit(2, "next");

    const auto before = link.sim->requestsSeen();
    BatchRead b = readBatch(2);
    EXPECT_EQ(link.sim->requestsSeen() - before, c.requestsForTheRead);
    ASSERT_EQ(b.result, 0);
    ASSERT_FALSE(b.sequences.empty());
    EXPECT_EQ(b.sequences.front(), 1u);
    EXPECT_EQ(b.texts.front(), text.substr(0, c.expectedLength));
    EXPECT_TRUE(b.wellFormed);
    EXPECT_FALSE(b.wroteBeyondCount);
    EXPECT_EQ(ackThrough(2, b.sequences.front(), b.instance), 0);
    EXPECT_EQ(readBatch(2).texts, (std::vector<std::string>{"next"}));
}

INSTANTIATE_TEST_SUITE_P(Shapes, DriverBatchShape,
                         testing::Values(BatchShapeCase{"Empty", 0, 0, 1},
                                         BatchShapeCase{"Longest", 254, 254, 1},
                                         BatchShapeCase{"OneTooLong", 255, 254, 1},
                                         BatchShapeCase{"FillingTheReply", 4084, 254, 1},
                                         BatchShapeCase{"TooLongToShareAReply", 4085, 254, 2},
                                         BatchShapeCase{"LongestThePlcSends", 4091, 254, 2}),
                         CaseName());

TEST(DriverBatch, TextEndsAtItsFirstNul) {
    Link link;
    link.sim->plc().deposit(1, std::string("ab\0cd", 5));
    EXPECT_EQ(readBatch(1).texts, (std::vector<std::string>{"ab"}));
}

TEST(DriverBatch, RefusalsSendNothing) {
    plcsim::SimulatorOptions o = preloaded(3, 10);
    Link link(o);
    const std::uint64_t instance = link.sim->plc().instance();
    const auto seen = link.sim->requestsSeen();
    TARVOBATCH record;
    EXPECT_EQ(TARVO_ReadBatch(3, 10, nullptr), TARVO_BAD_ARGUMENT);
    EXPECT_EQ(TARVO_ReadBatch(256, 10, &record), TARVO_BAD_ARGUMENT);
    EXPECT_EQ(TARVO_ReadBatch(-1, 10, &record), TARVO_BAD_ARGUMENT);
    EXPECT_EQ(TARVO_ReadBatch(3, 0, &record), TARVO_BAD_ARGUMENT);
    EXPECT_EQ(TARVO_ReadBatch(3, -1, &record), TARVO_BAD_ARGUMENT);
    EXPECT_EQ(TARVO_ReadBatch(3, TARVO_BATCH_MAX + 1, &record), TARVO_BAD_ARGUMENT);
    EXPECT_EQ(record.count, 0);
    EXPECT_EQ(ackThrough(3, 1, instance), TARVO_NOTHING_READ);
    EXPECT_EQ(ackThrough(300, 1, instance), TARVO_BAD_ARGUMENT);
    EXPECT_EQ(link.sim->requestsSeen(), seen);

    // Entries 3 to 6 handed out (1 and 2 acknowledged before).
    ASSERT_EQ(ackThrough(3, readBatch(3, 2)), 0);
    ASSERT_EQ(readBatch(3, 4).last(), 6u);
    const auto afterRead = link.sim->requestsSeen();
    EXPECT_EQ(ackThrough(3, 7, instance), TARVO_NOT_HANDED_OUT) << "waiting but not read";
    EXPECT_EQ(ackThrough(3, 11, instance), TARVO_NOT_HANDED_OUT) << "never issued";
    EXPECT_EQ(ackThrough(3, 0, instance), TARVO_NOT_HANDED_OUT);
    EXPECT_EQ(ackThrough(3, 6, instance + 1), TARVO_NOT_HANDED_OUT) << "another instance";
    EXPECT_EQ(link.sim->requestsSeen(), afterRead);
    EXPECT_EQ(link.sim->plc().waiting(3), 8u);

    // Repeats and numbers handed out earlier remove nothing more.
    EXPECT_EQ(ackThrough(3, 4, instance), 0);
    EXPECT_EQ(ackThrough(3, 4, instance), 0);
    EXPECT_EQ(ackThrough(3, 1, instance), 0);
    EXPECT_EQ(link.sim->plc().waiting(3), 6u);
    EXPECT_EQ(ackThrough(3, 6, instance), 0);
    EXPECT_EQ(link.sim->plc().waiting(3), 4u);
}

TEST(DriverBatch, UnsupportedQueueIsThePlcsCode) {
    plcsim::SimulatorOptions o;
    o.unsupported = {4};
    Link link(o);
    EXPECT_EQ(readBatch(4).result, TARVO_PLC_UNSUPPORTED);
}

TEST(DriverBatch, NotInitialisedIsALinkFailure) {
    TARVO_Uninit();
    TARVOBATCH record;
    EXPECT_EQ(TARVO_ReadBatch(1, 1, &record), TARVO_LINK_FAILURE);
    EXPECT_EQ(TARVO_AcknowledgeThrough(1, 1, 1), TARVO_LINK_FAILURE);
}

// ---- an older PLC ------------------------------------------------------------

TEST(DriverBatchFallback, OlderPlcIsReadOneEntryAtATimeUntilANewGeneration) {
    plcsim::SimulatorOptions o = preloaded(5, 4);
    o.faults.noBatch = true;
    Link link(o);
    auto seen = link.sim->requestsSeen();
    auto sent = [&] {
        const auto now = link.sim->requestsSeen();
        const auto n = now - seen;
        seen = now;
        return n;
    };

    BatchRead first = readBatch(5);
    EXPECT_EQ(first.texts, expectedEntries(1, 1));
    EXPECT_EQ(first.instance, link.sim->plc().instance());
    EXPECT_EQ(sent(), 2u) << "the batch read answered 17, then a head read";
    EXPECT_EQ(ackThrough(5, first), 0);
    EXPECT_EQ(sent(), 1u) << "a single acknowledgement, no second try of the batch request";
    EXPECT_EQ(readBatch(5).texts, expectedEntries(2, 2));
    EXPECT_EQ(sent(), 1u);
    // A reconnect reaches the same PLC instance: still one at a time.
    link.sim->dropConnections();
    EXPECT_EQ(readBatch(5).texts, expectedEntries(2, 2));
    EXPECT_EQ(sent(), 1u);

    // A new generation may reach an updated PLC: it asks again once.
    TARVO_Uninit();
    ASSERT_NE(init(), kInitFailed);
    BatchRead third = readBatch(5);
    EXPECT_EQ(third.texts, expectedEntries(2, 2));
    EXPECT_EQ(sent(), 2u);
    EXPECT_EQ(ackThrough(5, third), 0);
    EXPECT_EQ(drainInBatches(5), expectedEntries(3, 4));
    EXPECT_EQ(link.sim->plc().counters(5).acknowledged, 4u);
}

TEST(DriverBatchFallback, SingleCallsAreUnchangedBesideBatches) {
    Link link(preloaded(6, 3));
    EXPECT_EQ(readEntry(6).text, "entry 1");
    EXPECT_EQ(ack(6), 0);
    BatchRead b = readBatch(6);
    EXPECT_EQ(b.texts, expectedEntries(2, 3));
    // A single acknowledgement names the head of what was read last.
    EXPECT_EQ(ack(6), 0);
    EXPECT_EQ(link.sim->plc().waiting(6), 1u);
    EXPECT_EQ(ackThrough(6, b), 0);
    EXPECT_EQ(link.sim->plc().waiting(6), 0u);
}

// ---- faults ------------------------------------------------------------------

struct BatchFaultCase {
    const char* name;
    plcsim::FaultPlan faults;
    bool olderPlc = false;
};

class DriverBatchFaults : public testing::TestWithParam<BatchFaultCase> {};

TEST_P(DriverBatchFaults, EveryEntryIsTakenExactlyOnceInOrder) {
    plcsim::SimulatorOptions o = preloaded(5, 200);
    o.faults = GetParam().faults;
    o.faults.noBatch = GetParam().olderPlc;
    Link link(o, 300);
    ASSERT_NE(link.generation, kInitFailed);
    EXPECT_EQ(drainInBatches(5, 16), expectedEntries(1, 200));
    EXPECT_EQ(link.sim->plc().waiting(5), 0u);
    EXPECT_EQ(link.sim->plc().counters(5).acknowledged, 200u);
    EXPECT_GT(link.sim->connectionsAccepted(), 1u) << "the faults did break connections";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DriverBatchFaults,
    testing::Values(BatchFaultCase{"DroppedBeforeEffectEverySecond", dropEvery(2, kBefore)},
                    BatchFaultCase{"DroppedAfterEffectEverySecond", dropEvery(2, kAfter)},
                    BatchFaultCase{"DroppedAfterEffectEveryThird", dropEvery(3, kAfter)},
                    BatchFaultCase{"RandomDropsAfterEffect",
                                   [] {
                                       plcsim::FaultPlan f;
                                       f.dropProbability = 0.4;
                                       return f;
                                   }()},
                    BatchFaultCase{"AcknowledgementsDroppedAfterEffect",
                                   dropEvery(2, kAfter, plcsim::FaultPlan::Kind::Ack)},
                    BatchFaultCase{"AcknowledgementsDroppedBeforeEffect",
                                   dropEvery(2, kBefore, plcsim::FaultPlan::Kind::Ack)},
                    BatchFaultCase{"ReadsGarbled", garbleEvery(2, plcsim::FaultPlan::Kind::Read)},
                    BatchFaultCase{"GarbledEveryThird", garbleEvery(3)},
                    BatchFaultCase{"AcknowledgementsLatePastTheTimeout",
                                   delayEvery(2, 600, plcsim::FaultPlan::Kind::Ack)},
                    BatchFaultCase{"ReadsLatePastTheTimeout",
                                   delayEvery(3, 600, plcsim::FaultPlan::Kind::Read)},
                    BatchFaultCase{"OlderPlcDroppedAfterEffect", dropEvery(3, kAfter), true},
                    BatchFaultCase{"OlderPlcGarbled", garbleEvery(3), true}),
    CaseName());

struct BatchLostAckCase {
    const char* name;
    plcsim::FaultPlan faults; // applied to the acknowledgement only
    bool removedByFailedAck;
};

class DriverBatchLostAck : public testing::TestWithParam<BatchLostAckCase> {};

TEST_P(DriverBatchLostAck, BatchComesBackOnceAfterANewInitAndNothingElseIsRemoved) {
    const BatchLostAckCase& c = GetParam();
    Link link(preloaded(3, 6), 300);
    BatchRead read = readBatch(3, 3);
    ASSERT_EQ(read.texts, expectedEntries(1, 3));
    link.sim->setFaults(c.faults);
    EXPECT_EQ(ackThrough(3, read), TARVO_LINK_FAILURE);
    link.sim->setFaults({});
    EXPECT_EQ(link.sim->plc().waiting(3), c.removedByFailedAck ? 3u : 6u);

    // The caller reconnects as the program does; the driver remembers.
    TARVO_Uninit();
    ASSERT_NE(init(), kInitFailed);
    BatchRead again = readBatch(3, 3);
    EXPECT_EQ(again.result, 0);
    EXPECT_EQ(again.texts, read.texts);
    EXPECT_EQ(again.sequences, read.sequences);
    EXPECT_EQ(again.instance, read.instance);
    EXPECT_EQ(ackThrough(3, again), 0);
    EXPECT_EQ(link.sim->plc().waiting(3), 3u) << "acknowledging the replay removed nothing else";
    EXPECT_EQ(drainInBatches(3), expectedEntries(4, 6));
    EXPECT_EQ(link.sim->plc().counters(3).acknowledged, 6u);
}

INSTANTIATE_TEST_SUITE_P(Faults, DriverBatchLostAck,
                         testing::Values(BatchLostAckCase{"DroppedAfterEffect", dropEvery(1, kAfter), true},
                                         BatchLostAckCase{"DroppedBeforeEffect", dropEvery(1, kBefore),
                                                          false},
                                         BatchLostAckCase{"GarbledReply", garbleEvery(1), true},
                                         BatchLostAckCase{"ReplyAfterTheTimeout", delayEvery(1, 1000), true}),
                         CaseName());

TEST(DriverBatchLostAck, ReplayIsHandedOutInPiecesWhenAskedForFewerEntries) {
    Link link(preloaded(3, 6), 300);
    BatchRead read = readBatch(3, 4);
    link.sim->setFaults(dropEvery(1, kAfter));
    ASSERT_EQ(ackThrough(3, read), TARVO_LINK_FAILURE);
    link.sim->setFaults({});
    ASSERT_EQ(link.sim->plc().waiting(3), 2u);

    BatchRead part = readBatch(3, 3);
    EXPECT_EQ(part.texts, expectedEntries(1, 3));
    EXPECT_EQ(ackThrough(3, part), 0);
    BatchRead rest = readBatch(3, 3);
    EXPECT_EQ(rest.texts, expectedEntries(4, 4)) << "the rest of the replay, then the queue";
    EXPECT_EQ(ackThrough(3, rest), 0);
    EXPECT_EQ(drainInBatches(3), expectedEntries(5, 6));
}

TEST(DriverBatchThreads, UninitMakesABatchReadOnASilentPlcReturnPromptly) {
    plcsim::SimulatorOptions o = preloaded(2, 3);
    o.faults.silent = true;
    Link link(o, 20000);
    auto call = std::async(std::launch::async, [] { return readBatch(2).result; });
    ASSERT_TRUE(waitUntil([&] { return link.sim->requestsSeen() >= 1; }));
    TARVO_Uninit();
    ASSERT_EQ(call.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_EQ(call.get(), TARVO_LINK_FAILURE);
}

// ---- the PLC restarts between a batch read and its acknowledgement -----------
//
// The restarted PLC numbers its entries from 1 again, so the remembered
// numbers now name entries nobody read: the acknowledgement must remove
// nothing and fail, and the caller then reads the new head.

namespace {

constexpr int kRestartQueue = 7;
constexpr std::size_t kRestartEntries = 5;

// A real stop and a new simulator on the same port.
void stopAndStartAgain(Link& link) {
    plcsim::SimulatorOptions o = preloaded(kRestartQueue, kRestartEntries);
    o.port = link.sim->port();
    link.sim->stop();
    link.sim = std::make_unique<plcsim::Simulator>(o);
    ASSERT_EQ(link.sim->start(), o.port);
}

// The acknowledgement runs on its own thread while the PLC holds it; once
// `reached` holds, the PLC restarts in place, so the call's reconnect meets
// the restarted PLC.
short restartWhileHeld(Link& link, const BatchRead& read, plcsim::FaultPlan plan,
                       std::function<bool()> reached) {
    plan.kind = plcsim::FaultPlan::Kind::Ack;
    link.sim->setFaults(plan);
    auto call = std::async(std::launch::async, [&] { return ackThrough(kRestartQueue, read); });
    EXPECT_TRUE(waitUntil(reached));
    link.sim->setFaults({});
    link.sim->restart();
    return call.get();
}

} // namespace

struct BatchRestartCase {
    const char* name;
    std::function<short(Link&, const BatchRead&)> restartAndAcknowledge;
};

class DriverBatchPlcRestart : public testing::TestWithParam<BatchRestartCase> {};

TEST_P(DriverBatchPlcRestart, AcknowledgementRemovesNothingAndTheNewHeadIsRead) {
    Link link(preloaded(kRestartQueue, kRestartEntries), 1000);
    ASSERT_NE(link.generation, kInitFailed);
    const BatchRead read = readBatch(kRestartQueue, 3);
    ASSERT_EQ(read.texts, expectedEntries(1, 3));

    EXPECT_EQ(GetParam().restartAndAcknowledge(link, read), TARVO_LINK_FAILURE);
    EXPECT_EQ(link.sim->plc().waiting(kRestartQueue), kRestartEntries) << "an unread entry was removed";
    EXPECT_EQ(link.sim->plc().counters(kRestartQueue).acknowledged, 0u);
    EXPECT_EQ(ackThrough(kRestartQueue, read), TARVO_NOTHING_READ) << "nothing read since the restart";

    // The caller reads again, from the restarted PLC.
    BatchRead again = readBatch(kRestartQueue, 3);
    EXPECT_EQ(again.result, 0);
    EXPECT_EQ(again.texts, expectedEntries(1, 3));
    EXPECT_EQ(again.instance, link.sim->plc().instance());
    EXPECT_NE(again.instance, read.instance);
    EXPECT_EQ(ackThrough(kRestartQueue, read), TARVO_NOT_HANDED_OUT) << "the old instance's numbers";
    EXPECT_EQ(link.sim->plc().waiting(kRestartQueue), kRestartEntries);
    EXPECT_EQ(ackThrough(kRestartQueue, again), 0);
    EXPECT_EQ(drainInBatches(kRestartQueue), expectedEntries(4, kRestartEntries));
}

INSTANTIATE_TEST_SUITE_P(
    Points, DriverBatchPlcRestart,
    testing::Values(BatchRestartCase{"StoppedAndStartedBeforeTheAcknowledgement",
                                     [](Link& link, const BatchRead& read) {
                                         stopAndStartAgain(link);
                                         return ackThrough(kRestartQueue, read);
                                     }},
                    BatchRestartCase{"RestartedBeforeTheAcknowledgement",
                                     [](Link& link, const BatchRead& read) {
                                         link.sim->restart();
                                         return ackThrough(kRestartQueue, read);
                                     }},
                    BatchRestartCase{"RestartedAndSeenByAStatusReadBeforeTheAcknowledgement",
                                     [](Link& link, const BatchRead& read) {
                                         link.sim->restart();
                                         EXPECT_EQ(readStatus(kRestartQueue).waiting,
                                                   static_cast<int>(kRestartEntries));
                                         return ackThrough(kRestartQueue, read);
                                     }},
                    BatchRestartCase{"RestartedWithTheAcknowledgementReceivedNotActedOn",
                                     [](Link& link, const BatchRead& read) {
                                         plcsim::FaultPlan silent;
                                         silent.silent = true;
                                         const auto seen = link.sim->requestsSeen();
                                         return restartWhileHeld(link, read, silent, [&] {
                                             return link.sim->requestsSeen() > seen;
                                         });
                                     }},
                    BatchRestartCase{"RestartedAfterTheAcknowledgementRemovedTheEntriesBeforeItsReply",
                                     [](Link& link, const BatchRead& read) {
                                         return restartWhileHeld(link, read, delayEvery(1, 10000), [&] {
                                             return link.sim->plc().counters(kRestartQueue).acknowledged == 3;
                                         });
                                     }},
                    BatchRestartCase{"RestartedAfterTheAcknowledgementTimedOut",
                                     [](Link& link, const BatchRead& read) {
                                         link.sim->setFaults(
                                             delayEvery(1, 3000, plcsim::FaultPlan::Kind::Ack));
                                         // Outcome unknown; the caller tries again.
                                         EXPECT_EQ(ackThrough(kRestartQueue, read), TARVO_LINK_FAILURE);
                                         link.sim->setFaults({});
                                         stopAndStartAgain(link);
                                         return ackThrough(kRestartQueue, read);
                                     }}),
    CaseName());
