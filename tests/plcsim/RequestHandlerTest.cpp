// The simulator's request handling as a plain function, and its state.
#include "plcsim/RequestHandler.h"
#include "../tarvo/CaseName.h"

#include <gtest/gtest.h>

using namespace plcsim;

namespace {

olvar::Frame request(std::uint8_t command, std::vector<std::uint8_t> payload, std::uint32_t tid = 7) {
    olvar::Frame f;
    f.header.command = command;
    f.header.transaction = tid;
    f.header.length = static_cast<std::uint32_t>(payload.size());
    f.payload = std::move(payload);
    return f;
}

olvar::Frame parse(const Reply& reply) {
    olvar::FrameReader reader;
    reader.feed(reply.bytes);
    olvar::Frame f;
    EXPECT_EQ(reader.next(f), olvar::FrameReader::Result::Frame);
    return f;
}

olvar::Frame read(std::int16_t type, std::int16_t file, std::int16_t size = 3) {
    return request(olvar::CmdTypedRead, olvar::encode(olvar::TypedReadRequest{type, 0, file, 0, size}));
}

olvar::Frame ackOf(std::int16_t file, std::uint32_t sequence) {
    return request(olvar::CmdMaskedWrite,
                   olvar::encode(olvar::MaskedWriteRequest{234, 0, file, 0, 512, 512, sequence}));
}

olvar::Frame batchOf(std::int16_t file, std::int16_t maxEntries) {
    return read(166, file, maxEntries);
}

olvar::Frame ackThrough(std::int16_t file, std::uint32_t sequence) {
    return request(olvar::CmdMaskedWrite,
                   olvar::encode(olvar::MaskedWriteRequest{234, 0, file, 0, 1024, 1024, sequence}));
}

struct Served {
    PlcState state;
    ConnectionContext context{true};
    FaultPlan plan;

    olvar::Frame serve(const olvar::Frame& f) { return parse(handleRequest(state, f, context, plan)); }
};

} // namespace

TEST(RequestHandler, HelloAnswersTheInstanceAndOpensTheConnection) {
    Served s;
    s.context.greeted = false;
    EXPECT_EQ(s.serve(read(234, 0)).header.status, olvar::StatusHelloRequired);
    olvar::Frame withPayload = s.serve(request(olvar::CmdHello, {0}, 98));
    EXPECT_EQ(withPayload.header.status, olvar::StatusMalformed);
    EXPECT_TRUE(withPayload.payload.empty());
    EXPECT_EQ(s.serve(read(234, 0)).header.status, olvar::StatusHelloRequired) << "a bad hello opens nothing";
    olvar::Frame hello = s.serve(request(olvar::CmdHello, {}, 99));
    EXPECT_EQ(hello.header.command, olvar::CmdHello | olvar::kReplyBit);
    EXPECT_EQ(hello.header.transaction, 99u);
    auto decoded = olvar::decodeHelloReply(hello.payload);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->instance, s.state.instance());
    EXPECT_EQ(s.serve(read(234, 0)).header.status, olvar::StatusOk);
}

struct StatusCase {
    const char* name;
    bool supported;
    int entries;
    bool status00;
    std::int16_t size;
    std::vector<std::uint8_t> data;
};

class RequestHandlerStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(RequestHandlerStatus, SendsTheStatusWords) {
    const StatusCase& c = GetParam();
    Served s;
    s.plan.status00 = c.status00;
    for (int i = 0; i < c.entries; ++i)
        s.state.deposit(9, "e");
    s.state.setSupported(9, c.supported);
    olvar::Frame reply = s.serve(read(234, 9, c.size));
    ASSERT_EQ(reply.header.status, 0);
    auto decoded = olvar::decodeTypedReadReply(reply.payload);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->sequence, 0u);
    EXPECT_EQ(std::vector<std::uint8_t>(decoded->data.begin(), decoded->data.end()), c.data);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestHandlerStatus,
    testing::Values(StatusCase{"Waiting", true, 300, false, 3, {0, 0, 1, 0, 0x2C, 0x01}},
                    StatusCase{"Empty", true, 0, false, 3, {0, 0, 1, 0, 0, 0}},
                    StatusCase{"EmptyAsText", true, 0, true, 3, {0, 0, 1, 0, 0x30, 0x30}},
                    StatusCase{"UnsupportedAsText", false, 0, true, 3, {0, 0, 0x30, 0x30, 0x30, 0x30}},
                    StatusCase{"Unsupported", false, 0, false, 3, {0, 0, 0, 0, 0, 0}},
                    StatusCase{"NoWordsAsked", true, 2, false, 0, {}},
                    StatusCase{"NegativeWordsAsked", true, 2, false, -1, {}},
                    StatusCase{"TwoWordsAsked", true, 2, false, 2, {0, 0, 1, 0}}),
    CaseName());

