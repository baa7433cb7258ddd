#pragma once
// ASCII-only case folding for names and keys (setting values, version block
// paths): the C library's tolower depends on the locale, which we never want.
#include <string>
#include <string_view>

namespace fw {

constexpr char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string AsciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        c = AsciiLower(c);
    return lower;
}

} // namespace fw
