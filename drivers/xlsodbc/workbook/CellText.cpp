#include "Biff.h"
#include "NumberFormats.h"
#include "Workbook.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace xls {

namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(long long z, int& year, unsigned& month, unsigned& day) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int>(y + (month <= 2));
}

// The serial day 0 of each date system, in days since 1970-01-01.
constexpr long long k1900Epoch = -25569; // 1899-12-30
constexpr long long k1904Epoch = -24107; // 1904-01-01
// Serials beyond 9999-12-31 are not dates.
constexpr double kMaxSerial = 2958466.0;

std::string FormatDateTime(double serial, FormatKind kind, bool dates1904) {
    // Round to the second, as spreadsheet programs display.
    const auto totalSeconds = static_cast<long long>(std::llround(serial * 86400.0));
    long long days = totalSeconds / 86400;
    const long long secondsOfDay = totalSeconds % 86400;
    const int hh = static_cast<int>(secondsOfDay / 3600), mm = static_cast<int>(secondsOfDay / 60 % 60),
              ss = static_cast<int>(secondsOfDay % 60);
    char buffer[64];
    if (kind == FormatKind::ElapsedTime) {
        std::snprintf(buffer, sizeof buffer, "%02lld:%02d:%02d", totalSeconds / 3600, mm, ss);
        return buffer;
    }
    if (kind == FormatKind::Time) {
        std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", hh, mm, ss);
        return buffer;
    }
    int year = 0;
    unsigned month = 0, day = 0;
    if (!dates1904 && days == 60) {
        // The 1900 system counts a 29 February 1900 that never was.
        year = 1900, month = 2, day = 29;
    } else {
        if (!dates1904 && days < 60)
            ++days; // before the phantom day, serial 1 is 1900-01-01
        CivilFromDays(days + (dates1904 ? k1904Epoch : k1900Epoch), year, month, day);
    }
    if (secondsOfDay == 0)
        std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", year, month, day);
    else
        std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02d:%02d:%02d", year, month, day, hh, mm, ss);
    return buffer;
}

} // namespace

std::string NumberText(double value) {
    if (!std::isfinite(value))
        return "#NUM!";
    if (value == 0)
        return "0"; // no "-0"
    // The shortest digits that read back exactly; plain digits unless the
    // number is very large or very small, so that 1000000 stays 1000000.
    char buffer[400];
    const auto scientific =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(scientific.ptr - buffer));
    int exponent = 0;
    const std::size_t e = text.find('e') + 1;
    std::from_chars(text.data() + e + (text[e] == '+'), text.data() + text.size(), exponent);
    if (exponent < -5 || exponent >= 16)
        return std::string(text);
    const auto fixed = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return std::string(buffer, fixed.ptr);
}

std::string CellText(const Workbook& workbook, const Cell& cell) {
    switch (cell.kind) {
    case Cell::Kind::Empty:
        return {};
    case Cell::Kind::Text:
        return std::string(workbook.Text(cell));
    case Cell::Kind::Error: {
        const char* text = biff::ErrorText(cell.error);
        return text ? text : "";
    }
    case Cell::Kind::Boolean:
        return cell.boolean ? "TRUE" : "FALSE";
    case Cell::Kind::Number:
        break;
    }
    if (cell.format != 0 && cell.format < workbook.numberFormats.size() && std::isfinite(cell.number) &&
        cell.number >= 0 && cell.number < kMaxSerial) {
        const FormatKind kind = ClassifyFormat(workbook.numberFormats[cell.format]);
        if (kind != FormatKind::Number)
            return FormatDateTime(cell.number, kind, workbook.dates1904);
    }
    return NumberText(cell.number);
}

} // namespace xls
