// Batches through the entry taker: one read, one store, one acknowledgement
// through the last entry, and the same rule as for single entries.
#include "EntryTaker.h"
#include "QueueUpload.h"
#include "UploadJournal.h"

#include "FakeTarvo.h"
#include "PlcLink.h"
#include "TempDir.h"

#include <gtest/gtest.h>

namespace {

using intake::EntryMark;
using intake::Take;
using intake::TakenEntry;

std::vector<std::string> Texts(const std::vector<TakenEntry>& entries) {
    std::vector<std::string> texts;
    for (const auto& e : entries)
        texts.push_back(e.text);
    return texts;
}

// Stores what it is given unless told to refuse, and checks that nothing of
// it was acknowledged yet.
class OrderCheckingStore final : public intake::IEntryStore {
public:
    explicit OrderCheckingStore(FakeTarvo& d) : driver(d) {}
    bool Store(std::span<const TakenEntry> entries, std::string* error) override {
        ++stores;
        const auto names = driver.CallNames();
        if (names.empty() || names.back() != "ReadBatch") {
            *error = "not straight after the read";
            return false;
        }
        if (refuse) {
            *error = "disk full";
            return false;
        }
        stored.insert(stored.end(), entries.begin(), entries.end());
        return true;
    }
    FakeTarvo& driver;
    bool refuse = false;
    int stores = 0;
    std::vector<TakenEntry> stored;
};

class BatchTakerTest : public testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_STATE_HOME", (temp / "state").c_str(), 1);
        link->m_nQueue = 3;
    }
    // The sequence number the last acknowledgement went through, or 0.
    int AckedThrough() {
        int through = 0;
        for (const TarvoCall& call : driver.Calls())
            if (call.name == "AcknowledgeThrough")
                through = call.args.at(1);
        return through;
    }
    testsupport::TempDir temp;
    FakeTarvo driver;
    std::shared_ptr<PlcLink> link = std::make_shared<PlcLink>();
};

TEST_F(BatchTakerTest, ABatchIsStoredOnceThenAcknowledgedWholeOrLeftWhole) {
    driver.SetQueue(3, {"a", "b", "c", "d", "e", "f", "g"});
    const auto plc = intake::OriginOf(*link);
    // An earlier run stored the first two and died before acknowledging them.
    std::string error;
    auto journal = intake::UploadJournal::Begin(plc, &error);
    ASSERT_TRUE(journal) << error;
    ASSERT_TRUE(journal->Store(
        std::vector<TakenEntry>{{{FakeTarvo::INSTANCE, 1}, 0, "a"}, {{FakeTarvo::INSTANCE, 2}, 0, "b"}},
        &error));
    journal->Close();

    OrderCheckingStore store(driver);
    intake::EntryTaker taker(*link, plc, store, false);

    store.refuse = true;
    auto taken = taker.TakeSome({}, 128);
    EXPECT_EQ(taken.what, Take::StoreFailed);
    EXPECT_EQ(taken.storeError, "disk full");
    EXPECT_TRUE(taken.entries.empty());
    EXPECT_EQ(driver.Queue(3).size(), 7u) << "nothing of a batch not stored leaves the PLC";
    EXPECT_EQ(AckedThrough(), 0);
    store.refuse = false;

    EXPECT_EQ(taker.TakeSome([] { return false; }, 128).what, Take::Stopped);
    EXPECT_EQ(driver.Queue(3).size(), 7u) << "a batch read after a stop stays in the PLC";

    // At most `most`; the prefix an earlier run stored is only acknowledged.
    driver.ClearCalls();
    taken = taker.TakeSome({}, 4);
    EXPECT_EQ(taken.what, Take::Taken);
    EXPECT_EQ(taken.recognised, 2);
    EXPECT_EQ(Texts(taken.entries), (std::vector<std::string>{"c", "d"}));
    EXPECT_EQ(taken.entries.back().mark, (EntryMark{FakeTarvo::INSTANCE, 4}));
    EXPECT_EQ(driver.CallNames(), (std::vector<std::string>{"ReadBatch", "AcknowledgeThrough"}));
    EXPECT_EQ(driver.Calls().front().args.at(1), 4);
    EXPECT_EQ(AckedThrough(), 4);
    EXPECT_EQ(store.stores, 2) << "one store for the refused batch, one for this one";

    // An acknowledgement whose outcome is unknown still delivers the batch;
    // the next read hands it out again and it is only acknowledged.
    driver.ScriptAcknowledgeThrough(-1);
    taken = taker.TakeSome({}, 128);
    EXPECT_EQ(taken.what, Take::AckFailed);
    EXPECT_EQ(taken.driverError, -1);
    EXPECT_EQ(Texts(taken.entries), (std::vector<std::string>{"e", "f", "g"}));
    taken = taker.TakeSome({}, 128);
    EXPECT_EQ(taken.what, Take::Recognised);
    EXPECT_EQ(taken.recognised, 3);
    EXPECT_TRUE(taken.entries.empty());
    EXPECT_EQ(taker.TakeSome({}, 128).what, Take::Empty);

    EXPECT_EQ(Texts(store.stored), (std::vector<std::string>{"c", "d", "e", "f", "g"}));
    EXPECT_EQ(store.stores, 3);
    EXPECT_TRUE(driver.Queue(3).empty());
}

// A batch says how many entries it holds: an empty or blank one is an entry
// like any other, taken and removed, so it cannot stop the queue.
TEST_F(BatchTakerTest, EmptyAndBlankEntriesOfABatchAreTakenLikeAnyOther) {
    const std::vector<std::string> texts{"x", "", " \t", "z", ""};
    driver.SetQueue(3, {texts.begin(), texts.end()});
    intake::MemoryStore store;
    intake::EntryTaker taker(*link, intake::OriginOf(*link), store, true);
    auto taken = taker.TakeSome({}, 128);
    EXPECT_EQ(taken.what, Take::Taken);
    EXPECT_EQ(Texts(taken.entries), texts);
    EXPECT_EQ(Texts(store.stored), texts);
    EXPECT_TRUE(driver.Queue(3).empty());
    EXPECT_EQ(taker.TakeSome({}, 128).what, Take::Empty);
}

// A driver library without the batch calls: one entry per request.
TEST(BatchTakerWithoutBatches, TakesOneEntryAtATime) {
    testsupport::TempDir temp;
    ::setenv("XDG_STATE_HOME", (temp / "state").c_str(), 1);
    FakeTarvo driver(false);
    auto link = std::make_shared<PlcLink>();
    link->m_nQueue = 3;
    driver.SetQueue(3, {"a", "b"});
    intake::MemoryStore store;
    intake::EntryTaker taker(*link, intake::OriginOf(*link), store, false);
    EXPECT_FALSE(link->HasBatchCalls());
    const auto taken = taker.TakeSome({}, 128);
    EXPECT_EQ(taken.what, Take::Taken);
    EXPECT_EQ(Texts(taken.entries), (std::vector<std::string>{"a"}));
    EXPECT_EQ(driver.CallNames(), (std::vector<std::string>{"TypedRead", "MaskedWrite"}));
}

} // namespace
