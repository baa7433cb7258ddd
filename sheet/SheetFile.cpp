#include "SheetFile.h"

#include "AsciiCase.h"
#include "AtomicFile.h"
#include "FileCalls.h"
#include "FileWrite.h"
#include "OdbcDatabase.h"

#include <algorithm>
#include <limits>

namespace {

constexpr const char* kExcelSeparator = ",;.?";
constexpr const char* kBackupSheet = "SheetFileBackup";
constexpr const char* kWholeSheet = "$A1:IV65536";
constexpr std::size_t kDriverListBytes = 2000;

// `text` between `open` and `close`, a `close` inside doubled so that it cannot
// end the name or literal early.
std::string Enclosed(const std::string& text, char open, char close) {
    std::string quoted(1, open);
    for (char c : text) {
        quoted += c;
        if (c == close)
            quoted += close;
    }
    return quoted + close;
}

std::string Bracketed(const std::string& name) {
    return Enclosed(name, '[', ']');
}

std::string Literal(const std::string& value) {
    return Enclosed(value, '\'', '\'');
}

// A connection string value in braces, so that ';', '"', '=' or blanks in a
// path stay part of it.
std::string Braced(const std::string& value) {
    return Enclosed(value, '{', '}');
}

// Cuts `text` at every occurrence of `separator`.
std::vector<std::string> Cut(const std::string& text, const std::string& separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(separator, start)) != std::string::npos;
         start = at + separator.size())
        pieces.push_back(text.substr(start, at - start));
    pieces.push_back(text.substr(start));
    return pieces;
}

void CloseQuietly(sheetdb::OdbcDatabase& db) {
    try {
        db.Close();
    } catch (const sheetdb::OdbcError&) {
        // Nothing was written on this connection that a failed close could lose.
    }
}

} // namespace

