#include "WorkbookExport.h"

#include "EntryFields.h"
#include "OdbcDatabase.h"
#include "SheetFile.h"
#include "XlsxExport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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
        folder / (".korvane-probe-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return "no file can be made in \"" + folder.string() + "\": " + std::strerror(errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

// The place alone: the folder is there and can take a file, and the name is
// free or a regular file that can be written.
bool CheckTargetPlace(const std::string& path, std::string* error) {
    const std::filesystem::path target(path);
    const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    std::error_code ec;
    std::string why;
    if (!std::filesystem::is_directory(folder, ec))
        why = "there is no folder \"" + folder.string() + "\"";
    else if (std::filesystem::exists(target, ec) && !std::filesystem::is_regular_file(target, ec))
        why = "not a regular file";
    else if (std::filesystem::exists(target, ec) && ::access(path.c_str(), W_OK) != 0)
        why = std::string("the file cannot be written: ") + std::strerror(errno);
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
        return ExportXlsxFile(entries, path, error) ? WorkbookExportResult::Saved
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
