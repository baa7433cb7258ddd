#include "WorkbookExport.h"

#include "EntryFields.h"
#include "OdbcDatabase.h"
#include "SheetFile.h"
#include "XlsxExport.h"

#include <filesystem>
#include <system_error>

namespace upload {

bool IsWorkbookName(const std::string& path) {
    return sheetdb::SheetFile::IsWorkbookPath(path) || IsXlsxName(path);
}

bool CheckWorkbookTarget(const std::string& path, std::string* error) {
    const std::filesystem::path target(path);
    const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    std::error_code ec;
    std::string why;
    if (!std::filesystem::is_directory(folder, ec))
        why = "there is no folder \"" + folder.string() + "\"";
    else if (std::filesystem::exists(target, ec) && !std::filesystem::is_regular_file(target, ec))
        why = "not a regular file";
    if (why.empty())
        return true;
    if (error)
        *error = "Cannot write \"" + path + "\": " + why;
    return false;
}

WorkbookExportResult ExportWorkbookFile(const std::vector<std::string>& entries, const std::string& path,
                                        std::string* error) {
    if (IsXlsxName(path))
        return ExportXlsxFile(entries, path, error) ? WorkbookExportResult::Saved
                                                    : WorkbookExportResult::SaveFailed;
    // SheetFile keeps any other name as a CSV file, which would give a text
    // file named like a workbook.
    if (!sheetdb::SheetFile::IsWorkbookPath(path))
        return WorkbookExportResult::NotAWorkbookName;
    // The driver would create the file and fail late, or not say why.
    if (!CheckWorkbookTarget(path, error))
        return WorkbookExportResult::TargetRefused;
    try {
        sheetdb::SheetFile sheet(path, "DataLogSheet", true);
        sheet.DeferWrites();
        sheet.SetHeaderRow(EntryFieldTitles(), false); // refused when the sheet already has it
        // The rows go to the driver one by one as they are split, never all
        // held a second time as the sheet's row texts.
        auto entry = entries.begin();
        const auto next = [&](std::vector<std::string>& row) {
            if (entry == entries.end())
                return false;
            row.clear();
            SplitEntryFields(*entry++, kEntryFieldCount, &row);
            return true;
        };
        if (!sheet.SaveAppending(next)) {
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
