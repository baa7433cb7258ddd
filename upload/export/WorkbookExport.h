#pragma once
// Writing the entries of an upload into the sheet "DataLogSheet" of a
// workbook, without widgets, so that the page, the benchmark and tools share
// it: an .xls workbook through SheetFile and the installed "Excel" ODBC
// driver (added to), an .xlsx workbook through XlsxExport (replaced).
#include <string>
#include <vector>

namespace upload {

enum class WorkbookExportResult {
    Saved,
    NotAWorkbookName, // the name ends neither in ".xls" nor in ".xlsx": nothing written
    TargetRefused,    // no folder of that name, or something other than a file has the name: nothing written
    DatabaseError,    // connecting failed (no "Excel" driver, a refused file): nothing written
    SaveFailed,       // the save was refused; the workbook is as it was where the driver has transactions
};

// True when `path` ends in ".xls" (the names SheetFile keeps as workbooks; any
// other name it keeps as a CSV file) or in ".xlsx", in any letter case.
bool IsWorkbookName(const std::string& path);

// Whether a workbook can be written at `path`, asked before anything is taken
// out of the PLC for it: its folder exists and a file can be made in it, the
// name is free or a regular file that can be written, and for an .xls name the
// "Excel" ODBC driver is installed. Neither writer creates a folder. False with
// `error` saying which and why.
bool CheckWorkbookTarget(const std::string& path, std::string* error);

// An .xls name: checks the target's place as above (TargetRefused; a missing
// driver is DatabaseError), then opens the
// workbook (backing up an existing "DataLogSheet" into "SheetFileBackup"),
// puts the header Data1..Data20 (refused as a duplicate when the sheet already
// has it), appends one row of twenty fields per entry and saves once. `error`
// receives the driver's or SheetFile's text.
// An .xlsx name: writes a new workbook over the file (ExportXlsxFile); a
// failure is SaveFailed, the old file kept.
WorkbookExportResult ExportWorkbookFile(const std::vector<std::string>& entries, const std::string& path,
                                        std::string* error);

} // namespace upload
