#pragma once
// Conversions between the model's UTF-8 and the file's UTF-16LE / Latin-1.
#include <cstdint>
#include <string>
#include <string_view>

namespace xls {

// Decodes UTF-8, turning every invalid or truncated sequence (and encoded
// surrogates) into U+FFFD, so text from a PLC never breaks the file.
std::u16string Utf8ToUtf16(std::string_view utf8);
void AppendUtf16(std::u16string& out, std::string_view utf8);
// The number of UTF-16 units Utf8ToUtf16 gives, without building them.
std::size_t Utf16Length(std::string_view utf8);

// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

void AppendUtf8(std::string& out, char32_t codePoint);

} // namespace xls
