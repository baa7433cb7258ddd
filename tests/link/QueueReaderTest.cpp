#include "LinkTestSupport.h"
#include "QueueUpload.h"

#include <cstring>
#include <stdexcept>

using namespace linktest;

void PrintTo(const QueueCheck& c, std::ostream* os) {
    *os << std::hex << c.code << std::dec << " '" << c.text << "' " << c.driverError;
}

namespace {

// The events a queue check tells, as the upload page receives them.
struct RecordingStatusSink final : IStatusSink {
    void OnLinkEvent(const LinkEvent& event) override {
        if (event.code == LINK_OK) {
            statuses.push_back(*static_cast<const QueueStatus*>(event.data));
        } else {
            failures.push_back(*static_cast<const QueueCheck*>(event.data));
            EXPECT_EQ(event.text, failures.back().text);
            EXPECT_TRUE(statuses.empty()) << "the failure comes first";
        }
    }
    std::vector<QueueCheck> failures;
    std::vector<QueueStatus> statuses;
};

struct CheckCase {
    const char* name;
    TarvoReply reply;
    int result;
    QueueCheck check;
    QueueStatus status; // afterwards; the caller put in -1, -1
};
void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}

class CheckQueueTest : public LinkFixture, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckQueueTest, ClassifiesTheStatusAndSaysWhatItFound) {
    const CheckCase& c = GetParam();
    link.m_nQueue = 4;
    link.m_nCommType = 1;
    driver.ScriptRead(c.reply);
    QueueStatus status{-1, -1};
    RecordingStatusSink sink;
    EXPECT_EQ(link.CheckQueue(&status, &sink), c.result);
    // A failure is told with its code and text, then always LINK_OK with the status.
    if (c.check.code == LINK_OK) {
        EXPECT_TRUE(sink.failures.empty());
    } else {
        ASSERT_EQ(sink.failures.size(), 1u);
        EXPECT_EQ(sink.failures[0], c.check);
    }
    ASSERT_EQ(sink.statuses.size(), 1u);
    EXPECT_EQ(sink.statuses[0].queueInfo, c.status.queueInfo);
    EXPECT_EQ(sink.statuses[0].waiting, c.status.waiting);
    EXPECT_EQ(status.queueInfo, c.status.queueInfo);
    EXPECT_EQ(status.waiting, c.status.waiting);
    ASSERT_EQ(driver.Calls().size(), 1u);
    EXPECT_EQ(driver.Calls()[0].args, (std::vector<int>{234, 0, 4, 0, 3}));
    EXPECT_EQ(cursor.begun, 1);
    EXPECT_EQ(cursor.ended, 1);
    EXPECT_TRUE(presenter.boxes.empty());
}

const QueueCheck kFine{LINK_OK, "", 0};
const QueueCheck kUnsupported{LINK_QUEUE_UNSUPPORTED, "Ethernet does not support Queue# 4", 0};
const QueueCheck kEmpty{LINK_QUEUE_EMPTY, "Queue# 4 is empty", 0};

