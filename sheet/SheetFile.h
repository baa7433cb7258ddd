#pragma once
// One worksheet held in memory as row texts and stored either as a sheet of
// an .xls workbook, through the ODBC driver that describes itself as "Excel",
// or as a CSV text file; the form follows the file name. Row 1 is the header
// row, whose fields name the columns.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sheetdb {

class OdbcDatabase;
class OdbcRecordset;

class SheetFile {
public:
    // Excel form: `sheetOrSeparator` is the worksheet's name. CSV form: it is
    // the field separator. Reads what the file holds and, when asked and the
    // sheet already had rows, keeps a backup: the file with ".bak" appended,
    // written at once, or the sheet "SheetFileBackup", written with the first
    // save of the workbook and in its transaction (none when that sheet is
    // there already). A failed read shows in LastError(); an error
    // of the database layer while connecting is thrown (sheetdb::OdbcError).
    SheetFile(const std::string& path, const std::string& sheetOrSeparator, bool makeBackup);
    ~SheetFile(); // unsaved changes are dropped

    // A path whose last four characters are ".xls" in any letter case is a
    // workbook; any other is a CSV file.
    static bool IsWorkbookPath(const std::string& path);
    // The installed ODBC driver that describes itself as "Excel"; empty when none is.
    static std::string ExcelDriverName();
    SheetFile(const SheetFile&) = delete;
    SheetFile& operator=(const SheetFile&) = delete;

    // The fields of stored row `row` (1-based; 0: the row at the read
    // position, which then moves on).
    bool GetRow(std::vector<std::string>& fields, long row);
    // Creates row 1, or replaces it (replace) or extends it with `fields`.
    bool SetHeaderRow(const std::vector<std::string>& fields, bool replace);
    // Row 0 appends; 1..RowCount replaces or inserts before; beyond the end
    // the gap is filled with blank rows. Saves at once unless writes are deferred.
    bool PutRow(const std::vector<std::string>& fields, long row, bool replace);
    void DeferWrites();
    bool Save();
    // Gives the fields of the next row to append and true, or false when
    // there are no more.
    using RowSource = std::function<bool(std::vector<std::string>& fields)>;
    // Saves the rows held followed by every row `next` gives, as appending
    // each with PutRow and then saving would, in the same transaction, but
    // without keeping those rows in memory: for handing over many rows at
    // once. The object takes no further calls after it (they fail and say
    // so), as it does not hold the rows it saved.
    bool SaveAppending(const RowSource& next);

    const std::string& LastError() const { return m_lastError; }
    long RowCount() const { return m_rowCount; }
    long ReadPos() const { return m_readPos; }
    short ColumnCount() const { return m_columnCount; }
    bool SheetExists() const { return m_sheetExists; }
    bool ExcelMode() const { return m_excelMode; }
    bool BackupRequested() const { return m_makeBackup; }
    const std::string& DriverName() const { return m_driverName; }
    const std::vector<std::string>& HeaderFields() const { return m_headerFields; }

private:
    void Connect();
    bool LoadContents();
    bool LoadExcel();
    bool LoadCsv();
    void FindExcelDriver();
    void MakeBackup();
    bool SaveExcel(const RowSource* more = nullptr);
    // The statements that (re)create sheet `name` with `header` and the rows
    // after the first of `rowTexts`, then those `more` gives; throws sheetdb::OdbcError.
    void WriteSheet(const std::string& name, bool exists, const std::vector<std::string>& header,
                    const std::vector<std::string>& rowTexts, const RowSource* more = nullptr);
    // INSERT of `fields` as the row after row `row` of sheet `name`.
    void InsertRow(const std::string& name, const std::vector<std::string>& header,
                   const std::vector<std::string>& fields, std::size_t row);
    bool Spent();
    bool SheetHasColumns(const std::string& name);
    bool SaveCsv();
    void SplitRowText(const std::string& text, std::vector<std::string>& fields) const;
    std::string RowText(const std::vector<std::string>& fields) const;
    std::string BlankRowText() const;

    bool m_sheetExists = false;
    bool m_makeBackup;
    bool m_excelMode = false;
    bool m_deferWrites = false;
    bool m_backupSheetExists = false;
    bool m_backupPending = false; // the backup sheet goes out with the next save
    bool m_spent = false;         // saved by SaveAppending: no longer holds what the sheet holds
    std::int32_t m_readPos = 1;
    std::int32_t m_rowCount = 0;
    std::int16_t m_columnCount = 0;
    std::string m_statement;
    std::string m_connectString;
    std::string m_scratchText;
    std::string m_rowText;
    std::string m_sheetName;
    std::string m_driverName;
    std::string m_path;
    std::string m_separator;
    std::string m_lastError;
    std::vector<std::string> m_workFields;
    std::vector<std::string> m_headerFields;
    std::vector<std::string> m_rowTexts;
    std::vector<std::string> m_backupHeader;
    std::vector<std::string> m_backupRowTexts;
    std::unique_ptr<sheetdb::OdbcDatabase> m_db;
    std::unique_ptr<sheetdb::OdbcRecordset> m_recordset;
};

} // namespace sheetdb
