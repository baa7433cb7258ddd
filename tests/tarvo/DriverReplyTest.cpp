// libtarvo.so against a scripted PLC that answers the first read with
// whatever a test chooses: every kind of bad reply is a link failure.
#include "CaseName.h"
#include "DriverHarness.h"
#include "OlvarProtocol.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace tarvotest;

namespace {

using Script = std::function<std::vector<std::uint8_t>(std::uint32_t transaction)>;

std::vector<std::uint8_t> reply(std::uint32_t tid, std::int16_t status, std::vector<std::uint8_t> payload,
                                std::uint8_t command = olvar::CmdTypedRead | olvar::kReplyBit) {
    std::vector<std::uint8_t> out;
    olvar::appendFrame(out, command, status, tid, payload);
    return out;
}

std::vector<std::uint8_t> goodHello(std::uint32_t tid) {
    return reply(tid, 0, olvar::encode(olvar::HelloReply{77, olvar::kMaxPayload}), olvar::CmdHello | 0x80);
}

std::vector<std::uint8_t> goodEntry(std::uint32_t tid) {
    return reply(tid, 0, olvar::encodeTypedReadReply(1, std::vector<std::uint8_t>{'a', 0}));
}

// Accepts one connection, answers its hello and then its requests, one
// script each, and closes.
class ScriptedPlc {
public:
    ScriptedPlc(Script hello, std::vector<Script> answers) : m_listen(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        EXPECT_EQ(bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(m_listen, 4), 0);
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &length);
        m_port = ntohs(a.sin_port);
        answers.insert(answers.begin(), std::move(hello));
        m_thread = std::thread([this, answers = std::move(answers)] { serve(answers); });
    }
    ~ScriptedPlc() {
        shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        close(m_listen);
    }
    int port() const { return m_port; }
    // The requests it answered, hello first.
    std::vector<olvar::Frame> requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    static bool nextFrame(int fd, olvar::FrameReader& reader, olvar::Frame& frame) {
        std::uint8_t buffer[1024];
        while (reader.next(frame) != olvar::FrameReader::Result::Frame) {
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            reader.feed({buffer, static_cast<std::size_t>(n)});
        }
        return true;
    }

    void serve(const std::vector<Script>& answers) {
        int fd = accept(m_listen, nullptr, nullptr);
        if (fd < 0)
            return;
        olvar::FrameReader reader;
        olvar::Frame frame;
        for (const Script& answer : answers) {
            if (!nextFrame(fd, reader, frame))
                break;
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(frame);
            }
            auto bytes = answer(frame.header.transaction);
            send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        }
        // Hold the connection until the driver gives up on it.
        std::uint8_t sink[64];
        while (recv(fd, sink, sizeof sink, 0) > 0) {
        }
        close(fd);
    }

    int m_listen;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<olvar::Frame> m_requests;
    std::thread m_thread;
};

} // namespace

struct ReplyCase {
    const char* name;
    Script script;
    short expected;
    bool toAcknowledgement = false; // the script answers an acknowledgement of a read entry
};

class DriverReply : public testing::TestWithParam<ReplyCase> {};

