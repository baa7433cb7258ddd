// The About box's version text: the block query, the executable-name rule
// and the dotted form.
#include "VersionInfo.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

constexpr const char* kKeyFormat = "\\StringFileInfo\\%04x%04x\\ProductVersion";

const std::string kBlock = "# a comment\n"
                           "\\VarFileInfo\\Translation\t0409 04b0\n"
                           "\\StringFileInfo\\040904b0\\ProductVersion\t2, 0, 0, 7\n"
                           "\\StringFileInfo\\041204b0\\ProductVersion\t9, 9\n";

struct DottedCase {
    const char* name;
    const char* text;
    const char* dotted;
};

void PrintTo(const DottedCase& c, std::ostream* out) {
    *out << c.name;
}

class DottedVersionTest : public testing::TestWithParam<DottedCase> {};

TEST_P(DottedVersionTest, JoinsTokensWithDots) {
    EXPECT_EQ(DottedVersion(GetParam().text), GetParam().dotted);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DottedVersionTest,
    testing::Values(DottedCase{"CommasAndBlanks", "2, 0, 0, 7", "2.0.0.7"},
                    DottedCase{"AlreadyDotted", "1.2.3", "1.2.3"},
                    DottedCase{"WordsAndNumbers", "Release 2.0 beta", "Release.2.0.beta"},
                    DottedCase{"OnlyPunctuationAndBlanks", " ,.;-( )\t", ""}, DottedCase{"Empty", "", ""},
                    DottedCase{"RunsOfDelimitersLeaveNoEmptyToken", "--2,,,0  7--", "2.0.7"}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(VersionBlockTest, FirstTranslationHasLanguageLowAndCodePageHigh) {
    const VersionBlock block("\\VarFileInfo\\Translation\t0409 04b0\t0412 04b0\n");
    ASSERT_TRUE(block.FirstTranslation().has_value());
    EXPECT_EQ(*block.FirstTranslation(), 0x04b00409u);
}

TEST(VersionBlockTest, QueryIgnoresCaseAndTheLeadingBackslash) {
    const VersionBlock block(kBlock);
    EXPECT_EQ(block.Query("\\varfileinfo\\translation"), "0409 04b0");
    EXPECT_EQ(block.Query("StringFileInfo\\040904B0\\PRODUCTVERSION"), "2, 0, 0, 7");
    EXPECT_FALSE(block.Query("\\StringFileInfo\\040904b0\\Comments").has_value());
}

TEST(ProductVersionTest, UsesTheFirstTranslation) {
    EXPECT_EQ(ProductVersionFromBlock(kBlock, kKeyFormat), "2, 0, 0, 7");
}

struct BrokenBlock {
    const char* name;
    std::string block;
    std::string keyFormat;
};

void PrintTo(const BrokenBlock& c, std::ostream* out) {
    *out << c.name;
}

class MissingVersionTest : public testing::TestWithParam<BrokenBlock> {};

TEST_P(MissingVersionTest, GivesAnEmptyText) {
    EXPECT_EQ(ProductVersionFromBlock(GetParam().block, GetParam().keyFormat), "");
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, MissingVersionTest,
    testing::Values(
        BrokenBlock{"NoBlock", "", kKeyFormat},
        BrokenBlock{"NoTranslation", "\\StringFileInfo\\040904b0\\ProductVersion\t1\n", kKeyFormat},
        BrokenBlock{"TranslationNotHex", "\\VarFileInfo\\Translation\tenglish\n", kKeyFormat},
        BrokenBlock{"TranslationTooWide", "\\VarFileInfo\\Translation\t10409 04b0\n", kKeyFormat},
        BrokenBlock{"NoProductVersionForTheFirstTranslation",
                    "\\VarFileInfo\\Translation\t0412 04b0\n\\StringFileInfo\\040904b0\\ProductVersion\t1\n",
                    kKeyFormat},
        BrokenBlock{"KeyFormatWithAStringConversion", kBlock, "\\StringFileInfo\\%s%04x\\ProductVersion"},
        BrokenBlock{"KeyFormatWithOneConversion", kBlock, "\\StringFileInfo\\%08x\\ProductVersion"}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(ExecutableVersionTest, ReadsTheOwnBlockOnlyUnderTheProgramsName) {
    EXPECT_EQ(ExecutableVersionText("korvane", kKeyFormat), "2, 0, 0, 7");
    EXPECT_EQ(DottedVersion(ExecutableVersionText("korvane", kKeyFormat)), "2.0.0.7");
    EXPECT_EQ(ExecutableVersionText("korvane-copy", kKeyFormat), "");
    EXPECT_EQ(ExecutableVersionText("Korvane", kKeyFormat), "");
}

} // namespace
