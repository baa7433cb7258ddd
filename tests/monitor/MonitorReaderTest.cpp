// The reader thread against the scripted driver: what it acknowledges, stores
// and tells, its failure count, the reopen on its thread, and a reader
// abandoned inside a driver call.
#include "MonitorCore.h"
#include "PlcLink.h"

#include "FakeTarvo.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

using monitor::IMonitorEvents;
using monitor::MonitorCore;
using monitor::MonitorLog;
using monitor::MonitorTiming;

namespace {

using namespace std::chrono_literals;

// Stands in for the page: counts the events the reader tells.
class EventCounter final : public IMonitorEvents {
public:
    void EntriesArrived() override { ++arrived; }
    void ReaderFailed() override { ++failed; }
    void LinkReopened() override { ++reopened; }
    void SinkChanged() override { ++sinkChanged; }
    std::atomic<int> arrived{0};
    std::atomic<int> failed{0};
    std::atomic<int> reopened{0};
    std::atomic<int> sinkChanged{0};
};

// Records every pause instead of sleeping through it (no sleep is needed to
// see the reader's pacing).
class PauseLog {
public:
    MonitorTiming Timing() {
        MonitorTiming timing;
        timing.pause = [this](std::chrono::milliseconds length) {
            std::lock_guard lock(m_mutex);
            m_pauses.push_back(length);
        };
        timing.idle = [this](std::chrono::milliseconds length) {
            std::lock_guard lock(m_mutex);
            m_idle.push_back(length);
        };
        return timing;
    }
    std::vector<std::chrono::milliseconds> Pauses() {
        std::lock_guard lock(m_mutex);
        return m_pauses;
    }
    std::vector<std::chrono::milliseconds> IdlePauses() {
        std::lock_guard lock(m_mutex);
        return m_idle;
    }

private:
    std::mutex m_mutex;
    std::vector<std::chrono::milliseconds> m_pauses;
    std::vector<std::chrono::milliseconds> m_idle;
};

std::vector<std::string> AsVector(const std::deque<std::string>& lines) {
    return {lines.begin(), lines.end()};
}

template <class F> bool WaitFor(F done, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// `Batches`: whether the driver has the batch calls (the monitor then reads
// and acknowledges many entries per request).
template <bool Batches> class ReaderTestOf : public testing::Test {
protected:
    void SetUp() override {
        link.m_nQueue = 0x103; // the low byte selects queue 3
        // Journals and stored marks of this test only.
        ::setenv("XDG_STATE_HOME", (temp / "state").c_str(), 1);
    }
    std::vector<std::string> Drain(MonitorCore& core) {
        std::vector<std::string> texts;
        std::string text;
        while (core.Store().PopEntry(text))
            texts.push_back(text);
        return texts;
    }
    // Entries are only taken with a log (and its journal) to keep them.
    void OpenLog(MonitorCore& core) {
        ASSERT_TRUE(core.OpenLog((temp / "log.csv").string())) << core.FailedReason();
    }
    int Count(const std::string& name) {
        const auto names = driver.CallNames();
        return static_cast<int>(std::count(names.begin(), names.end(), name));
    }
    // Head reads and acknowledgements, one at a time or batched.
    int Reads() { return Count("TypedRead") + Count("ReadBatch"); }
    int Acks() { return Count("MaskedWrite") + Count("AcknowledgeThrough"); }
    // An empty or blank entry the driver tells from an empty queue (a batch's
    // count, a single read's number) is taken, logged and removed like any
    // other: left at the head it would stop the queue for good.
    void TakesEmptyAndBlankEntries() {
        const std::vector<std::string> texts{"", "   ", "after", " \t\r\n\v\f"};
        driver.SetQueue(3, {texts.begin(), texts.end()});
        MonitorCore core(link, pauses.Timing());
        core.SetEvents(events);
        OpenLog(core);
        core.StartReader();
        ASSERT_TRUE(WaitFor([&] { return driver.Queue(3).empty(); }));
        core.StopReader();
        core.FlushEntries(1);
        EXPECT_EQ(AsVector(core.Lines()), texts);
        EXPECT_EQ(core.m_nReceived, 4);
        ASSERT_TRUE(core.CloseLog());
        std::string expected = MonitorLog::Header();
        for (const auto& text : texts)
            expected += MonitorLog::Line(text);
        EXPECT_EQ(testsupport::ReadFile(temp / "log.csv"), expected);
    }

    FakeTarvo driver{Batches};
    // Shared, as the application holds it: readers keep their own copy.
    std::shared_ptr<PlcLink> sharedLink = std::make_shared<PlcLink>();
    PlcLink& link = *sharedLink;
    std::shared_ptr<EventCounter> events = std::make_shared<EventCounter>();
    EventCounter& notices = *events;
    PauseLog pauses;
    testsupport::TempDir temp;
};

using ReaderTest = ReaderTestOf<true>;
// For tests that script single requests.
using SingleReaderTest = ReaderTestOf<false>;

bool OnlyIdlePauses(const std::vector<std::chrono::milliseconds>& pauses) {
    return std::all_of(pauses.begin(), pauses.end(), [](auto p) { return p >= 1ms && p <= 100ms; });
}

TEST_F(ReaderTest, PopsEveryEntryOfTheSelectedQueueUntrimmedWithOneNoticeOutstanding) {
    driver.SetQueue(3, {"first", "  spaced  ", "a,b\tc"});
    driver.SetQueue(0, {"wrong queue"});
    MonitorCore core(link, pauses.Timing());
    core.SetEvents(events);
    OpenLog(core);
    core.StartReader();
    ASSERT_TRUE(WaitFor([&] { return driver.Queue(3).empty() && notices.arrived > 0; }));
    // An empty queue is asked again after a pause that grows to 100 ms.
    ASSERT_TRUE(WaitFor([&] { return !pauses.IdlePauses().empty() && pauses.IdlePauses().back() == 100ms; }));
    core.StopReader();
    // One notice stands for everything pushed until the page drains.
    EXPECT_EQ(notices.arrived, 1);
    EXPECT_EQ(Drain(core), (std::vector<std::string>{"first", "  spaced  ", "a,b\tc"}));
    EXPECT_TRUE(driver.Queue(3).empty());
    EXPECT_EQ(driver.Queue(0).size(), 1u);
    const auto idle = pauses.IdlePauses();
    EXPECT_EQ(idle.front(), 1ms);
    EXPECT_TRUE(OnlyIdlePauses(idle));
    EXPECT_EQ(pauses.Pauses(), (std::vector<std::chrono::milliseconds>{200ms})) << "only the stop's pause";
    EXPECT_EQ(notices.failed, 0);

    // Once the page has drained, the next entry brings a notice again; the
    // queue is the one the run started with.
    core.FlushEntries(1);
    driver.SetQueue(3, {"later"});
    link.m_nQueue = 0;
    core.StartReader();
    ASSERT_TRUE(WaitFor([&] { return notices.arrived == 2; }));
    core.StopReader();
    core.FlushEntries(1);
    EXPECT_EQ(AsVector(core.Lines()), (std::vector<std::string>{"later"}));
    EXPECT_EQ(driver.Queue(0).size(), 1u);
}

TEST_F(ReaderTest, EmptyAndBlankEntriesOfABatchAreTakenAndLogged) {
    this->TakesEmptyAndBlankEntries();
}

TEST_F(SingleReaderTest, NumberedEmptyAndBlankEntriesAreTakenAndLogged) {
    this->TakesEmptyAndBlankEntries();
}

// A driver that names no entry cannot tell an older PLC's empty queue from an
// empty entry: blank text without a number is read again, never acknowledged.
TEST_F(SingleReaderTest, UnnumberedBlankEntriesAreReadAgainButNeverAcknowledgedOrStored) {
    for (const std::string& blank : {std::string(), std::string("   "), std::string(" \t\r\n\v\f")}) {
        driver.ClearCalls();
        for (int i = 0; i < 60; ++i)
            driver.ScriptRead({0, blank + '\0', {}, 0});
        MonitorCore core(link, pauses.Timing());
        core.SetEvents(events);
        OpenLog(core);
        core.StartReader();
        ASSERT_TRUE(WaitFor([&] { return Reads() > 50; }));
        core.StopReader();
        EXPECT_EQ(Acks(), 0);
        EXPECT_TRUE(Drain(core).empty());
    }
    EXPECT_EQ(notices.arrived, 0);
}

TEST_F(SingleReaderTest, FiveLinkFailuresAreToleratedAcrossReadsAndAcksAndTheSixthEndsTheReader) {
    // Failed ack (1), a good entry, then unscripted reads fail (2..5, then 6).
    driver.ScriptRead({0, "acked later", {}});
    driver.ScriptWrite(-1);
    driver.ScriptRead({0, "kept", {}});
    driver.ScriptWrite(0);
    driver.ScriptRead({7, "", {}}); // another driver result: ignored, not counted
    MonitorCore core(link, pauses.Timing());
    core.SetEvents(events);
    OpenLog(core);
    core.StartReader();
    ASSERT_TRUE(WaitFor([&] { return notices.failed == 1; }));
    EXPECT_EQ(notices.arrived, 1);
    // The page hears of the failure once, however many notices reach it.
    EXPECT_TRUE(core.TakeReaderFailure());
    EXPECT_FALSE(core.TakeReaderFailure());
    // An entry whose acknowledgement failed was stored first: it is handed
    // over (a real PLC's next read would show it again, and it would then be
    // recognised by its number and only acknowledged).
    EXPECT_EQ(Drain(core), (std::vector<std::string>{"acked later", "kept"}));
    EXPECT_EQ(pauses.Pauses(), std::vector<std::chrono::milliseconds>(5, 100ms));
    EXPECT_EQ(Count("TypedRead"), 8);
    EXPECT_EQ(Count("MaskedWrite"), 2);

    // A new reader counts from 0 again; stopping the ended one costs the pause.
    core.StartReader();
    ASSERT_TRUE(WaitFor([&] { return notices.failed == 2; }));
    auto expected = std::vector<std::chrono::milliseconds>(5, 100ms);
    expected.push_back(200ms);
    expected.insert(expected.end(), 5, 100ms);
    EXPECT_EQ(pauses.Pauses(), expected);
    core.StopReader();
    EXPECT_FALSE(core.TakeReaderFailure()) << "a notice of a reader let go finds nothing";
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(notices.failed, 2);
}

// A failed batch read is tried again; a failed acknowledgement leaves the
// batch in the PLC, whose next read hands it out again to be recognised and
// only acknowledged: every entry once, in order, at most 128 per request.
TEST_F(ReaderTest, BatchesLiveThroughFailedReadsAndAcknowledgementsWithEveryEntryOnce) {
    std::deque<std::string> entries;
    for (int n = 1; n <= 300; ++n)
        entries.push_back("e" + std::to_string(n));
    driver.SetQueue(3, entries);
    driver.ScriptReadBatch(-1);
    driver.ScriptAcknowledgeThrough(-1);
    MonitorCore core(link, pauses.Timing());
    core.SetEvents(events);
    OpenLog(core);
    core.StartReader();
    ASSERT_TRUE(WaitFor([&] { return driver.Queue(3).empty(); }));
    core.StopReader();
    EXPECT_EQ(Drain(core), std::vector<std::string>(entries.begin(), entries.end()));
    EXPECT_EQ(pauses.Pauses(), (std::vector<std::chrono::milliseconds>{100ms, 100ms, 200ms}));
    // The failed one, the recognised 128 again, 129-256 and 257-300.
    EXPECT_EQ(Count("AcknowledgeThrough"), 4);
    EXPECT_EQ(Count("TypedRead") + Count("MaskedWrite"), 0);
    for (const TarvoCall& call : driver.Calls()) {
        if (call.name == "ReadBatch") {
            EXPECT_EQ(call.args.at(1), 128);
        }
    }
}

TEST_F(ReaderTest, StopReaderWithoutAReaderReturnsAtOnceWithoutThePause) {
    MonitorCore core(link, pauses.Timing());
    EXPECT_FALSE(core.HasReader());
    core.StopReader();
    EXPECT_TRUE(pauses.Pauses().empty());
}

// The reopen runs on the reader's thread: after a failure it closes, pauses
// and opens; a timed attempt only opens. Either tells LinkReopened once, and
// one that opened reads on.
TEST_F(ReaderTest, ReopenThenReadOpensOnTheReaderThreadAndReadsOnWhenTheLinkOpened) {
    struct Case {
        const char* name;
        bool afterFailure;
        bool opens;
        std::vector<std::string> calls; // up to the first read
        std::vector<std::chrono::milliseconds> pauses;
    };
    const Case cases[] = {
        {"after a failure, opened",
         true,
         true,
         {"Uninit", "GetConfigComm_Enet", "SetConfigComm_Enet", "InitDriverEx"},
         {100ms}},
        {"after a failure, refused",
         true,
         false,
         {"Uninit", "GetConfigComm_Enet", "SetConfigComm_Enet", "InitDriverEx"},
         {100ms, 100ms}},
        {"timed attempt, opened",
         false,
         true,
         {"GetConfigComm_Enet", "SetConfigComm_Enet", "InitDriverEx"},
         {}},
        {"timed attempt, refused",
         false,
         false,
         {"GetConfigComm_Enet", "SetConfigComm_Enet", "InitDriverEx"},
         {}},
    };
    const auto isRead = [](const std::string& name) { return name == "TypedRead" || name == "ReadBatch"; };
    link.m_nCommType = 1;
    link.m_dwIPAddress = 0x7F000001;
    link.m_nPort = 50000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.afterFailure) {
            ASSERT_EQ(link.OpenConnection(), 1);
        }
        driver.SetQueue(3, {"after the reopen"});
        driver.ClearCalls();
        if (!c.opens)
            driver.ScriptInit(TARVO_INIT_FAILED);
        PauseLog paced;
        auto told = std::make_shared<EventCounter>();
        EventCounter& counted = *told;
        MonitorCore core(link, paced.Timing());
        core.SetEvents(told);
        OpenLog(core);
        core.ReopenThenRead(c.afterFailure);
        ASSERT_TRUE(WaitFor([&] { return counted.reopened == 1; }));
        const std::optional<bool> outcome = core.TakeReopenOutcome();
        EXPECT_EQ(outcome, std::optional<bool>(c.opens));
        EXPECT_EQ(core.TakeReopenOutcome(), std::nullopt) << "taken once";
        if (c.opens) {
            ASSERT_TRUE(WaitFor([&] { return counted.arrived == 1; }));
            EXPECT_EQ(link.m_bConnected, 1);
        } else {
            EXPECT_FALSE(core.ReaderRunning());
            EXPECT_EQ(link.m_bConnected, 0);
        }
        const auto names = driver.CallNames();
        const auto firstRead = std::find_if(names.begin(), names.end(), isRead);
        EXPECT_EQ(std::vector<std::string>(names.begin(), firstRead), c.calls);
        EXPECT_EQ(firstRead != names.end(), c.opens);
        core.StopReader();
        auto pauses = paced.Pauses();
        pauses.pop_back(); // the stop's
        EXPECT_EQ(pauses, c.pauses);
        EXPECT_EQ(Drain(core).size(), c.opens ? 1u : 0u);
        EXPECT_EQ(driver.Queue(3).empty(), c.opens);
        link.CloseConnection(0);
        std::filesystem::remove(temp / "log.csv");
    }
}

