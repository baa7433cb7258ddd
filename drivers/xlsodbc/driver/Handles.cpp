#include "Handles.h"

#include <cctype>
#include <cerrno>
#include <sys/stat.h>

namespace xlsodbc {

void Connection::Connect(const ConnectionSettings& settings) {
    if (connected())
        throw DriverError("08002", "The connection is already open");
    struct stat st {};
    const bool exists = ::stat(settings.workbook.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
    xls::Workbook book;
    xls::FileIdentity file;
    if (exists) {
        try {
            book = xls::ReadWorkbook(settings.workbook, file);
        } catch (const xls::WorkbookError& e) {
            throw DriverError("08001", "Cannot open the workbook '" + settings.workbook + "': " + e.what());
        }
    } else if (!settings.mayCreate) {
        throw DriverError("08001", "The workbook '" + settings.workbook +
                                       "' does not exist (name it in CREATE_DB to create it)");
    }
    // A new workbook reaches the disk with its first sheet, at the first write.
    m_settings = settings;
    m_book = std::move(book);
    m_file = file;
    m_committed.reset();
    m_dirty = false;
}

void Connection::Disconnect() {
    if (connected() && m_autocommit && m_dirty)
        WriteOut(); // throws and stays connected when the write fails
    m_book.reset();
    m_committed.reset();
    m_dirty = false;
}

Outcome Connection::Run(const SqlStatement& statement) {
    if (!connected())
        throw DriverError("08003", "The connection is not open");
    EngineOptions options{m_settings.firstRowHasNames, readOnly()};
    if (std::holds_alternative<SelectStatement>(statement))
        return xlsodbc::Execute(*m_book, statement, options);
    if (m_autocommit) {
        // Kept to undo the change when the file cannot take it, so that the
        // connection goes on holding what the file holds.
        xls::Workbook before = *m_book;
        Outcome outcome = xlsodbc::Execute(*m_book, statement, options);
        if (outcome.changed) {
            m_dirty = true;
            try {
                WriteOut();
            } catch (...) {
                m_book = std::move(before);
                m_dirty = false;
                throw;
            }
        }
        return outcome;
    }
    const bool startsTransaction = !m_dirty;
    if (startsTransaction)
        m_committed = *m_book;
    Outcome outcome;
    try {
        outcome = xlsodbc::Execute(*m_book, statement, options);
    } catch (...) {
        if (startsTransaction)
            m_committed.reset();
        throw;
    }
    m_dirty = m_dirty || outcome.changed;
    if (startsTransaction && !outcome.changed)
        m_committed.reset();
    return outcome;
}

std::vector<std::string> Connection::SheetNames() const {
    if (!connected())
        throw DriverError("08003", "The connection is not open");
    std::vector<std::string> names;
    for (const auto& sheet : m_book->sheets)
        names.push_back(sheet.name);
    return names;
}

namespace {

// SQL LIKE with % and _, ASCII case ignored as for sheet names.
bool Like(const char* text, const char* pattern) {
    for (; *pattern; ++pattern, ++text) {
        if (*pattern == '%') {
            for (const char* rest = text;; ++rest) {
                if (Like(rest, pattern + 1))
                    return true;
                if (!*rest)
                    return false;
            }
        }
        if (!*text)
            return false;
        if (*pattern != '_' && std::tolower(static_cast<unsigned char>(*pattern)) !=
                                   std::tolower(static_cast<unsigned char>(*text)))
            return false;
    }
    return !*text;
}

} // namespace

void Statement::ListSheets(const std::string& pattern) {
    Close();
    ResultSet result;
    result.columns = {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE", "REMARKS"};
    if (pattern.size() > 1024)
        throw DriverError("HY090", "The table name pattern is too long");
    for (const auto& name : m_conn.SheetNames())
        if (pattern.empty() || Like(name.c_str(), pattern.c_str()))
            result.cells.insert(result.cells.end(), {"", "", name, "TABLE", ""});
    m_result = std::move(result);
    m_hasResult = true;
    m_offsets.assign(m_result.columns.size(), 0);
}

void Connection::WriteOut() {
    if (m_book->sheets.empty())
        return; // nothing a spreadsheet program could open
    try {
        m_file = xls::SaveWorkbook(*m_book, m_settings.workbook, m_file);
    } catch (const xls::WorkbookError& e) {
        throw DriverError("HY000", "Cannot write the workbook '" + m_settings.workbook + "': " + e.what());
    }
    m_dirty = false;
}

void Connection::Commit() {
    if (!connected() || !m_dirty)
        return;
    WriteOut();
    m_committed.reset();
}

void Connection::Rollback() {
    // In autocommit mode every statement is committed already.
    if (!connected() || !m_dirty || m_autocommit)
        return;
    if (m_committed)
        m_book = std::move(*m_committed);
    m_committed.reset();
    m_dirty = false;
}

void Connection::SetAutocommit(bool on) {
    // Switching autocommit on commits the open transaction.
    if (on != m_autocommit)
        Commit();
    m_autocommit = on;
}

void Statement::Prepare(const std::string& sql) {
    Close();
    m_prepared.reset();
    m_prepared = ParseSql(sql);
}

void Statement::Execute() {
    if (!m_prepared)
        throw DriverError("HY010", "No statement was prepared");
    Close();
    Outcome outcome = m_conn.Run(*m_prepared);
    m_rowCount = outcome.rowCount;
    m_hasResult = outcome.hasResult;
    m_result = std::move(outcome.result);
    m_offsets.assign(m_result.columns.size(), 0);
    m_row = 0;
}

void Statement::ExecDirect(const std::string& sql) {
    Close();
    m_prepared.reset(); // a statement that does not parse leaves nothing to execute
    m_prepared = ParseSql(sql);
    Execute();
}

void Statement::Close() {
    m_hasResult = false;
    m_result = ResultSet{};
    m_offsets.clear();
    m_row = 0;
    m_rowCount = -1;
}

bool Statement::Fetch() {
    if (!m_hasResult)
        throw DriverError("24000", "No result set to fetch from");
    if (m_row <= m_result.RowCount())
        ++m_row;
    std::fill(m_offsets.begin(), m_offsets.end(), 0);
    return m_row <= m_result.RowCount();
}

const std::string& Statement::Value(std::size_t column) const {
    if (!onRow())
        throw DriverError("24000", "The cursor is not on a row");
    if (column == 0 || column > m_result.columns.size())
        throw DriverError("07009", "Column " + std::to_string(column) + " does not exist");
    return m_result.cells[(m_row - 1) * m_result.columns.size() + column - 1];
}

} // namespace xlsodbc
