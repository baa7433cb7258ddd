// The protocol codec on byte buffers.
#include "OlvarProtocol.h"

#include "CaseName.h"

#include <gtest/gtest.h>

using namespace olvar;

namespace {

std::vector<std::uint8_t> frame(std::uint8_t command, std::int16_t status, std::uint32_t tid,
                                std::vector<std::uint8_t> payload) {
    std::vector<std::uint8_t> out;
    appendFrame(out, command, status, tid, payload);
    return out;
}

} // namespace

TEST(Codec, HeaderLayoutIsLittleEndianAfterTheMagic) {
    auto bytes = frame(CmdTypedRead | kReplyBit, -5, 0x01020304, {9, 8});
    const std::vector<std::uint8_t> expected = {'O', 'L', 'V', 'R', 1, 0x82, 0xFB, 0xFF, 4,
                                                3,   2,   1,   2,   0, 0,    0,    9,    8};
    EXPECT_EQ(bytes, expected);
    FrameHeader h;
    ASSERT_EQ(decodeHeader(bytes, h), HeaderError::None);
    EXPECT_EQ(h.status, -5);
    EXPECT_EQ(h.transaction, 0x01020304u);
    EXPECT_EQ(h.length, 2u);
}

TEST(Codec, PayloadsRoundTrip) {
    TypedReadRequest read{165, 0, 255, 0, 248};
    auto r = decodeTypedReadRequest(encode(read));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->type, 165);
    EXPECT_EQ(r->file, 255);
    EXPECT_EQ(r->size, 248);

    MaskedWriteRequest write{234, 0, 7, 0, 512, 512, 0xDEADBEEF};
    auto w = decodeMaskedWriteRequest(encode(write));
    ASSERT_TRUE(w);
    EXPECT_EQ(w->mask, 512);
    EXPECT_EQ(w->sequence, 0xDEADBEEFu);

    auto hello = decodeHelloReply(encode(HelloReply{0x0123456789ABCDEFull, 4096}));
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->instance, 0x0123456789ABCDEFull);

    const std::uint8_t text[] = {'h', 'i', 0};
    auto payload = encodeTypedReadReply(42, text);
    auto entry = decodeTypedReadReply(payload);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->sequence, 42u);
    EXPECT_EQ(std::vector<std::uint8_t>(entry->data.begin(), entry->data.end()),
              std::vector<std::uint8_t>(std::begin(text), std::end(text)));

    EXPECT_EQ(encodeStatusData(8, 0x3030), (std::vector<std::uint8_t>{0, 0, 8, 0, 0x30, 0x30}));
}

TEST(Codec, PayloadsOfTheWrongLengthAreRejected) {
    EXPECT_FALSE(decodeTypedReadRequest(std::vector<std::uint8_t>(9)));
    EXPECT_FALSE(decodeTypedReadRequest(std::vector<std::uint8_t>(11)));
    EXPECT_FALSE(decodeMaskedWriteRequest(std::vector<std::uint8_t>(12)));
    EXPECT_FALSE(decodeHelloReply(std::vector<std::uint8_t>(8)));
    EXPECT_FALSE(decodeTypedReadReply(std::vector<std::uint8_t>(3)));
}

struct BadHeaderCase {
    const char* name;
    std::size_t offset;
    std::uint8_t value;
    HeaderError expected;
};

class CodecBadHeader : public testing::TestWithParam<BadHeaderCase> {};

TEST_P(CodecBadHeader, IsAFinalErrorOfTheStream) {
    auto bytes = frame(CmdHello, 0, 1, {});
    bytes[GetParam().offset] = GetParam().value;
    FrameReader reader;
    reader.feed(bytes);
    Frame f;
    EXPECT_EQ(reader.next(f), FrameReader::Result::Error);
    EXPECT_EQ(reader.error(), GetParam().expected);
    reader.feed(frame(CmdHello, 0, 2, {}));
    EXPECT_EQ(reader.next(f), FrameReader::Result::Error) << "no resynchronising after a bad header";
}

INSTANTIATE_TEST_SUITE_P(Cases, CodecBadHeader,
                         testing::Values(BadHeaderCase{"WrongMagic", 0, 'X', HeaderError::BadMagic},
                                         BadHeaderCase{"WrongVersion", 4, 2, HeaderError::BadVersion},
                                         BadHeaderCase{"LengthOverTheLimit", 13, 0x11, HeaderError::TooLarge},
                                         BadHeaderCase{"LengthFarOverTheLimit", 15, 0xFF,
                                                       HeaderError::TooLarge}),
                         CaseName());

TEST(Codec, ReaderReassemblesFramesSplitAnywhereAndTakesSeveralAtOnce) {
    std::vector<std::uint8_t> stream;
    for (std::uint32_t tid = 1; tid <= 3; ++tid) {
        auto f =
            frame(CmdTypedRead, 0, tid, std::vector<std::uint8_t>(tid * 100, static_cast<std::uint8_t>(tid)));
        stream.insert(stream.end(), f.begin(), f.end());
    }
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{16}, stream.size()}) {
        FrameReader reader;
        std::vector<std::uint32_t> seen;
        for (std::size_t at = 0; at < stream.size(); at += chunk) {
            reader.feed(std::span(stream).subspan(at, std::min(chunk, stream.size() - at)));
            Frame f;
            while (reader.next(f) == FrameReader::Result::Frame) {
                EXPECT_EQ(f.payload.size(), f.header.transaction * 100);
                seen.push_back(f.header.transaction);
            }
        }
        EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 2, 3})) << "chunk " << chunk;
        EXPECT_EQ(reader.buffered(), 0u);
    }
}

TEST(Codec, LargestFrameIsAcceptedAndOneByteMoreIsNot) {
    FrameReader ok;
    ok.feed(frame(CmdTypedRead, 0, 1, std::vector<std::uint8_t>(kMaxPayload)));
    Frame f;
    EXPECT_EQ(ok.next(f), FrameReader::Result::Frame);
    EXPECT_EQ(f.payload.size() + kHeaderSize, kMaxFrame);

    FrameReader tooLarge;
    tooLarge.feed(frame(CmdTypedRead, 0, 1, std::vector<std::uint8_t>(kMaxPayload + 1)));
    EXPECT_EQ(tooLarge.next(f), FrameReader::Result::Error);
}
