#include "OdbcDatabase.h"

#include <mutex>

namespace sheetdb {

namespace {

std::mutex g_observerMutex;
std::function<void(const std::string&)> g_observer;

void Observe(const std::string& statement) {
    std::lock_guard lock(g_observerMutex);
    if (g_observer)
        g_observer(statement);
}

// Every diagnostic record of the handle, one a line; the first SQLSTATE.
OdbcError Diagnose(SQLSMALLINT type, SQLHANDLE handle, const std::string& what) {
    std::string message;
    std::string firstState;
    for (SQLSMALLINT record = 1;; ++record) {
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        std::vector<SQLCHAR> text(1024);
        SQLRETURN rc = SQLGetDiagRec(type, handle, record, state, &native, text.data(),
                                     static_cast<SQLSMALLINT>(text.size()), &length);
        if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(text.size())) {
            text.resize(static_cast<size_t>(length) + 1);
            rc = SQLGetDiagRec(type, handle, record, state, &native, text.data(),
                               static_cast<SQLSMALLINT>(text.size()), &length);
        }
        if (!SQL_SUCCEEDED(rc))
            break;
        if (firstState.empty())
            firstState = reinterpret_cast<const char*>(state);
        if (!message.empty())
            message += '\n';
        message += reinterpret_cast<const char*>(text.data());
    }
    if (message.empty())
        message = what + " failed";
    return OdbcError(message, firstState);
}

void Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const std::string& what) {
    if (!SQL_SUCCEEDED(rc))
        throw Diagnose(type, handle, what);
}

} // namespace

void SetStatementObserver(std::function<void(const std::string&)> observer) {
    std::lock_guard lock(g_observerMutex);
    g_observer = std::move(observer);
}

// InstalledDrivers is in DriverListPosix.cpp / DriverListWin32.cpp.

OdbcDatabase::OdbcDatabase() {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_env)))
        throw OdbcError("Cannot allocate an ODBC environment", "HY001");
    SQLSetEnvAttr(m_env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, m_env, &m_dbc))) {
        SQLFreeHandle(SQL_HANDLE_ENV, m_env);
        throw OdbcError("Cannot allocate an ODBC connection", "HY001");
    }
}

OdbcDatabase::~OdbcDatabase() {
    if (m_stmt != SQL_NULL_HSTMT)
        SQLFreeHandle(SQL_HANDLE_STMT, m_stmt);
    if (m_open)
        SQLDisconnect(m_dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, m_dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, m_env);
}

void OdbcDatabase::Open(const std::string& connectString) {
    Close();
    SQLCHAR out[1024];
    SQLSMALLINT outLength = 0;
    const SQLRETURN rc =
        SQLDriverConnect(m_dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(connectString.c_str())),
                         SQL_NTS, out, sizeof out, &outLength, SQL_DRIVER_NOPROMPT);
    Check(rc, SQL_HANDLE_DBC, m_dbc, "Connecting");
    m_open = true;
}

void OdbcDatabase::Close() {
    if (m_stmt != SQL_NULL_HSTMT) {
        SQLFreeHandle(SQL_HANDLE_STMT, m_stmt);
        m_stmt = SQL_NULL_HSTMT;
    }
    if (!m_open)
        return;
    m_open = false;
    const SQLRETURN rc = SQLDisconnect(m_dbc);
    if (!SQL_SUCCEEDED(rc)) {
        OdbcError error = Diagnose(SQL_HANDLE_DBC, m_dbc, "Disconnecting");
        // A refused disconnect leaves the connection open; drop it regardless
        // so that the handle can be reused, after the diagnostics were read.
        SQLEndTran(SQL_HANDLE_DBC, m_dbc, SQL_ROLLBACK);
        SQLDisconnect(m_dbc);
        throw error;
    }
}

void OdbcDatabase::Execute(const std::string& statement) {
    Observe(statement);
    if (m_stmt == SQL_NULL_HSTMT)
        Check(SQLAllocHandle(SQL_HANDLE_STMT, m_dbc, &m_stmt), SQL_HANDLE_DBC, m_dbc,
              "Allocating a statement");
    const SQLRETURN rc =
        SQLExecDirect(m_stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(statement.data())),
                      static_cast<SQLINTEGER>(statement.size()));
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
        OdbcError error = Diagnose(SQL_HANDLE_STMT, m_stmt, "Executing a statement");
        SQLFreeStmt(m_stmt, SQL_CLOSE);
        throw error;
    }
    SQLFreeStmt(m_stmt, SQL_CLOSE);
}