// A driver whose calls hang at a chosen point until the test lets them go.
class HangingDriver {
public:
    enum class Point { Read, Ack };

    explicit HangingDriver(Point point) : m_point(point) {
        s_instance = this;
        m_functions = UnavailableTarvoFunctions();
        m_functions.TypedRead = Read;
        m_functions.MaskedWrite = Write;
        m_functions.ReadBatch = ReadBatch;
        m_functions.AcknowledgeThrough = AcknowledgeThrough;
        m_previous = SetTarvoDriver(&m_functions);
    }
    ~HangingDriver() {
        SetTarvoDriver(m_previous);
        s_instance = nullptr;
    }
    void WaitUntilHanging() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_hanging; });
    }
    void Release() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    int Calls() {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    void MaybeHang(Point point) {
        std::unique_lock lock(m_mutex);
        ++m_calls;
        if (point != m_point)
            return;
        m_hanging = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_released; });
    }
    static short Read(short, short, short, short, short, DECBTAG* record) {
        s_instance->MaybeHang(Point::Read);
        std::memcpy(record->data, "late", 4);
        record->count = 4;
        return 0;
    }
    static short Write(short, short, short, short, short, short, DECBTAG*) {
        s_instance->MaybeHang(Point::Ack);
        return 0;
    }

    static short ReadBatch(short, short, TARVOBATCH* batch) {
        s_instance->MaybeHang(Point::Read);
        batch->instance = 1;
        batch->count = 1;
        batch->entries[0].sequence = 1;
        batch->entries[0].length = 4;
        std::memcpy(batch->entries[0].text, "late", 5);
        return 0;
    }
    static short AcknowledgeThrough(short, unsigned int, unsigned long long) {
        s_instance->MaybeHang(Point::Ack);
        return 0;
    }

    static inline HangingDriver* s_instance = nullptr;
    Point m_point;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_hanging = false;
    bool m_released = false;
    int m_calls = 0;
    TarvoFunctions m_functions{};
    const TarvoFunctions* m_previous = nullptr;
};

