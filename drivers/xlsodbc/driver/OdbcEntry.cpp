// The entry points that allocate and free handles, connect, run statements
// and end transactions. Each validates its handle and does its work inside
// Guarded(), so no exception crosses into the driver manager. Results,
// diagnostics, information, attributes and catalog listings have files of
// their own (OdbcResults.cpp, OdbcDiagnostics.cpp, OdbcInfo.cpp,
// OdbcAttributes.cpp, OdbcCatalog.cpp).
#include "OdbcApi.h"

#include <odbcinst.h>

#include <algorithm>
#include <new>

using namespace xlsodbc;

namespace {

std::string DsnValue(const std::string& dsn, const std::string& key) {
    char buffer[4096] = {};
    const int n = SQLGetPrivateProfileString(dsn.c_str(), key.c_str(), "", buffer, sizeof buffer, "odbc.ini");
    return n > 0 ? std::string(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1))
                 : std::string();
}

// --- allocation ---------------------------------------------------------------

SQLRETURN AllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
    if (!output)
        return SQL_ERROR;
    *output = SQL_NULL_HANDLE;
    switch (type) {
    case SQL_HANDLE_ENV: {
        auto* env = new (std::nothrow) Environment();
        if (!env)
            return SQL_ERROR;
        RegisterHandle(env);
        *output = static_cast<Handle*>(env);
        return SQL_SUCCESS;
    }
    case SQL_HANDLE_DBC:
        return Guarded<Environment>(input, HandleKind::Environment, [&](Environment& env) -> SQLRETURN {
            auto* conn = new Connection(env);
            env.connections.push_back(conn);
            RegisterHandle(conn);
            *output = static_cast<Handle*>(conn);
            return SQL_SUCCESS;
        });
    case SQL_HANDLE_STMT:
        return Guarded<Connection>(input, HandleKind::Connection, [&](Connection& conn) -> SQLRETURN {
            if (!conn.connected())
                throw DriverError("08003", "The connection is not open");
            auto* stmt = new Statement(conn);
            conn.statements.push_back(stmt);
            RegisterHandle(stmt);
            *output = static_cast<Handle*>(stmt);
            return SQL_SUCCESS;
        });
    default:
        return Guarded<Connection>(input, HandleKind::Connection, [&](Connection&) -> SQLRETURN {
            throw DriverError("HYC00", "Descriptor handles are not supported");
        });
    }
}

template <class T> void Forget(std::vector<T*>& list, T* item) {
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

SQLRETURN FreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
    bool valid;
    const HandleKind kind = KindOf(type, valid);
    if (!valid)
        return SQL_ERROR;
    Handle* h = LookupHandle(handle, kind);
    if (!h)
        return SQL_INVALID_HANDLE;
    h->diagnostics().Clear();
    switch (kind) {
    case HandleKind::Environment: {
        auto* env = static_cast<Environment*>(h);
        if (!env->connections.empty()) {
            env->diagnostics().Add("HY010", "Connections of this environment are still allocated");
            return SQL_ERROR;
        }
        break;
    }
    case HandleKind::Connection: {
        auto* conn = static_cast<Connection*>(h);
        if (conn->connected()) {
            conn->diagnostics().Add("HY010", "The connection is still open");
            return SQL_ERROR;
        }
        Forget(conn->environment().connections, conn);
        break;
    }
    case HandleKind::Statement: {
        auto* stmt = static_cast<Statement*>(h);
        Forget(stmt->connection().statements, stmt);
        break;
    }
    case HandleKind::Descriptor:
        h->diagnostics().Add("HY017", "A statement's own descriptor is freed with the statement");
        return SQL_ERROR;
    }
    DestroyHandle(h);
    return SQL_SUCCESS;
}

// --- connecting -----------------------------------------------------------------

template <class Char>
SQLRETURN DriverConnect(SQLHDBC hdbc, const Char* in, SQLSMALLINT inLen, Char* out, SQLSMALLINT outMax,
                        SQLSMALLINT* outLen) {
    constexpr bool wide = sizeof(Char) > 1;
    return Guarded<Connection>(hdbc, HandleKind::Connection, [&](Connection& conn) -> SQLRETURN {
        const std::string text = TextIn(in, inLen);
        conn.Connect(ResolveSettings(ParseConnectionString(text), &DsnValue));
        // Without an output buffer only the length is asked for: nothing is cut.
        return PutText(text, wide, out, outMax, Units::Characters, outLen) && out ? Truncated(conn)
                                                                                  : SQL_SUCCESS;
    });
}

template <class Char> SQLRETURN Connect(SQLHDBC hdbc, const Char* dsn, SQLSMALLINT dsnLen) {
    return Guarded<Connection>(hdbc, HandleKind::Connection, [&](Connection& conn) -> SQLRETURN {
        conn.Connect(ResolveSettings({{"DSN", TextIn(dsn, dsnLen)}}, &DsnValue));
        return SQL_SUCCESS;
    });
}

// --- statements -----------------------------------------------------------------

// ExecDirect (prepare and run) and Prepare in either width.
template <class Char> SQLRETURN WithSql(SQLHSTMT hstmt, const Char* sql, SQLINTEGER sqlLen, bool run) {
    return Guarded<Statement>(hstmt, HandleKind::Statement, [&](Statement& stmt) -> SQLRETURN {
        stmt.Prepare(TextIn(sql, sqlLen));
        return run ? RunPrepared(stmt) : SQL_SUCCESS;
    });
}

} // namespace

