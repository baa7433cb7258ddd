// libtarvo.so against the simulator: status, head reads, acknowledgements,
// the record's bounds and the settings record.
#include "DriverHarness.h"

#include "CaseName.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace tarvotest;

namespace {

plcsim::SimulatorOptions preloaded(int queue, std::size_t count) {
    plcsim::SimulatorOptions o;
    o.preload[queue] = count;
    o.pattern = "entry {n}";
    return o;
}

} // namespace

TEST(DriverQueue, StatusWordsOfSupportedEmptyAndUnsupportedQueues) {
    plcsim::SimulatorOptions o = preloaded(3, 5);
    o.unsupported = {4};
    Link link(o);
    ASSERT_NE(link.generation, kInitFailed);

    Status filled = readStatus(3), empty = readStatus(7), unsupported = readStatus(4);
    EXPECT_EQ(filled.result, 0);
    EXPECT_EQ(filled.queueInfo, 1);
    EXPECT_EQ(filled.waiting, 5);
    EXPECT_EQ(empty.queueInfo, 1);
    EXPECT_EQ(empty.waiting, 0);
    EXPECT_EQ(unsupported.result, 0);
    EXPECT_EQ(unsupported.queueInfo, 0);
}

TEST(DriverQueue, StatusZeroWordsComeAsTextWhenThePlcSendsThemSo) {
    plcsim::SimulatorOptions o;
    o.unsupported = {4};
    o.faults.status00 = true;
    Link link(o);
    Status s = readStatus(4);
    EXPECT_EQ(s.queueInfo, 0x3030);
    EXPECT_EQ(s.waiting, 0x3030);
}

TEST(DriverQueue, ReadAndAcknowledgeDrainTheQueueInOrder) {
    Link link(preloaded(3, 3));
    for (int n = 1; n <= 3; ++n) {
        EntryRead e = readEntry(3);
        ASSERT_EQ(e.result, 0);
        EXPECT_EQ(e.text, "entry " + std::to_string(n));
        EXPECT_EQ(e.count, static_cast<short>(e.text.size() + 1)) << "count includes the NUL";
        // Reading again before the acknowledgement leaves the entry in place.
        EXPECT_EQ(readEntry(3).text, e.text);
        EXPECT_EQ(ack(3), 0);
    }
    EntryRead empty = readEntry(3);
    EXPECT_EQ(empty.result, 0);
    EXPECT_EQ(empty.count, 0);
    EXPECT_EQ(link.sim->plc().counters(3).acknowledged, 3u);
}

// The record names the entry for good: its sequence number and the PLC
// instance, so a program that restarts can tell an entry it already stored.
TEST(DriverQueue, HeadReadNamesTheEntryBySequenceAndInstance) {
    Link link(preloaded(3, 2));
    const auto le = [](const unsigned char* p, int n) {
        std::uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = v << 8 | p[i];
        return v;
    };
    DECBTAG record;
    ASSERT_EQ(TARVO_TypedRead(165, 0, 3, 0, 248, &record), 0);
    EXPECT_EQ(le(record.driverArea, 4), 1u);
    EXPECT_EQ(le(record.driverArea + 4, 8), link.sim->plc().instance());
    ASSERT_EQ(TARVO_MaskedWrite(234, 0, 3, 0, 512, 512, &record), 0);
    EXPECT_EQ(le(record.driverArea, 4), 1u) << "the acknowledgement names what it removed";
    ASSERT_EQ(TARVO_TypedRead(165, 0, 3, 0, 248, &record), 0);
    EXPECT_EQ(le(record.driverArea, 4), 2u);
    EXPECT_EQ(le(record.driverArea + 4, 8), link.sim->plc().instance());
}

TEST(DriverQueue, RepeatedAcknowledgementRemovesNothingMore) {
    Link link(preloaded(3, 2));
    ASSERT_EQ(readEntry(3).text, "entry 1");
    EXPECT_EQ(ack(3), 0);
    EXPECT_EQ(ack(3), 0);
    EXPECT_EQ(link.sim->plc().waiting(3), 1u);
    EXPECT_EQ(readEntry(3).text, "entry 2");
}

TEST(DriverQueue, ErrorsOfThePlcAndOfTheCaller) {
    plcsim::SimulatorOptions o;
    o.unsupported = {4};
    Link link(o);
    DECBTAG record;
    EXPECT_EQ(readEntry(4).result, 18) << "head read of an unsupported queue";
    EXPECT_EQ(ack(9), -3) << "nothing read from queue 9 yet";
    EXPECT_EQ(TARVO_TypedRead(99, 0, 3, 0, 3, &record), 17) << "unknown address";
    EXPECT_EQ(TARVO_MaskedWrite(234, 0, 3, 0, 1, 1, &record), 17);
    const auto seen = link.sim->requestsSeen();
    EXPECT_EQ(TARVO_TypedRead(165, 0, 300, 0, 248, &record), -2) << "queue out of range";
    EXPECT_EQ(TARVO_TypedRead(234, 0, 256, 0, 3, &record), -2);
    EXPECT_EQ(TARVO_TypedRead(234, 0, -1, 0, 3, &record), -2);
    EXPECT_EQ(link.sim->requestsSeen(), seen) << "nothing was asked of the PLC";
    EXPECT_EQ(TARVO_TypedRead(234, 0, 3, 0, 3, nullptr), -2);
    EXPECT_EQ(TARVO_MaskedWrite(234, 0, 3, 0, 512, 512, nullptr), -2);
}