namespace sheetdb {

SheetFile::SheetFile(const std::string& path, const std::string& sheetOrSeparator, bool makeBackup)
    : m_makeBackup(makeBackup), m_path(path) {
    m_excelMode = IsWorkbookPath(path);
    if (m_excelMode) {
        m_sheetName = sheetOrSeparator;
        m_separator = kExcelSeparator;
        m_db = std::make_unique<sheetdb::OdbcDatabase>();
        FindExcelDriver();
        m_connectString = "DRIVER=" + Braced(m_driverName) +
                          ";DSN='';FIRSTROWHASNAMES=1;READONLY=FALSE;CREATE_DB=" + Braced(m_path) +
                          ";DBQ=" + Braced(m_path);
    } else {
        m_separator = sheetOrSeparator;
    }
    if (LoadContents() && m_makeBackup && m_sheetExists)
        MakeBackup();
}

bool SheetFile::IsWorkbookPath(const std::string& path) {
    return path.size() >= 4 &&
           ascii::EqualsIgnoringCase(std::string_view(path).substr(path.size() - 4), ".xls");
}

SheetFile::~SheetFile() {
    m_recordset.reset();
    if (m_db)
        CloseQuietly(*m_db);
}

void SheetFile::FindExcelDriver() {
    m_driverName = ExcelDriverName();
}

std::string SheetFile::ExcelDriverName() {
    std::vector<char> list(kDriverListBytes);
    if (!sheetdb::InstalledDrivers(list))
        return {};
    for (std::size_t at = 0; at < list.size() && list[at] != '\0';) {
        const auto end = std::find(list.begin() + static_cast<std::ptrdiff_t>(at), list.end(), '\0');
        const std::string description(list.begin() + static_cast<std::ptrdiff_t>(at), end);
        if (description.find("Excel") != std::string::npos)
            return description;
        at = static_cast<std::size_t>(end - list.begin()) + 1;
    }
    return {};
}

bool SheetFile::LoadContents() {
    return m_excelMode ? LoadExcel() : LoadCsv();
}

void SheetFile::Connect() {
    // The driver manager cannot load a driver without a name (unixODBC even
    // aborts the process), so the missing driver is reported as it would be.
    if (m_driverName.empty())
        throw sheetdb::OdbcError("No ODBC driver for Excel workbooks is installed "
                                 "(none describes itself as \"Excel\")",
                                 "IM002");
    m_db->Open(m_connectString); // an error of the database layer goes to the caller
}

bool SheetFile::LoadExcel() {
    Connect();
    m_recordset = std::make_unique<sheetdb::OdbcRecordset>(*m_db);
    m_statement = "SELECT * FROM [" + m_sheetName + kWholeSheet + "]";
    try {
        m_recordset->Open(m_statement);
    } catch (const sheetdb::OdbcError&) {
        m_recordset.reset();
        CloseQuietly(*m_db);
        return false;
    }
    m_columnCount = m_recordset->ColumnCount();
    if (m_columnCount == 0) {
        m_recordset.reset();
        CloseQuietly(*m_db);
        m_readPos = 1;
        return true;
    }
    m_rowTexts.clear();
    m_sheetExists = true;
    ++m_rowCount;
    for (short column = 0; column < m_columnCount; ++column)
        m_headerFields.push_back(m_recordset->ColumnName(column));
    m_rowTexts.push_back(RowText(m_headerFields));
    try {
        while (!m_recordset->IsEOF()) {
            ++m_rowCount;
            m_workFields.clear();
            for (short column = 0; column < m_columnCount; ++column)
                m_workFields.push_back(m_recordset->GetValue(column));
            m_rowTexts.push_back(RowText(m_workFields));
            m_recordset->MoveNext();
        }
    } catch (const sheetdb::OdbcError&) {
        m_lastError = "Error reading row\n";
        m_rowCount = static_cast<std::int32_t>(m_rowTexts.size());
        m_readPos = 1;
        m_recordset.reset();
        CloseQuietly(*m_db);
        return false;
    }
    m_recordset.reset();
    if (m_makeBackup)
        m_backupSheetExists = SheetHasColumns(kBackupSheet);
    CloseQuietly(*m_db);
    m_readPos = 1;
    return true;
}

bool SheetFile::SheetHasColumns(const std::string& name) {
    sheetdb::OdbcRecordset probe(*m_db);
    try {
        probe.Open("SELECT * FROM [" + name + kWholeSheet + "]");
        return probe.ColumnCount() > 0;
    } catch (const sheetdb::OdbcError&) {
        return false;
    }
}

bool SheetFile::LoadCsv() {
    // A fifo in the file's place must not hang the open, nor a device be read.
    std::string content;
    if (fileio::ReadRegularFile(m_path, std::numeric_limits<std::size_t>::max(), &content) !=
        fileio::ReadResult::Read) {
        m_lastError = "Error in opening file\n";
        return false;
    }

    m_rowTexts.clear();
    for (std::size_t start = 0; start < content.size();) {
        std::size_t end = content.find('\n', start);
        const bool lastWithoutEnd = end == std::string::npos;
        if (lastWithoutEnd)
            end = content.size();
        std::size_t lineEnd = end;
        if (!lastWithoutEnd && lineEnd > start && content[lineEnd - 1] == '\r')
            --lineEnd;
        m_rowTexts.push_back(content.substr(start, lineEnd - start));
        start = end + 1;
    }
    m_rowCount = static_cast<std::int32_t>(
        std::min<std::size_t>(m_rowTexts.size(), std::numeric_limits<std::int32_t>::max()));
    if (m_rowCount > 0)
        GetRow(m_headerFields, 1);
    std::size_t widest = 0;
    for (std::int32_t row = 1; row <= m_rowCount; ++row) {
        GetRow(m_workFields, row);
        widest = std::max(widest, m_workFields.size());
    }
    m_columnCount =
        static_cast<std::int16_t>(std::min<std::size_t>(widest, std::numeric_limits<std::int16_t>::max()));
    m_readPos = 1;
    if (m_columnCount != 0)
        m_sheetExists = true;
    return true;
}

void SheetFile::MakeBackup() {
    if (m_excelMode) {
        // Written with the next save, in its transaction: a save that fails
        // leaves the workbook without it, as it was. A backup sheet already
        // there is kept as it is.
        if (m_backupSheetExists) {
            m_makeBackup = false;
            return;
        }
        m_backupHeader = m_headerFields;
        m_backupRowTexts = m_rowTexts;
        m_backupPending = true;
    } else {
        m_rowText = m_path;
        m_scratchText = m_path + ".bak";
        m_path = m_scratchText;
        if (!Save())
            m_makeBackup = false;
        m_path = m_rowText;
    }
}

bool SheetFile::GetRow(std::vector<std::string>& fields, long row) {
    if (Spent())
        return false;
    const long stored = static_cast<long>(m_rowTexts.size());
    if (row < 0) {
        m_lastError = "Row number cannot be negative\n";
        return false;
    }
    if (row > stored) {
        m_lastError = "Desired row is greater than total number of rows in spreadsheet\n";
        return false;
    }
    if (row != 0)
        m_readPos = static_cast<std::int32_t>(row);
    else if (m_readPos > stored)
        return false;
    const std::string& text = m_rowTexts[static_cast<std::size_t>(m_readPos - 1)];
    ++m_readPos;

    SplitRowText(text, fields);
    return true;
}

void SheetFile::SplitRowText(const std::string& text, std::vector<std::string>& fields) const {
    fields.clear();
    const std::string quotedSeparator = "\"" + m_separator + "\"";
    if (!m_separator.empty() && text.find(quotedSeparator) != std::string::npos) {
        fields = Cut(text, quotedSeparator);
        if (!fields.front().empty())
            fields.front().erase(0, 1);
        if (!fields.back().empty())
            fields.back().pop_back();
    } else if (!m_separator.empty() && text.find(m_separator) != std::string::npos) {
        fields = Cut(text, m_separator);
    } else if (!text.empty()) {
        // A row of one field, quoted as this class writes it or bare.
        const bool quoted = text.size() >= 2 && text.front() == '"' && text.back() == '"';
        fields.push_back(quoted ? text.substr(1, text.size() - 2) : text);
    }
}

std::string SheetFile::RowText(const std::vector<std::string>& fields) const {
    std::string text;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i != 0)
            text += m_separator;
        text += '"';
        text += fields[i];
        text += '"';
    }
    return text;
}

