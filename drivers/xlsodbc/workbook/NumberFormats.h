#pragma once
// Number format codes: the built-in table that files refer to by index
// without spelling out, and telling dates and times from plain numbers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace xls {

// The first index a file may give its own formats.
constexpr std::uint16_t kFirstCustomFormat = 164;

// The code of a built-in format index, or nullopt for an index with no
// built-in meaning.
std::optional<std::string_view> BuiltInFormat(std::uint16_t index);

// The built-in index whose code is exactly `code`, if any.
std::optional<std::uint16_t> BuiltInIndex(std::string_view code);

enum class FormatKind : std::uint8_t { Number, Date, Time, ElapsedTime };

// Looks at the first section of the code for date and time codes outside
// quotes, escapes and brackets: Date when it holds a day, month or year,
// Time when it holds only hours, minutes or seconds, ElapsedTime for [h], [m]
// or [s].
FormatKind ClassifyFormat(std::string_view code);

} // namespace xls
