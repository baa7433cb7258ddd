// korvane-cli under a power loss, not only a kill: a run of numbered
// entries is recorded through FsRecorder (every write, rename and sync), and
// for every sync of it the files a power loss right then could leave are
// built: unsynced bytes dropped or torn at a sector, names made without a
// folder sync missing, or the names there and their bytes not. The next run
// starts on those files against the PLC as it was at that moment (what it had
// acknowledged by then removed) and must end with every entry kept exactly
// once, in order.
//
// KORVANE_KILL_SEED replays the torn cuts of a run.
#include "CliHarness.h"
#include "CrashModel.h"

#include <signal.h>
#include <time.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

namespace durability {

namespace {

long long MonotonicNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// How many entries the PLC had removed by a moment: a thread looks often and
// notes each count with a time taken after it looked, so "acknowledged
// before t" is never more than it was.
class AckTimeline {
public:
    explicit AckTimeline(std::function<std::uint64_t()> count)
        : m_count(std::move(count)), m_thread([this] { Watch(); }) {}
    ~AckTimeline() { Stop(); }
    void Stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    std::uint64_t Before(long long ns) const {
        std::lock_guard lock(m_mutex);
        std::uint64_t count = 0;
        for (const auto& [at, seen] : m_seen)
            if (at < ns)
                count = seen;
        return count;
    }

private:
    void Watch() {
        std::uint64_t last = 0;
        while (!m_stop) {
            const std::uint64_t seen = m_count();
            const long long at = MonotonicNs();
            if (seen != last) {
                std::lock_guard lock(m_mutex);
                m_seen.emplace_back(at, seen);
                last = seen;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
    std::function<std::uint64_t()> m_count;
    mutable std::mutex m_mutex;
    std::vector<std::pair<long long, std::uint64_t>> m_seen;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct Variant {
    Names names;
    Bytes bytes;
    const char* text;
};
constexpr Variant kVariants[] = {
    {Names::Synced, Bytes::Synced, "synced names and bytes only"},
    {Names::Synced, Bytes::Torn, "synced names, unsynced bytes torn at a sector"},
    {Names::AsWritten, Bytes::Synced, "every name made, synced bytes only"},
    {Names::AsWritten, Bytes::Torn, "every name made, unsynced bytes torn at a sector"},
};

class PowerLoss : public CliHarness {
protected:
    static constexpr std::size_t kTotal = 300;
    static constexpr std::uint64_t kInstance = 0x6b6f7276616e65ull;
    static constexpr int kEnough = 5; // failed states to go on; the rest would repeat them

    static int PartsSoFar() {
        return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    }

    void SetUp() override {
        root = dir / "run";
        fs::create_directories(root / "home");
        home = root / "home";
    }

    plcsim::SimulatorOptions Plc(std::uint16_t onPort) const {
        plcsim::SimulatorOptions options;
        options.listen = "127.0.0.1";
        options.port = onPort;
        options.instance = kInstance;
        options.pattern = "entry-{n}";
        options.entryLength = entryLength;
        return options;
    }

    // Records `run` (which starts korvane-cli with the launch it is given) and
    // returns its calls.
    std::vector<FsOp> Record(plcsim::SimulatorOptions options,
                             const std::function<void(const Launch&)>& run) {
        sim = std::make_unique<plcsim::Simulator>(std::move(options));
        port = sim->start();
        expected = {};
        const fs::path log = dir / "calls.log";
        Launch how;
        how.environment = {"LD_PRELOAD=" + std::string(KORVANE_FSRECORDER), "KORVANE_FSLOG=" + log.string(),
                           "KORVANE_FSLOG_ROOT=" + root.string()};
        acks = std::make_unique<AckTimeline>([this] { return Acknowledged(); });
        run(how);
        acks->Stop();
        expected = sim->plc().entries(kQueue); // none left when the run took them all
        sim->stop();
        return ReadFsLog(log);
    }

    // The PLC as it was at a moment: every entry deposited, those it had
    // acknowledged by then gone, the same instance on the same port.
    void RestartPlc(std::uint64_t acknowledged) {
        sim.reset();
        plcsim::SimulatorOptions options = Plc(static_cast<std::uint16_t>(port));
        options.preload[kQueue] = kTotal;
        sim = std::make_unique<plcsim::Simulator>(std::move(options));
        sim->start();
        if (acknowledged > 0) {
            sim->plc().headBatch(kQueue, acknowledged, SIZE_MAX, 0);
            ASSERT_EQ(sim->plc().acknowledgeThrough(kQueue, static_cast<std::uint32_t>(acknowledged)),
                      plcsim::AckResult::Removed);
        }
        texts = sim->plc().entries(kQueue);
        ASSERT_EQ(texts.size(), kTotal - acknowledged);
    }

    // Runs `check` (the next run and what it must leave) on every state a
    // power loss at any sync of the recorded calls could leave.
    void AtEveryPoint(const std::vector<FsOp>& ops, const std::function<void(std::uint64_t)>& check) {
        const CrashModel model(root, {"home"});
        // Every name the run made or removed lasts once it is done, but the
        // queue's lock file, which holds nothing and is made again when missing.
        std::vector<std::string> notLasting;
        for (const std::string& name : model.NotLasting(ops))
            if (name.find(".lock ") == std::string::npos)
                notLasting.push_back(name);
        EXPECT_EQ(notLasting, std::vector<std::string>{}) << "made or removed without a sync of their folder";
        const auto points = model.Points(ops);
        std::mt19937_64 random(PlanSeed());
        std::set<std::string> seen;
        int states = 0, failed = 0;
        for (const CrashPoint& point : points) {
            const std::uint64_t acknowledged =
                point.monotonicNs == 0 ? acks->Before(LLONG_MAX) : acks->Before(point.monotonicNs);
            for (const Variant& variant : kVariants) {
                const FileTree tree = model.At(ops, point, variant.names, variant.bytes, random);
                std::string key = std::to_string(acknowledged);
                for (const auto& [path, bytes] : tree)
                    key += "\n" + path + "\n" + bytes.value_or("/");
                if (!seen.insert(key).second)
                    continue;
                ++states;
                Materialise(tree, root);
                const std::string where = "power loss before op " + std::to_string(point.op) + " (" +
                                          point.what + "), " + variant.text + ", " +
                                          std::to_string(acknowledged) + " acknowledged; the files:\n" +
                                          Describe(tree);
                const int before = PartsSoFar();
                {
                    ::testing::ScopedTrace trace(__FILE__, __LINE__, where);
                    check(acknowledged);
                }
                if (PartsSoFar() > before)
                    ++failed;
                if (failed >= kEnough)
                    break;
            }
            if (failed >= kEnough)
                break;
        }
        std::printf("%zu sync points, %d states tried, %d failed\n", points.size(), states, failed);
        std::fflush(stdout);
    }

    fs::path root;
    std::size_t entryLength = 0;
    std::vector<std::string> expected; // left in the PLC after the recorded run (none)
    std::vector<std::string> texts;    // in the PLC at the start of a next run
    std::unique_ptr<AckTimeline> acks;
};

} // namespace

// A monitor taking entries as the PLC deposits them, a few at a time, then
// stopped: its journal, log, marks and state folder at every sync.
TEST_F(PowerLoss, MonitorLosesAndDoublesNothingAtAnySync) {
    const fs::path log = root / "monitor.csv";
    plcsim::SimulatorOptions options = Plc(0);
    options.rate[kQueue] = 400;
    options.rateCount[kQueue] = kTotal;
    const auto ops = Record(options, [&](const Launch& how) {
        auto child = Start(Monitor(log), how);
        ASSERT_TRUE(WaitUntil(*child, [&] { return Acknowledged() == kTotal; })) << child->Err();
        child->Signal(SIGINT);
        ASSERT_EQ(child->Wait(), 0) << child->Err();
    });
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(ReadLog(log).lines, Numbered(kTotal)) << "the recorded run itself";

    AtEveryPoint(ops, [&](std::uint64_t acknowledged) {
        RestartPlc(acknowledged);
        auto child = Start(Monitor(log));
        // Once connected it has its signal handlers.
        const bool drained =
            WaitUntil(*child, [&] { return Acknowledged() == kTotal && sim->connectionsAccepted() > 0; });
        child->Signal(SIGINT);
        const int status = child->Wait();
        EXPECT_TRUE(drained) << "the next run did not take every entry (" << Describe(status) << ")\n"
                             << child->Err();
        EXPECT_EQ(status, 0) << Describe(status) << "\n" << child->Err();
        ASSERT_TRUE(fs::exists(log)) << "no log after the next run\n" << child->Err();
        const LogFile kept = ReadLog(log);
        EXPECT_TRUE(IsPrefix(kept.lines, Numbered(kTotal))) << child->Err();
        EXPECT_EQ(kept.lines.size(), kTotal) << "entries lost\n" << child->Err();
        EXPECT_EQ(kept.tail, "");
        EXPECT_EQ(Journals("monitor-").size(), 0u);
    });
}

// An upload of a whole queue into a CSV file, then what a user does after a
// power loss: recover what waits, upload the rest. Across the file the
// upload may have finished, the recovered file and the new upload, every
// entry once, in order.
TEST_F(PowerLoss, UploadLosesAndDoublesNothingAtAnySync) {
    entryLength = 200; // some twenty entries a batch, so the upload syncs often
    const fs::path out = root / "upload.csv";
    plcsim::SimulatorOptions options = Plc(0);
    options.preload[kQueue] = kTotal;
    const auto ops = Record(options, [&](const Launch& how) {
        auto child = Start(Upload(out), how);
        ASSERT_EQ(child->Wait(), 0) << child->Err();
    });
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(CsvEntries(out).size(), kTotal) << "the recorded run itself";
    std::vector<std::string> all;
    {
        plcsim::EntryPattern pattern("entry-{n}", entryLength);
        for (std::size_t n = 1; n <= kTotal; ++n)
            all.push_back(pattern.make(kQueue, n));
    }

    AtEveryPoint(ops, [&](std::uint64_t acknowledged) {
        std::vector<std::string> kept;
        const bool exported = fs::exists(out);
        if (exported)
            kept = CsvEntries(out);
        RestartPlc(acknowledged);
        std::string err;
        const fs::path recovered = dir / "recovered.csv", again = dir / "again.csv";
        fs::remove(recovered);
        fs::remove(again);
        EXPECT_EQ(Run(Recover(recovered), &err), 0) << err;
        if (fs::exists(recovered))
            for (auto& entry : CsvEntries(recovered))
                kept.push_back(std::move(entry));
        // Nothing new to upload (exit 3) when the PLC holds only entries stored before.
        const int code = Run(Upload(again), &err);
        EXPECT_TRUE(code == 0 || (code == 3 && !fs::exists(again))) << Describe(code) << "\n" << err;
        if (fs::exists(again))
            for (auto& entry : CsvEntries(again))
                kept.push_back(std::move(entry));
        EXPECT_EQ(Waiting(), 0u);
        EXPECT_TRUE(IsPrefix(kept, all)) << (exported ? "with the finished upload's file" : "");
        EXPECT_EQ(kept.size(), kTotal) << "entries lost";
        EXPECT_EQ(Journals("upload-").size(), 0u);
    });
}

} // namespace durability