struct EntryShapeCase {
    const char* name;
    std::size_t textLength;
    bool withoutNul;
    std::size_t expectedLength;
};

class DriverEntryShape : public testing::TestWithParam<EntryShapeCase> {};

TEST_P(DriverEntryShape, ArrivesCutToTheBufferWithItsNulAndNothingWrittenBeyond) {
    const EntryShapeCase& c = GetParam();
    plcsim::SimulatorOptions o;
    o.faults.entriesWithoutNul = c.withoutNul;
    Link link(o);
    std::string text(c.textLength, 'x');
    if (!text.empty())
        text.back() = 'y';
    link.sim->plc().deposit(2, text);
    link.sim->plc().deposit(2, "next");

    bool wroteBeyond = true;
    EntryRead e = readEntry(2, &wroteBeyond);
    EXPECT_EQ(e.result, 0);
    EXPECT_EQ(e.text.size(), c.expectedLength);
    EXPECT_EQ(e.text, text.substr(0, c.expectedLength));
    EXPECT_EQ(e.count, static_cast<short>(c.expectedLength + 1));
    EXPECT_FALSE(wroteBeyond);
    // The queue moves on: an oversize entry does not block it.
    EXPECT_EQ(ack(2), 0);
    EXPECT_EQ(readEntry(2).text, "next");
}

INSTANTIATE_TEST_SUITE_P(Shapes, DriverEntryShape,
                         testing::Values(EntryShapeCase{"Empty", 0, false, 0},
                                         EntryShapeCase{"Longest", 254, false, 254},
                                         EntryShapeCase{"OneTooLong", 255, false, 254},
                                         EntryShapeCase{"Oversize", 3000, false, 254},
                                         EntryShapeCase{"WithoutNul", 10, true, 10},
                                         EntryShapeCase{"OversizeWithoutNul", 4090, true, 254}),
                         CaseName());

TEST(DriverSettingsRecord, GetFillsTheDefaultsAndKeepsWhatSetGave) {
    storeENetDefault record;
    std::memset(&record, 0x5A, sizeof record);
    TARVO_GetConfigComm_Enet(&record);
    EXPECT_NE(std::memchr(record.ipAddress, '\0', sizeof record.ipAddress), nullptr);
    EXPECT_EQ(record.commType, 0);
    EXPECT_EQ(record.enabled, 1);

    std::strcpy(record.ipAddress, "10.1.2.3");
    record.port = 2222;
    setTimeouts(record, 250, 4000);
    EXPECT_EQ(TARVO_SetConfigComm_Enet(&record), 0);
    storeENetDefault back;
    TARVO_GetConfigComm_Enet(&back);
    EXPECT_STREQ(back.ipAddress, "10.1.2.3");
    EXPECT_EQ(back.port, 2222);
    EXPECT_EQ(std::memcmp(back.driverArea0, record.driverArea0, 8), 0);
}

struct BadSettingsCase {
    const char* name;
    const char* address; // nullptr: 16 bytes without a NUL
    int port;
};

class DriverBadSettings : public testing::TestWithParam<BadSettingsCase> {};

TEST_P(DriverBadSettings, AreRefusedAndInitFails) {
    storeENetDefault record;
    TARVO_GetConfigComm_Enet(&record);
    if (GetParam().address)
        std::strcpy(record.ipAddress, GetParam().address);
    else
        std::memset(record.ipAddress, '1', sizeof record.ipAddress);
    record.port = GetParam().port;
    EXPECT_NE(TARVO_SetConfigComm_Enet(&record), 0);
    EXPECT_EQ(init(), kInitFailed);
    TARVO_Uninit();
}

INSTANTIATE_TEST_SUITE_P(Cases, DriverBadSettings,
                         testing::Values(BadSettingsCase{"NotAnAddress", "plc.local", 50000},
                                         BadSettingsCase{"Unterminated", nullptr, 50000},
                                         BadSettingsCase{"PortZero", "127.0.0.1", 0},
                                         BadSettingsCase{"PortTooLarge", "127.0.0.1", 70000}),
                         CaseName());

TEST(DriverInit, FailsAtOnceWhenNothingListensAndCallsThenReportALinkFailure) {
    int port = 0;
    {
        plcsim::Simulator gone;
        port = gone.start();
    } // stopped: the port is closed now
    configure(port);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(init(), kInitFailed);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    char wrong[20] = "Serial";
    EXPECT_EQ(TARVO_InitDriverEx(wrong, nullptr, nullptr), kInitFailed);
    EXPECT_EQ(readStatus(3).result, -1);
    TARVO_Uninit();
}

TEST(DriverInit, EachInitStartsANewGeneration) {
    plcsim::Simulator sim;
    configure(sim.start());
    unsigned long first = init();
    unsigned long second = init();
    EXPECT_NE(first, kInitFailed);
    EXPECT_NE(second, kInitFailed);
    EXPECT_NE(first, second);
    EXPECT_EQ(readStatus(0).result, 0);
    // A name other than "Ethernet" fails at once and leaves the current generation alone.
    for (const char* name : {"ethernet", "Ethernet2", ""}) {
        char commType[20] = {};
        std::strcpy(commType, name);
        EXPECT_EQ(TARVO_InitDriverEx(commType, nullptr, nullptr), kInitFailed) << name;
    }
    EXPECT_EQ(readStatus(0).result, 0);
    TARVO_Uninit();
    EXPECT_EQ(readStatus(0).result, -1) << "no calls after Uninit";
}
