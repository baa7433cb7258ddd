// Two takers of one queue at the moment one of them finishes: the mark is
// kept and the journal removed as one step for every reader of the marks, and
// two marks kept at once are both kept.
#include "QueueLock.h"
#include "StateFolder.h"
#include "StoredMarks.h"
#include "UploadJournal.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using intake::EntryMark;
using intake::TakenEntry;

class FinishRace : public testing::Test {
protected:
    void SetUp() override { ::setenv("XDG_STATE_HOME", (temp / "state").c_str(), 1); }
    testsupport::TempDir temp;
    const intake::EntryOrigin origin{"10.0.0.5:50000", 3};
};

// One taker uploads entry after entry, each finished (mark kept, journal
// removed) before the next; the other takes the queue between them and loads
// the marks: every entry stored before it looked is covered.
TEST_F(FinishRace, ATakerNeverFindsAFinishedEntryUncovered) {
    constexpr std::uint32_t kRounds = 200;
    std::atomic<std::uint32_t> stored{0};
    std::atomic<bool> done{false};
    std::atomic<int> uncovered{0};
    std::atomic<int> looks{0};
    std::thread other([&] {
        while (!done) {
            std::string error;
            const auto lock = intake::QueueLock::Take(origin, &error);
            if (!lock)
                continue;
            const std::uint32_t before = stored;
            if (before > 0 && !intake::StoredMarks::Load(origin).Covers({7, before}))
                ++uncovered;
            ++looks;
        }
    });
    for (std::uint32_t n = 1; n <= kRounds; ++n) {
        std::string error;
        std::unique_ptr<intake::UploadJournal> journal;
        while (!(journal = intake::UploadJournal::Begin(origin, &error)))
            ASSERT_NE(error.find("another Korvane"), std::string::npos) << error;
        ASSERT_TRUE(journal->Store(std::vector<TakenEntry>{{{7, n}, 0, "entry"}}, &error)) << error;
        stored = n;
        ASSERT_TRUE(journal->Finish(&error)) << error;
    }
    done = true;
    other.join();
    EXPECT_GT(looks.load(), 0);
    EXPECT_EQ(uncovered.load(), 0);
    EXPECT_TRUE(intake::StoredMarks::Load(origin).Covers({7, kRounds}));
}

// Two finishes at once (a recovery and a run of the same queue) keep both
// marks: neither rewrite of the file loses the other's.
TEST_F(FinishRace, TwoMarksKeptAtOnceAreBothKept) {
    constexpr std::uint32_t kRounds = 200;
    std::string error;
    ASSERT_TRUE(intake::EnsureStateFolder(&error));
    const auto keep = [&](std::uint64_t instance) {
        for (std::uint32_t n = 1; n <= kRounds; ++n) {
            std::string failure;
            const auto lock = intake::QueueLock::TakeMarks(origin, &failure);
            if (!lock || !intake::StoredMarks::Keep(origin, {instance, n}, &failure))
                ADD_FAILURE() << failure;
        }
    };
    std::thread first(keep, 7);
    std::thread second(keep, 8);
    first.join();
    second.join();
    const auto marks = intake::StoredMarks::Load(origin);
    EXPECT_TRUE(marks.Covers({7, kRounds}));
    EXPECT_TRUE(marks.Covers({8, kRounds}));
    EXPECT_FALSE(intake::StoredMarks::Check(origin));
}

} // namespace
