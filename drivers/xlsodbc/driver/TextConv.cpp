#include "TextConv.h"

#include "Unicode.h"

#include <cstring>

namespace xlsodbc {

// The workbook's conversions already turn every invalid sequence into U+FFFD.
std::u16string Utf8ToUtf16(const std::string& text) {
    return xls::Utf8ToUtf16(text);
}

std::string Utf16ToUtf8(const std::u16string& text) {
    return xls::Utf16ToUtf8(text);
}

std::size_t Utf8Fit(const std::string& text, std::size_t from, std::size_t room) {
    std::size_t n = std::min(room, text.size() - from);
    if (from + n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[from + n]) & 0xC0) == 0x80)
            --n;
    return n;
}

std::size_t Utf16Fit(const std::u16string& text, std::size_t from, std::size_t room) {
    std::size_t n = std::min(room, text.size() - from);
    if (n > 0 && from + n < text.size() && text[from + n - 1] >= 0xD800 && text[from + n - 1] <= 0xDBFF)
        --n;
    return n;
}

bool CopyNarrow(const std::string& text, void* buffer, std::size_t capacity) {
    if (!buffer || capacity == 0)
        return !text.empty();
    const std::size_t n = Utf8Fit(text, 0, capacity - 1);
    std::memcpy(buffer, text.data(), n);
    static_cast<char*>(buffer)[n] = '\0';
    return n < text.size();
}

bool CopyWide(const std::u16string& text, void* buffer, std::size_t capacity) {
    if (!buffer || capacity == 0)
        return !text.empty();
    const std::size_t n = Utf16Fit(text, 0, capacity - 1);
    std::memcpy(buffer, text.data(), n * sizeof(char16_t));
    std::memset(static_cast<char*>(buffer) + n * sizeof(char16_t), 0, sizeof(char16_t));
    return n < text.size();
}

} // namespace xlsodbc
