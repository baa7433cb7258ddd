// libtarvo.so against a scripted PLC that answers the first read with
// whatever a test chooses: every kind of bad reply is a link failure.
#include "CaseName.h"
#include "DriverHarness.h"
#include "OlvarProtocol.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace tarvotest;

namespace {

using Script = std::function<std::vector<std::uint8_t>(std::uint32_t transaction)>;

// Accepts one connection, greets it properly, then answers its first
// request with the script's bytes and closes.
class ScriptedPlc {
public:
    explicit ScriptedPlc(Script script) : m_listen(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        EXPECT_EQ(bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(m_listen, 4), 0);
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &length);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this, script = std::move(script)] { serve(script); });
    }
    ~ScriptedPlc() {
        shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        close(m_listen);
    }
    int port() const { return m_port; }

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

    void serve(const Script& script) {
        int fd = accept(m_listen, nullptr, nullptr);
        if (fd < 0)
            return;
        olvar::FrameReader reader;
        olvar::Frame frame;
        if (nextFrame(fd, reader, frame)) {
            std::vector<std::uint8_t> hello;
            olvar::appendFrame(hello, olvar::CmdHello | olvar::kReplyBit, 0, frame.header.transaction,
                               olvar::encode(olvar::HelloReply{77, olvar::kMaxPayload}));
            send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
            if (nextFrame(fd, reader, frame)) {
                auto reply = script(frame.header.transaction);
                send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
                // Hold the connection until the driver gives up on it.
                std::uint8_t sink[64];
                while (recv(fd, sink, sizeof sink, 0) > 0) {
                }
            }
        }
        close(fd);
    }

    int m_listen;
    int m_port = 0;
    std::thread m_thread;
};

std::vector<std::uint8_t> readReply(std::uint32_t tid, std::int16_t status, std::vector<std::uint8_t> payload,
                                    std::uint8_t command = olvar::CmdTypedRead | olvar::kReplyBit) {
    std::vector<std::uint8_t> out;
    olvar::appendFrame(out, command, status, tid, payload);
    return out;
}

} // namespace

struct ReplyCase {
    const char* name;
    Script script;
    short expected;
};

class DriverReply : public testing::TestWithParam<ReplyCase> {};

TEST_P(DriverReply, IsJudgedAsTheProtocolSays) {
    ScriptedPlc plc(GetParam().script);
    configure(plc.port(), 1000, 500);
    ASSERT_NE(init(), kInitFailed);
    DECBTAG record;
    std::memset(&record, 0xAB, sizeof record);
    EXPECT_EQ(TARVO_TypedRead(165, 0, 1, 0, 248, &record), GetParam().expected);
    TARVO_Uninit();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriverReply,
    testing::Values(
        ReplyCase{"WellFormed",
                  [](std::uint32_t tid) { return readReply(tid, 0, olvar::encodeTypedReadReply(1, {})); }, 0},
        ReplyCase{"PlcCode", [](std::uint32_t tid) { return readReply(tid, 18, {}); }, 18},
        ReplyCase{"PlcCodeMinusOneIsNotALinkFailure",
                  [](std::uint32_t tid) { return readReply(tid, -1, {}); }, olvar::StatusMalformed},
        ReplyCase{"FrameOverTheLimit",
                  [](std::uint32_t tid) {
                      return readReply(tid, 0, std::vector<std::uint8_t>(olvar::kMaxPayload + 1));
                  },
                  -1},
        ReplyCase{"OtherTransaction",
                  [](std::uint32_t tid) { return readReply(tid + 1, 0, olvar::encodeTypedReadReply(1, {})); },
                  -1},
        ReplyCase{"OtherCommand",
                  [](std::uint32_t tid) {
                      return readReply(tid, 0, olvar::encodeTypedReadReply(1, {}),
                                       olvar::CmdMaskedWrite | 0x80);
                  },
                  -1},
        ReplyCase{"PayloadTooShort",
                  [](std::uint32_t tid) {
                      return readReply(tid, 0, {1, 2});
                  },
                  -1},
        ReplyCase{"NotAFrame",
                  [](std::uint32_t) {
                      return std::vector<std::uint8_t>{'H', 'T', 'T', 'P'};
                  },
                  -1},
        ReplyCase{"HalfAFrameThenSilence",
                  [](std::uint32_t tid) {
                      auto bytes = readReply(
                          tid, 0, olvar::encodeTypedReadReply(1, std::vector<std::uint8_t>{'a', 0}));
                      bytes.resize(10);
                      return bytes;
                  },
                  -1}),
    CaseName());