TEST(RequestHandler, HeadReadCarriesSequenceAndTextWithItsNul) {
    Served s;
    s.state.deposit(1, "first");
    s.state.deposit(1, "second");
    auto decoded = [](const olvar::Frame& f) { return *olvar::decodeTypedReadReply(f.payload); };
    olvar::Frame head = s.serve(read(165, 1, 248));
    EXPECT_EQ(decoded(head).sequence, 1u);
    EXPECT_EQ(std::string(decoded(head).data.begin(), decoded(head).data.end()), std::string("first", 6));

    s.plan.entriesWithoutNul = true;
    head = s.serve(read(165, 1, 248));
    EXPECT_EQ(std::string(decoded(head).data.begin(), decoded(head).data.end()), "first");

    olvar::Frame empty = s.serve(read(165, 2, 248));
    EXPECT_EQ(decoded(empty).sequence, 0u);
    EXPECT_TRUE(decoded(empty).data.empty());
    EXPECT_EQ(s.state.counters(1).served, 2u);
}

struct AckCase {
    const char* name;
    std::uint32_t sequence;
    std::int16_t status;
    std::size_t waitingAfter;
};

class RequestHandlerAck : public testing::TestWithParam<AckCase> {};

// Queue 4 held entries 1 to 4; entry 1 is gone already, 2 is the head.
TEST_P(RequestHandlerAck, RemovesOnlyTheHeadItNames) {
    Served s;
    for (int i = 1; i <= 4; ++i)
        s.state.deposit(4, "e" + std::to_string(i));
    ASSERT_EQ(s.state.acknowledge(4, 1), AckResult::Removed);
    EXPECT_EQ(s.serve(ackOf(4, GetParam().sequence)).header.status, GetParam().status);
    EXPECT_EQ(s.state.waiting(4), GetParam().waitingAfter);
}

INSTANTIATE_TEST_SUITE_P(Cases, RequestHandlerAck,
                         testing::Values(AckCase{"Head", 2, olvar::StatusOk, 2},
                                         AckCase{"AlreadyRemoved", 1, olvar::StatusOk, 3},
                                         AckCase{"BehindTheHead", 3, olvar::StatusNotHead, 3},
                                         AckCase{"NeverIssued", 5, olvar::StatusNoSuchEntry, 3},
                                         AckCase{"Zero", 0, olvar::StatusNoSuchEntry, 3}),
                         CaseName());

struct RefusedCase {
    const char* name;
    olvar::Frame request;
    std::int16_t status;
};

class RequestHandlerRefuses : public testing::TestWithParam<RefusedCase> {};

TEST_P(RequestHandlerRefuses, WithItsCode) {
    Served s;
    s.state.setSupported(6, false);
    olvar::Frame reply = s.serve(GetParam().request);
    EXPECT_EQ(reply.header.status, GetParam().status);
    EXPECT_EQ(reply.header.transaction, GetParam().request.header.transaction);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestHandlerRefuses,
    testing::Values(
        RefusedCase{"UnknownType", read(99, 0), olvar::StatusBadAddress},
        RefusedCase{"QueueOutOfRange", read(234, 256), olvar::StatusBadAddress},
        RefusedCase{"NegativeQueue", read(165, -1, 248), olvar::StatusBadAddress},
        RefusedCase{"StationNotZero",
                    request(olvar::CmdTypedRead, olvar::encode(olvar::TypedReadRequest{234, 1, 0, 0, 3})),
                    olvar::StatusBadAddress},
        RefusedCase{"HeadOfUnsupportedQueue", read(165, 6, 248), olvar::StatusQueueUnsupported},
        RefusedCase{"AckOnUnsupportedQueue", ackOf(6, 1), olvar::StatusQueueUnsupported},
        RefusedCase{"BatchOfUnsupportedQueue", batchOf(6, 10), olvar::StatusQueueUnsupported},
        RefusedCase{"AckThroughOnUnsupportedQueue", ackThrough(6, 1), olvar::StatusQueueUnsupported},
        RefusedCase{"BatchOfQueueOutOfRange", batchOf(256, 10), olvar::StatusBadAddress},
        RefusedCase{"AckThroughWithOnlyTheMask",
                    request(olvar::CmdMaskedWrite,
                            olvar::encode(olvar::MaskedWriteRequest{234, 0, 0, 0, 1024, 512, 1})),
                    olvar::StatusBadAddress},
        RefusedCase{
            "OtherWrite",
            request(olvar::CmdMaskedWrite, olvar::encode(olvar::MaskedWriteRequest{234, 0, 0, 0, 1, 1, 1})),
            olvar::StatusBadAddress},
        RefusedCase{"ShortReadPayload", request(olvar::CmdTypedRead, {1, 2, 3}), olvar::StatusMalformed},
        RefusedCase{"ShortWritePayload", request(olvar::CmdMaskedWrite, {1, 2, 3}), olvar::StatusMalformed},
        RefusedCase{"UnknownCommand", request(0x44, {}), olvar::StatusUnknownCommand}),
    CaseName());

