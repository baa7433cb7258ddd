#include "Cells.h"
#include "NumberFormats.h"
#include "Workbook.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace xls;
using namespace xlstest;

namespace {

struct NumberCase {
    double value;
    const char* text;
};
void PrintTo(const NumberCase& row, std::ostream* os) {
    *os << row.text;
}

class NumberTextTest : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberTextTest, IsShortestTextThatReadsBackExactly) {
    const auto& c = GetParam();
    const std::string text = NumberText(c.value);
    EXPECT_EQ(text, c.text);
    if (std::isfinite(c.value)) {
        EXPECT_EQ(std::stod(text), c.value);
    }
}

INSTANTIATE_TEST_SUITE_P(Values, NumberTextTest,
                         testing::Values(NumberCase{3, "3"}, NumberCase{0.1, "0.1"}, NumberCase{-2.5, "-2.5"},
                                         NumberCase{1e20, "1e+20"}, NumberCase{1.5e-7, "1.5e-07"},
                                         NumberCase{123456789.123, "123456789.123"},
                                         NumberCase{65536, "65536"}, NumberCase{1000000, "1000000"},
                                         NumberCase{1e15, "1000000000000000"}, NumberCase{1e16, "1e+16"},
                                         NumberCase{0.00001, "0.00001"}, NumberCase{0.000001, "1e-06"},
                                         NumberCase{-1.5e-300, "-1.5e-300"},
                                         NumberCase{1.7976931348623157e308, "1.7976931348623157e+308"},
                                         NumberCase{-0.0, "0"}, NumberCase{1.0 / 3, "0.3333333333333333"},
                                         NumberCase{0.1 + 0.2, "0.30000000000000004"},
                                         NumberCase{9007199254740993.0, "9007199254740992"},
                                         NumberCase{std::numeric_limits<double>::quiet_NaN(), "#NUM!"},
                                         NumberCase{std::numeric_limits<double>::infinity(), "#NUM!"}));

struct DateCase {
    const char* name;
    double serial;
    const char* format;
    bool dates1904;
    const char* text;
};
void PrintTo(const DateCase& row, std::ostream* os) {
    *os << row.name;
}

class DateTextTest : public testing::TestWithParam<DateCase> {};

