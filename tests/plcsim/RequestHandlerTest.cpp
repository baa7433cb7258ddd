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
        request(olvar::CmdHello, {}),        read(234, 1), read(165, 1, 248), ackOf(1, 1), read(99, 1),
        request(olvar::CmdTypedRead, {1, 2})};
    const std::pair<Kind, std::string> expected[] = {
        // hello, status, head, ack, other type, malformed
        {Kind::All, ".xxxxx"},
        {Kind::Status, ".x...."},
        {Kind::Read, "..x..."},
        {Kind::Ack, "...x.."},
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
