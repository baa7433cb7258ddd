#include "WorkbookExport.h"

#include "EntryFields.h"
#include "FileCalls.h"
#include "OdbcDatabase.h"
#include "SheetFile.h"
#include "XlsxExport.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <system_error>

namespace upload {

bool IsWorkbookName(const std::string& path) {
    return sheetdb::SheetFile::IsWorkbookPath(path) || IsXlsxName(path);
}

namespace {

// Whether a file can be made in `folder`, by making one and removing it:
// the rights, a read-only mount and a full table of files all show, for root too.
std::string FolderRefusal(const std::filesystem::path& folder) {
    std::random_device random;
    const std::filesystem::path probe =
        folder / (".korvane-probe-" + std::to_string(random()) + "-" + std::to_string(random()));
    const int fd = fileio::OpenFile(probe, fileio::kWrite | fileio::kCreate | fileio::kExclusive, 0600);
    if (fd < 0)
        return "no file can be made in \"" + fileio::Utf8Of(folder) + "\": " + fileio::ErrorText(errno);
    ::close(fd);
    (void)fileio::RemoveFile(probe);
    return {};
}

// The place alone: the folder is there and can take a file, and the name is
// free or a regular file that can be written.
bool CheckTargetPlace(const std::string& path, std::string* error) {
    const std::filesystem::path target = fileio::PathFromUtf8(path);
    const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    std::error_code ec;
    std::string why;
    if (!std::filesystem::is_directory(folder, ec))
        why = "there is no folder \"" + fileio::Utf8Of(folder) + "\"";
    else if (std::filesystem::exists(target, ec) && !std::filesystem::is_regular_file(target, ec))
        why = "not a regular file";
    else if (const int refused = std::filesystem::exists(target, ec) ? fileio::CheckWritable(target) : 0;
             refused != 0)
        why = "the file cannot be written: " + fileio::ErrorText(refused);
    else
        why = FolderRefusal(folder);
    if (why.empty())
        return true;
    if (error)
        *error = "Cannot write \"" + path + "\": " + why;
    return false;
}

} // namespace

bool CheckWorkbookTarget(const std::string& path, std::string* error) {
    if (!CheckTargetPlace(path, error))
        return false;
    if (sheetdb::SheetFile::IsWorkbookPath(path) && sheetdb::SheetFile::ExcelDriverName().empty()) {
        if (error)
            *error = "Cannot write \"" + path +
                     "\": no ODBC driver for .xls workbooks is installed (none describes itself as "
                     "\"Excel\"); an .xlsx workbook needs none";
        return false;
    }
    return true;
}

WorkbookExportResult ExportWorkbookFile(const std::vector<std::string>& entries, const std::string& path,
                                        std::string* error) {
    if (IsXlsxName(path))
        return ExportXlsxFile(entries, fileio::PathFromUtf8(path), error) ? WorkbookExportResult::Saved
                                                                          : WorkbookExportResult::SaveFailed;
    // SheetFile keeps any other name as a CSV file, which would give a text
    // file named like a workbook.
    if (!sheetdb::SheetFile::IsWorkbookPath(path))
        return WorkbookExportResult::NotAWorkbookName;
    // The driver would create the file and fail late, or not say why.
    if (!CheckTargetPlace(path, error))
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