INSTANTIATE_TEST_SUITE_P(
    Replies, CheckQueueTest,
    ::testing::Values(
        CheckCase{"EntriesWaiting", {0, StatusReply(8, 3), {}}, 0, kFine, {8, 3}},
        CheckCase{"BothWordsDoubleZeroChars", {0, StatusReply(0x3030, 0x3030), {}}, 2, kUnsupported, {0, 0}},
        CheckCase{"UnsupportedTestedBeforeWaiting", {0, StatusReply(0, 5), {}}, 2, kUnsupported, {0, 5}},
        CheckCase{"Empty", {0, StatusReply(8, 0), {}}, 3, kEmpty, {8, 0}},
        CheckCase{"WaitingAsDoubleZeroChars", {0, StatusReply(8, 0x3030), {}}, 3, kEmpty, {8, 0}},
        CheckCase{"HighWordsUnsigned", {0, StatusReply(0xFFFF, 0xFFFF), {}}, 0, kFine, {0xFFFF, 0xFFFF}},
        CheckCase{"NoDataBytes", {0, "", {}}, 2, kUnsupported, {0, 0}},
        CheckCase{"NegativeCount", {0, StatusReply(8, 3), -4}, 2, kUnsupported, {0, 0}},
        CheckCase{"ShortReplyKeepsZeroedWaiting", {0, StatusReply(8, 3).substr(0, 4), {}}, 3, kEmpty, {8, 0}},
        CheckCase{"ReadFails", {-3, "", {}}, 1, {LINK_STATUS_READ_FAILED, "", -3}, {-1, -1}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(LinkFixture, CheckQueueWithoutASinkPassesTheLowByteOfTheQueue) {
    link.m_nQueue = 0x104;
    driver.ScriptRead({0, StatusReply(1, 0), {}});
    QueueStatus status{};
    EXPECT_EQ(link.CheckQueue(&status, nullptr), 3);
    EXPECT_EQ(driver.Calls()[0].args[2], 4);
}

TEST_F(LinkFixture, StatusReplyLongerThanItsWordsIsNotCopiedPastThem) {
    // The reply buffer holds only the three words; a reply claiming the whole
    // record must not spill over it.
    driver.ScriptRead({0, StatusReply(2, 7) + std::string(2000, 'x'), 32767});
    char reply[STATUS_REPLY_SIZE] = {};
    int error = 0;
    QueueStatus status{};
    EXPECT_EQ(link.ReadQueueStatus(reply, &error, 1, &status), 0);
    EXPECT_EQ(status.queueInfo, 2);
    EXPECT_EQ(status.waiting, 7);
    EXPECT_EQ(error, 0);
}

struct EntryCase {
    const char* name;
    TarvoReply reply;
    int result;
    std::string text; // the buffer up to its NUL
};
void PrintTo(const EntryCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadQueueEntryTest : public LinkFixture, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(ReadQueueEntryTest, CopiesAtMostTheTextAndEndsIt) {
    const EntryCase& c = GetParam();
    driver.ScriptRead(c.reply);
    // The entry buffer followed by a guard: old bytes everywhere.
    char memory[ENTRY_BUFFER_SIZE + 16];
    std::memset(memory, 'X', sizeof memory);
    int error = 12345;
    EXPECT_EQ(link.ReadQueueEntry(memory, &error, 9), c.result);
    EXPECT_EQ(driver.Calls()[0].args, (std::vector<int>{165, 0, 9, 0, 248}));
    if (c.result == 0) {
        EXPECT_EQ(error, 12345) << "error is written only on failure";
        ASSERT_NE(std::memchr(memory, '\0', ENTRY_BUFFER_SIZE), nullptr);
        EXPECT_EQ(std::string(memory), c.text);
    } else {
        EXPECT_EQ(error, c.result);
        EXPECT_EQ(memory[0], 'X');
    }
    for (size_t i = ENTRY_BUFFER_SIZE; i < sizeof memory; ++i)
        ASSERT_EQ(memory[i], 'X') << "written past the buffer at " << i;
    EXPECT_EQ(cursor.begun, cursor.ended);
}

const std::string kLong(300, 'a');

INSTANTIATE_TEST_SUITE_P(
    Replies, ReadQueueEntryTest,
    ::testing::Values(
        EntryCase{"TextWithNul", {0, std::string("12,3.5 ON\0", 10), {}}, 0, "12,3.5 ON"},
        EntryCase{"TextWithoutNul", {0, "hello", {}}, 0, "hello"},
        EntryCase{"CountShorterThanText", {0, "hello world", 5}, 0, "hello"},
        EntryCase{"ExactlyTheLongestText", {0, std::string(254, 'b'), {}}, 0, std::string(254, 'b')},
        EntryCase{"LongerThanTheBuffer", {0, kLong, {}}, 0, std::string(254, 'a')},
        EntryCase{"CountBeyondTheRecord", {0, "abc", 32767}, 0, "abc"},
        EntryCase{"NoData", {0, "", {}}, 0, ""}, EntryCase{"NegativeCount", {0, "abc", -1}, 0, ""},
        EntryCase{"LinkFailure", {-1, "", {}}, -1, ""}, EntryCase{"PlcError", {-7, "", {}}, -7, ""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(LinkFixture, AckSendsTheAcknowledgeAndWritesErrorOnlyOnFailure) {
    driver.ScriptWrite(0);
    driver.ScriptWrite(-7);
    int error = 99;
    EXPECT_EQ(link.AckQueueEntry(&error, 255), 0);
    EXPECT_EQ(error, 99);
    EXPECT_EQ(link.AckQueueEntry(&error, 255), -7);
    EXPECT_EQ(error, -7);
    EXPECT_EQ(driver.Calls()[0].args, (std::vector<int>{234, 0, 255, 0, 512, 512}));
    EXPECT_EQ(cursor.begun, 2);
    EXPECT_EQ(cursor.ended, 2);
}

TEST_F(LinkFixture, NullArgumentsThrowBeforeAnyDriverCall) {
    char buffer[ENTRY_BUFFER_SIZE] = {};
    int error = 0;
    QueueStatus status{};
    const std::vector<std::function<void()>> calls = {
        [&] { link.ReadQueueStatus(buffer, &error, 0, nullptr); },
        [&] { link.ReadQueueStatus(nullptr, &error, 0, &status); },
        [&] { link.ReadQueueStatus(buffer, nullptr, 0, &status); },
        [&] { link.CheckQueue(nullptr, nullptr); },
        [&] { link.ReadQueueEntry(nullptr, &error, 0); },
        [&] { link.ReadQueueEntry(buffer, nullptr, 0); },
        [&] { link.AckQueueEntry(nullptr, 0); },
        [&] { intake::UploadQueueInMemory(link, nullptr, nullptr); },
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        try {
            calls[i]();
            ADD_FAILURE() << "call " << i << " did not throw";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Parameter cannot be null") << "call " << i;
        }
    }
    EXPECT_TRUE(driver.Calls().empty());
}

short ThrowingRead(short, short, short, short, short, DECBTAG*) {
    throw std::runtime_error("driver broke");
}

TEST_F(LinkFixture, WaitCursorIsRestoredWhenAnExceptionLeaves) {
    TarvoFunctions throwing = UnavailableTarvoFunctions();
    throwing.TypedRead = ThrowingRead;
    const TarvoFunctions* previous = SetTarvoDriver(&throwing);
    char buffer[ENTRY_BUFFER_SIZE] = {};
    int error = 0;
    EXPECT_THROW(link.ReadQueueEntry(buffer, &error, 0), std::runtime_error);
    SetTarvoDriver(previous);
    EXPECT_EQ(cursor.begun, 1);
    EXPECT_EQ(cursor.ended, 1);
}

// Records the upload as one line per sink call.
class RecordingUploadSink final : public IUploadSink {
public:
    void OnUploadBegin(const QueueStatus& s) override {
        log.push_back("begin " + std::to_string(s.queueInfo) + "/" + std::to_string(s.waiting));
    }
    void OnUploadEnd(const LinkEvent& outcome, int stopped) override {
        std::string line = "end " + std::to_string(outcome.code - LINK_OK) + " '" + outcome.text + "'";
        if (const auto* f = static_cast<const TransferFailure*>(outcome.data))
            line += " {" + std::to_string(f->entriesRead) + "," + std::to_string(f->driverError) + "}";
        log.push_back(line + " stopped " + std::to_string(stopped));
    }
    void OnUploadEntry(int total, int index, const std::string& text) override {
        log.push_back("entry " + std::to_string(total) + " " + std::to_string(index) + " " + text);
    }
    int KeepRunning() override {
        log.push_back("keep?");
        if (keepAnswers.empty())
            return 1;
        const int answer = keepAnswers.front();
        keepAnswers.erase(keepAnswers.begin());
        return answer;
    }
    std::vector<std::string> log;
    std::vector<int> keepAnswers;
};

struct UploadCase {
    const char* name;
    std::vector<TarvoReply> reads; // the status read first
    std::vector<int> writes;
    std::vector<int> keepAnswers;
    int result;
    int started;
    std::vector<std::string> log;
};
void PrintTo(const UploadCase& c, std::ostream* os) {
    *os << c.name;
}

class UploadQueueTest : public LinkFixture, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(UploadQueueTest, ReportsEachStepAndStopsWhereItShould) {
    const UploadCase& c = GetParam();
    link.m_nQueue = 3;
    for (const TarvoReply& r : c.reads)
        driver.ScriptRead(r);
    for (int w : c.writes)
        driver.ScriptWrite(w);
    RecordingUploadSink sink;
    sink.keepAnswers = c.keepAnswers;
    int started = -1;
    EXPECT_EQ(intake::UploadQueueInMemory(link, &started, &sink), c.result);
    EXPECT_EQ(started, c.started);
    EXPECT_EQ(sink.log, c.log);
    // Every scripted reply was used: no call more, no call less.
    EXPECT_EQ(driver.Calls().size(), c.reads.size() + c.writes.size());
}

const TarvoReply kThree{0, StatusReply(1, 3), {}};
TarvoReply Entry(const char* text) {
    return {0, std::string(text) + '\0', {}};
}

INSTANTIATE_TEST_SUITE_P(
    Uploads, UploadQueueTest,
    // The sink is asked before each read and again once the entry is read,
    // before it is stored: an entry read after a stop stays in the PLC.
    ::testing::Values(
        UploadCase{"ThreeEntries",
                   {kThree, Entry("a 1"), Entry("b 2"), Entry("c 3")},
                   {0, 0, 0},
                   {},
                   0,
                   1,
                   {"begin 1/3", "keep?", "keep?", "entry 3 1 a 1", "keep?", "keep?", "entry 3 2 b 2",
                    "keep?", "keep?", "entry 3 3 c 3", "end 0 '' stopped 0"}},
        UploadCase{"StoppedAfterFirst",
                   {kThree, Entry("a")},
                   {0},
                   {1, 1, 0},
                   0,
                   1,
                   {"begin 1/3", "keep?", "keep?", "entry 3 1 a", "keep?", "end 0 '' stopped 1"}},
        UploadCase{"StopAskedDuringTheReadLeavesTheEntry",
                   {kThree, Entry("a")},
                   {},
                   {1, 0},
                   0,
                   1,
                   {"begin 1/3", "keep?", "keep?", "end 0 '' stopped 1"}},
        UploadCase{"SecondReadFails",
                   {kThree, Entry("a"), {-7, "", {}}},
                   {0},
                   {},
                   1,
                   1,
                   {"begin 1/3", "keep?", "keep?", "entry 3 1 a", "keep?", "end 4 '' {1,-7} stopped 0"}},
        UploadCase{"SecondAckFails",
                   {kThree, Entry("a"), Entry("b")},
                   {0, -7},
                   {},
                   1,
                   1,
                   {"begin 1/3", "keep?", "keep?", "entry 3 1 a", "keep?", "keep?", "entry 3 2 b",
                    "end 4 'b' {2,-7} stopped 0"}},
        UploadCase{
            "StopBeforeTheFirstRead", {kThree}, {}, {0}, 0, 1, {"begin 1/3", "keep?", "end 0 '' stopped 1"}},
        UploadCase{"FailedFirstRead",
                   {kThree, {-1, "", {}}},
                   {},
                   {},
                   1,
                   1,
                   {"begin 1/3", "keep?", "end 4 '' {0,-1} stopped 0"}},
        // Another reader took entries: the upload ends with what it got.
        UploadCase{"QueueHeldFewerThanAnnounced",
                   {kThree, Entry("a"), {0, "", {}}},
                   {0},
                   {},
                   0,
                   1,
                   {"begin 1/3", "keep?", "keep?", "entry 3 1 a", "keep?", "end 16 '' {1,0} stopped 0"}},
        UploadCase{"EmptyQueue", {{0, StatusReply(1, 0), {}}}, {}, {}, 3, 0, {}},
        UploadCase{"UnsupportedQueue", {{0, StatusReply(0, 4), {}}}, {}, {}, 2, 0, {}},
        UploadCase{"StatusReadFails", {{-1, "", {}}}, {}, {}, 1, 0, {}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(LinkFixture, UploadReadsBeforeItAcknowledgesEachEntry) {
    link.m_nQueue = 7;
    driver.SetQueue(7, {"x", "y"});
    int started = 0;
    RecordingUploadSink sink;
    EXPECT_EQ(intake::UploadQueueInMemory(link, &started, &sink), 0);
    EXPECT_EQ(driver.CallNames(), (std::vector<std::string>{"TypedRead", "TypedRead", "MaskedWrite",
                                                            "TypedRead", "MaskedWrite"}));
    EXPECT_TRUE(driver.Queue(7).empty());
}

TEST_F(LinkFixture, UploadWithoutSinkEmptiesTheQueueSilently) {
    link.m_nQueue = 2;
    driver.SetQueue(2, {"a", "b", "c"});
    int started = 0;
    EXPECT_EQ(intake::UploadQueueInMemory(link, &started, nullptr), 0);
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(driver.Queue(2).empty());
    EXPECT_TRUE(presenter.boxes.empty());
}

// A signed 16-bit counter would wrap at 32,767 and never reach the end.
TEST_F(LinkFixture, UploadOfTheFullestQueueDeliversEveryEntry) {
    link.m_nQueue = 1;
    std::deque<std::string> entries;
    for (int n = 0; n < 65535; ++n)
        entries.push_back(std::to_string(n));
    driver.SetQueue(1, entries);

    class CountingSink final : public IUploadSink {
    public:
        void OnUploadBegin(const QueueStatus& s) override { total = s.waiting; }
        void OnUploadEnd(const LinkEvent& outcome, int) override { endCode = outcome.code; }
        void OnUploadEntry(int, int index, const std::string& text) override {
            if (text != std::to_string(index - 1))
                ++mismatches;
            lastIndex = index;
        }
        int KeepRunning() override { return 1; }
        int total = 0, lastIndex = 0, mismatches = 0, endCode = 0;
    } sink;
    int started = 0;
    EXPECT_EQ(intake::UploadQueueInMemory(link, &started, &sink), 0);
    EXPECT_EQ(sink.total, 65535);
    EXPECT_EQ(sink.lastIndex, 65535);
    EXPECT_EQ(sink.mismatches, 0);
    EXPECT_EQ(sink.endCode, LINK_OK);
    EXPECT_TRUE(driver.Queue(1).empty());
}

} // namespace
