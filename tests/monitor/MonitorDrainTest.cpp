// The store, the drain with its commit and trimming rules, and the log file,
// without any thread or window.
#include "MonitorCore.h"
#include "MonitorLog.h"
#include "MonitorStore.h"
#include "PlcLink.h"

#include "FileSizeLimit.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using monitor::MonitorCore;
using monitor::MonitorLog;
using monitor::MonitorStore;

namespace {

std::vector<std::string> Numbered(const std::string& prefix, int from, int count) {
    std::vector<std::string> texts;
    for (int i = from; i < from + count; ++i)
        texts.push_back(prefix + std::to_string(i));
    return texts;
}

std::vector<std::string> AsVector(const std::deque<std::string>& lines) {
    return {lines.begin(), lines.end()};
}

TEST(MonitorStoreTest, HandsEntriesOverFirstInFirstOutAndLeavesTheTextAloneWhenEmpty) {
    MonitorStore store;
    std::string text = "untouched";
    EXPECT_EQ(store.PopEntry(text), 0);
    EXPECT_EQ(text, "untouched");
    store.PushEntry("one");
    store.PushEntry("  two  ");
    store.PushEntry("");
    ASSERT_EQ(store.PopEntry(text), 1);
    EXPECT_EQ(text, "one");
    ASSERT_EQ(store.PopEntry(text), 1);
    EXPECT_EQ(text, "  two  ");
    ASSERT_EQ(store.PopEntry(text), 1);
    EXPECT_EQ(text, "");
    EXPECT_EQ(store.PopEntry(text), 0);
}

class DrainTest : public testing::Test {
protected:
    DrainTest() : core(link) {
        core.SetCommitHandler([this] { ++commits; });
    }
    void Keep(const std::vector<std::string>& texts) {
        core.Store().m_lines.assign(texts.begin(), texts.end());
    }
    void Arrive(const std::vector<std::string>& texts) {
        for (const auto& text : texts)
            core.Store().PushEntry(text);
    }