bool OdbcDatabase::SupportsTransactions() {
    SQLUSMALLINT capable = SQL_TC_NONE;
    if (!SQL_SUCCEEDED(SQLGetInfo(m_dbc, SQL_TXN_CAPABLE, &capable, sizeof capable, nullptr)))
        return false;
    return capable != SQL_TC_NONE;
}

void OdbcDatabase::SetAutoCommit(bool on) {
    Check(SQLSetConnectAttr(
              m_dbc, SQL_ATTR_AUTOCOMMIT,
              reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)),
              SQL_IS_UINTEGER),
          SQL_HANDLE_DBC, m_dbc, "Setting autocommit");
}

void OdbcDatabase::Commit() {
    Check(SQLEndTran(SQL_HANDLE_DBC, m_dbc, SQL_COMMIT), SQL_HANDLE_DBC, m_dbc, "Committing");
}

void OdbcDatabase::Rollback() {
    if (m_open)
        SQLEndTran(SQL_HANDLE_DBC, m_dbc, SQL_ROLLBACK);
}

OdbcRecordset::OdbcRecordset(OdbcDatabase& db) : m_db(db) {}

OdbcRecordset::~OdbcRecordset() {
    Close();
}

void OdbcRecordset::Open(const std::string& select) {
    Close();
    Observe(select);
    Check(SQLAllocHandle(SQL_HANDLE_STMT, m_db.m_dbc, &m_stmt), SQL_HANDLE_DBC, m_db.m_dbc,
          "Allocating a statement");
    SQLSetStmtAttr(m_stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0);
    SQLSetStmtAttr(m_stmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_READ_ONLY), 0);
    try {
        Check(SQLExecDirect(m_stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(select.c_str())), SQL_NTS),
              SQL_HANDLE_STMT, m_stmt, "Executing a query");
        SQLSMALLINT count = 0;
        Check(SQLNumResultCols(m_stmt, &count), SQL_HANDLE_STMT, m_stmt, "Counting columns");
        for (SQLUSMALLINT column = 1; column <= static_cast<SQLUSMALLINT>(count); ++column) {
            std::vector<SQLCHAR> name(256);
            SQLSMALLINT length = 0;
            SQLSMALLINT dataType = 0;
            SQLULEN size = 0;
            SQLSMALLINT digits = 0;
            SQLSMALLINT nullable = 0;
            for (int attempt = 0; attempt < 2; ++attempt) {
                Check(SQLDescribeCol(m_stmt, column, name.data(), static_cast<SQLSMALLINT>(name.size()),
                                     &length, &dataType, &size, &digits, &nullable),
                      SQL_HANDLE_STMT, m_stmt, "Describing a column");
                if (length < static_cast<SQLSMALLINT>(name.size()))
                    break;
                name.resize(static_cast<size_t>(length) + 1);
            }
            m_columns.emplace_back(reinterpret_cast<const char*>(name.data()));
        }
        Fetch();
    } catch (...) {
        Close();
        throw;
    }
}

void OdbcRecordset::Fetch() {
    const SQLRETURN rc = SQLFetch(m_stmt);
    if (rc == SQL_NO_DATA) {
        m_eof = true;
        return;
    }
    Check(rc, SQL_HANDLE_STMT, m_stmt, "Fetching a row");
    m_eof = false;
}

std::string OdbcRecordset::GetValue(short index) {
    if (m_eof || index < 0 || index >= ColumnCount())
        throw OdbcError("No current row or no such column", "HY000");
    std::string value;
    char chunk[4096];
    for (;;) {
        SQLLEN indicator = 0;
        const SQLRETURN rc = SQLGetData(m_stmt, static_cast<SQLUSMALLINT>(index + 1), SQL_C_CHAR, chunk,
                                        sizeof chunk, &indicator);
        if (rc == SQL_NO_DATA)
            break;
        Check(rc, SQL_HANDLE_STMT, m_stmt, "Reading a value");
        if (indicator == SQL_NULL_DATA)
            break;
        // A chunk that did not hold the rest is full but for its terminator.
        const bool truncated = rc == SQL_SUCCESS_WITH_INFO &&
                               (indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(sizeof chunk));
        value.append(chunk, truncated ? sizeof chunk - 1 : static_cast<size_t>(indicator));
        if (!truncated)
            break;
    }
    return value;
}

void OdbcRecordset::MoveNext() {
    if (m_stmt == SQL_NULL_HSTMT || m_eof)
        throw OdbcError("Move past the end of the result set", "HY109");
    Fetch();
}

void OdbcRecordset::Close() {
    if (m_stmt != SQL_NULL_HSTMT) {
        SQLFreeHandle(SQL_HANDLE_STMT, m_stmt);
        m_stmt = SQL_NULL_HSTMT;
    }
    m_columns.clear();
    m_eof = true;
}

} // namespace sheetdb