TEST_P(DateTextTest, ShowsIsoText) {
    const auto& c = GetParam();
    Workbook book;
    book.numberFormats.push_back(c.format);
    book.dates1904 = c.dates1904;
    EXPECT_EQ(CellText(book, Number(c.serial, 1)), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, DateTextTest,
    testing::Values(
        DateCase{"PlainDate", 45293, "yyyy-mm-dd", false, "2024-01-02"},
        DateCase{"BuiltInShortDate", 45293, "m/d/yy", false, "2024-01-02"},
        DateCase{"DateWithFraction", 45351.572916666664, "yyyy-mmm-dd", false, "2024-02-29 13:45:00"},
        DateCase{"DateTime", 45351.572916666664, "m/d/yy h:mm", false, "2024-02-29 13:45:00"},
        DateCase{"RoundsToSecondAcrossMidnight", 45292.99999999, "yyyy-mm-dd", false, "2024-01-02"},
        DateCase{"TimeOnly", 0.5208333333333334, "h:mm:ss", false, "12:30:00"},
        DateCase{"TimeOnlyDropsDay", 45000.75, "h:mm AM/PM", false, "18:00:00"},
        DateCase{"MinutesSeconds", 0.000694444444444444, "mm:ss", false, "00:01:00"},
        DateCase{"ElapsedHours", 1.5, "[h]:mm:ss", false, "36:00:00"},
        DateCase{"MonthOnly", 45293, "mmm", false, "2024-01-02"},
        DateCase{"FirstDay", 1, "d-mmm-yy", false, "1900-01-01"},
        DateCase{"PhantomLeapDay", 60, "d-mmm-yy", false, "1900-02-29"},
        DateCase{"DayAfterPhantom", 61, "d-mmm-yy", false, "1900-03-01"},
        DateCase{"LastDay", 2958465, "yyyy-mm-dd", false, "9999-12-31"},
        DateCase{"BeyondLastDayIsNumber", 2958466, "yyyy-mm-dd", false, "2958466"},
        DateCase{"NegativeIsNumber", -1, "yyyy-mm-dd", false, "-1"},
        DateCase{"System1904Start", 0, "yyyy-mm-dd", true, "1904-01-01"},
        DateCase{"System1904", 43831, "yyyy-mm-dd", true, "2024-01-02"},
        DateCase{"QuotedCodesAreText", 2.5, "0.0 \"days\"", false, "2.5"},
        DateCase{"EscapedCodesAreText", 2.5, "0.0\\d", false, "2.5"},
        DateCase{"ColourIsNoCode", 2.5, "[Red]0.00", false, "2.5"},
        DateCase{"Percent", 0.25, "0%", false, "0.25"},
        DateCase{"Scientific", 12345, "0.00E+00", false, "12345"},
        DateCase{"TextFormat", 7, "@", false, "7"}),
    ParamName());

TEST(CellText, ShowsBooleansErrorsTextAndEmpty) {
    Workbook book;
    EXPECT_EQ(CellText(book, Boolean(true)), "TRUE");
    EXPECT_EQ(CellText(book, Boolean(false)), "FALSE");
    EXPECT_EQ(CellText(book, Error("#DIV/0!")), "#DIV/0!");
    EXPECT_EQ(CellText(book, Text(book, "한글")), "한글");
    EXPECT_EQ(CellText(book, Cell{}), "");
    // A format index the workbook lacks shows the plain number.
    EXPECT_EQ(CellText(book, Number(45293, 9)), "45293");
}

TEST(NumberFormats, BuiltInDateFormatsAreDates) {
    for (std::uint16_t i : {14, 15, 16, 17, 22})
        EXPECT_EQ(ClassifyFormat(*BuiltInFormat(i)), FormatKind::Date) << i;
    for (std::uint16_t i : {18, 19, 20, 21, 45, 47})
        EXPECT_EQ(ClassifyFormat(*BuiltInFormat(i)), FormatKind::Time) << i;
    EXPECT_EQ(ClassifyFormat(*BuiltInFormat(46)), FormatKind::ElapsedTime);
    for (std::uint16_t i : {0, 1, 2, 3, 4, 9, 10, 11, 12, 13, 37, 41, 44, 48, 49})
        EXPECT_EQ(ClassifyFormat(*BuiltInFormat(i)), FormatKind::Number) << i;
}

TEST(Workbook, FindsSheetsWithoutRegardToAsciiCase) {
    Workbook book;
    book.sheets.push_back(Sheet{"DataLogSheet", {}});
    book.sheets.push_back(Sheet{"Ärger", {}});
    EXPECT_EQ(book.Find("datalogsheet"), &book.sheets[0]);
    EXPECT_EQ(book.Find("DATALOGSHEET"), &book.sheets[0]);
    EXPECT_EQ(book.Find("Ärger"), &book.sheets[1]);
    EXPECT_EQ(book.Find("äRGER"), nullptr); // only ASCII folds
    EXPECT_EQ(book.Find("DataLog"), nullptr);
    const Workbook& constBook = book;
    EXPECT_EQ(constBook.Find("datalogsheet"), &book.sheets[0]);
}

TEST(Workbook, UsedRowsEndsAtTheLastNonEmptyCell) {
    Workbook book;
    Sheet sheet;
    EXPECT_EQ(sheet.UsedRows(), 0u);
    sheet.rows.resize(10);
    EXPECT_EQ(sheet.UsedRows(), 0u);
    sheet.rows[3] = {Cell{}, Text(book, "x")};
    sheet.rows[7] = {Cell{}, Cell{}};
    EXPECT_EQ(sheet.UsedRows(), 4u);
}

} // namespace
