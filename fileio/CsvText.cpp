#include "CsvText.h"

namespace fileio {

bool CsvNeedsQuotes(std::string_view field) {
    return field.find_first_of("\"\r\n") != std::string_view::npos;
}

void AppendCsvField(std::string& out, std::string_view field) {
    if (!CsvNeedsQuotes(field)) {
        out.append(field);
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

} // namespace fileio
