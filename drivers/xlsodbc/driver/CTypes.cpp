#include "CTypes.h"

#include "Diagnostics.h"

#include <sql.h>
#include <sqlext.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace xlsodbc {

namespace {

// Integers up to 2^53 are exact in a double.
constexpr long long kExactInteger = 1LL << 53;
// Decimals of up to 15 significant digits come back unchanged from a double.
constexpr std::size_t kExactDigits = 15;

template <class T> T Load(const void* data) {
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

template <class T> void Store(void* target, T value) {
    std::memcpy(target, &value, sizeof value);
}

SqlValue NumberValue(double number) {
    SqlValue value;
    value.kind = SqlValue::Kind::Number;
    value.number = number;
    return value;
}

SqlValue TextValue(std::string text) {
    SqlValue value;
    value.kind = SqlValue::Kind::Text;
    value.text = std::move(text);
    return value;
}

template <class T> SqlValue Integer(T number) {
    // Compared as integers: the conversion to double is what would round.
    bool exact;
    if constexpr (std::is_signed_v<T>)
        exact = static_cast<long long>(number) >= -kExactInteger &&
                static_cast<long long>(number) <= kExactInteger;
    else
        exact = static_cast<unsigned long long>(number) <= static_cast<unsigned long long>(kExactInteger);
    if (exact)
        return NumberValue(static_cast<double>(number));
    return TextValue(std::to_string(number));
}

// SQL_NUMERIC_STRUCT: a 128-bit little-endian magnitude scaled by 10^-scale.
SqlValue Decimal(const SQL_NUMERIC_STRUCT& n) {
    unsigned char magnitude[SQL_MAX_NUMERIC_LEN];
    std::memcpy(magnitude, n.val, sizeof magnitude);
    std::string digits; // least significant first
    for (;;) {
        unsigned remainder = 0;
        bool zero = true;
        for (int i = SQL_MAX_NUMERIC_LEN - 1; i >= 0; --i) {
            const unsigned current = remainder * 256 + magnitude[i];
            magnitude[i] = static_cast<unsigned char>(current / 10);
            remainder = current % 10;
            zero = zero && magnitude[i] == 0;
        }
        digits += static_cast<char>('0' + remainder);
        if (zero)
            break;
    }
    const int scale = n.scale;
    std::string text(digits.rbegin(), digits.rend());
    if (scale > 0) {
        if (text.size() <= static_cast<std::size_t>(scale))
            text.insert(0, static_cast<std::size_t>(scale) - text.size() + 1, '0');
        text.insert(text.size() - static_cast<std::size_t>(scale), ".");
    } else if (scale < 0 && text != "0") {
        text.append(static_cast<std::size_t>(-scale), '0');
    }
    if (n.sign == 0 && text.find_first_not_of("0.") != std::string::npos)
        text.insert(0, "-");
    // Zeros that only fill the scale are not significant: 1.5000 is 1.5.
    std::size_t last = text.size();
    if (scale > 0)
        while (text[last - 1] == '0')
            --last;
    const std::size_t first = text.find_first_not_of("-0.");
    std::size_t significant = 0;
    if (first != std::string::npos)
        for (std::size_t i = first; i < last; ++i)
            significant += text[i] != '.';
    if (significant > kExactDigits)
        return TextValue(text);
    double number = 0;
    std::from_chars(text.data(), text.data() + text.size(), number);
    return NumberValue(number);
}

template <class T> bool StoreInteger(void* target, double number, const std::string& text) {
    const double whole = std::trunc(number);
    if (whole < static_cast<double>(std::numeric_limits<T>::min()) ||
        whole > static_cast<double>(std::numeric_limits<T>::max()))
        throw DriverError("22003", "The value " + text + " does not fit the requested integer type");
    Store(target, static_cast<T>(whole));
    return whole != number;
}

} // namespace

std::size_t NumericCSize(short cType) {
    switch (cType) {
    case SQL_C_BIT:
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
        return 1;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
        return 2;
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
    case SQL_C_FLOAT:
        return 4;
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
    case SQL_C_DOUBLE:
        return 8;
    case SQL_C_NUMERIC:
        return sizeof(SQL_NUMERIC_STRUCT);
    default:
        return 0;
    }
}

bool WriteNumeric(short cType, const std::string& text, void* target) {
    double number = 0;
    const char* begin = text.data() + (!text.empty() && text[0] == '+' ? 1 : 0);
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(begin, end, number);
    if (text.empty() || ec == std::errc::invalid_argument || ptr != end)
        throw DriverError("22018", "'" + text + "' is not a number");
    if (ec == std::errc::result_out_of_range || !std::isfinite(number))
        throw DriverError("22003", "The value " + text + " is out of range");
    switch (cType) {
    case SQL_C_DOUBLE:
        Store(target, number);
        return false;
    case SQL_C_FLOAT:
        if (std::fabs(number) > static_cast<double>(std::numeric_limits<float>::max()))
            throw DriverError("22003", "The value " + text + " does not fit a float");
        Store(target, static_cast<float>(number));
        return false;
    case SQL_C_BIT:
        if (number < 0 || number >= 2)
            throw DriverError("22003", "The value " + text + " is not a bit");
        Store(target, static_cast<unsigned char>(number >= 1));
        return number != 0 && number != 1;
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
        return StoreInteger<signed char>(target, number, text);
    case SQL_C_UTINYINT:
        return StoreInteger<unsigned char>(target, number, text);
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
        return StoreInteger<std::int16_t>(target, number, text);
    case SQL_C_USHORT:
        return StoreInteger<std::uint16_t>(target, number, text);
    case SQL_C_LONG:
    case SQL_C_SLONG:
        return StoreInteger<std::int32_t>(target, number, text);
    case SQL_C_ULONG:
        return StoreInteger<std::uint32_t>(target, number, text);
    case SQL_C_SBIGINT:
        return StoreInteger<std::int64_t>(target, number, text);
    case SQL_C_UBIGINT:
        return StoreInteger<std::uint64_t>(target, number, text);
    default:
        throw DriverError("07006", "Values cannot be read as C type " + std::to_string(cType));
    }
}

SqlValue ReadNumeric(short cType, const void* data) {
    switch (cType) {
    case SQL_C_BIT:
        return NumberValue(Load<unsigned char>(data) ? 1 : 0);
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
        return Integer(Load<signed char>(data));
    case SQL_C_UTINYINT:
        return Integer(Load<unsigned char>(data));
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
        return Integer(Load<std::int16_t>(data));
    case SQL_C_USHORT:
        return Integer(Load<std::uint16_t>(data));
    case SQL_C_LONG:
    case SQL_C_SLONG:
        return Integer(Load<std::int32_t>(data));
    case SQL_C_ULONG:
        return Integer(Load<std::uint32_t>(data));
    case SQL_C_SBIGINT:
        return Integer(Load<std::int64_t>(data));
    case SQL_C_UBIGINT:
        return Integer(Load<std::uint64_t>(data));
    case SQL_C_FLOAT:
    case SQL_C_DOUBLE: {
        const double number = cType == SQL_C_FLOAT ? Load<float>(data) : Load<double>(data);
        if (!std::isfinite(number))
            throw DriverError("22003", "A parameter is not a finite number");
        return NumberValue(number);
    }
    case SQL_C_NUMERIC:
        return Decimal(Load<SQL_NUMERIC_STRUCT>(data));
    default:
        throw DriverError("HY003", "C type " + std::to_string(cType) + " is not a number type");
    }
}

} // namespace xlsodbc
