#pragma once
// printf-style formatting for texts that come from language packs. Only %s,
// %d (also %i) with optional flags and width, and %% are understood; a
// conversion that has no matching argument is copied out literally, so a
// faulty pack string can never read an argument that is not there.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace fw {

class FormatArg {
public:
    FormatArg(const std::string& text) : m_kind('s'), m_text(text) {}
    FormatArg(std::string_view text) : m_kind('s'), m_text(text) {}
    FormatArg(const char* text) : m_kind('s'), m_text(text ? text : "") {}
    template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    FormatArg(T number) : m_kind('d'), m_number(static_cast<long long>(number)) {}

    char Kind() const { return m_kind; }
    const std::string& Text() const { return m_text; }
    long long Number() const { return m_number; }

private:
    char m_kind;
    std::string m_text;
    long long m_number = 0;
};

std::string FormatArgs(std::string_view format, std::span<const FormatArg> args);

// The number at the start of `text` as the C library's atoi reads it (leading
// white space, a sign, digits up to the first other character; 0 without
// digits), held at the limits of int instead of overflowing.
int LeadingInt(std::string_view text);

template <class... Args> std::string Format(std::string_view format, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return FormatArgs(format, {});
    } else {
        const FormatArg list[] = {FormatArg(args)...};
        return FormatArgs(format, list);
    }
}

// The kinds of the conversions of `format` in order ('s' or 'd'), or nothing
// when it holds anything else: %n, %x, a precision, a stray % at the end.
std::optional<std::string> FormatKinds(std::string_view format);

// True when `format` is well formed and its conversions are exactly `kinds`.
bool FormatMatches(std::string_view format, std::string_view kinds);

} // namespace fw