TEST_P(DriverReply, IsJudgedAsTheProtocolSays) {
    const ReplyCase& c = GetParam();
    std::vector<Script> answers;
    if (c.toAcknowledgement)
        answers.push_back(goodEntry);
    answers.push_back(c.script);
    ScriptedPlc plc(goodHello, answers);
    configure(plc.port(), 1000, 500);
    ASSERT_NE(init(), kInitFailed);
    DECBTAG record;
    std::memset(&record, 0xAB, sizeof record);
    if (c.toAcknowledgement) {
        ASSERT_EQ(TARVO_TypedRead(165, 0, 1, 0, 248, &record), 0);
        EXPECT_EQ(TARVO_MaskedWrite(234, 0, 1, 0, 512, 512, &record), c.expected);
    } else {
        EXPECT_EQ(TARVO_TypedRead(165, 0, 1, 0, 248, &record), c.expected);
    }
    TARVO_Uninit();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriverReply,
    testing::Values(
        ReplyCase{"WellFormed",
                  [](std::uint32_t tid) { return reply(tid, 0, olvar::encodeTypedReadReply(1, {})); }, 0},
        ReplyCase{"PlcCode", [](std::uint32_t tid) { return reply(tid, 18, {}); }, 18},
        ReplyCase{"PlcCodeWithPayload",
                  [](std::uint32_t tid) { return reply(tid, 18, olvar::encodeTypedReadReply(0, {})); }, -1},
        ReplyCase{"Acknowledged",
                  [](std::uint32_t tid) { return reply(tid, 0, {}, olvar::CmdMaskedWrite | 0x80); }, 0, true},
        ReplyCase{"AcknowledgedWithPayload",
                  [](std::uint32_t tid) {
                      return reply(tid, 0, {0, 0, 0, 0}, olvar::CmdMaskedWrite | 0x80);
                  },
                  -1, true},
        ReplyCase{"AcknowledgementRefusedWithPayload",
                  [](std::uint32_t tid) { return reply(tid, 19, {1}, olvar::CmdMaskedWrite | 0x80); }, -1,
                  true},
        ReplyCase{"PlcCodeMinusOneIsNotALinkFailure", [](std::uint32_t tid) { return reply(tid, -1, {}); },
                  olvar::StatusMalformed},
        ReplyCase{"FrameOverTheLimit",
                  [](std::uint32_t tid) {
                      return reply(tid, 0, std::vector<std::uint8_t>(olvar::kMaxPayload + 1));
                  },
                  -1},
        ReplyCase{"OtherTransaction",
                  [](std::uint32_t tid) { return reply(tid + 1, 0, olvar::encodeTypedReadReply(1, {})); },
                  -1},
        ReplyCase{"OtherCommand",
                  [](std::uint32_t tid) {
                      return reply(tid, 0, olvar::encodeTypedReadReply(1, {}), olvar::CmdMaskedWrite | 0x80);
                  },
                  -1},
        ReplyCase{"PayloadTooShort",
                  [](std::uint32_t tid) {
                      return reply(tid, 0, {1, 2});
                  },
                  -1},
        ReplyCase{"NotAFrame",
                  [](std::uint32_t) {
                      return std::vector<std::uint8_t>{'H', 'T', 'T', 'P'};
                  },
                  -1},
        ReplyCase{
            "HalfAFrameThenSilence",
            [](std::uint32_t tid) {
                auto bytes = reply(tid, 0, olvar::encodeTypedReadReply(1, std::vector<std::uint8_t>{'a', 0}));
                bytes.resize(10);
                return bytes;
            },
            -1}),
    CaseName());

struct HelloCase {
    const char* name;
    Script hello;
    bool connects;
};

class DriverHello : public testing::TestWithParam<HelloCase> {};

TEST_P(DriverHello, OnlyAWellFormedHelloOpensTheLink) {
    ScriptedPlc plc(GetParam().hello, {});
    configure(plc.port(), 1000, 500);
    EXPECT_EQ(init() != kInitFailed, GetParam().connects);
    TARVO_Uninit();
}

namespace {
Script helloWith(std::int16_t status, std::vector<std::uint8_t> payload) {
    return [=](std::uint32_t tid) { return reply(tid, status, payload, olvar::CmdHello | 0x80); };
}
std::vector<std::uint8_t> helloPayload(std::uint64_t instance, std::size_t extra = 0) {
    auto bytes = olvar::encode(olvar::HelloReply{instance, olvar::kMaxPayload});
    bytes.resize(bytes.size() + extra);
    return bytes;
}
} // namespace

INSTANTIATE_TEST_SUITE_P(Cases, DriverHello,
                         testing::Values(HelloCase{"WellFormed", goodHello, true},
                                         HelloCase{"WithoutPayload", helloWith(0, {}), false},
                                         HelloCase{"PayloadTooLong", helloWith(0, helloPayload(77, 1)),
                                                   false},
                                         HelloCase{"InstanceZero", helloWith(0, helloPayload(0)), false},
                                         HelloCase{"ErrorStatus", helloWith(22, {}), false}),
                         CaseName());

// ---- batch replies -----------------------------------------------------------

namespace {

std::vector<std::uint8_t> batchPayload(std::uint32_t head, std::uint16_t count,
                                       std::vector<std::pair<std::uint32_t, std::string>> entries) {
    std::vector<std::uint8_t> out;
    olvar::putU32(out, head);
    olvar::putU16(out, count);
    for (const auto& [sequence, text] : entries) {
        olvar::putU32(out, sequence);
        olvar::putU16(out, static_cast<std::uint16_t>(text.size()));
        out.insert(out.end(), text.begin(), text.end());
    }
    return out;
}

Script batchReply(std::vector<std::uint8_t> payload) {
    return [=](std::uint32_t tid) { return reply(tid, 0, payload); };
}

Script ackReply(std::int16_t status) {
    return
        [=](std::uint32_t tid) { return reply(tid, status, {}, olvar::CmdMaskedWrite | olvar::kReplyBit); };
}

} // namespace

