#include "OdbcSession.h"

#include "TempDir.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace xlsodbctest {

namespace {

const testsupport::TempDir& ProcessFolder() {
    static const testsupport::TempDir folder;
    return folder;
}

} // namespace

DriverRegistration::DriverRegistration() {
    const auto lib = testsupport::BinaryDir() / "lib" / "libkorvane_xlsodbc.so";
    if (!std::filesystem::exists(lib))
        throw std::runtime_error("driver library not built: " + lib.string());
    InstallOnly("[" + std::string(kDriverName) + "]\nDriver=" + lib.string() + "\n");
    std::ofstream(folder() / "odbc.ini") << "";
    ::setenv("ODBCSYSINI", folder().c_str(), 1);
    ::setenv("ODBCINI", (folder() / "odbc.ini").c_str(), 1);
}

const std::filesystem::path& DriverRegistration::folder() const {
    return ProcessFolder().path();
}

void DriverRegistration::InstallOnly(const std::string& odbcinstIni) {
    std::ofstream(folder() / "odbcinst.ini", std::ios::trunc) << odbcinstIni;
}

void DriverRegistration::AddDataSource(const std::string& name, const std::string& workbook) {
    std::ofstream(folder() / "odbc.ini", std::ios::app)
        << "[" << name << "]\nDriver=" << kDriverName << "\nDBQ=" << workbook << "\nCREATE_DB=" << workbook
        << "\n";
}

OdbcSession::OdbcSession() {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_env);
    SQLSetEnvAttr(m_env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, m_env, &m_dbc);
}

OdbcSession::~OdbcSession() {
    if (m_connected)
        SQLDisconnect(m_dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, m_dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, m_env);
}

std::string OdbcSession::SheetFileString(const std::string& path) {
    return std::string("DRIVER={") + kDriverName + "};DSN='';FIRSTROWHASNAMES=1;READONLY=FALSE;CREATE_DB=\"" +
           path + "\";DBQ=" + path;
}

QueryResult OdbcSession::Diagnose(SQLSMALLINT type, SQLHANDLE handle, SQLRETURN rc) {
    QueryResult r;
    r.rc = rc;
    SQLCHAR state[6] = {};
    SQLCHAR message[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length))) {
        r.state = reinterpret_cast<char*>(state);
        r.message = reinterpret_cast<char*>(message);
    }
    return r;
}

QueryResult OdbcSession::Connect(const std::string& text) {
    SQLCHAR out[1024];
    SQLSMALLINT outLen = 0;
    const SQLRETURN rc = SQLDriverConnect(m_dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, out, sizeof out,
                                          &outLen, SQL_DRIVER_NOPROMPT);
    m_connected = SQL_SUCCEEDED(rc);
    return Diagnose(SQL_HANDLE_DBC, m_dbc, rc);
}

QueryResult OdbcSession::Disconnect() {
    const SQLRETURN rc = SQLDisconnect(m_dbc);
    if (SQL_SUCCEEDED(rc))
        m_connected = false;
    return Diagnose(SQL_HANDLE_DBC, m_dbc, rc);
}

QueryResult OdbcSession::SetAutocommit(bool on) {
    const SQLRETURN rc =
        SQLSetConnectAttr(m_dbc, SQL_ATTR_AUTOCOMMIT,
                          reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
    return Diagnose(SQL_HANDLE_DBC, m_dbc, rc);
}

QueryResult OdbcSession::EndTran(bool commit) {
    const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, m_dbc, commit ? SQL_COMMIT : SQL_ROLLBACK);
    return Diagnose(SQL_HANDLE_DBC, m_dbc, rc);
}

QueryResult OdbcSession::Exec(const std::string& sql) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, m_dbc, &stmt);
    if (!SQL_SUCCEEDED(rc))
        return Diagnose(SQL_HANDLE_DBC, m_dbc, rc);
    rc = SQLExecDirect(stmt, (SQLCHAR*)sql.data(), static_cast<SQLINTEGER>(sql.size()));
    QueryResult r = Diagnose(SQL_HANDLE_STMT, stmt, rc);
    if (SQL_SUCCEEDED(rc)) {
        SQLRowCount(stmt, &r.rowCount);
        SQLSMALLINT count = 0;
        SQLNumResultCols(stmt, &count);
        for (SQLUSMALLINT c = 1; c <= count; ++c) {
            SQLCHAR name[512];
            SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            SQLDescribeCol(stmt, c, name, sizeof name, &nameLen, &type, &size, &digits, &nullable);
            r.columns.emplace_back(reinterpret_cast<char*>(name), static_cast<std::size_t>(nameLen));
        }
        while (count > 0 && SQL_SUCCEEDED(SQLFetch(stmt))) {
            std::vector<std::string> row;
            for (SQLUSMALLINT c = 1; c <= count; ++c) {
                // Small pieces on purpose: values longer than the buffer come in parts.
                std::string value;
                char piece[64];
                SQLLEN indicator = 0;
                SQLRETURN got;
                while (
                    SQL_SUCCEEDED(got = SQLGetData(stmt, c, SQL_C_CHAR, piece, sizeof piece, &indicator))) {
                    value += piece;
                    if (got == SQL_SUCCESS)
                        break;
                }
                row.push_back(value);
            }
            r.rows.push_back(row);
        }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return r;
}

} // namespace xlsodbctest
