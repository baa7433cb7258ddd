#pragma once
// A small client over the ODBC driver manager: one connection opened from a
// connection string without prompting, statements executed directly, and a
// forward-only, read-only result set read as text. Errors of the database
// layer are thrown as OdbcError carrying the driver's text and SQLSTATE.
#include <sql.h>
#include <sqlext.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sheetdb {

class OdbcError : public std::runtime_error {
public:
    OdbcError(const std::string& message, std::string sqlState)
        : std::runtime_error(message), m_sqlState(std::move(sqlState)) {}
    // Five characters, or empty when the driver manager gave none.
    const std::string& SqlState() const { return m_sqlState; }

private:
    std::string m_sqlState;
};

class OdbcDatabase {
public:
    OdbcDatabase();
    ~OdbcDatabase(); // closes an open connection, ignoring its outcome
    OdbcDatabase(const OdbcDatabase&) = delete;
    OdbcDatabase& operator=(const OdbcDatabase&) = delete;

    // Connects without ever prompting; throws OdbcError when refused.
    void Open(const std::string& connectString);
    bool IsOpen() const { return m_open; }
    // Disconnects; throws OdbcError when the driver reports a failure there
    // (a driver may write its file at disconnect). Harmless when not open.
    void Close();

    void Execute(const std::string& statement);

    // Transactions, where the driver has them (SQL_TXN_CAPABLE).
    bool SupportsTransactions();
    void SetAutoCommit(bool on);
    void Commit();
    void Rollback(); // never throws: used on the way out of a failure

    SQLHDBC Handle() const { return m_dbc; }

private:
    friend class OdbcRecordset;
    SQLHENV m_env = SQL_NULL_HENV;
    SQLHDBC m_dbc = SQL_NULL_HDBC;
    SQLHSTMT m_stmt = SQL_NULL_HSTMT; // reused by Execute: a save runs one statement per row
    bool m_open = false;
};

class OdbcRecordset {
public:
    explicit OdbcRecordset(OdbcDatabase& db);
    ~OdbcRecordset();
    OdbcRecordset(const OdbcRecordset&) = delete;
    OdbcRecordset& operator=(const OdbcRecordset&) = delete;

    // Executes a SELECT, positioned on its first row; throws OdbcError.
    void Open(const std::string& select);
    short ColumnCount() const { return static_cast<short>(m_columns.size()); }
    const std::string& ColumnName(short index) const { return m_columns.at(static_cast<size_t>(index)); }
    // The value of a column of the current row as text (NULL reads as empty).
    std::string GetValue(short index);
    void MoveNext();
    bool IsEOF() const { return m_eof; }
    void Close();

private:
    void Fetch();
    OdbcDatabase& m_db;
    SQLHSTMT m_stmt = SQL_NULL_HSTMT;
    std::vector<std::string> m_columns;
    bool m_eof = true;
};

// The descriptions of the installed ODBC drivers, one after another each
// ending in a NUL, into `buffer` (as many bytes as it holds); false when the
// installer refuses. Linux asks unixODBC's installer (SQLGetInstalledDrivers);
// Windows the driver manager (SQLDriversW, UTF-8 here), which also lists what
// Wine's odbc32 takes from the machine's unixODBC.
bool InstalledDrivers(std::vector<char>& buffer);

// Tests watch the statements executed (the text, before it reaches the
// driver). Empty function: nobody watches.
void SetStatementObserver(std::function<void(const std::string&)> observer);

} // namespace sheetdb