std::string SheetFile::BlankRowText() const {
    return RowText(std::vector<std::string>(
        static_cast<std::size_t>(std::max<std::int16_t>(m_columnCount, 0)), m_excelMode ? " " : ""));
}

void SheetFile::DeferWrites() {
    m_deferWrites = true;
}

bool SheetFile::SetHeaderRow(const std::vector<std::string>& fields, bool replace) {
    if (Spent())
        return false;
    if (!m_sheetExists) {
        m_columnCount = static_cast<std::int16_t>(
            std::min<std::size_t>(fields.size(), std::numeric_limits<std::int16_t>::max()));
        if (!PutRow(fields, 1, true))
            return false;
        // The header is the only row of a sheet that had none; rows of a file
        // without fields stay where they are.
        m_rowCount = static_cast<std::int32_t>(m_rowTexts.size());
        return true;
    }
    if (replace)
        return PutRow(fields, 1, true);
    if (!GetRow(m_workFields, 1))
        return false;
    if (m_excelMode) {
        for (const auto& field : fields) {
            if (std::find(m_workFields.begin(), m_workFields.end(), field) != m_workFields.end()) {
                m_lastError = "Duplicate header row field:" + field + "\n";
                return false;
            }
        }
    }
    m_workFields.insert(m_workFields.end(), fields.begin(), fields.end());
    const std::vector<std::string> extended = m_workFields;
    if (!PutRow(extended, 1, true)) {
        m_lastError = "Problems with adding headers\n";
        return false;
    }
    if (static_cast<long>(extended.size()) > m_columnCount)
        m_columnCount = static_cast<std::int16_t>(
            std::min<std::size_t>(extended.size(), std::numeric_limits<std::int16_t>::max()));
    return true;
}

bool SheetFile::PutRow(const std::vector<std::string>& fields, long row, bool replace) {
    if (Spent())
        return false;
    const long count = static_cast<long>(fields.size());
    if (row < 0) {
        m_lastError = "Row number cannot be negative\n";
        return false;
    }
    if (row == 1) {
        if (m_excelMode) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (std::find(fields.begin() + static_cast<std::ptrdiff_t>(i) + 1, fields.end(), fields[i]) !=
                    fields.end()) {
                    m_lastError = "Duplicate header row field:" + fields[i] + "\n";
                    return false;
                }
            }
            if (count < m_columnCount) {
                m_lastError =
                    "Number of columns in new header row cannot be less than the number of columns in "
                    "previous header row";
                return false;
            }
            m_columnCount =
                static_cast<std::int16_t>(std::min<long>(count, std::numeric_limits<std::int16_t>::max()));
        }
        m_headerFields = fields;
    } else if (m_excelMode && m_columnCount == 0) {
        m_lastError = "No header row. Add header row first\n";
        return false;
    }
    if (m_excelMode) {
        if (count > static_cast<long>(m_headerFields.size())) {
            m_lastError = "Number of columns to be added cannot be greater than the number of fields\n";
            return false;
        }
    } else if (count > m_columnCount) {
        m_columnCount =
            static_cast<std::int16_t>(std::min<long>(count, std::numeric_limits<std::int16_t>::max()));
    }

    m_rowText = RowText(fields);
    if (row == 0) {
        m_rowTexts.push_back(m_rowText);
        ++m_rowCount;
    } else if (row <= m_rowCount) {
        const auto at = m_rowTexts.begin() + (row - 1);
        if (replace) {
            *at = m_rowText;
        } else {
            m_rowTexts.insert(at, m_rowText);
            ++m_rowCount;
        }
    } else {
        const std::string blank = BlankRowText();
        for (long gap = m_rowCount + 1; gap < row; ++gap)
            m_rowTexts.push_back(blank);
        m_rowTexts.push_back(m_rowText);
        m_rowCount = static_cast<std::int32_t>(row);
        m_readPos = static_cast<std::int32_t>(row);
    }
    if (!m_deferWrites)
        Save();
    return true;
}

bool SheetFile::Save() {
    if (Spent())
        return false;
    return m_excelMode ? SaveExcel() : SaveCsv();
}

