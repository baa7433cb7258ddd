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

// Our driver, registered in a folder of the test process's own that
// ODBCSYSINI and ODBCINI point at. The driver manager reads ODBCSYSINI once
// and keeps that folder for the rest of the process, so every registration of
// a process uses the same folder, removed when the process ends; each one
// starts from our driver alone and no data sources.
class DriverRegistration {
public:
    DriverRegistration();
    const std::filesystem::path& folder() const;
    // Adds a data source on our driver to the odbc.ini of the registration.
    void AddDataSource(const std::string& name, const std::string& workbook);
    // Replaces the installed drivers with `odbcinstIni` (empty: none at all),
    // as on a machine without our driver.
    void InstallOnly(const std::string& odbcinstIni);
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
