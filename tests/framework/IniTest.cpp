#include "Ini.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct IniCase {
    const char* name;
    const char* file; // null: no file at all
    const char* section;
    const char* key;
    const char* defaultValue;
    std::size_t size;
    const char* expected;
};

// Test names show the case's name, not its bytes.
void PrintTo(const IniCase& c, std::ostream* os) {
    *os << c.name;
}

class IniRulesTest : public testing::TestWithParam<IniCase> {};

TEST_P(IniRulesTest, ReadsLikeThePrivateProfileCall) {
    const auto& c = GetParam();
    testsupport::TempDir dir;
    const auto path = dir / "Korvane.ini";
    if (c.file)
        testsupport::WriteFile(path, c.file);
    EXPECT_EQ(fw::GetPrivateProfileString(c.section, c.key, c.defaultValue, c.size, path.string()),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, IniRulesTest,
    testing::Values(
        IniCase{"Plain", "[SETTINGS]\nLANG=KR\n", "SETTINGS", "LANG", "EN", 20, "KR"},
        IniCase{"NamesIgnoreCase", "[settings]\nlang=Kr\n", "SETTINGS", "LANG", "EN", 20, "Kr"},
        IniCase{"BlanksTrimmed", "  [ SETTINGS ]  \r\n   LANG   =   KR   \r\n", "SETTINGS", "LANG", "EN", 20,
                "KR"},
        IniCase{"QuotesDropped", "[SETTINGS]\nLANG=\"KR \"\n", "SETTINGS", "LANG", "EN", 20, "KR "},
        IniCase{"CutToSizeMinusOne", "[SETTINGS]\nLANG=abcdefghijklmnopqrstuvwxyz\n", "SETTINGS", "LANG",
                "EN", 20, "abcdefghijklmnopqrs"},
        IniCase{"EmptyValueIsNotMissing", "[SETTINGS]\nLANG=\n", "SETTINGS", "LANG", "EN", 20, ""},
        IniCase{"MissingKey", "[SETTINGS]\nOTHER=KR\n", "SETTINGS", "LANG", "EN", 20, "EN"},
        IniCase{"KeyInOtherSection", "[OTHER]\nLANG=KR\n[SETTINGS]\n", "SETTINGS", "LANG", "EN", 20, "EN"},
        IniCase{"MissingFile", nullptr, "SETTINGS", "LANG", "EN", 20, "EN"},
        IniCase{"DefaultLosesTrailingBlanks", "", "SETTINGS", "LANG", "EN  ", 20, "EN"},
        IniCase{"DefaultCutToo", "", "SETTINGS", "LANG", "ENGLISH", 3, "EN"},
        IniCase{"SizeZero", "[SETTINGS]\nLANG=KR\n", "SETTINGS", "LANG", "EN", 0, ""},
        IniCase{"CommentLineSkipped", "[SETTINGS]\n;LANG=KR\nLANG=EN\n", "SETTINGS", "LANG", "XX", 20, "EN"},
        IniCase{"FirstKeyWins", "[SETTINGS]\nLANG=KR\nLANG=EN\n", "SETTINGS", "LANG", "XX", 20, "KR"},
        IniCase{"ByteOrderMark", "\xEF\xBB\xBF[SETTINGS]\nLANG=KR\n", "SETTINGS", "LANG", "EN", 20, "KR"},
        IniCase{"UnclosedSectionIgnored", "[SETTINGS\nLANG=KR\n", "SETTINGS", "LANG", "EN", 20, "EN"},
        IniCase{"BinaryJunk", "\x01\x02[\xff]\n=\n\0\n", "SETTINGS", "LANG", "EN", 20, "EN"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(IniTest, PathUnderARegularFileGivesTheDefault) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "file", "x");
    EXPECT_EQ(
        fw::GetPrivateProfileString("SETTINGS", "LANG", "EN", 20, (dir / "file" / "Korvane.ini").string()),
        "EN");
}

// Only the first mebibyte is read: a setting before it is found, one after it
// is not, and a key cut at the boundary gives its bytes up to there.
TEST(IniTest, ReadsTheFirstMebibyteOnly) {
    testsupport::TempDir dir;
    const auto path = dir / "Korvane.ini";
    const std::string head = "[SETTINGS]\nLANG=KR\n[PAD]\n";
    const std::size_t limit = 1 << 20;
    std::string text = head + std::string(limit - head.size() - 14, ';') + "\n[S]\nCUT=abcdef";
    ASSERT_EQ(text.size(), limit + 1);
    text += "\n[LATE]\nLANG=XX\n";
    testsupport::WriteFile(path, text);
    EXPECT_EQ(fw::GetPrivateProfileString("SETTINGS", "LANG", "EN", 20, path.string()), "KR");
    EXPECT_EQ(fw::GetPrivateProfileString("S", "CUT", "none", 20, path.string()), "abcde");
    EXPECT_EQ(fw::GetPrivateProfileString("LATE", "LANG", "EN", 20, path.string()), "EN");
}

} // namespace