TEST(RequestHandler, AReplyFrameAsRequestIsRefusedAndClosesTheConnection) {
    Served s;
    Reply r = handleRequest(s.state, request(olvar::CmdHello | olvar::kReplyBit, {}), s.context, s.plan);
    EXPECT_TRUE(r.close);
    EXPECT_EQ(parse(r).header.status, olvar::StatusUnknownCommand);
}

TEST(PlcState, QueueHoldsAtMost65535EntriesAndCountsWhatItRefused) {
    PlcState state;
    for (std::size_t i = 0; i < kQueueCapacity; ++i)
        ASSERT_TRUE(state.deposit(0, ""));
    EXPECT_FALSE(state.deposit(0, "one too many"));
    EXPECT_EQ(state.waiting(0), 65535u);
    EXPECT_EQ(state.counters(0).overflowed, 1u);
    EXPECT_EQ(state.head(0, false)->sequence, 1u);
}

TEST(PlcState, CutsTextsLongerThanAFrameCanCarry) {
    PlcState state;
    state.deposit(0, std::string(10000, 'z'));
    EXPECT_EQ(state.entries(0).front().size(), kMaxEntryBytes);
    EXPECT_FALSE(state.deposit(300, "out of range"));
}

TEST(FaultDice, DropsEveryNthRequestBeforeOrAfterItsEffect) {
    FaultPlan plan;
    plan.dropEvery = 3;
    plan.dropPoint = FaultPlan::DropPoint::BeforeEffect;
    plan.garbleEvery = 2;
    FaultDice dice;
    std::string pattern;
    for (std::uint64_t n = 1; n <= 6; ++n) {
        FaultDecision d = dice.draw(plan, n);
        pattern += d.dropBefore ? 'B' : d.dropAfter ? 'A' : '.';
        pattern += d.garble ? 'g' : '-';
    }
    EXPECT_EQ(pattern, ".-.gB-.g.-Bg");
}

TEST(FaultDice, ProbabilityZeroNeverAndOneAlwaysDrops) {
    FaultDice dice;
    FaultPlan never, always;
    always.dropProbability = 1.0;
    for (std::uint64_t n = 1; n <= 100; ++n) {
        EXPECT_FALSE(dice.draw(never, n).dropAfter);
        EXPECT_TRUE(dice.draw(always, n).dropAfter);
    }
}

TEST(FaultPlan, KindSelectsTheRequestsFaultsApplyTo) {
    using Kind = FaultPlan::Kind;
    const olvar::Frame requests[] = {
        request(olvar::CmdHello, {}),         read(234, 1),   read(165, 1, 248), ackOf(1, 1), read(99, 1),
        request(olvar::CmdTypedRead, {1, 2}), batchOf(1, 10), ackThrough(1, 1)};
    const std::pair<Kind, std::string> expected[] = {
        // hello, status, head, ack, other type, malformed, batch, ack through
        {Kind::All, ".xxxxxxx"},
        {Kind::Status, ".x......"},
        {Kind::Read, "..x...x."},
        {Kind::Ack, "...x...x"},
    };
    for (const auto& [kind, pattern] : expected) {
        FaultPlan plan;
        plan.kind = kind;
        std::string got;
        for (const olvar::Frame& r : requests)
            got += faultApplies(plan, r) ? 'x' : '.';
        EXPECT_EQ(got, pattern) << static_cast<int>(kind);
    }
}

TEST(PlcState, RestartRenumbersUnderANewInstance) {
    PlcState state(5);
    state.deposit(2, "a");
    state.head(2, true);
    state.restart();
    EXPECT_NE(state.instance(), 5u);
    EXPECT_EQ(state.waiting(2), 0u);
    EXPECT_EQ(state.counters(2).served, 0u);
    state.deposit(2, "b");
    EXPECT_EQ(state.head(2, false)->sequence, 1u);
}

