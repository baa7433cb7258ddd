// korvane-cli killed, hung up on or stopped at twenty points spread over a
// run of numbered entries, restarted each time, and a last clean run: the PLC
// removed every entry, and each is kept exactly once, in order. Then the
// moments right after an upload or a recovery wrote its file, and two takers
// of one queue at once.
#include "CliHarness.h"

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

namespace durability {

namespace {

struct StopPoint {
    std::uint64_t afterAcknowledged; // the PLC has removed this many entries in all
    int extraMicroseconds;           // and then this long
    int signal;
};

// Twenty points, one in each twentieth of the first nine tenths of `total`,
// each with a signal drawn from `signals`; printed, with the seed.
std::vector<StopPoint> MakePlan(std::uint64_t seed, std::size_t total, const std::vector<int>& signals) {
    constexpr int kPoints = 20;
    std::mt19937_64 random(seed);
    const std::uint64_t slot = total * 9 / 10 / kPoints;
    std::vector<StopPoint> plan;
    std::printf("plan:");
    for (int i = 0; i < kPoints; ++i) {
        StopPoint point;
        point.afterAcknowledged = static_cast<std::uint64_t>(i) * slot +
                                  std::uniform_int_distribution<std::uint64_t>(1, slot)(random);
        point.extraMicroseconds = std::uniform_int_distribution<int>(0, 3000)(random);
        point.signal = signals[std::uniform_int_distribution<std::size_t>(0, signals.size() - 1)(random)];
        plan.push_back(point);
        std::printf(" %llu+%dus:SIG%s", static_cast<unsigned long long>(point.afterAcknowledged),
                    point.extraMicroseconds, sigabbrev_np(point.signal));
    }
    std::printf("\n");
    std::fflush(stdout);
    return plan;
}

// A PLC that answers after a scan of 3 ms: a batch takes that long to read and
// again to acknowledge, so the stop points spread over the whole drain
// instead of falling after the few batches a quick PLC needs for it.
plcsim::SimulatorOptions Paced(int latencyMs = 3) {
    plcsim::SimulatorOptions options;
    options.latencyMs = latencyMs;
    return options;
}

class Kill : public CliHarness {
protected:
    // Monitors into one log through the plan, then a clean run to the end.
    void MonitorThroughPlan(const std::vector<int>& signals, const Launch& how) {
        constexpr std::size_t kTotal = 3000;
        StartSimulator(kTotal, Paced());
        const auto expected = Numbered(kTotal);
        ASSERT_EQ(sim->plc().entries(kQueue), expected);
        const auto plan = MakePlan(PlanSeed(), kTotal, signals);
        const fs::path log = dir / "monitor.csv";

        int run = 0;
        for (const StopPoint& point : plan) {
            ++run;
            const std::uint64_t before = Acknowledged();
            const std::uint64_t connected = sim->connectionsAccepted();
            auto child = Start(Monitor(log), how);
            // A signal the program catches is sent once it has connected, so
            // it has its handlers, and taken an entry itself when any is left;
            // SIGKILL may come at any moment.
            const std::uint64_t until =
                point.signal == SIGKILL
                    ? point.afterAcknowledged
                    : std::min<std::uint64_t>(std::max(point.afterAcknowledged, before + 1), kTotal);
            const bool caught = point.signal != SIGKILL;
            ASSERT_TRUE(WaitUntil(*child,
                                  [&] {
                                      return Acknowledged() >= until &&
                                             (!caught || sim->connectionsAccepted() > connected);
                                  }))
                << "run " << run << " ended (" << Describe(child->Wait()) << ") or stalled at "
                << Acknowledged() << " acknowledged, before " << point.afterAcknowledged << "\n"
                << child->Err();
            std::this_thread::sleep_for(std::chrono::microseconds(point.extraMicroseconds));
            child->Signal(point.signal);
            const int status = child->Wait();
            const LogFile now = ReadLog(log);
            const std::uint64_t acknowledged = Acknowledged();
            // Whatever the stop, the whole lines are the entries from the first, none twice.
            ASSERT_TRUE(IsPrefix(now.lines, expected)) << "run " << run;
            ASSERT_LE(now.lines.size(), acknowledged) << "run " << run;
            if (point.signal == SIGKILL) {
                EXPECT_EQ(status, -SIGKILL) << "run " << run << " ended by itself first\n" << child->Err();
            } else {
                // A stop asked for by a signal logs every entry the PLC removed.
                EXPECT_EQ(status, 0) << "run " << run << ": " << Describe(status) << ", " << before
                                     << " acknowledged at its start, " << acknowledged << " at its end\n"
                                     << child->Err();
                EXPECT_EQ(now.lines.size(), acknowledged) << "run " << run << "\n" << child->Err();
                EXPECT_EQ(now.tail, "") << "run " << run;
                EXPECT_EQ(Journals("monitor-").size(), 0u) << "run " << run;
            }
        }

        // A last run until the PLC is empty, stopped as a user stops it.
        const std::uint64_t connected = sim->connectionsAccepted();
        auto last = Start(Monitor(log), how);
        ASSERT_TRUE(WaitUntil(*last, [&] {
            return Waiting() == 0 && sim->connectionsAccepted() > connected &&
                   ReadLog(log).lines.size() >= kTotal;
        })) << last->Err();
        last->Signal(SIGINT);
        const int status = last->Wait();
        EXPECT_EQ(status, 0) << Describe(status) << "\n" << last->Err();
        EXPECT_EQ(Acknowledged(), kTotal);
        const LogFile final = ReadLog(log);
        EXPECT_EQ(final.header,
                  "Data1,Data2,Data3,Data4,Data5,Data6,Data7,Data8,Data9,Data10,Data11,Data12,Data13,"
                  "Data14,Data15,Data16,Data17,Data18,Data19,Data20,");
        EXPECT_EQ(final.tail, "");
        ASSERT_TRUE(IsPrefix(final.lines, expected));
        EXPECT_EQ(final.lines.size(), kTotal) << "entries the PLC removed are missing from the log";
        EXPECT_EQ(Journals("monitor-").size(), 0u);
    }
};

} // namespace

TEST_F(Kill, MonitorKilledTwentyTimesLogsEveryRemovedEntryOnce) {
    MonitorThroughPlan({SIGKILL}, {});
}

// A closed terminal or a dropped SSH session: each run ends cleanly with its log complete.
TEST_F(Kill, MonitorHungUpTwentyTimesLogsEveryRemovedEntryOnce) {
    MonitorThroughPlan({SIGHUP}, {});
}

// Standard error a pipe nobody reads any more: every message korvane-cli
// writes there fails, and none of them may end it.
TEST_F(Kill, MonitorWithAClosedStderrPipeSurvivesItsMessages) {
    MonitorThroughPlan({SIGKILL, SIGTERM, SIGINT}, {.stderrClosedPipe = true});
}

// Uploads killed part way, the interrupted uploads recovered now and then,
// and a last upload of what is left: across the recovered files and the
// uploads' files, every entry once, in order.
TEST_F(Kill, UploadKilledTwentyTimesThenRecoveredKeepsEveryEntryOnce) {
    constexpr std::size_t kTotal = 3000;
    StartSimulator(kTotal, Paced());
    const auto expected = Numbered(kTotal);
    const std::uint64_t seed = PlanSeed();
    const auto plan = MakePlan(seed, kTotal, {SIGKILL});
    std::mt19937_64 random(seed ^ 0x5eedu);

    std::vector<fs::path> files; // where the entries went, in the order they were taken
    int run = 0;
    int recovered = 0;
    for (const StopPoint& point : plan) {
        ++run;
        const fs::path out = dir / ("upload-" + std::to_string(run) + ".csv");
        auto child = Start(Upload(out));
        ASSERT_TRUE(WaitUntil(*child, [&] { return Acknowledged() >= point.afterAcknowledged; }))
            << "run " << run << " ended (" << Describe(child->Wait()) << ") or stalled at " << Acknowledged()
            << " acknowledged, before " << point.afterAcknowledged << "\n"
            << child->Err();
        std::this_thread::sleep_for(std::chrono::microseconds(point.extraMicroseconds));
        child->Signal(point.signal);
        EXPECT_EQ(child->Wait(), -SIGKILL) << "run " << run << " ended by itself first\n" << child->Err();
        if (fs::exists(out))
            files.push_back(out);
        // Now and then the interrupted uploads are recovered before the next one.
        if (std::bernoulli_distribution(0.3)(random)) {
            const fs::path into = dir / ("recovered-" + std::to_string(++recovered) + ".csv");
            std::string err;
            EXPECT_EQ(Run(Recover(into), &err), 0) << err;
            EXPECT_EQ(Journals("upload-").size(), 0u) << err;
            if (fs::exists(into))
                files.push_back(into);
        }
    }

    const fs::path into = dir / "recovered-last.csv";
    std::string err;
    EXPECT_EQ(Run(Recover(into), &err), 0) << err;
    if (fs::exists(into))
        files.push_back(into);
    const fs::path out = dir / "upload-last.csv";
    EXPECT_EQ(Run(Upload(out), &err), 0) << err;
    files.push_back(out);

    EXPECT_EQ(Acknowledged(), kTotal);
    EXPECT_EQ(Waiting(), 0u);
    EXPECT_EQ(Journals("upload-").size(), 0u);
    std::vector<std::string> kept;
    std::string where;
    for (const auto& file : files) {
        const auto entries = CsvEntries(file);
        where += file.filename().string() + ": " + std::to_string(entries.size()) + "  ";
        kept.insert(kept.end(), entries.begin(), entries.end());
    }
    ASSERT_TRUE(IsPrefix(kept, expected)) << where;
    EXPECT_EQ(kept.size(), kTotal) << where;
}

// Killed the moment its file is written, before it can say the journal is
// done with: the entries are in the file, and recovering writes none again.
TEST_F(Kill, UploadKilledAsItsFileAppearsIsNotRecoveredTwice) {
    constexpr std::size_t kEach = 300;
    constexpr int kUploads = 5;
    StartSimulator(0);
    const auto expected = Numbered(kEach * kUploads);

    std::vector<fs::path> files;
    for (int run = 1; run <= kUploads; ++run) {
        for (std::size_t i = 0; i < kEach; ++i) // each upload's share
            sim->plc().deposit(kQueue, expected[(run - 1) * kEach + i]);
        const fs::path out = dir / ("upload-" + std::to_string(run) + ".csv");
        auto child = Start(Upload(out));
        ASSERT_TRUE(WaitUntil(*child, [&] { return fs::exists(out); })) << child->Err();
        child->Signal(SIGKILL);
        const int status = child->Wait();
        std::printf("run %d: %s\n", run, Describe(status).c_str());
        files.push_back(out);
    }
    const fs::path into = dir / "recovered.csv";
    std::string err;
    EXPECT_EQ(Run(Recover(into), &err), 0) << err;
    if (fs::exists(into))
        files.push_back(into);

    std::vector<std::string> kept;
    std::string where;
    for (const auto& file : files) {
        const auto entries = CsvEntries(file);
        where += file.filename().string() + ": " + std::to_string(entries.size()) + "  ";
        kept.insert(kept.end(), entries.begin(), entries.end());
    }
    EXPECT_TRUE(IsPrefix(kept, expected)) << where;
    EXPECT_EQ(kept.size(), expected.size()) << where;
}

// The same for the recovery: killed the moment its file is written, a second
// recovery writes nothing the first one wrote.
TEST_F(Kill, RecoverKilledAsItsFileAppearsIsNotRepeated) {
    constexpr std::size_t kTotal = 900;
    StartSimulator(kTotal);
    const auto expected = Numbered(kTotal);
    for (std::uint64_t at : {100u, 300u, 500u}) {
        auto child = Start(Upload(dir / "interrupted.csv"));
        ASSERT_TRUE(WaitUntil(*child, [&] { return Acknowledged() >= at; })) << child->Err();
        child->Signal(SIGKILL);
        EXPECT_EQ(child->Wait(), -SIGKILL);
    }
    ASSERT_FALSE(Journals("upload-").empty());

    const fs::path first = dir / "recovered-1.csv";
    auto recover = Start(Recover(first));
    ASSERT_TRUE(WaitUntil(*recover, [&] { return fs::exists(first); })) << recover->Err();
    recover->Signal(SIGKILL);
    std::printf("first recovery: %s\n", Describe(recover->Wait()).c_str());
    const fs::path second = dir / "recovered-2.csv";
    std::string err;
    EXPECT_EQ(Run(Recover(second), &err), 0) << err;
    const fs::path last = dir / "upload-last.csv";
    EXPECT_EQ(Run(Upload(last), &err), 0) << err;

    std::vector<std::string> kept;
    std::string where;
    for (const auto& file : {first, second, last}) {
        if (!fs::exists(file))
            continue;
        const auto entries = CsvEntries(file);
        where += file.filename().string() + ": " + std::to_string(entries.size()) + "  ";
        kept.insert(kept.end(), entries.begin(), entries.end());
    }
    EXPECT_TRUE(IsPrefix(kept, expected)) << where;
    EXPECT_EQ(kept.size(), expected.size()) << where;
}

// Two takers of one queue at once, a monitor and an upload (a script run
// beside a monitoring one): each entry lands in one of them, never in both.
class TwoTakers : public CliHarness {};

TEST_F(TwoTakers, AMonitorAndAnUploadOfOneQueueNeverBothKeepAnEntry) {
    constexpr std::size_t kTotal = 3000;
    StartSimulator(kTotal, Paced(10)); // the monitor still at work when the upload starts
    const fs::path log = dir / "m.csv";
    const fs::path out = dir / "u.csv";
    auto monitor = Start(Monitor(log));
    ASSERT_TRUE(WaitUntil(*monitor, [&] { return Acknowledged() >= 100; })) << monitor->Err();
    std::string err;
    const int uploaded = Run(Upload(out), &err);
    std::printf("the upload beside the monitor: %s\n%s", Describe(uploaded).c_str(), err.c_str());
    ASSERT_TRUE(WaitUntil(*monitor, [&] { return Waiting() == 0; })) << monitor->Err();
    monitor->Signal(SIGINT);
    EXPECT_EQ(monitor->Wait(), 0) << monitor->Err();

    std::vector<std::string> kept = ReadLog(log).lines;
    const std::size_t logged = kept.size();
    if (fs::exists(out)) {
        const auto entries = CsvEntries(out);
        kept.insert(kept.end(), entries.begin(), entries.end());
    }
    std::sort(kept.begin(), kept.end());
    auto expected = Numbered(kTotal);
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> twice;
    for (std::size_t i = 1; i < kept.size(); ++i)
        if (kept[i] == kept[i - 1])
            twice.push_back(kept[i]);
    EXPECT_TRUE(twice.empty()) << twice.size() << " entries both logged and uploaded, the first "
                               << (twice.empty() ? "" : twice.front()) << "; " << logged << " logged";
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    EXPECT_EQ(kept, expected);
}

} // namespace durability
