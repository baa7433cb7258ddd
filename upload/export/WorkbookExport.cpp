#include "WorkbookExport.h"

#include "OdbcDatabase.h"
#include "PlcLink.h"
#include "SheetFile.h"
#include "UploadExport.h"
#include "XlsxExport.h"

namespace upload {

bool IsWorkbookName(const std::string& path) {
    return SheetFile::IsWorkbookPath(path) || IsXlsxName(path);
}

WorkbookExportResult ExportWorkbookFile(const std::vector<std::string>& entries, const std::string& path,
                                        std::string* error) {
    if (IsXlsxName(path))
        return ExportXlsxFile(entries, path, error) ? WorkbookExportResult::Saved
                                                    : WorkbookExportResult::SaveFailed;
    // SheetFile keeps any other name as a CSV file, which would give a text
    // file named like a workbook.
    if (!SheetFile::IsWorkbookPath(path))
        return WorkbookExportResult::NotAWorkbookName;
    try {
        SheetFile sheet(path, "DataLogSheet", true);
        sheet.DeferWrites();
        std::vector<std::string> header;
        for (int i = 1; i <= EXPORT_FIELDS; ++i)
            header.push_back("Data" + std::to_string(i));
        sheet.SetHeaderRow(header, false); // refused when the sheet already has it
        std::vector<std::string> row;
        row.reserve(EXPORT_FIELDS);
        for (const std::string& entry : entries) {
            row.clear();
            SplitEntryFields(entry, EXPORT_FIELDS, &row);
            sheet.PutRow(row, 0, false);
        }
        if (!sheet.Save()) {
            if (error)
                *error = sheet.LastError();
            return WorkbookExportResult::SaveFailed;
        }
    } catch (const sheetdb::OdbcError& failure) {
        if (error)
            *error = failure.what();
        return WorkbookExportResult::DatabaseError;
    }
    return WorkbookExportResult::Saved;
}

} // namespace upload