TEST(PlcState, ResetEmptiesSupportsAndRenumbersEveryQueue) {
    PlcState state(5);
    state.deposit(2, "a");
    state.deposit(2, "b");
    state.setSupported(3, false);
    state.reset();
    EXPECT_EQ(state.waiting(2), 0u);
    EXPECT_TRUE(state.supported(3));
    state.deposit(2, "c");
    EXPECT_EQ(state.head(2, false)->sequence, 1u);
    EXPECT_EQ(state.counters(2).produced, 1u);
    EXPECT_EQ(state.instance(), 5u);
}

// ---- batches ---------------------------------------------------------------

namespace {

struct DecodedBatch {
    std::size_t payloadSize = 0;
    std::uint32_t head = 0;
    std::vector<std::uint32_t> sequences;
    std::vector<std::string> texts;
};

DecodedBatch decodeBatch(const olvar::Frame& reply) {
    DecodedBatch d;
    EXPECT_EQ(reply.header.status, olvar::StatusOk);
    d.payloadSize = reply.payload.size();
    auto batch = olvar::decodeBatchReply(reply.payload);
    EXPECT_TRUE(batch) << "a batch reply the codec refuses";
    if (!batch)
        return d;
    d.head = batch->head;
    for (const olvar::BatchEntry& e : batch->entries) {
        d.sequences.push_back(e.sequence);
        d.texts.emplace_back(e.text.begin(), e.text.end());
    }
    return d;
}

} // namespace

struct BatchCase {
    const char* name;
    std::vector<std::size_t> textLengths; // entries deposited, by their text's length
    std::int16_t maxEntries;
    std::uint32_t head;
    std::size_t entries; // carried from the head
    std::size_t payloadSize;
};

class RequestHandlerBatch : public testing::TestWithParam<BatchCase> {};

TEST_P(RequestHandlerBatch, CarriesWholeEntriesFromTheHeadThatFitOneReply) {
    const BatchCase& c = GetParam();
    Served s;
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < c.textLengths.size(); ++i) {
        texts.push_back(std::string(c.textLengths[i], static_cast<char>('a' + i % 26)));
        s.state.deposit(3, texts.back());
    }
    DecodedBatch d = decodeBatch(s.serve(batchOf(3, c.maxEntries)));
    EXPECT_EQ(d.head, c.head);
    ASSERT_EQ(d.sequences.size(), c.entries);
    for (std::size_t i = 0; i < c.entries; ++i) {
        EXPECT_EQ(d.sequences[i], i + 1);
        EXPECT_EQ(d.texts[i], texts[i]);
    }
    EXPECT_EQ(d.payloadSize, c.payloadSize);
    EXPECT_LE(d.payloadSize, olvar::kMaxPayload);
    EXPECT_EQ(s.state.waiting(3), c.textLengths.size()) << "a read removes nothing";
    EXPECT_EQ(s.state.counters(3).served, c.entries);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestHandlerBatch,
    testing::Values(BatchCase{"EmptyQueue", {}, 10, 0, 0, 6},
                    BatchCase{"NZeroCarriesNoEntryButNamesTheHead", {3, 3}, 0, 1, 0, 6},
                    BatchCase{"NNegative", {3, 3}, -5, 1, 0, 6},
                    BatchCase{"NOne", {3, 3}, 1, 1, 1, 6 + 6 + 3},
                    BatchCase{"EveryEntryWhenNIsLarger", {3, 0, 5}, 10, 1, 3, 6 + 18 + 8},
                    BatchCase{"NLimitsTheCount", {1, 1, 1, 1}, 3, 1, 3, 6 + 21},
                    BatchCase{"EntryExactlyFillingThePayload", {4084, 1}, 10, 1, 1, 4096},
                    BatchCase{"EntryTooLongToShareTheReplyWaitsForTheNext", {10, 4075, 1}, 10, 1, 1, 6 + 16},
                    BatchCase{"TwoEntriesFillingThePayloadExactly", {10, 4068, 1}, 10, 1, 2, 4096},
                    BatchCase{"HeadTooLongForAnyBatchIsOnlyNamed", {4085, 1}, 10, 1, 0, 6},
                    BatchCase{"LongestEntryIsOnlyNamed", {4091}, 10, 1, 0, 6},
                    BatchCase{"AsManyEmptyEntriesAsFit", std::vector<std::size_t>(700, 0), 32767, 1, 681,
                              4092}),
    CaseName());