extern "C" {

SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
    return AllocHandle(type, input, output);
}

SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
    return FreeHandle(type, handle);
}

SQLRETURN SQL_API SQLConnect(SQLHDBC hdbc, SQLCHAR* dsn, SQLSMALLINT dsnLen, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                             SQLSMALLINT) {
    return Connect(hdbc, dsn, dsnLen);
}

SQLRETURN SQL_API SQLConnectW(SQLHDBC hdbc, SQLWCHAR* dsn, SQLSMALLINT dsnLen, SQLWCHAR*, SQLSMALLINT,
                              SQLWCHAR*, SQLSMALLINT) {
    return Connect(hdbc, dsn, dsnLen);
}

SQLRETURN SQL_API SQLDriverConnect(SQLHDBC hdbc, SQLHWND, SQLCHAR* in, SQLSMALLINT inLen, SQLCHAR* out,
                                   SQLSMALLINT outMax, SQLSMALLINT* outLen, SQLUSMALLINT) {
    return DriverConnect(hdbc, in, inLen, out, outMax, outLen);
}

SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC hdbc, SQLHWND, SQLWCHAR* in, SQLSMALLINT inLen, SQLWCHAR* out,
                                    SQLSMALLINT outMax, SQLSMALLINT* outLen, SQLUSMALLINT) {
    return DriverConnect(hdbc, in, inLen, out, outMax, outLen);
}

SQLRETURN SQL_API SQLDisconnect(SQLHDBC hdbc) {
    return Guarded<Connection>(hdbc, HandleKind::Connection, [&](Connection& conn) -> SQLRETURN {
        if (!conn.connected())
            throw DriverError("08003", "The connection is not open");
        conn.Disconnect();
        // Statements end with their connection; a manager that frees them
        // afterwards gets SQL_INVALID_HANDLE instead of a dangling object.
        for (Statement* stmt : conn.statements)
            DestroyHandle(stmt);
        conn.statements.clear();
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLExecDirect(SQLHSTMT hstmt, SQLCHAR* sql, SQLINTEGER sqlLen) {
    return WithSql(hstmt, sql, sqlLen, true);
}

SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT hstmt, SQLWCHAR* sql, SQLINTEGER sqlLen) {
    return WithSql(hstmt, sql, sqlLen, true);
}

SQLRETURN SQL_API SQLPrepare(SQLHSTMT hstmt, SQLCHAR* sql, SQLINTEGER sqlLen) {
    return WithSql(hstmt, sql, sqlLen, false);
}

SQLRETURN SQL_API SQLPrepareW(SQLHSTMT hstmt, SQLWCHAR* sql, SQLINTEGER sqlLen) {
    return WithSql(hstmt, sql, sqlLen, false);
}

SQLRETURN SQL_API SQLExecute(SQLHSTMT hstmt) {
    return Guarded<Statement>(hstmt, HandleKind::Statement,
                              [&](Statement& stmt) { return RunPrepared(stmt); });
}

SQLRETURN SQL_API SQLRowCount(SQLHSTMT hstmt, SQLLEN* count) {
    return Guarded<Statement>(hstmt, HandleKind::Statement, [&](Statement& stmt) -> SQLRETURN {
        if (count)
            *count = static_cast<SQLLEN>(stmt.rowCount());
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLMoreResults(SQLHSTMT hstmt) {
    return Guarded<Statement>(hstmt, HandleKind::Statement, [&](Statement& stmt) -> SQLRETURN {
        stmt.Close(); // one result per statement
        return SQL_NO_DATA;
    });
}

SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT hstmt, SQLUSMALLINT option) {
    if (option == SQL_DROP)
        return FreeHandle(SQL_HANDLE_STMT, hstmt);
    return Guarded<Statement>(hstmt, HandleKind::Statement, [&](Statement& stmt) -> SQLRETURN {
        if (option == SQL_CLOSE)
            stmt.Close();
        else if (option == SQL_UNBIND)
            stmt.bindings.clear();
        else if (option == SQL_RESET_PARAMS)
            stmt.parameters.clear();
        else
            throw DriverError("HY092", "Invalid option " + std::to_string(option));
        return SQL_SUCCESS;
    });
}

// Only values awaited through SQLPutData can be cancelled: nothing else runs
// past its call.
SQLRETURN SQL_API SQLCancel(SQLHSTMT hstmt) {
    return Guarded<Statement>(hstmt, HandleKind::Statement, [&](Statement& stmt) -> SQLRETURN {
        stmt.pending = PendingData{};
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT hstmt) {
    return Guarded<Statement>(hstmt, HandleKind::Statement, [&](Statement& stmt) -> SQLRETURN {
        if (!stmt.hasResult())
            throw DriverError("24000", "No cursor is open");
        stmt.Close();
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLEndTran(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT completion) {
    auto finish = [&](Connection& conn) {
        if (completion == SQL_COMMIT)
            conn.Commit();
        else if (completion == SQL_ROLLBACK)
            conn.Rollback();
        else
            throw DriverError("HY012", "Invalid transaction operation code");
    };
    if (type == SQL_HANDLE_ENV)
        return Guarded<Environment>(handle, HandleKind::Environment, [&](Environment& env) -> SQLRETURN {
            for (Connection* conn : env.connections)
                finish(*conn);
            return SQL_SUCCESS;
        });
    return Guarded<Connection>(handle, HandleKind::Connection, [&](Connection& conn) -> SQLRETURN {
        finish(conn);
        return SQL_SUCCESS;
    });
}

} // extern "C"
