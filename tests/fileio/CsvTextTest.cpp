// The one CSV quoting rule: only a field that a reader would otherwise split
// or run on is quoted; every other byte sequence stays as it is.
#include "CsvText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct QuoteCase {
    const char* name;
    std::string field;
    std::string written;
};

void PrintTo(const QuoteCase& c, std::ostream* os) {
    *os << c.name;
}

class CsvField : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(CsvField, IsWrittenAsExpected) {
    std::string out = "x,";
    fileio::AppendCsvField(out, GetParam().field);
    EXPECT_EQ(out, "x," + GetParam().written);
    EXPECT_EQ(fileio::CsvNeedsQuotes(GetParam().field), GetParam().field != GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(Fields, CsvField,
                         ::testing::Values(QuoteCase{"Plain", "abc", "abc"}, QuoteCase{"Empty", "", ""},
                                           QuoteCase{"CommaAndBlanksStay", "a, b\tc", "a, b\tc"},
                                           QuoteCase{"SingleQuoteStays", "it's", "it's"},
                                           QuoteCase{"OtherBytesStay", std::string("\xC7\xD1\xFF\x01", 4),
                                                     std::string("\xC7\xD1\xFF\x01", 4)},
                                           QuoteCase{"LeadingQuote", "\"a", "\"\"\"a\""},
                                           QuoteCase{"InnerQuotes", "say \"hi\"", "\"say \"\"hi\"\"\""},
                                           QuoteCase{"LineFeed", "a\nb", "\"a\nb\""},
                                           QuoteCase{"CarriageReturn", "a\rb", "\"a\rb\""},
                                           QuoteCase{"CrLfAndQuote", "\"\r\n", "\"\"\"\r\n\""},
                                           QuoteCase{"NulInsideStays", std::string("a\0b", 3),
                                                     std::string("a\0b", 3)}),
                         [](const auto& tc) { return std::string(tc.param.name); });

} // namespace
