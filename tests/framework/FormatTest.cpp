#include "Format.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct KindsCase {
    const char* name;
    const char* format;
    const char* kinds; // null: malformed
};

// Test names show the case's name, not its bytes.
void PrintTo(const KindsCase& c, std::ostream* os) {
    *os << c.name;
}

class FormatKindsTest : public testing::TestWithParam<KindsCase> {};

TEST_P(FormatKindsTest, ReportsTheConversionsOrRejects) {
    const auto& c = GetParam();
    const auto kinds = fw::FormatKinds(c.format);
    if (!c.kinds) {
        EXPECT_FALSE(kinds.has_value()) << c.format;
    } else {
        ASSERT_TRUE(kinds.has_value()) << c.format;
        EXPECT_EQ(*kinds, c.kinds);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FormatKindsTest,
    testing::Values(KindsCase{"PlainText", "no conversions", ""},
                    KindsCase{"LiteralPercent", "100%% done", ""},
                    KindsCase{"StringAndNumbers", "%s: %d of %i", "sdd"},
                    KindsCase{"FlagsAndWidth", "%-10s|%05d|%+d|% d", "sddd"},
                    KindsCase{"WriteBack", "count %n", nullptr}, KindsCase{"Hex", "%x", nullptr},
                    KindsCase{"Float", "%f", nullptr}, KindsCase{"Pointer", "%p", nullptr},
                    KindsCase{"StrayAtEnd", "100%", nullptr}, KindsCase{"Precision", "%.3s", nullptr},
                    KindsCase{"StarWidth", "%*d", nullptr}, KindsCase{"HugeWidth", "%1000000d", nullptr},
                    KindsCase{"LengthModifier", "%ld", nullptr},
                    // "50% done" is "%" + blank flag + "d": a number conversion, as printf reads it.
                    KindsCase{"BlankFlagLooksLikeText", "50% done", "d"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(FormatTest, FillsConversionsWithFlagsAndWidths) {
    EXPECT_EQ(fw::Format("%s: %d received, %d reconnects", "2020/03/05 14:07:09", 12, 0),
              "2020/03/05 14:07:09: 12 received, 0 reconnects");
    EXPECT_EQ(fw::Format("[%5d|%-5d|%05d|%+d|% d]", 42, 42, -42, 7, 7), "[   42|42   |-0042|+7| 7]");
    EXPECT_EQ(fw::Format("[%6s|%-6s]", "ab", "cd"), "[    ab|cd    ]");
    EXPECT_EQ(fw::Format("%d/%d (%d%%)", 29, 100, 28), "29/100 (28%)");
    EXPECT_EQ(fw::Format("%d", -2147483647 - 1), "-2147483648");
    EXPECT_EQ(fw::Format("%d", static_cast<long long>(-9223372036854775807LL - 1)), "-9223372036854775808");
}

TEST(FormatTest, NeverReadsAnArgumentThatIsNotThere) {
    // A faulty pack string: too many conversions, wrong kinds, %n.
    EXPECT_EQ(fw::Format("%s %s %s", "one"), "one %s %s");
    EXPECT_EQ(fw::Format("%d items", "text"), "%d items");
    EXPECT_EQ(fw::Format("%s then %d", 5, 6), "%s then 6");
    EXPECT_EQ(fw::Format("written %n", 3), "written %n");
    EXPECT_EQ(fw::Format("end %"), "end %");
    EXPECT_EQ(fw::Format("no conversions", 1, "extra"), "no conversions");
}

TEST(FormatTest, MatchesChecksCountAndKindOfEachConversion) {
    EXPECT_TRUE(fw::FormatMatches("Waiting %d, info %d", "dd"));
    EXPECT_FALSE(fw::FormatMatches("Waiting %s, info %d", "dd"));
    EXPECT_FALSE(fw::FormatMatches("Waiting %d", "dd"));
    EXPECT_FALSE(fw::FormatMatches("%d %d %d", "dd"));
    EXPECT_TRUE(fw::FormatMatches("100%% sure", ""));
    EXPECT_FALSE(fw::FormatMatches("100% sure", ""));
}

} // namespace
