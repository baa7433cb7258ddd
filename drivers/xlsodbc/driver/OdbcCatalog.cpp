// Catalog functions: what the workbook holds, as generic tools ask for it.
#include "OdbcApi.h"

using namespace xlsodbc;

extern "C" {

SQLRETURN SQL_API SQLTables(SQLHSTMT hstmt, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR* table,
                            SQLSMALLINT tableLen, SQLCHAR*, SQLSMALLINT) {
    return Guarded<Statement>(hstmt, HandleKind::Statement, [&](Statement& stmt) -> SQLRETURN {
        stmt.ListSheets(NarrowIn(table, tableLen));
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLTablesW(SQLHSTMT hstmt, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR* table,
                             SQLSMALLINT tableLen, SQLWCHAR*, SQLSMALLINT) {
    return Guarded<Statement>(hstmt, HandleKind::Statement, [&](Statement& stmt) -> SQLRETURN {
        stmt.ListSheets(WideIn(table, tableLen));
        return SQL_SUCCESS;
    });
}

} // extern "C"
