// The workbook's texts: each once, found again after the table grows, of
// every length.
#include "Workbook.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace xls;

namespace {

TEST(StringPool, AddsEachTextOnceAcrossBlocksAndGrowth) {
    StringPool pool;
    std::vector<std::string> texts{"",
                                   "a",
                                   std::string(254, 'x'),
                                   std::string(255, 'y'),
                                   "한글",
                                   std::string(70000, 'z'),
                                   std::string(3 << 20, 'w')}; // longer than a block
    for (int i = 0; i < 300000; ++i)                           // several blocks, many rehashes
        texts.push_back("text " + std::to_string(i));
    std::vector<std::uint32_t> first;
    for (const auto& t : texts)
        first.push_back(pool.Add(t));
    ASSERT_EQ(pool.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        ASSERT_EQ(pool[first[i]], texts[i]) << i;
        ASSERT_EQ(pool.Add(texts[i]), first[i]) << i; // found, not added again
    }
    EXPECT_EQ(pool.size(), texts.size());
}

TEST(StringPool, AppendKeepsIndicesAndAddFindsAppendedTexts) {
    StringPool pool;
    // A file's shared strings keep their indices, repeated ones too.
    EXPECT_EQ(pool.Append("same"), 0u);
    EXPECT_EQ(pool.Append("same"), 1u);
    EXPECT_EQ(pool.Append("other"), 2u);
    EXPECT_EQ(pool.Add("other"), 2u);
    EXPECT_EQ(pool.Add("same"), 0u);
    EXPECT_EQ(pool.Append("after"), 3u); // indexed once a table exists
    EXPECT_EQ(pool.Add("after"), 3u);
    EXPECT_EQ(pool.size(), 4u);
    const StringPool copy = pool;
    EXPECT_EQ(copy[3], "after");
}

} // namespace
