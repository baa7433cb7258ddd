#pragma once
// An entry's text as the twenty columns the program shows and writes: the
// field count, the column titles and the rule that cuts a text into fields.
// Without the link itself, so that exports and logs need nothing else of it.
#include <string>
#include <vector>

inline constexpr int kEntryFieldCount = 20;

// "Data1" to "Data20": the column titles of the list, the workbook and the CSV files.
std::vector<std::string> EntryFieldTitles();

// The header line of the CSV files: every title followed by a comma, then CR LF.
std::string EntryCsvHeader();

// Splits an entry's text at blanks, commas and tabs into exactly `count`
// fields appended to `fields`; throws std::invalid_argument for a null list.
void SplitEntryFields(const std::string& text, int count, std::vector<std::string>* fields);
