#pragma once
// A small ODBC client over the real unixODBC manager, with our driver
// registered in a temporary odbcinst.ini (ODBCSYSINI), never system-wide.
#include "TempDir.h"

#include <sql.h>
#include <sqlext.h>

#include <filesystem>
#include <string>
#include <vector>

namespace xlsodbctest {

inline const char* kDriverName = "Korvane Excel Workbook Driver (*.xls)";

// Points ODBCSYSINI and ODBCINI at a fresh folder holding our registration.
class DriverRegistration {
public:
    DriverRegistration();
    const std::filesystem::path& folder() const { return m_dir.path(); }
    // Adds a data source on our driver to the temporary odbc.ini.
    void AddDataSource(const std::string& name, const std::string& workbook);

private:
    testsupport::TempDir m_dir;
};

struct QueryResult {
    SQLRETURN rc = SQL_SUCCESS;
    std::string state;   // of the first diagnostic record
    std::string message; // of the first diagnostic record
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    SQLLEN rowCount = -1;
    bool ok() const { return SQL_SUCCEEDED(rc); }
};

class OdbcSession {
public:
    OdbcSession();
    ~OdbcSession();
    OdbcSession(const OdbcSession&) = delete;
    OdbcSession& operator=(const OdbcSession&) = delete;

    // The spreadsheet class's own connection string for `path`.
    static std::string SheetFileString(const std::string& path);

    QueryResult Connect(const std::string& connectionString);
    QueryResult Exec(const std::string& sql);
    QueryResult Disconnect();
    QueryResult SetAutocommit(bool on);
    QueryResult EndTran(bool commit);

    SQLHDBC dbc() const { return m_dbc; }

private:
    QueryResult Diagnose(SQLSMALLINT type, SQLHANDLE handle, SQLRETURN rc);
    SQLHENV m_env = SQL_NULL_HENV;
    SQLHDBC m_dbc = SQL_NULL_HDBC;
    bool m_connected = false;
};

} // namespace xlsodbctest
