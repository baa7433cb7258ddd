#pragma once
// The one quoting rule for the CSV files Korvane writes (the upload export and
// the monitor log). A field holding a double quote, CR or LF would make a
// reader split the record or swallow the lines after it, so such a field goes
// out in double quotes with each quote doubled, as RFC 4180 has it. Every
// other field is written byte for byte, so ordinary files do not change.
#include <string>
#include <string_view>

namespace fileio {

// True when `field` must be quoted to stay one CSV field.
bool CsvNeedsQuotes(std::string_view field);

// Appends `field` to `out`, quoted when it needs to be.
void AppendCsvField(std::string& out, std::string_view field);

} // namespace fileio