class AbandonTest : public ReaderTest, public testing::WithParamInterface<HangingDriver::Point> {};

TEST_P(AbandonTest, AReaderHangingPastTheWaitIsAbandonedAndNeverReachesThePageAgain) {
    HangingDriver hanging(GetParam());
    const auto log = temp / "log.csv";
    const int callsWhenStopped = [&] {
        MonitorTiming timing;
        timing.stopWait = 1000ms; // shorter than the driver's own bound, to see the abandon
        auto core = std::make_unique<MonitorCore>(link, timing);
        core->SetEvents(events);
        EXPECT_TRUE(core->OpenLog(log.string()));
        core->StartReader();
        hanging.WaitUntilHanging();
        const auto start = std::chrono::steady_clock::now();
        core->StopReader(); // the 1000 ms wait and the 200 ms pause
        EXPECT_GE(std::chrono::steady_clock::now() - start, 1200ms);
        EXPECT_FALSE(core->HasReader());
        EXPECT_EQ(fw::PageWorker::Running(), 1);
        const int calls = hanging.Calls();
        core.reset(); // the page and its store go while the reader still hangs
        return calls;
    }();
    // The entry whose acknowledgement hangs was stored before it was sent, so
    // it is in the log although the page gave the reader up; one still being
    // read was never stored and stays in the PLC.
    const std::string logged = testsupport::ReadFile(log);
    EXPECT_EQ(logged.find("late") != std::string::npos, GetParam() == HangingDriver::Point::Ack) << logged;
    const int arrivedWhenStopped = notices.arrived;

    hanging.Release();
    ASSERT_TRUE(WaitFor([] { return fw::PageWorker::Running() == 0; }));
    // It made no further driver call and told nothing.
    EXPECT_EQ(hanging.Calls(), callsWhenStopped);
    EXPECT_EQ(notices.arrived, arrivedWhenStopped);
    EXPECT_EQ(notices.failed, 0);
}

