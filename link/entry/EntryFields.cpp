// Cutting an entry's text into its fields.
#include "EntryFields.h"

#include <stdexcept>

namespace {
bool IsSeparator(char c) {
    return c == ' ' || c == ',' || c == '\t';
}
} // namespace

// Works on the whole text and keeps every field whole, however long: entries
// reach 254 bytes and a field may be longer than `count` - 1 characters.
void SplitEntryFields(const std::string& text, int count, std::vector<std::string>* fields) {
    if (!fields)
        throw std::invalid_argument("Parameter cannot be null");
    std::string::size_type position = 0;
    for (int n = 0; n < count; ++n) {
        std::string::size_type end = position;
        while (end < text.size() && !IsSeparator(text[end]))
            ++end;
        fields->push_back(position < text.size() ? text.substr(position, end - position) : std::string());
        position = end < text.size() ? end + 1 : text.size();
    }
}

std::vector<std::string> EntryFieldTitles() {
    std::vector<std::string> titles;
    for (int column = 1; column <= kEntryFieldCount; ++column)
        titles.push_back("Data" + std::to_string(column));
    return titles;
}

std::string EntryCsvHeader() {
    std::string header;
    for (const std::string& title : EntryFieldTitles())
        header += title + ",";
    return header + "\r\n";
}