struct BatchReplyCase {
    const char* name;
    std::vector<std::uint8_t> payload; // to a batch read of at most 3 entries
    short expected;
    int count;
};

class DriverBatchReply : public testing::TestWithParam<BatchReplyCase> {};

TEST_P(DriverBatchReply, IsJudgedAsTheProtocolSays) {
    const BatchReplyCase& c = GetParam();
    ScriptedPlc plc(goodHello, {batchReply(c.payload)});
    configure(plc.port(), 1000, 500);
    ASSERT_NE(init(), kInitFailed);
    auto batch = std::make_unique<TARVOBATCH>();
    EXPECT_EQ(TARVO_ReadBatch(1, 3, batch.get()), c.expected);
    EXPECT_EQ(batch->count, c.count);
    TARVO_Uninit();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriverBatchReply,
    testing::Values(BatchReplyCase{"WellFormed", batchPayload(5, 2, {{5, "a"}, {6, "bc"}}), 0, 2},
                    BatchReplyCase{"EmptyQueue", batchPayload(0, 0, {}), 0, 0},
                    BatchReplyCase{"ShorterThanItsStart", {5, 0, 0, 0, 0}, -1, 0},
                    BatchReplyCase{"CountAboveTheEntries", batchPayload(5, 3, {{5, "a"}, {6, "bc"}}), -1, 0},
                    BatchReplyCase{"BytesLeftOver",
                                   [] {
                                       auto p = batchPayload(5, 1, {{5, "a"}});
                                       p.push_back(0);
                                       return p;
                                   }(),
                                   -1, 0},
                    BatchReplyCase{"EntryRunningPastTheEnd",
                                   [] {
                                       auto p = batchPayload(5, 1, {{5, "abc"}});
                                       p.pop_back();
                                       return p;
                                   }(),
                                   -1, 0},
                    BatchReplyCase{"FirstIsNotTheHead", batchPayload(5, 1, {{6, "a"}}), -1, 0},
                    BatchReplyCase{"GapInTheNumbers", batchPayload(5, 2, {{5, "a"}, {7, "b"}}), -1, 0},
                    BatchReplyCase{"EntryNumberedZero", batchPayload(0, 1, {{0, "a"}}), -1, 0},
                    BatchReplyCase{"MoreThanAskedFor",
                                   batchPayload(5, 4, {{5, ""}, {6, ""}, {7, ""}, {8, ""}}), -1, 0}),
    CaseName());

TEST(DriverBatchReply, RefusedAcknowledgementThroughIsMadeOfSingleAcknowledgements) {
    // The PLC knows batch reads but answers 17 to the acknowledgement through a number.
    ScriptedPlc plc(
        goodHello,
        {batchReply(batchPayload(5, 3, {{5, "a"}, {6, "b"}, {7, "c"}})), ackReply(17), ackReply(0),
         ackReply(0), ackReply(0),
         [](std::uint32_t tid) {
             return reply(tid, 0, olvar::encodeTypedReadReply(8, std::vector<std::uint8_t>{'d', 0}));
         },
         ackReply(0)});
    configure(plc.port(), 1000, 500);
    ASSERT_NE(init(), kInitFailed);
    auto batch = std::make_unique<TARVOBATCH>();
    ASSERT_EQ(TARVO_ReadBatch(1, 3, batch.get()), 0);
    EXPECT_EQ(TARVO_AcknowledgeThrough(1, 7, batch->instance), 0);
    // From then on one entry at a time, reads too.
    ASSERT_EQ(TARVO_ReadBatch(1, 3, batch.get()), 0);
    ASSERT_EQ(batch->count, 1);
    EXPECT_STREQ(batch->entries[0].text, "d");
    EXPECT_EQ(TARVO_AcknowledgeThrough(1, 8, batch->instance), 0);
    TARVO_Uninit();

    std::vector<std::string> sent;
    for (const olvar::Frame& f : plc.requests()) {
        if (f.header.command == olvar::CmdTypedRead)
            sent.push_back("read " + std::to_string(olvar::decodeTypedReadRequest(f.payload)->type));
        else if (f.header.command == olvar::CmdMaskedWrite) {
            auto w = olvar::decodeMaskedWriteRequest(f.payload);
            sent.push_back("ack " + std::to_string(w->mask) + " " + std::to_string(w->sequence));
        }
    }
    EXPECT_EQ(sent, (std::vector<std::string>{"read 166", "ack 1024 7", "ack 512 5", "ack 512 6", "ack 512 7",
                                              "read 165", "ack 512 8"}));
}
