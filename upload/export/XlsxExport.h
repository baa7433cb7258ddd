#pragma once
// Writing the entries of an upload as an Office Open XML workbook (.xlsx)
// through libxlsxwriter, without widgets. Unlike the .xls export, which adds
// to a workbook through the ODBC driver, this writes a new file each time and
// puts it in the target's place as a whole.
#include <filesystem>
#include <string>
#include <vector>

namespace upload {

// True when `path` ends in ".xlsx" in any letter case.
bool IsXlsxName(const std::string& path);

// A workbook with the one sheet "DataLogSheet": the header Data1..Data20 in
// row 1, then one row of twenty fields per entry. Every field is a text cell
// (CellText), as in the .xls export; an empty field leaves its cell empty. The file is written
// under a temporary name beside `path`, synced and renamed over it; on
// failure `error` names the file and the reason and an old file is kept.
bool ExportXlsxFile(const std::vector<std::string>& entries, const std::filesystem::path& path,
                    std::string* error);

// A field as its cell holds it: every byte that is not part of a well-formed
// UTF-8 sequence (overlong forms, surrogates and code points past U+10FFFF
// included) and every control character but tab and line feed become U+FFFD.
// A file could hold those controls only escaped (_x0007_), which some readers
// decode and others show as it stands.
std::string CellText(const std::string& text);

} // namespace upload
