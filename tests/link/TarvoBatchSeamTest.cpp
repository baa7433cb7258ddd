// The batch calls through the seam: a library that predates them still loads
// (its batch entries stay null), and the fake driver models them on its queues.
#include "FakeTarvo.h"
#include "TarvoDriver.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(TarvoBatchSeam, LibraryWithoutBatchCallsLoadsWithThemNull) {
    const TarvoLibrary library({STUB_DRIVER_PATH});
    ASSERT_TRUE(library.Loaded()) << library.Error();
    EXPECT_EQ(library.Functions().ReadBatch, nullptr);
    EXPECT_EQ(library.Functions().AcknowledgeThrough, nullptr);
    DECBTAG record{};
    EXPECT_EQ(library.Functions().TypedRead(165, 0, 3, 0, 248, &record), 168) << "the six calls work";
}

TEST(TarvoBatchSeam, LibraryWithBatchCallsHasBoth) {
    const TarvoLibrary library({BATCH_STUB_DRIVER_PATH});
    ASSERT_TRUE(library.Loaded()) << library.Error();
    ASSERT_NE(library.Functions().ReadBatch, nullptr);
    ASSERT_NE(library.Functions().AcknowledgeThrough, nullptr);
    auto batch = std::make_unique<TARVOBATCH>();
    EXPECT_EQ(library.Functions().ReadBatch(3, 40, batch.get()), 43);
    EXPECT_EQ(library.Functions().AcknowledgeThrough(3, 7, 1), 10);
}

TEST(TarvoBatchSeam, LibraryWithHalfTheBatchCallsIsUsedOneEntryAtATime) {
    const TarvoLibrary library({HALF_BATCH_STUB_DRIVER_PATH});
    ASSERT_TRUE(library.Loaded()) << library.Error();
    EXPECT_EQ(library.Functions().ReadBatch, nullptr);
    EXPECT_EQ(library.Functions().AcknowledgeThrough, nullptr);
}

TEST(TarvoBatchSeam, WithoutALibraryTheBatchCallsAreLinkFailures) {
    const TarvoFunctions& f = UnavailableTarvoFunctions();
    auto batch = std::make_unique<TARVOBATCH>();
    EXPECT_EQ(f.ReadBatch(1, 10, batch.get()), -1);
    EXPECT_EQ(f.AcknowledgeThrough(1, 1, 1), -1);
}

TEST(FakeTarvoBatch, HandsOutNumberedEntriesAndRemovesThroughANumber) {
    FakeTarvo fake;
    fake.SetQueue(2, {"one", "two", "three", std::string(300, 'x')});
    const TarvoFunctions& f = TarvoDriver();
    ASSERT_NE(f.ReadBatch, nullptr);
    auto batch = std::make_unique<TARVOBATCH>();

    EXPECT_EQ(f.AcknowledgeThrough(2, 1, FakeTarvo::INSTANCE), TARVO_NOTHING_READ);
    ASSERT_EQ(f.ReadBatch(2, 2, batch.get()), 0);
    ASSERT_EQ(batch->count, 2);
    EXPECT_EQ(batch->instance, FakeTarvo::INSTANCE);
    EXPECT_EQ(batch->entries[0].sequence, 1u);
    EXPECT_STREQ(batch->entries[1].text, "two");
    EXPECT_EQ(batch->entries[1].length, 3);
    EXPECT_EQ(f.AcknowledgeThrough(2, 3, FakeTarvo::INSTANCE), TARVO_NOT_HANDED_OUT);
    EXPECT_EQ(f.AcknowledgeThrough(2, 2, FakeTarvo::INSTANCE + 1), TARVO_NOT_HANDED_OUT);
    EXPECT_EQ(f.AcknowledgeThrough(2, 2, FakeTarvo::INSTANCE), 0);
    EXPECT_EQ(fake.Queue(2).size(), 2u);

    ASSERT_EQ(f.ReadBatch(2, TARVO_BATCH_MAX, batch.get()), 0);
    ASSERT_EQ(batch->count, 2);
    EXPECT_EQ(batch->entries[0].sequence, 3u);
    EXPECT_EQ(batch->entries[1].length, 254) << "cut as the driver cuts";
    EXPECT_EQ(f.AcknowledgeThrough(2, 4, FakeTarvo::INSTANCE), 0);
    EXPECT_TRUE(fake.Queue(2).empty());
    EXPECT_EQ(f.ReadBatch(2, TARVO_BATCH_MAX, batch.get()), 0);
    EXPECT_EQ(batch->count, 0);
    EXPECT_EQ(fake.CallNames(),
              (std::vector<std::string>{"AcknowledgeThrough", "ReadBatch", "AcknowledgeThrough",
                                        "AcknowledgeThrough", "AcknowledgeThrough", "ReadBatch",
                                        "AcknowledgeThrough", "ReadBatch"}));
}

TEST(FakeTarvoBatch, ScriptedResultsComeFirst) {
    FakeTarvo fake;
    fake.SetQueue(1, {"a"});
    fake.ScriptReadBatch(-1);
    fake.ScriptAcknowledgeThrough(19);
    auto batch = std::make_unique<TARVOBATCH>();
    EXPECT_EQ(TarvoDriver().ReadBatch(1, 5, batch.get()), -1);
    EXPECT_EQ(TarvoDriver().ReadBatch(1, 5, batch.get()), 0);
    EXPECT_EQ(TarvoDriver().AcknowledgeThrough(1, 1, FakeTarvo::INSTANCE), 19);
    EXPECT_EQ(fake.Queue(1).size(), 1u);
    EXPECT_EQ(TarvoDriver().AcknowledgeThrough(1, 1, FakeTarvo::INSTANCE), 0);
    EXPECT_TRUE(fake.Queue(1).empty());
}

TEST(FakeTarvoBatch, OlderLibraryHasNoBatchCalls) {
    FakeTarvo fake(false);
    EXPECT_EQ(TarvoDriver().ReadBatch, nullptr);
    EXPECT_EQ(TarvoDriver().AcknowledgeThrough, nullptr);
}

} // namespace
