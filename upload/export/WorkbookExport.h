#pragma once
// Writing the entries of an upload into the sheet "DataLogSheet" of an .xls
// workbook through SheetFile and the installed "Excel" ODBC driver, without
// widgets, so that the page, the benchmark and tools share it.
#include <string>
#include <vector>

namespace upload {

enum class WorkbookExportResult {
    Saved,
    NotAWorkbookName, // the name does not end in ".xls": nothing written
    TargetRefused,    // no folder of that name, or something other than a file has the name: nothing written
    DatabaseError,    // connecting failed (no "Excel" driver, a refused file): nothing written
    SaveFailed,       // the save was refused; the workbook is as it was where the driver has transactions
};

// True when `path` ends in ".xls" in any letter case: the names SheetFile keeps
// as workbooks (any other name it keeps as a CSV file).
bool IsWorkbookName(const std::string& path);

// Whether a workbook can be written at `path`, asked before anything is taken
// out of the PLC for it: its folder exists and the name is free or a regular
// file. The driver creates a file, never a folder. False with `error` saying
// which and why.
bool CheckWorkbookTarget(const std::string& path, std::string* error);

// Checks the target as above, then opens the workbook (backing up an existing "DataLogSheet" into
// "SheetFileBackup"), puts the header Data1..Data20 (refused as a duplicate
// when the sheet already has it), appends one row of twenty fields per entry
// and saves once. `error` receives the driver's or SheetFile's text.
WorkbookExportResult ExportWorkbookFile(const std::vector<std::string>& entries, const std::string& path,
                                        std::string* error);

} // namespace upload
