#pragma once
// UTF-8 (inside the driver) and UTF-16 (the wide ODBC calls) and the copying
// of results into callers' buffers with ODBC's truncation rules.
#include <cstddef>
#include <cstdint>
#include <string>

namespace xlsodbc {

// Invalid input becomes U+FFFD; nothing is dropped silently.
std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text);

// The longest prefix of text[from..] that fits in `room` bytes without
// cutting a UTF-8 sequence (at least one whole character when room allows).
std::size_t Utf8Fit(const std::string& text, std::size_t from, std::size_t room);
// The same for UTF-16 units, never separating a surrogate pair.
std::size_t Utf16Fit(const std::u16string& text, std::size_t from, std::size_t room);

// Copies `text` as a NUL-terminated string into a buffer of `capacity` bytes
// (null or 0: nothing copied). Returns true when it had to be cut.
bool CopyNarrow(const std::string& text, void* buffer, std::size_t capacity);
// Copies as UTF-16 into a buffer of `capacity` UTF-16 units.
bool CopyWide(const std::u16string& text, void* buffer, std::size_t capacity);

} // namespace xlsodbc
