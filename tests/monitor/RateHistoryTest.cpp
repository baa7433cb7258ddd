// The rate plot's history: seconds closed with their entries, late calls,
// the marks of a link loss and a reconnection, the ten-minute window.
#include "RateHistory.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

using namespace std::chrono_literals;
using Clock = RateHistory::Clock;

const Clock::time_point t0{std::chrono::hours(100)};

std::vector<int> Entries(const RateHistory& history) {
    std::vector<int> entries;
    for (int i = 0; i < history.Size(); ++i)
        entries.push_back(history.At(i).entries);
    return entries;
}

std::vector<int> Flags(const RateHistory& history) {
    std::vector<int> flags;
    for (int i = 0; i < history.Size(); ++i)
        flags.push_back(history.At(i).flags);
    return flags;
}

} // namespace

TEST(RateHistory, EachClosedSecondHoldsTheEntriesReceivedInIt) {
    RateHistory history;
    history.Begin(t0, 40); // a count the run had already
    history.Advance(t0 + 400ms, 42);
    EXPECT_EQ(history.Size(), 0) << "no second is whole yet";
    history.Advance(t0 + 1s, 45);
    history.Advance(t0 + 2s + 10ms, 45);
    history.Advance(t0 + 3s, 52);
    EXPECT_EQ(Entries(history), (std::vector<int>{5, 0, 7}));
    EXPECT_EQ(history.Current(), 7);
    EXPECT_EQ(history.Total(), 52);
    EXPECT_EQ(history.Peak(), 7);
}

TEST(RateHistory, ALateCallSpreadsItsEntriesOverTheSecondsItCloses) {
    RateHistory history;
    history.Begin(t0);
    history.Advance(t0 + 4s + 900ms, 10);
    EXPECT_EQ(Entries(history), (std::vector<int>{2, 2, 2, 4}));
    // A count that went back (a run the caller did not announce) adds nothing.
    history.Advance(t0 + 5s, 3);
    EXPECT_EQ(history.Current(), 0);
    history.Advance(t0 + 6s, 9);
    EXPECT_EQ(history.Current(), 6);
}

TEST(RateHistory, LossAndReconnectionAreMarkedInTheirSecondsAndTheGapIsDown) {
    RateHistory history;
    history.Begin(t0);
    history.Advance(t0 + 1s, 3);
    history.MarkLinkLost(t0 + 1500ms, 4);
    EXPECT_TRUE(history.IsLinkDown());
    history.Advance(t0 + 2s, 4);
    history.Advance(t0 + 4s, 4);
    history.MarkReconnected(t0 + 4200ms, 4);
    EXPECT_FALSE(history.IsLinkDown());
    history.Advance(t0 + 6s, 9);
    using R = RateHistory;
    EXPECT_EQ(Flags(history), (std::vector<int>{0, R::LinkLost | R::LinkDown, R::LinkDown, R::LinkDown,
                                                R::Reconnected | R::LinkDown, 0}));
    EXPECT_EQ(Entries(history), (std::vector<int>{3, 1, 0, 0, 2, 3})); // a late call spreads

    // Lost and back within one second: both marks in it.
    history.MarkLinkLost(t0 + 6100ms, 9);
    history.MarkReconnected(t0 + 6300ms, 9);
    history.Advance(t0 + 7s, 9);
    EXPECT_EQ(history.At(history.Size() - 1).flags, R::LinkLost | R::Reconnected | R::LinkDown);
}

TEST(RateHistory, TheWindowKeepsTheLastTenMinutes) {
    RateHistory history;
    history.Begin(t0);
    long long received = 0;
    for (int second = 1; second <= 700; ++second) {
        received += second;
        history.Advance(t0 + std::chrono::seconds(second), received);
    }
    ASSERT_EQ(history.Size(), RateHistory::kSeconds);
    EXPECT_EQ(history.At(0).entries, 101);
    EXPECT_EQ(history.Current(), 700);
    EXPECT_EQ(history.Peak(), 700);

    // A call after a long silence keeps the last ten minutes of it, and no more
    // than their share of its entries.
    history.Advance(t0 + 1900s, received + 1200);
    ASSERT_EQ(history.Size(), RateHistory::kSeconds);
    const auto entries = Entries(history);
    EXPECT_EQ(std::accumulate(entries.begin(), entries.end(), 0), 600);
    EXPECT_EQ(history.Total(), received + 1200);
}

TEST(RateHistory, EndFreezesThePictureAndBeginStartsAfresh) {
    RateHistory history;
    history.Begin(t0);
    history.MarkLinkLost(t0 + 100ms, 0);
    history.End(t0 + 2s, 6);
    EXPECT_FALSE(history.Running());
    EXPECT_FALSE(history.IsLinkDown());
    const auto frozen = Entries(history);
    history.Advance(t0 + 9s, 60);
    history.MarkReconnected(t0 + 9s, 60);
    EXPECT_EQ(Entries(history), frozen);
    EXPECT_EQ(history.Total(), 6);

    history.Begin(t0 + 10s);
    EXPECT_TRUE(history.Running());
    EXPECT_EQ(history.Size(), 0);
    EXPECT_EQ(history.Total(), 0);
    EXPECT_EQ(history.Current(), 0);
}
