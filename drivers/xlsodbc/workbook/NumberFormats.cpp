#include "NumberFormats.h"

#include "AsciiCase.h"

#include <array>
#include <utility>

namespace xls {

namespace {

// The codes files mean by these indices when they carry no FORMAT record
// for them (the US defaults; the currency ones vary by locale and files
// normally spell them out).
constexpr std::array<std::pair<std::uint16_t, std::string_view>, 36> kBuiltIns{{
    {0, "General"},
    {1, "0"},
    {2, "0.00"},
    {3, "#,##0"},
    {4, "#,##0.00"},
    {5, "\"$\"#,##0_);(\"$\"#,##0)"},
    {6, "\"$\"#,##0_);[Red](\"$\"#,##0)"},
    {7, "\"$\"#,##0.00_);(\"$\"#,##0.00)"},
    {8, "\"$\"#,##0.00_);[Red](\"$\"#,##0.00)"},
    {9, "0%"},
    {10, "0.00%"},
    {11, "0.00E+00"},
    {12, "# ?/?"},
    {13, "# ?\?/??"},
    {14, "m/d/yy"},
    {15, "d-mmm-yy"},
    {16, "d-mmm"},
    {17, "mmm-yy"},
    {18, "h:mm AM/PM"},
    {19, "h:mm:ss AM/PM"},
    {20, "h:mm"},
    {21, "h:mm:ss"},
    {22, "m/d/yy h:mm"},
    {37, "#,##0_);(#,##0)"},
    {38, "#,##0_);[Red](#,##0)"},
    {39, "#,##0.00_);(#,##0.00)"},
    {40, "#,##0.00_);[Red](#,##0.00)"},
    {41, "_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)"},
    {42, "_(\"$\"* #,##0_);_(\"$\"* (#,##0);_(\"$\"* \"-\"_);_(@_)"},
    {43, "_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"??_);_(@_)"},
    {44, "_(\"$\"* #,##0.00_);_(\"$\"* (#,##0.00);_(\"$\"* \"-\"??_);_(@_)"},
    {45, "mm:ss"},
    {46, "[h]:mm:ss"},
    {47, "mm:ss.0"},
    {48, "##0.0E+0"},
    {49, "@"},
}};

} // namespace

std::optional<std::string_view> BuiltInFormat(std::uint16_t index) {
    for (const auto& [i, code] : kBuiltIns)
        if (i == index)
            return code;
    return std::nullopt;
}

std::optional<std::uint16_t> BuiltInIndex(std::string_view code) {
    for (const auto& [i, c] : kBuiltIns)
        if (c == code)
            return i;
    return std::nullopt;
}

FormatKind ClassifyFormat(std::string_view code) {
    bool dayOrYear = false, month = false, hourOrSecond = false, elapsed = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = ascii::Lower(code[i]);
        if (c == ';')
            break; // the first section decides
        if (c == '"') {
            const auto end = code.find('"', i + 1);
            if (end == std::string_view::npos)
                break;
            i = end;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i; // the next character is literal or padding
        } else if (c == '[') {
            const auto end = code.find(']', i + 1);
            if (end == std::string_view::npos)
                break;
            const std::string_view inside = code.substr(i + 1, end - i - 1);
            if (!inside.empty() && inside.find_first_not_of("hHmMsS") == std::string_view::npos)
                elapsed = true;
            i = end;
        } else if (c == 'd' || c == 'y') {
            dayOrYear = true;
        } else if (c == 'h' || c == 's') {
            hourOrSecond = true;
        } else if (c == 'm') {
            month = true;
        }
    }
    // "m" means minutes next to hours or seconds and a month otherwise.
    if (dayOrYear || (month && !hourOrSecond && !elapsed))
        return FormatKind::Date;
    if (elapsed)
        return FormatKind::ElapsedTime;
    if (hourOrSecond)
        return FormatKind::Time;
    return FormatKind::Number;
}

} // namespace xls
