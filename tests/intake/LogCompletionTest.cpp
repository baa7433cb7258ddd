// A monitor run that died leaves entries in its journal that its log may
// lack; the next run of the queue completes the log, line for line, once.
#include "MonitorJournal.h"
#include "MonitorLog.h"
#include "StateFolder.h"
#include "StoredMarks.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using monitor::MonitorJournal;
using monitor::MonitorLog;

namespace {

using intake::TakenEntry;

std::string Lines(std::initializer_list<const char*> texts) {
    std::string out;
    for (const char* t : texts)
        out += MonitorLog::Line(t);
    return out;
}

struct CompletionCase {
    const char* name;
    std::string logAfterCheckpoint; // what the dead run left after the checkpoint
    bool logRemoved;
    std::string expectedLog; // of the file the entries went to
    std::size_t expectedWritten;
};

class LogCompletion : public testing::TestWithParam<CompletionCase> {};

TEST_P(LogCompletion, AddsWhatTheLogLacksOnceAndCutsATornLine) {
    const auto& c = GetParam();
    testsupport::TempDir temp;
    const auto log = temp / "log.csv";
    const auto fallback = temp / "today.csv";
    const std::string before = MonitorLog::Header() + Lines({"entry 0"});
    testsupport::WriteFile(log, before + c.logAfterCheckpoint);
    if (c.logRemoved)
        std::filesystem::remove(log);

    intake::JournalContents contents;
    contents.head = {intake::JournalKind::Monitor, {"10.0.0.5:50000", 3}, 1};
    for (std::uint32_t n = 0; n <= 3; ++n)
        contents.entries.push_back({{7, n + 1}, 0, "entry " + std::to_string(n)});
    contents.checkpoint = intake::LogCheckpoint{1, before.size(), log.string()};

    MonitorJournal::Completion completion;
    std::string error;
    ASSERT_TRUE(MonitorJournal::CompleteLog(contents, fallback.string(), &completion, &error)) << error;
    EXPECT_EQ(completion.written, c.expectedWritten);
    EXPECT_EQ(completion.logPath, (c.logRemoved ? fallback : log).string());
    EXPECT_EQ(testsupport::ReadFile(c.logRemoved ? fallback : log), c.expectedLog);
}

const std::string kHeader = MonitorLog::Header();

INSTANTIATE_TEST_SUITE_P(
    Cases, LogCompletion,
    testing::Values(
        CompletionCase{"NothingWritten", "", false,
                       kHeader + Lines({"entry 0", "entry 1", "entry 2", "entry 3"}), 3},
        CompletionCase{"TwoLinesWrittenBeforeTheCrash", Lines({"entry 1", "entry 2"}), false,
                       kHeader + Lines({"entry 0", "entry 1", "entry 2", "entry 3"}), 1},
        CompletionCase{"ATornLine", Lines({"entry 1"}) + "entr", false,
                       kHeader + Lines({"entry 0", "entry 1", "entry 2", "entry 3"}), 2},
        CompletionCase{"AnotherWritersLineStays", Lines({"entry 1", "someone else's"}), false,
                       kHeader + Lines({"entry 0", "entry 1", "someone else's", "entry 2", "entry 3"}), 2},
        CompletionCase{"TheLogWasRemoved", "", true, kHeader + Lines({"entry 1", "entry 2", "entry 3"}), 3}),
    [](const auto& p) { return std::string(p.param.name); });

// The whole way: a journal left behind by a run that died is completed by the
// next open of the same queue, which then starts afresh.
TEST(MonitorJournalTest, TheNextRunCompletesTheLogThenStartsAfresh) {
    testsupport::TempDir temp;
    ::setenv("XDG_STATE_HOME", (temp / "state").c_str(), 1);
    const intake::EntryOrigin origin{"10.0.0.5:50000", 3};
    const auto log = temp / "log.csv";
    std::string error;
    MonitorJournal::Completion completion;
    {
        auto journal = MonitorJournal::Open(origin, log.string(), &completion, &error);
        ASSERT_TRUE(journal) << error;
        EXPECT_EQ(completion.written, 0u);
        MonitorLog file;
        ASSERT_TRUE(file.Open(log.string()));
        journal->Logged(0, log.string(), file.Size());
        std::vector<TakenEntry> entries{{{7, 1}, 0, "one"}, {{7, 2}, 0, "two"}};
        ASSERT_TRUE(journal->Store(entries, &error));
        file.WriteLogLine("one");
        ASSERT_TRUE(file.Flush());
        journal->Logged(1, log.string(), file.Size());
        // The process dies here: "two" is stored (and maybe acknowledged), not logged.
        EXPECT_FALSE(MonitorJournal::Open(origin, log.string(), &completion, &error)) << "in use";
    }
    auto again = MonitorJournal::Open(origin, log.string(), &completion, &error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(completion.written, 1u);
    EXPECT_EQ(testsupport::ReadFile(log), MonitorLog::Header() + Lines({"one", "two"}));
    EXPECT_EQ(again->Unlogged(), 0u);
    ASSERT_TRUE(again->Finish(&error)) << error;
    EXPECT_FALSE(std::filesystem::exists(again->Path()));
}

// A run that starts a new log file and dies at any point of it: the next run
// completes the file the journal names (or today's log when that file was
// never created), so the files hold every entry once, in order, each from its
// header on.
struct RotationCase {
    const char* name;
    int diesAfter;         // steps done: 1 the journal names the new file, 2 the file is created,
                           // 3 it has its header, 4 a line is written to it, 5 the line is noted
    std::string createdAs; // at step 2: what the file holds (a header cut short)
    std::size_t stored;    // entries the run stored, of "one" to "four"
    std::string expectedOld;
    std::string expectedNew;   // "-" for no file
    std::string expectedToday; // "-" for no file
    std::string completedIn;
    std::size_t expectedWritten;
};

class RotationCompletion : public testing::TestWithParam<RotationCase> {};

TEST_P(RotationCompletion, TheFileTheJournalNamesIsCompletedAndNoEntryIsLoggedTwice) {
    const auto& c = GetParam();
    testsupport::TempDir temp;
    ::setenv("XDG_STATE_HOME", (temp / "state").c_str(), 1);
    const intake::EntryOrigin origin{"10.0.0.5:50000", 3};
    const auto old = temp / "run-1.csv";
    const auto fresh = temp / "run-2.csv";
    const auto today = temp / "today.csv";
    std::string error;
    MonitorJournal::Completion completion;
    {
        auto journal = MonitorJournal::Open(origin, old.string(), &completion, &error);
        ASSERT_TRUE(journal) << error;
        MonitorLog log;
        ASSERT_TRUE(log.Open(old.string()));
        journal->Logged(0, old.string(), log.Size());
        std::vector<TakenEntry> entries{
            {{7, 1}, 0, "one"}, {{7, 2}, 0, "two"}, {{7, 3}, 0, "three"}, {{7, 4}, 0, "four"}};
        entries.resize(c.stored);
        ASSERT_TRUE(journal->Store(entries, &error));
        log.WriteLogLine("one");
        ASSERT_TRUE(log.Flush());
        journal->Logged(1, old.string(), log.Size());
        ASSERT_TRUE(log.Close());
        // The rotation, step by step, until the process dies.
        if (c.diesAfter >= 1) {
            ASSERT_TRUE(journal->Rotated(fresh.string(), MonitorLog::Header().size(), &error)) << error;
        }
        if (c.diesAfter == 2)
            testsupport::WriteFile(fresh, c.createdAs);
        if (c.diesAfter >= 3) {
            ASSERT_TRUE(log.Open(fresh.string(), MonitorLog::Mode::New));
        }
        if (c.diesAfter >= 4) {
            log.WriteLogLine("two");
            ASSERT_TRUE(log.Flush());
        }
        if (c.diesAfter >= 5)
            journal->Logged(1, fresh.string(), log.Size());
    }
    auto again = MonitorJournal::Open(origin, today.string(), &completion, &error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(completion.written, c.expectedWritten);
    EXPECT_EQ(completion.logPath, c.completedIn.empty() ? "" : (temp / c.completedIn).string());
    EXPECT_EQ(testsupport::ReadFile(old), c.expectedOld);
    for (const auto& [file, expected] :
         {std::pair{fresh, c.expectedNew}, std::pair{today, c.expectedToday}}) {
        if (expected == "-") {
            EXPECT_FALSE(std::filesystem::exists(file)) << file;
        } else {
            EXPECT_EQ(testsupport::ReadFile(file), expected) << file;
        }
    }
    ASSERT_TRUE(again->Finish(&error)) << error;
}

const std::string kAll = kHeader + Lines({"one", "two", "three", "four"});
const std::string kOne = kHeader + Lines({"one"});
const std::string kRest = kHeader + Lines({"two", "three", "four"});

INSTANTIATE_TEST_SUITE_P(
    Points, RotationCompletion,
    testing::Values(
        RotationCase{"DiesBeforeTheJournalNamesTheNewFile", 0, "", 4, kAll, "-", "-", "run-1.csv", 3},
        RotationCase{"DiesBeforeTheNewFileIsCreated", 1, "", 4, kOne, "-", kRest, "today.csv", 3},
        RotationCase{"DiesAsTheNewFileIsCreated", 2, "", 4, kOne, kRest, "-", "run-2.csv", 3},
        RotationCase{"DiesWritingItsHeader", 2, kHeader.substr(0, 9), 4, kOne, kRest, "-", "run-2.csv", 3},
        RotationCase{"DiesOnceItHasItsHeader", 3, "", 4, kOne, kRest, "-", "run-2.csv", 3},
        RotationCase{"DiesWithALineInTheNewFileNotYetNoted", 4, "", 4, kOne, kRest, "-", "run-2.csv", 2},
        RotationCase{"DiesAfterTheLineWasNoted", 5, "", 4, kOne, kRest, "-", "run-2.csv", 2},
        // Nothing left to add: the new file still gets its header.
        RotationCase{"DiesAsAFileIsCreatedWithNothingToAdd", 2, "", 1, kOne, kHeader, "-", "run-2.csv", 0},
        RotationCase{"DiesOnceItHasItsHeaderWithNothingToAdd", 3, "", 1, kOne, kHeader, "-", "", 0}),
    [](const auto& p) { return std::string(p.param.name); });

// The log of the earlier run is gone and today's log holds lines of its own,
// the last without its line end: ours follow on lines of their own, and
// nothing of it is cut or preceded by a second header.
TEST(LogCompletionFallback, TodaysLogKeepsWhatItHoldsAndGetsNoSecondHeader) {
    testsupport::TempDir temp;
    const auto today = temp / "today.csv";
    testsupport::WriteFile(today, kHeader + Lines({"earlier"}) + "no line end");
    intake::JournalContents contents;
    contents.head = {intake::JournalKind::Monitor, {"10.0.0.5:50000", 3}, 1};
    contents.entries.push_back({{7, 1}, 0, "lost one"});
    contents.checkpoint = intake::LogCheckpoint{0, 200, (temp / "gone.csv").string()};
    MonitorJournal::Completion completion;
    std::string error;
    ASSERT_TRUE(MonitorJournal::CompleteLog(contents, today.string(), &completion, &error)) << error;
    EXPECT_EQ(completion.written, 1u);
    EXPECT_EQ(testsupport::ReadFile(today),
              kHeader + Lines({"earlier"}) + "no line end\r\n" + Lines({"lost one"}));
}

// A full disk stops the completion part way: the log still ends on a whole
// line (the torn one the dead run left and any the completion tore are cut),
// and a later completion adds the rest once.
TEST(LogCompletionFullDisk, TheLogEndsOnAWholeLineWhateverTheOutcome) {
    testsupport::TempDir temp;
    const auto log = temp / "log.csv";
    const std::string before = kHeader + Lines({"entry 0"});
    testsupport::WriteFile(log, before + "entr");
    intake::JournalContents contents;
    contents.head = {intake::JournalKind::Monitor, {"10.0.0.5:50000", 3}, 1};
    for (std::uint32_t n = 0; n <= 3; ++n)
        contents.entries.push_back({{7, n + 1}, 0, "entry " + std::to_string(n)});
    contents.checkpoint = intake::LogCheckpoint{1, before.size(), log.string()};

    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit limit = old;
    limit.rlim_cur = before.size() + MonitorLog::Line("entry 1").size() + 3;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    MonitorJournal::Completion completion;
    std::string error;
    const bool completed = MonitorJournal::CompleteLog(contents, "", &completion, &error);
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(completed);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(testsupport::ReadFile(log), before + Lines({"entry 1"}));

    ASSERT_TRUE(MonitorJournal::CompleteLog(contents, "", &completion, &error)) << error;
    EXPECT_EQ(completion.written, 2u);
    EXPECT_EQ(testsupport::ReadFile(log), before + Lines({"entry 1", "entry 2", "entry 3"}));
}

class EarlierJournal : public testing::Test {
protected:
    void SetUp() override { ::setenv("XDG_STATE_HOME", (temp / "state").c_str(), 1); }
    std::filesystem::path JournalFile() const {
        return intake::StateFolder() / ("monitor-" + intake::OriginFileName(origin) + ".journal");
    }
    testsupport::TempDir temp;
    const intake::EntryOrigin origin{"10.0.0.5:50000", 3};
    const std::filesystem::path log = temp / "log.csv";
};

// A run killed as it created its journal (an older build left it at 0 bytes),
// or a head torn by a power loss: the next run moves the file aside, says so
// and goes on; the queue is never blocked by it.
TEST_F(EarlierJournal, AJournalWithoutAWholeHeadDoesNotStopTheNextRun) {
    std::string error;
    std::string head;
    {
        MonitorJournal::Completion completion;
        auto journal = MonitorJournal::Open(origin, log.string(), &completion, &error);
        ASSERT_TRUE(journal) << error;
        head = testsupport::ReadFile(JournalFile());
    }
    for (const std::string& bytes : {std::string(), head.substr(0, head.size() / 2)}) {
        SCOPED_TRACE(bytes.size());
        testsupport::WriteFile(JournalFile(), bytes);
        MonitorJournal::Completion completion;
        auto journal = MonitorJournal::Open(origin, log.string(), &completion, &error);
        ASSERT_TRUE(journal) << error;
        EXPECT_TRUE(completion.noHead);
        EXPECT_FALSE(completion.Lost()) << "it held nothing";
        EXPECT_EQ(testsupport::ReadFile(completion.setAside), bytes);
        ASSERT_TRUE(journal->Finish(&error)) << error;
    }
}

// A damaged journal (a flipped bit in its middle): the next run logs every
// whole entry, keeps the file aside and says what could not be read; the
// kept mark covers only what came before the damage.
TEST_F(EarlierJournal, ADamagedJournalHasItsWholeEntriesLoggedAndIsKeptAside) {
    std::string error;
    std::vector<std::size_t> ends;
    {
        MonitorJournal::Completion completion;
        auto journal = MonitorJournal::Open(origin, log.string(), &completion, &error);
        ASSERT_TRUE(journal) << error;
        MonitorLog file;
        ASSERT_TRUE(file.Open(log.string()));
        journal->Logged(0, log.string(), file.Size());
        for (std::uint32_t n = 1; n <= 3; ++n) {
            ASSERT_TRUE(
                journal->Store(std::vector<TakenEntry>{{{7, n}, 0, "entry " + std::to_string(n)}}, &error));
            ends.push_back(std::filesystem::file_size(JournalFile()));
        }
    } // dies with nothing logged
    std::string bytes = testsupport::ReadFile(JournalFile());
    bytes[ends[1] - 2] ^= 0x04; // in the text of entry 2
    testsupport::WriteFile(JournalFile(), bytes);

    MonitorJournal::Completion completion;
    auto again = MonitorJournal::Open(origin, log.string(), &completion, &error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(completion.written, 2u);
    EXPECT_EQ(completion.unreadable, 1u);
    EXPECT_TRUE(completion.Lost());
    EXPECT_EQ(testsupport::ReadFile(log), kHeader + Lines({"entry 1", "entry 3"}));
    EXPECT_EQ(testsupport::ReadFile(completion.setAside), bytes) << "kept as it was";
    ASSERT_TRUE(again->Finish(&error)) << error;
    EXPECT_FALSE(std::filesystem::exists(JournalFile()));
    const auto marks = intake::StoredMarks::Load(origin);
    EXPECT_TRUE(marks.Covers({7, 1}));
    EXPECT_FALSE(marks.Covers({7, 3})) << "the damage may hide entries below it";
}

} // namespace