TEST(RequestHandler, BatchStartsAtTheHeadAfterAcknowledgements) {
    Served s;
    for (int i = 1; i <= 5; ++i)
        s.state.deposit(2, "e" + std::to_string(i));
    ASSERT_EQ(s.serve(batchOf(2, 2)).header.status, 0);
    ASSERT_EQ(s.serve(ackThrough(2, 2)).header.status, 0);
    DecodedBatch d = decodeBatch(s.serve(batchOf(2, 10)));
    EXPECT_EQ(d.head, 3u);
    EXPECT_EQ(d.texts, (std::vector<std::string>{"e3", "e4", "e5"}));
}

struct AckThroughCase {
    const char* name;
    std::uint32_t sequence;
    std::int16_t status;
    std::size_t waitingAfter;
};

class RequestHandlerAckThrough : public testing::TestWithParam<AckThroughCase> {};

// Queue 4 held entries 1 to 6; entry 1 is gone already; a batch read carried
// 2, 3 and 4, so 5 and 6 were never read.
TEST_P(RequestHandlerAckThrough, RemovesOnlyWhatWasReadAndNothingTwice) {
    Served s;
    for (int i = 1; i <= 6; ++i)
        s.state.deposit(4, "e" + std::to_string(i));
    s.serve(read(165, 4, 248));
    ASSERT_EQ(s.serve(ackOf(4, 1)).header.status, 0);
    ASSERT_EQ(decodeBatch(s.serve(batchOf(4, 3))).sequences, (std::vector<std::uint32_t>{2, 3, 4}));

    const AckThroughCase& c = GetParam();
    olvar::Frame reply = s.serve(ackThrough(4, c.sequence));
    EXPECT_EQ(reply.header.status, c.status);
    EXPECT_TRUE(reply.payload.empty());
    EXPECT_EQ(s.state.waiting(4), c.waitingAfter);
    // A repeat, or a late copy on another connection, changes nothing more.
    EXPECT_EQ(s.serve(ackThrough(4, c.sequence)).header.status, c.status);
    EXPECT_EQ(s.state.waiting(4), c.waitingAfter);
}

INSTANTIATE_TEST_SUITE_P(Cases, RequestHandlerAckThrough,
                         testing::Values(AckThroughCase{"ThroughTheLastEntryRead", 4, olvar::StatusOk, 2},
                                         AckThroughCase{"ThroughTheHeadOnly", 2, olvar::StatusOk, 4},
                                         AckThroughCase{"ThroughTheMiddle", 3, olvar::StatusOk, 3},
                                         AckThroughCase{"AlreadyRemoved", 1, olvar::StatusOk, 5},
                                         AckThroughCase{"NotReadYet", 5, olvar::StatusNotRead, 5},
                                         AckThroughCase{"NeverIssued", 7, olvar::StatusNoSuchEntry, 5},
                                         AckThroughCase{"Zero", 0, olvar::StatusNoSuchEntry, 5}),
                         CaseName());

TEST(RequestHandler, AckThroughAnEmptiedQueueIsAnAlreadyRemovedEntry) {
    Served s;
    s.state.deposit(1, "only");
    s.serve(batchOf(1, 5));
    EXPECT_EQ(s.serve(ackThrough(1, 1)).header.status, 0);
    EXPECT_EQ(s.serve(ackThrough(1, 1)).header.status, 0);
    EXPECT_EQ(s.state.counters(1).acknowledged, 1u);
}

TEST(RequestHandler, OlderPlcAnswersTheBatchRequestsWithBadAddressAndServesTheRest) {
    Served s;
    s.plan.noBatch = true;
    s.state.deposit(1, "first");
    olvar::Frame batch = s.serve(batchOf(1, 5));
    EXPECT_EQ(batch.header.status, olvar::StatusBadAddress);
    EXPECT_TRUE(batch.payload.empty());
    EXPECT_EQ(s.state.counters(1).served, 0u);
    EXPECT_EQ(olvar::decodeTypedReadReply(s.serve(read(165, 1, 248)).payload)->sequence, 1u);
    EXPECT_EQ(s.serve(ackThrough(1, 1)).header.status, olvar::StatusBadAddress);
    EXPECT_EQ(s.state.waiting(1), 1u);
    EXPECT_EQ(s.serve(ackOf(1, 1)).header.status, 0);
    EXPECT_EQ(s.state.waiting(1), 0u);
}

TEST(PlcState, RestartForgetsWhatWasRead) {
    PlcState state(5);
    state.deposit(2, "a");
    ASSERT_EQ(state.headBatch(2, 10, 4090, 6)->entries.size(), 1u);
    state.restart();
    state.deposit(2, "b");
    EXPECT_EQ(state.acknowledgeThrough(2, 1), AckResult::NotRead) << "entry 1 of the new instance is unread";
    EXPECT_EQ(state.waiting(2), 1u);
}
