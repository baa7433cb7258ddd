#include "EntryFields.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

struct SplitCase {
    const char* name;
    std::string text;
    int count;
    std::vector<std::string> fields;
};
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

class SplitEntryFieldsTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitEntryFieldsTest, AppendsExactlyCountFields) {
    std::vector<std::string> fields{"kept"};
    SplitEntryFields(GetParam().text, GetParam().count, &fields);
    std::vector<std::string> expected{"kept"};
    expected.insert(expected.end(), GetParam().fields.begin(), GetParam().fields.end());
    EXPECT_EQ(fields, expected);
}

const std::string k19(19, 'f');
const std::string k40(40, 'g');
const std::string k250(250, 'h');
const std::string kWide = std::string(190, 'p') + ",tail";

INSTANTIATE_TEST_SUITE_P(
    Texts, SplitEntryFieldsTest,
    ::testing::Values(
        SplitCase{"CommaAndBlank", "12,3.5 ON", 5, {"12", "3.5", "ON", "", ""}},
        SplitCase{"SeparatorsInARowGiveEmptyFields", "a, b", 4, {"a", "", "b", ""}},
        SplitCase{"EmptyText", "", 3, {"", "", ""}},
        SplitCase{"RestAfterLastFieldDropped", "a,b,c", 2, {"a", "b"}},
        SplitCase{"LeadingTab", "\tx", 2, {"", "x"}}, SplitCase{"TrailingSeparator", "x,", 3, {"x", "", ""}},
        SplitCase{"OnlySeparators", " ,\t", 5, {"", "", "", "", ""}},
        SplitCase{"NoTrimmingOfOtherWhiteSpace", "a\nb;c d", 2, {"a\nb;c", "d"}},
        SplitCase{"ZeroCount", "a b", 0, {}}, SplitCase{"NegativeCount", "a b", -3, {}},
        SplitCase{"FieldOfCountMinusOneChars", k19 + " z", 20,
                  [] {
                      std::vector<std::string> f{k19, "z"};
                      f.resize(20);
                      return f;
                  }()},
        SplitCase{"FieldLongerThanCountKeptWhole", k40 + ",z", 3, {k40, "z", ""}},
        SplitCase{"TextBeyond199CharsKeptWhole", k250 + " end", 2, {k250, "end"}},
        SplitCase{"FieldStartingBefore200EndsAfterIt", kWide, 3, {std::string(190, 'p'), "tail", ""}},
        SplitCase{"BytesAboveAsciiKept", "\xed\x95\x9c \xea\xb8\x80", 2, {"\xed\x95\x9c", "\xea\xb8\x80"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(SplitEntryFields, TwoCallsOnOneListAppendTwice) {
    std::vector<std::string> fields;
    SplitEntryFields("a b", 20, &fields);
    SplitEntryFields("c", 20, &fields);
    ASSERT_EQ(fields.size(), 40u);
    EXPECT_EQ(fields[0], "a");
    EXPECT_EQ(fields[20], "c");
}

TEST(SplitEntryFields, NullListThrows) {
    try {
        SplitEntryFields("a", 3, nullptr);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Parameter cannot be null");
    }
}

} // namespace