    PlcLink link;
    MonitorCore core;
    int commits = 0;
};

struct TrimCase {
    const char* name;
    int limit;
    int kept;
    int arriving;
    int bFinal;
    int expectedFirst; // first line after the commit: "k<i>" kept or "n<i>" new
    bool firstIsKept;
    int expectedCount;
};

class TrimTest : public DrainTest, public testing::WithParamInterface<TrimCase> {};

TEST_P(TrimTest, CommitKeepsTheNewestLinesInArrivalOrder) {
    const TrimCase& c = GetParam();
    core.m_nLineLimit = c.limit;
    Keep(Numbered("k", 0, c.kept));
    Arrive(Numbered("n", 0, c.arriving));
    core.FlushEntries(c.bFinal);

    EXPECT_EQ(commits, 1);
    EXPECT_TRUE(core.Store().m_pending.empty());
    const auto lines = AsVector(core.Lines());
    ASSERT_EQ(static_cast<int>(lines.size()), c.expectedCount);
    if (c.expectedCount == 0)
        return;
    EXPECT_EQ(lines.front(), (c.firstIsKept ? "k" : "n") + std::to_string(c.expectedFirst));
    if (c.arriving > 0) {
        EXPECT_EQ(lines.back(), "n" + std::to_string(c.arriving - 1));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TrimTest,
                         testing::Values(
                             //       name                         limit kept  new final first kept? count
                             TrimCase{"OldestKeptLinesDropped", 1000, 990, 50, 0, 40, true, 1000},
                             TrimCase{"AllKeptAndOldestNewDropped", 10, 10, 100, 0, 90, false, 10},
                             TrimCase{"UnderTheLimitNothingDrops", 1000, 100, 50, 0, 0, true, 150},
                             TrimCase{"FinalWithNothingWaiting", 10, 30, 0, 1, 20, true, 10},
                             TrimCase{"FinalCommitsASmallBatch", 1000, 0, 3, 1, 0, false, 3},
                             TrimCase{"ExactlyAtTheLimit", 60, 10, 50, 0, 0, true, 60}),
                         [](const testing::TestParamInfo<TrimCase>& row) {
                             return std::string(row.param.name);
                         });

TEST_F(DrainTest, BatchCommitsOnlyOnceItReachesTheBatchSize) {
    core.m_nBatchSize = 50;
    Arrive(Numbered("a", 0, 49));
    core.FlushEntries(0);
    EXPECT_EQ(commits, 0);
    EXPECT_TRUE(core.Lines().empty());
    EXPECT_EQ(core.Store().m_pending.size(), 49u);
    EXPECT_EQ(core.m_nReceived, 49);

    // A later notice with nothing new changes nothing.
    core.FlushEntries(0);
    EXPECT_EQ(commits, 0);

    // The flush that brings the batch to 50 or more takes all that waits.
    Arrive(Numbered("b", 0, 7));
    core.FlushEntries(0);
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(core.Lines().size(), 56u);
    EXPECT_EQ(core.Lines().back(), "b6");
    EXPECT_EQ(core.m_nReceived, 56);
}

// A run of 25 days at 1,000 entries a second passes 2^31 entries: the count goes on.
TEST_F(DrainTest, TheReceivedCountGoesPastTwoToTheThirtyOne) {
    core.m_nReceived = 2147483647LL - 2;
    Arrive(Numbered("a", 0, 5));
    core.FlushEntries(1);
    EXPECT_EQ(core.m_nReceived, 2147483650LL);
    EXPECT_EQ(core.Lines().back(), "a4");
}

TEST_F(DrainTest, ALoweredLimitTakesEffectAtTheNextCommitOnly) {
    Keep(Numbered("k", 0, 100));
    core.m_nLineLimit = 10;
    EXPECT_EQ(core.Lines().size(), 100u);
    core.FlushEntries(1);
    EXPECT_EQ(AsVector(core.Lines()), Numbered("k", 90, 10));
}

TEST_F(DrainTest, EveryEntryTakenIsLoggedInOrderEvenWhenTrimmedFromTheList) {
    testsupport::TempDir dir;
    const auto path = dir / "run.csv";
    ASSERT_TRUE(core.OpenLog(path.string()));
    core.m_nLineLimit = 10;
    core.m_nBatchSize = 10;
    Arrive({" padded ", "a,b,c", "x"});
    Arrive(Numbered("n", 0, 20));
    core.FlushEntries(0);
    // Flushed at the end of the drain: on disk before the log is closed.
    std::string expected = MonitorLog::Header() + " padded \r\na,b,c\r\nx\r\n";
    for (const auto& text : Numbered("n", 0, 20))
        expected += text + "\r\n";
    EXPECT_EQ(testsupport::ReadFile(path), expected);
    EXPECT_EQ(core.Lines().size(), 10u);
    EXPECT_TRUE(core.CloseLog());
    EXPECT_EQ(testsupport::ReadFile(path), expected);
}

TEST(MonitorLogTest, HeaderHasTwentyTitlesEachEndedByACommaThenCrLf) {
    const std::string header = MonitorLog::Header();
    EXPECT_EQ(header.substr(0, 12), "Data1,Data2,");
    EXPECT_EQ(header.substr(header.size() - 9), "Data20,\r\n");
    std::string expected;
    for (int i = 1; i <= 20; ++i)
        expected += "Data" + std::to_string(i) + ",";
    EXPECT_EQ(header, expected + "\r\n");
}

TEST(MonitorLogTest, ARunWithoutEntriesLeavesTheHeaderAloneAndAnOldFileIsEmptied) {
    testsupport::TempDir dir;
    const auto path = dir / "old.csv";
    testsupport::WriteFile(path, std::string(5000, 'o'));
    MonitorLog log;
    ASSERT_TRUE(log.Open(path.string()));
    EXPECT_TRUE(log.Close());
    EXPECT_EQ(testsupport::ReadFile(path), MonitorLog::Header());
    // Without an open log, writes and closes do nothing.
    log.WriteLogLine("lost");
    EXPECT_TRUE(log.Close());
    EXPECT_EQ(testsupport::ReadFile(path), MonitorLog::Header());
}

TEST(MonitorLogTest, ReopeningClosesTheFirstLogWithEverythingWritten) {
    testsupport::TempDir dir;
    MonitorLog log;
    ASSERT_TRUE(log.Open((dir / "a.csv").string()));
    log.WriteLogLine("first");
    ASSERT_TRUE(log.Open((dir / "b.csv").string()));
    log.WriteLogLine("second");
    log.Close();
    EXPECT_EQ(testsupport::ReadFile(dir / "a.csv"), MonitorLog::Header() + "first\r\n");
    EXPECT_EQ(testsupport::ReadFile(dir / "b.csv"), MonitorLog::Header() + "second\r\n");
}

// A line holding a double quote, CR or LF is quoted as a whole, so that a
// CSV reader finds one record per entry; other lines are written as received.
TEST(MonitorLogTest, LinesThatWouldBreakARecordAreQuotedAsAWhole) {
    testsupport::TempDir dir;
    MonitorLog log;
    ASSERT_TRUE(log.Open((dir / "m.csv").string()));
    for (const char* line : {"a,b c", "\"quoted, start", "mid\"dle", "cr\rlf\n", "last"})
        log.WriteLogLine(line);
    ASSERT_TRUE(log.Close());
    EXPECT_EQ(testsupport::ReadFile(dir / "m.csv"), MonitorLog::Header() + "a,b c\r\n"
                                                                           "\"\"\"quoted, start\"\r\n"
                                                                           "\"mid\"\"dle\"\r\n"
                                                                           "\"cr\rlf\n\"\r\n"
                                                                           "last\r\n");
}

TEST(MonitorLogTest, FilesThatCannotBeLogsAreRefusedWithTheirReason) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "plain", "x");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "read-fifo").c_str(), 0600), 0);
    const int reader = ::open((dir / "read-fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::filesystem::create_directory(dir / "folder");
    const std::pair<std::filesystem::path, std::string> cases[] = {
        {dir / "plain" / "under-a-file.csv", "Not a directory"},
        {dir / "fifo", "No such device or address"}, // no reader: never waited for
        {dir / "read-fifo", "not a regular file"},
        {dir / "folder", "Is a directory"},
        {dir / "missing" / "x.csv", "No such file or directory"},
    };
    for (const auto& [path, reason] : cases) {
        MonitorLog log;
        EXPECT_FALSE(log.Open(path.string())) << path;
        EXPECT_FALSE(log.IsOpen());
        EXPECT_TRUE(log.Failed());
        EXPECT_EQ(log.Path(), path.string());
        EXPECT_EQ(log.Reason(), reason) << path;
    }
    ::close(reader);
}

TEST(MonitorLogTest, ALogRemovedOrReplacedDuringTheRunFailsInsteadOfWritingIntoNothing) {
    testsupport::TempDir dir;
    const auto path = dir / "run.csv";
    for (const bool replace : {false, true}) {
        MonitorLog log;
        ASSERT_TRUE(log.Open(path.string()));
        log.WriteLogLine("kept");
        ASSERT_TRUE(log.Flush());
        std::filesystem::remove(path);
        if (replace)
            testsupport::WriteFile(path, "someone else's file\n");
        log.WriteLogLine("next");
        EXPECT_FALSE(log.Flush());
        EXPECT_EQ(log.Reason(), "the file was removed or replaced");
        EXPECT_FALSE(log.Close());
        if (replace) {
            EXPECT_EQ(testsupport::ReadFile(path), "someone else's file\n");
        }
    }
}

TEST(MonitorLogTest, AWriteThatFailsIsReportedAndStopsFurtherWrites) {
    // Root ignores permissions, but not a full device.
    MonitorLog log;
    EXPECT_FALSE(log.Open("/dev/full"));
    EXPECT_EQ(log.Reason(), "No space left on device");

    // A file that grows past the size limit mid-run (as a full disk would).
    testsupport::TempDir dir;
    const auto path = dir / "growing.csv";
    MonitorLog growing;
    ASSERT_TRUE(growing.Open(path.string()));
    growing.WriteLogLine("kept");
    ASSERT_TRUE(growing.Flush());
    {
        FileSizeLimit limit(MonitorLog::Header().size() + 6 + 100);
        growing.WriteLogLine(std::string(500, 'x'));
        EXPECT_FALSE(growing.Flush());
    }
    EXPECT_TRUE(growing.Failed());
    EXPECT_EQ(growing.Reason(), "File too large");
    growing.WriteLogLine("after");
    EXPECT_FALSE(growing.Flush());
    EXPECT_FALSE(growing.Close());
    EXPECT_EQ(testsupport::ReadFile(path).substr(0, MonitorLog::Header().size() + 6),
              MonitorLog::Header() + "kept\r\n");
}

} // namespace
