// The monitor log fails under a run: a full disk (a file size limit the
// program cannot write past, root or not) or a rename. The run stops with the
// write failure's code, the log keeps only whole lines, the count said is the
// count in the file, and the next run adds from the journal what the PLC
// removed and the log missed.
#include "CliHarness.h"

#include <signal.h>

#include <cstdio>

namespace durability {

namespace {

class LogFailure : public CliHarness {};

} // namespace

TEST_F(LogFailure, AFullDiskStopsTheLogOnAWholeLineAndTheNextRunCompletesIt) {
    constexpr std::size_t kTotal = 2000;
    constexpr std::size_t kOld = 6000; // lines of an earlier day, so the log is the first file to fill
    std::mt19937_64 random(PlanSeed());
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const fs::path folder = dir / ("round-" + std::to_string(round));
        fs::create_directories(folder);
        home = folder / "home";
        if (sim)
            sim->stop();
        StartSimulator(kTotal);
        const auto expected = Numbered(kTotal);

        std::vector<std::string> old;
        std::string text =
            "Data1,Data2,Data3,Data4,Data5,Data6,Data7,Data8,Data9,Data10,Data11,Data12,Data13,"
            "Data14,Data15,Data16,Data17,Data18,Data19,Data20,\r\n";
        for (std::size_t n = 1; n <= kOld; ++n) {
            old.push_back("earlier " + std::to_string(n));
            text += old.back() + "\r\n";
        }
        const fs::path log = folder / "m.csv";
        testsupport::WriteFile(log, text);
        // Room for some hundred lines, the last of them cut at a byte of its own.
        const rlim_t limit = text.size() + std::uniform_int_distribution<rlim_t>(500, 3000)(random);
        std::printf("round %d: the log may grow from %zu to %llu bytes\n", round, text.size(),
                    static_cast<unsigned long long>(limit));

        auto full = Start(Monitor(log), {.fileSizeLimit = limit});
        ASSERT_TRUE(WaitUntil(*full, [&] { return full->Ended(); })) << "still running after a minute";
        const int status = full->Wait();
        const std::string said = full->Err();
        EXPECT_EQ(status, 8) << Describe(status) << "\n" << said;
        const std::uint64_t removed = Acknowledged();

        const std::string after = testsupport::ReadFile(log);
        EXPECT_LE(after.size(), limit);
        const LogFile written = ReadLog(log);
        EXPECT_EQ(written.tail, "") << "a torn last line";
        ASSERT_GE(written.lines.size(), kOld);
        ASSERT_TRUE(IsPrefix({written.lines.begin(), written.lines.begin() + kOld}, old));
        const std::vector<std::string> added(written.lines.begin() + kOld, written.lines.end());
        ASSERT_TRUE(IsPrefix(added, expected));
        EXPECT_GT(added.size(), 0u);
        EXPECT_LE(added.size(), removed);
        const std::string count = "monitoring stopped with " + std::to_string(added.size()) + " entr";
        EXPECT_NE(said.find(count), std::string::npos) << "the log holds " << added.size() << "\n" << said;

        // Room again: the next run first adds what the journal holds, then takes the rest.
        // (Batches may have taken every entry before the log filled: the run
        // is stopped once the log holds them all, not at once.)
        const std::uint64_t connected = sim->connectionsAccepted();
        auto next = Start(Monitor(log));
        ASSERT_TRUE(WaitUntil(*next, [&] {
            return Waiting() == 0 && sim->connectionsAccepted() > connected &&
                   ReadLog(log).lines.size() >= kOld + kTotal;
        })) << next->Err();
        next->Signal(SIGINT);
        EXPECT_EQ(next->Wait(), 0) << next->Err();
        if (removed > added.size()) {
            const std::string completed = std::to_string(removed - added.size()) + " entr";
            EXPECT_NE(next->Err().find(completed), std::string::npos) << next->Err();
        }
        const LogFile final = ReadLog(log);
        EXPECT_EQ(final.tail, "");
        ASSERT_TRUE(IsPrefix({final.lines.begin() + kOld, final.lines.end()}, expected));
        EXPECT_EQ(final.lines.size(), kOld + kTotal);
        EXPECT_EQ(Journals("monitor-").size(), 0u);
    }
}

// Moved away under the run, as a rotation does: what reached the old file
// stays there, and the log at the path gets the rest, none twice.
TEST_F(LogFailure, ALogRenamedUnderTheRunLosesNothing) {
    constexpr std::size_t kTotal = 3000;
    StartSimulator(kTotal);
    const auto expected = Numbered(kTotal);
    const fs::path log = dir / "m.csv";
    const fs::path moved = dir / "m.csv.1";
    auto child = Start(Monitor(log));
    ASSERT_TRUE(WaitUntil(*child, [&] { return Acknowledged() >= 500; })) << child->Err();
    fs::rename(log, moved);
    ASSERT_TRUE(WaitUntil(*child, [&] { return child->Ended() || Waiting() == 0; }));
    if (!child->Ended())
        child->Signal(SIGINT);
    const int status = child->Wait();
    std::printf("the run with its log moved away: %s\n", Describe(status).c_str());
    EXPECT_EQ(status, 8) << Describe(status) << "\n" << child->Err();

    // Stopped once the two files hold every entry (the first run may have
    // taken them all, leaving the rest to the journal).
    const std::uint64_t connected = sim->connectionsAccepted();
    auto next = Start(Monitor(log));
    const auto logged = [&] {
        return ReadLog(moved).lines.size() + (fs::exists(log) ? ReadLog(log).lines.size() : 0);
    };
    ASSERT_TRUE(WaitUntil(*next, [&] {
        return Waiting() == 0 && sim->connectionsAccepted() > connected && logged() >= kTotal;
    })) << next->Err();
    next->Signal(SIGINT);
    EXPECT_EQ(next->Wait(), 0) << next->Err();

    const LogFile before = ReadLog(moved);
    const LogFile after = ReadLog(log);
    EXPECT_EQ(before.tail, "");
    EXPECT_EQ(after.tail, "");
    std::vector<std::string> kept = before.lines;
    kept.insert(kept.end(), after.lines.begin(), after.lines.end());
    EXPECT_TRUE(IsPrefix(kept, expected))
        << before.lines.size() << " in the moved log, " << after.lines.size() << " in the new one\n"
        << next->Err();
    EXPECT_EQ(kept.size(), kTotal) << before.lines.size() << " in the moved log, " << after.lines.size()
                                   << " in the new one";
    EXPECT_EQ(Acknowledged(), kTotal);
}

} // namespace durability