INSTANTIATE_TEST_SUITE_P(HangPoints, AbandonTest,
                         testing::Values(HangingDriver::Point::Read, HangingDriver::Point::Ack),
                         [](const testing::TestParamInfo<HangingDriver::Point>& point) {
                             return point.param == HangingDriver::Point::Read ? std::string("InRead")
                                                                              : std::string("InAck");
                         });

} // namespace

namespace {

// A sink that refuses entries until told to take them, and keeps what it took.
class FlakySink final : public intake::IEntryStore {
public:
    bool Store(std::span<const intake::TakenEntry> entries, std::string* error) override {
        std::lock_guard lock(mutex);
        ++attempts;
        if (!accept) {
            *error = "database down";
            return false;
        }
        for (const auto& entry : entries)
            taken.push_back(entry.text);
        return true;
    }
    std::mutex mutex;
    bool accept = false;
    int attempts = 0;
    std::vector<std::string> taken;
};

} // namespace

// While the sink refuses, nothing is acknowledged and the same entry is tried
// again after a pause growing from 1 s; once it takes them, each entry is in
// the sink once and (with a log) in the journal and the log once.
TEST_F(ReaderTest, ARefusingSinkAcknowledgesNothingAndIsTriedAgainWithTheSameEntry) {
    for (const bool withLog : {true, false}) {
        SCOPED_TRACE(withLog ? "with a log" : "the sink only");
        driver.SetQueue(3, {"a", "b"});
        driver.ClearCalls();
        PauseLog paced;
        auto sink = std::make_shared<FlakySink>();
        MonitorCore core(link, paced.Timing());
        core.SetEvents(events);
        core.SetSink(sink);
        if (withLog)
            OpenLog(core);
        else
            ASSERT_TRUE(core.OpenSinkOnly()) << core.FailedReason();
        core.StartReader();
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard lock(sink->mutex);
            return sink->attempts >= 4;
        }));
        EXPECT_EQ(core.SinkOutage(), std::optional<std::string>("database down"));
        EXPECT_EQ(core.SinkOutages(), 1);
        EXPECT_EQ(notices.sinkChanged, 1) << "told once when the outage began";
        EXPECT_EQ(Acks(), 0) << "acknowledged while the sink refused";
        EXPECT_EQ(driver.Queue(3).size(), 2u);
        {
            std::lock_guard lock(sink->mutex);
            sink->accept = true;
        }
        ASSERT_TRUE(WaitFor([&] { return driver.Queue(3).empty(); }));
        core.StopReader();
        EXPECT_EQ(core.SinkOutage(), std::nullopt);
        EXPECT_EQ(notices.sinkChanged, 2) << "and once when it ended";
        notices.sinkChanged = 0;
        EXPECT_EQ(sink->taken, (std::vector<std::string>{"a", "b"}));
        // The pauses between attempts, in steps a stop cuts short: 1 s, 2 s, 4 s, ...
        const auto pauses = paced.Pauses();
        ASSERT_GE(pauses.size(), 70u);
        EXPECT_TRUE(std::all_of(pauses.begin(), pauses.end() - 1, [](auto p) { return p == 100ms; }));
        core.FlushEntries(1);
        EXPECT_EQ(AsVector(core.Lines()), (std::vector<std::string>{"a", "b"}));
        if (withLog) {
            EXPECT_TRUE(core.CloseLog());
            EXPECT_EQ(testsupport::ReadFile(temp / "log.csv"), MonitorLog::Header() + "a\r\nb\r\n");
            std::filesystem::remove(temp / "log.csv");
        }
    }
}