bool SheetFile::Spent() {
    if (m_spent)
        m_lastError = "The sheet was saved with rows it does not hold; open it again\n";
    return m_spent;
}

bool SheetFile::SaveAppending(const RowSource& next) {
    if (Spent())
        return false;
    if (!m_excelMode) {
        // A CSV file is written whole from the row texts anyway.
        m_deferWrites = true;
        std::vector<std::string> fields;
        while (next(fields))
            if (!PutRow(fields, 0, false))
                return false;
        return Save();
    }
    if (m_columnCount == 0) {
        m_lastError = "No header row. Add header row first\n";
        return false;
    }
    if (!SaveExcel(&next))
        return false;
    m_spent = true;
    m_rowTexts.clear();
    m_rowTexts.shrink_to_fit();
    return true;
}

bool SheetFile::SaveExcel(const RowSource* more) {
    Connect();
    const bool hadSheet = m_sheetExists;
    const std::int16_t columnsBefore = m_columnCount;
    // Where the driver has transactions the save is all or nothing: a failure
    // part way leaves the workbook as it was instead of cleared and half
    // refilled, and without a backup of a sheet that did not change.
    bool transaction = false;
    try {
        if (m_db->SupportsTransactions()) {
            m_db->SetAutoCommit(false);
            transaction = true;
        }
        if (m_backupPending)
            WriteSheet(kBackupSheet, false, m_backupHeader, m_backupRowTexts);
        WriteSheet(m_sheetName, m_sheetExists, m_headerFields, m_rowTexts, more);
        if (!m_sheetExists) {
            m_sheetExists = true;
            m_columnCount = static_cast<std::int16_t>(
                std::min<std::size_t>(m_headerFields.size(), std::numeric_limits<std::int16_t>::max()));
        }
        if (transaction)
            m_db->Commit();
        // The driver may write the workbook at disconnect; its failure counts.
        m_db->Close();
    } catch (const sheetdb::OdbcError& error) {
        m_lastError = error.what();
        if (transaction) {
            m_db->Rollback();
            m_sheetExists = hadSheet;
            m_columnCount = columnsBefore;
        }
        CloseQuietly(*m_db);
        return false;
    }
    if (m_backupPending) {
        m_backupPending = false;
        m_backupHeader.clear();
        m_backupRowTexts.clear();
    }
    m_deferWrites = false;
    return true;
}

void SheetFile::WriteSheet(const std::string& name, bool exists, const std::vector<std::string>& header,
                           const std::vector<std::string>& rowTexts, const RowSource* more) {
    if (exists) {
        m_rowText = "[" + name + kWholeSheet + "]";
        m_scratchText = "DROP TABLE " + m_rowText;
        m_db->Execute(m_scratchText);
    }
    m_scratchText = "CREATE TABLE [" + name + (exists ? kWholeSheet : "") + "] (";
    for (std::size_t i = 0; i < header.size(); ++i) {
        m_rowText = Bracketed(header[i]) + " char(255)";
        m_scratchText += (i ? ", " : "") + m_rowText;
    }
    m_scratchText += ")";
    m_db->Execute(m_scratchText);
    std::size_t r = 1;
    for (; r < rowTexts.size(); ++r) {
        SplitRowText(rowTexts[r], m_workFields);
        InsertRow(name, header, m_workFields, r);
    }
    if (more)
        for (; (*more)(m_workFields); ++r)
            InsertRow(name, header, m_workFields, r);
}

void SheetFile::InsertRow(const std::string& name, const std::vector<std::string>& header,
                          const std::vector<std::string>& fields, std::size_t row) {
    // A stored value holding the separator sequence splits into more
    // fields than there are columns; naming a column that does not
    // exist would be worse than refusing the save.
    if (fields.size() > header.size())
        throw sheetdb::OdbcError("Row " + std::to_string(row + 1) + " has more fields than the header row",
                                 "21S01");
    m_scratchText = "INSERT INTO [" + name + "$A1:IV" + std::to_string(row) + "] (";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        m_rowText = Bracketed(header[i]);
        m_scratchText += (i ? ", " : "") + m_rowText;
    }
    m_scratchText += ") VALUES (";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        m_rowText = Literal(fields[i]);
        m_scratchText += (i ? ", " : "") + m_rowText;
    }
    m_scratchText += ")";
    m_db->Execute(m_scratchText);
}

bool SheetFile::SaveCsv() {
    // A whole new file replaces the old one only once it is complete, so a
    // failed save leaves the old file as it was.
    fileio::AtomicFileWriter file(fileio::PathFromUtf8(m_path));
    for (const auto& text : m_rowTexts) {
        if (!file.Append(text) || !file.Append("\r\n"))
            break;
    }
    if (!file.Commit()) {
        m_lastError = "Error writing file\n" + file.Error();
        return false;
    }
    m_deferWrites = false;
    return true;
}

} // namespace sheetdb
