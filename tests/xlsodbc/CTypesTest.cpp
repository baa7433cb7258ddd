// Numbers between cells and the C types of ODBC: what a parameter becomes,
// and how a result text is refused when it does not fit.
#include "CTypes.h"
#include "Diagnostics.h"

#include <sql.h>
#include <sqlext.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

using namespace xlsodbc;

namespace {

SQL_NUMERIC_STRUCT Numeric(unsigned long long magnitude, signed char scale, bool positive) {
    SQL_NUMERIC_STRUCT n{};
    n.precision = 38;
    n.scale = scale;
    n.sign = positive ? 1 : 0;
    for (int i = 0; i < 8; ++i)
        n.val[i] = static_cast<SQLCHAR>(magnitude >> (8 * i));
    return n;
}

struct Read {
    const char* name;
    SqlValue value;
    SqlValue::Kind kind;
    double number;    // Number
    const char* text; // Text
};

void PrintTo(const Read& c, std::ostream* os) {
    *os << c.name;
}

class NumericParameter : public testing::TestWithParam<Read> {};

TEST_P(NumericParameter, IsANumberUnlessADoubleWouldRoundIt) {
    const Read& c = GetParam();
    EXPECT_EQ(c.value.kind, c.kind);
    if (c.kind == SqlValue::Kind::Number)
        EXPECT_EQ(c.value.number, c.number);
    else
        EXPECT_EQ(c.value.text, c.text);
}

template <class T> SqlValue From(SQLSMALLINT cType, T value) {
    return ReadNumeric(cType, &value);
}

INSTANTIATE_TEST_SUITE_P(
    Values, NumericParameter,
    testing::Values(Read{"Short", From<std::int16_t>(SQL_C_SSHORT, -7), SqlValue::Kind::Number, -7, ""},
                    Read{"ExactBigint", From<std::int64_t>(SQL_C_SBIGINT, 9007199254740992LL),
                         SqlValue::Kind::Number, 9007199254740992.0, ""},
                    Read{"RoundedBigint", From<std::int64_t>(SQL_C_SBIGINT, 9007199254740993LL),
                         SqlValue::Kind::Text, 0, "9007199254740993"},
                    Read{"LargestUnsigned",
                         From<std::uint64_t>(SQL_C_UBIGINT, std::numeric_limits<std::uint64_t>::max()),
                         SqlValue::Kind::Text, 0, "18446744073709551615"},
                    Read{"Double", From<double>(SQL_C_DOUBLE, 0.1), SqlValue::Kind::Number, 0.1, ""},
                    Read{"DecimalScaleZerosDropped", From(SQL_C_NUMERIC, Numeric(15000, 4, true)),
                         SqlValue::Kind::Number, 1.5, ""},
                    Read{"NegativeDecimalBelowOne", From(SQL_C_NUMERIC, Numeric(5, 3, false)),
                         SqlValue::Kind::Number, -0.005, ""},
                    Read{"LongDecimalStaysExact",
                         From(SQL_C_NUMERIC, Numeric(12345678901234567ULL, 2, false)), SqlValue::Kind::Text,
                         0, "-123456789012345.67"}),
    [](const testing::TestParamInfo<Read>& p) { return std::string(p.param.name); });

TEST(NumericResult, TextIsWrittenOrRefusedWithItsState) {
    std::int32_t value = 0;
    EXPECT_FALSE(WriteNumeric(SQL_C_SLONG, "-42", &value));
    EXPECT_EQ(value, -42);
    EXPECT_TRUE(WriteNumeric(SQL_C_SLONG, "2.75", &value)); // the fraction is dropped and said
    EXPECT_EQ(value, 2);
    const std::pair<const char*, const char*> refused[] = {
        {"", "22018"}, {"12abc", "22018"}, {"70000", "22003"}};
    for (const auto& [text, state] : refused) {
        std::int16_t small = 0;
        try {
            WriteNumeric(SQL_C_SSHORT, text, &small);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const DriverError& e) {
            EXPECT_EQ(e.sqlState(), state) << text;
        }
    }
}

} // namespace
