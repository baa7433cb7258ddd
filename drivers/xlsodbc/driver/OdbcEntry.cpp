// The driver's extern "C" entry points. Each one validates its handle and
// forwards to the classes in Handles.h inside Guarded(), so no exception
// crosses into the driver manager.
#include "OdbcApi.h"
#include "TextConv.h"

#include <odbcinst.h>

#include <algorithm>
#include <cstring>
#include <variant>

using namespace xlsodbc;

namespace {

constexpr const char* kDriverVersion = "02.00.0007";

SQLRETURN Info(Handle& handle) {
    handle.diagnostics().Add("01004", "String data, right truncated");
    return SQL_SUCCESS_WITH_INFO;
}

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
    }
    DestroyHandle(h);
    return SQL_SUCCESS;
}

// --- connecting -----------------------------------------------------------------

template <class Input>
SQLRETURN DriverConnect(SQLHDBC hdbc, Input input, void* out, SQLSMALLINT outMax, SQLSMALLINT* outLen,
                        bool wide) {
    return Guarded<Connection>(hdbc, HandleKind::Connection, [&](Connection& conn) -> SQLRETURN {
        const std::string in = input();
        conn.Connect(ResolveSettings(ParseConnectionString(in), &DsnValue));
        if (PutText(in, wide, out, outMax, Units::Characters, outLen))
            return Info(conn);
        return SQL_SUCCESS;
    });
}

template <class Input> SQLRETURN Connect(SQLHDBC hdbc, Input dsn) {
    return Guarded<Connection>(hdbc, HandleKind::Connection, [&](Connection& conn) -> SQLRETURN {
        conn.Connect(ResolveSettings({{"DSN", dsn()}}, &DsnValue));
        return SQL_SUCCESS;
    });
}

// --- statements -----------------------------------------------------------------

const std::string& ColumnNameOf(Statement& stmt, SQLUSMALLINT column) {
    if (!stmt.hasResult())
        throw DriverError("07005", "The statement has no result set");
    if (column == 0 || column > stmt.result().columns.size())
        throw DriverError("07009", "Column " + std::to_string(column) + " does not exist");
    return stmt.result().columns[column - 1];
}

// Characters in the longest value of a column, at least the declared 255.
SQLULEN ColumnSize(Statement& stmt, SQLUSMALLINT column) {
    const ResultSet& r = stmt.result();
    std::size_t longest = 255;
    for (std::size_t i = column - 1u; i < r.cells.size(); i += r.columns.size())
        longest = std::max(longest, Utf8ToUtf16(r.cells[i]).size());
    return longest;
}

SQLRETURN DescribeCol(SQLHSTMT hstmt, SQLUSMALLINT column, void* name, SQLSMALLINT nameMax,
                      SQLSMALLINT* nameLen, SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits,
                      SQLSMALLINT* nullable, bool wide) {
    return Guarded<Statement>(hstmt, HandleKind::Statement, [&](Statement& stmt) -> SQLRETURN {
        const std::string& text = ColumnNameOf(stmt, column);
        if (type)
            *type = wide ? SQL_WVARCHAR : SQL_VARCHAR;
        if (size)
            *size = ColumnSize(stmt, column);
        if (digits)
            *digits = 0;
        if (nullable)
            *nullable = SQL_NO_NULLS;
        if (PutText(text, wide, name, nameMax, Units::Characters, nameLen))
            return Info(stmt);
        return SQL_SUCCESS;
    });
}

SQLRETURN ColAttribute(SQLHSTMT hstmt, SQLUSMALLINT column, SQLUSMALLINT field, void* text,
                       SQLSMALLINT textMax, SQLSMALLINT* textLen, SQLLEN* number, bool wide) {
    return Guarded<Statement>(hstmt, HandleKind::Statement, [&](Statement& stmt) -> SQLRETURN {
        auto num = [&](SQLLEN value) -> SQLRETURN {
            if (number)
                *number = value;
            return SQL_SUCCESS;
        };
        auto str = [&](const std::string& value) -> SQLRETURN {
            return PutText(value, wide, text, textMax, Units::Bytes, textLen) ? Info(stmt) : SQL_SUCCESS;
        };
        if (field == SQL_DESC_COUNT || field == SQL_COLUMN_COUNT)
            return num(stmt.hasResult() ? static_cast<SQLLEN>(stmt.result().columns.size()) : 0);
        const std::string& name = ColumnNameOf(stmt, column);
        switch (field) {
        case SQL_DESC_NAME:
        case SQL_DESC_LABEL:
        case SQL_DESC_BASE_COLUMN_NAME:
        case SQL_COLUMN_NAME:
            return str(name);
        case SQL_DESC_TYPE_NAME:
            return str("VARCHAR");
        case SQL_DESC_LITERAL_PREFIX:
        case SQL_DESC_LITERAL_SUFFIX:
            return str("'");
        case SQL_DESC_TABLE_NAME:
        case SQL_DESC_BASE_TABLE_NAME:
        case SQL_DESC_CATALOG_NAME:
        case SQL_DESC_SCHEMA_NAME:
        case SQL_DESC_LOCAL_TYPE_NAME:
            return str("");
        case SQL_DESC_TYPE:
        case SQL_DESC_CONCISE_TYPE:
            return num(wide ? SQL_WVARCHAR : SQL_VARCHAR);
        case SQL_DESC_LENGTH:
        case SQL_DESC_DISPLAY_SIZE:
        case SQL_DESC_PRECISION:
        case SQL_COLUMN_LENGTH:
        case SQL_COLUMN_PRECISION:
            return num(static_cast<SQLLEN>(ColumnSize(stmt, column)));
        case SQL_DESC_OCTET_LENGTH:
            return num(static_cast<SQLLEN>(ColumnSize(stmt, column) * (wide ? 2 : 4)));
        case SQL_DESC_SCALE:
        case SQL_COLUMN_SCALE:
        case SQL_DESC_AUTO_UNIQUE_VALUE:
        case SQL_DESC_FIXED_PREC_SCALE:
        case SQL_DESC_NUM_PREC_RADIX:
            return num(0);
        case SQL_DESC_NULLABLE:
        case SQL_COLUMN_NULLABLE:
            return num(SQL_NO_NULLS);
        case SQL_DESC_UNSIGNED:
        case SQL_DESC_CASE_SENSITIVE:
            return num(SQL_TRUE);
        case SQL_DESC_SEARCHABLE:
            return num(SQL_PRED_NONE);
        case SQL_DESC_UPDATABLE:
            return num(SQL_ATTR_READONLY);
        case SQL_DESC_UNNAMED:
            return num(SQL_NAMED);
        default:
            throw DriverError("HY091", "Column attribute " + std::to_string(field) + " is not supported");
        }
    });
}

// Copies part of a value for SQLGetData or a bound column. `offset` is the
// place reached by earlier calls, in bytes (narrow) or UTF-16 units (wide).
// Returns true when the value did not fit and more remains.
bool CopyValue(const std::string& value, SQLSMALLINT cType, void* target, SQLLEN capacity, SQLLEN* indicator,
               std::size_t& offset) {
    if (capacity < 0)
        throw DriverError("HY090", "Invalid buffer length");
    const bool wide = cType == SQL_C_WCHAR;
    const bool binary = cType == SQL_C_BINARY;
    const std::size_t room = static_cast<std::size_t>(capacity);
    if (wide) {
        const std::u16string u16 = Utf8ToUtf16(value);
        const std::size_t left = u16.size() - std::min(offset, u16.size());
        if (indicator)
            *indicator = static_cast<SQLLEN>(left * sizeof(SQLWCHAR));
        if (!target || room < sizeof(SQLWCHAR))
            return left > 0;
        const std::size_t n = Utf16Fit(u16, u16.size() - left, room / sizeof(SQLWCHAR) - 1);
        std::memcpy(target, u16.data() + (u16.size() - left), n * sizeof(SQLWCHAR));
        std::memset(static_cast<char*>(target) + n * sizeof(SQLWCHAR), 0, sizeof(SQLWCHAR));
        offset = u16.size() - left + n;
        return n < left;
    }
    const std::size_t left = value.size() - std::min(offset, value.size());
    if (indicator)
        *indicator = static_cast<SQLLEN>(left);
    const std::size_t space = binary ? room : (room == 0 ? 0 : room - 1);
    if (!target || (!binary && room == 0))
        return left > 0;
    const std::size_t n = binary ? std::min(space, left) : Utf8Fit(value, value.size() - left, space);
    std::memcpy(target, value.data() + (value.size() - left), n);
    if (!binary)
        static_cast<char*>(target)[n] = '\0';
    offset = value.size() - left + n;
    return n < left;
}

void CheckCType(SQLSMALLINT cType) {
    if (cType != SQL_C_CHAR && cType != SQL_C_WCHAR && cType != SQL_C_DEFAULT && cType != SQL_C_BINARY)
        throw DriverError("07006", "Values are text: read them as SQL_C_CHAR, SQL_C_WCHAR or SQL_C_BINARY");
}

constexpr std::size_t kDone = static_cast<std::size_t>(-1);

SQLRETURN GetData(SQLHSTMT hstmt, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER target, SQLLEN capacity,
                  SQLLEN* indicator) {
    return Guarded<Statement>(hstmt, HandleKind::Statement, [&](Statement& stmt) -> SQLRETURN {
        CheckCType(cType);
        const std::string& value = stmt.Value(column);
        std::size_t& offset = stmt.readOffset(column);
        if (offset == kDone)
            return SQL_NO_DATA;
        std::size_t reached = offset;
        if (CopyValue(value, cType == SQL_C_DEFAULT ? SQL_C_CHAR : cType, target, capacity, indicator,
                      reached)) {
            offset = reached;
            return Info(stmt);
        }
        offset = kDone;
        return SQL_SUCCESS;
    });
}

SQLRETURN Fetch(SQLHSTMT hstmt) {
    return Guarded<Statement>(hstmt, HandleKind::Statement, [&](Statement& stmt) -> SQLRETURN {
        if (!stmt.Fetch())
            return SQL_NO_DATA;
        bool cut = false;
        for (std::size_t c = 0; c < stmt.bindings.size(); ++c) {
            const Binding& b = stmt.bindings[c];
            if (!b.target && !b.indicator)
                continue;
            std::size_t offset = 0;
            cut |= CopyValue(stmt.Value(c + 1), b.cType == SQL_C_DEFAULT ? SQL_C_CHAR : b.cType, b.target,
                             b.bufferLength, reinterpret_cast<SQLLEN*>(b.indicator), offset);
        }
        return cut ? Info(stmt) : SQL_SUCCESS;
    });
}

// --- diagnostics ----------------------------------------------------------------

Handle* DiagHandle(SQLSMALLINT type, SQLHANDLE handle) {
    bool valid;
    const HandleKind kind = KindOf(type, valid);
    return valid ? LookupHandle(handle, kind) : nullptr;
}

SQLRETURN GetDiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, void* state, SQLINTEGER* native,
                     void* message, SQLSMALLINT messageMax, SQLSMALLINT* messageLen, bool wide) {
    Handle* h = DiagHandle(type, handle);
    if (!h)
        return SQL_INVALID_HANDLE;
    if (record < 1 || messageMax < 0)
        return SQL_ERROR;
    const auto& records = h->diagnostics().records();
    if (static_cast<std::size_t>(record) > records.size())
        return SQL_NO_DATA;
    const DiagRecord& r = records[static_cast<std::size_t>(record) - 1];
    try {
        PutText<SQLSMALLINT>(r.sqlState, wide, state, 6, Units::Characters, nullptr);
        if (native)
            *native = r.native;
        return PutText(r.message, wide, message, messageMax, Units::Characters, messageLen)
                   ? SQL_SUCCESS_WITH_INFO
                   : SQL_SUCCESS;
    } catch (...) {
        return SQL_ERROR;
    }
}

SQLRETURN GetDiagField(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, SQLSMALLINT id,
                       SQLPOINTER info, SQLSMALLINT infoMax, SQLSMALLINT* infoLen, bool wide) {
    Handle* h = DiagHandle(type, handle);
    if (!h)
        return SQL_INVALID_HANDLE;
    const auto& records = h->diagnostics().records();
    auto str = [&](const std::string& value) -> SQLRETURN {
        try {
            return PutText(value, wide, info, infoMax, Units::Bytes, infoLen) ? SQL_SUCCESS_WITH_INFO
                                                                              : SQL_SUCCESS;
        } catch (...) {
            return static_cast<SQLRETURN>(SQL_ERROR);
        }
    };
    switch (id) {
    case SQL_DIAG_NUMBER:
        if (info)
            *static_cast<SQLINTEGER*>(info) = static_cast<SQLINTEGER>(records.size());
        return SQL_SUCCESS;
    case SQL_DIAG_RETURNCODE:
        if (info)
            *static_cast<SQLRETURN*>(info) = h->lastReturn;
        return SQL_SUCCESS;
    case SQL_DIAG_ROW_COUNT:
    case SQL_DIAG_CURSOR_ROW_COUNT: {
        Handle* stmt = type == SQL_HANDLE_STMT ? h : nullptr;
        if (info)
            *static_cast<SQLLEN*>(info) =
                stmt ? static_cast<SQLLEN>(static_cast<Statement*>(stmt)->rowCount()) : 0;
        return SQL_SUCCESS;
    }
    case SQL_DIAG_DYNAMIC_FUNCTION:
        return str("");
    case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
        if (info)
            *static_cast<SQLINTEGER*>(info) = SQL_DIAG_UNKNOWN_STATEMENT;
        return SQL_SUCCESS;
    default:
        break;
    }
    if (record < 1)
        return SQL_ERROR;
    if (static_cast<std::size_t>(record) > records.size())
        return SQL_NO_DATA;
    const DiagRecord& r = records[static_cast<std::size_t>(record) - 1];
    switch (id) {
    case SQL_DIAG_SQLSTATE:
        return str(r.sqlState);
    case SQL_DIAG_MESSAGE_TEXT:
        return str(r.message);
    case SQL_DIAG_NATIVE:
        if (info)
            *static_cast<SQLINTEGER*>(info) = r.native;
        return SQL_SUCCESS;
    case SQL_DIAG_CLASS_ORIGIN:
    case SQL_DIAG_SUBCLASS_ORIGIN:
        return str(r.sqlState.rfind("IM", 0) == 0 || r.sqlState.rfind("HY", 0) == 0 || r.sqlState[2] == 'S' ||
                           r.sqlState == "01004"
                       ? "ODBC 3.0"
                       : "ISO 9075");
    case SQL_DIAG_CONNECTION_NAME:
    case SQL_DIAG_SERVER_NAME:
        return str("");
    case SQL_DIAG_COLUMN_NUMBER:
        if (info)
            *static_cast<SQLINTEGER*>(info) = SQL_COLUMN_NUMBER_UNKNOWN;
        return SQL_SUCCESS;
    case SQL_DIAG_ROW_NUMBER:
        if (info)
            *static_cast<SQLLEN*>(info) = SQL_ROW_NUMBER_UNKNOWN;
        return SQL_SUCCESS;
    default:
        return SQL_ERROR;
    }
}

// --- information and attributes -------------------------------------------------

using InfoValue = std::variant<std::string, SQLUSMALLINT, SQLUINTEGER>;

InfoValue InfoOf(Connection& conn, SQLUSMALLINT type) {
    switch (type) {
    case SQL_DRIVER_NAME:
        return std::string("libkorvane_xlsodbc.so");
    case SQL_DRIVER_VER:
        return std::string(kDriverVersion);
    case SQL_DRIVER_ODBC_VER:
    case SQL_ODBC_VER:
        return std::string("03.00");
    case SQL_DBMS_NAME:
        return std::string("EXCEL");
    case SQL_DBMS_VER:
        return std::string("08.00.0000"); // BIFF8
    case SQL_DATA_SOURCE_NAME:
        return conn.settings().dsn;
    case SQL_DATABASE_NAME:
        return conn.settings().workbook;
    case SQL_SERVER_NAME:
    case SQL_USER_NAME:
    case SQL_SEARCH_PATTERN_ESCAPE:
    case SQL_CATALOG_NAME_SEPARATOR:
    case SQL_CATALOG_TERM:
    case SQL_SCHEMA_TERM:
    case SQL_PROCEDURE_TERM:
    case SQL_SPECIAL_CHARACTERS:
    case SQL_KEYWORDS:
        return std::string("");
    case SQL_TABLE_TERM:
        return std::string("sheet");
    case SQL_IDENTIFIER_QUOTE_CHAR:
        return std::string("\"");
    case SQL_DATA_SOURCE_READ_ONLY:
        return std::string(conn.readOnly() ? "Y" : "N");
    case SQL_ACCESSIBLE_TABLES:
    case SQL_ACCESSIBLE_PROCEDURES:
    case SQL_MULT_RESULT_SETS:
    case SQL_MULTIPLE_ACTIVE_TXN:
    case SQL_NEED_LONG_DATA_LEN:
    case SQL_PROCEDURES:
    case SQL_ROW_UPDATES:
    case SQL_EXPRESSIONS_IN_ORDERBY:
    case SQL_ORDER_BY_COLUMNS_IN_SELECT:
    case SQL_OUTER_JOINS:
    case SQL_LIKE_ESCAPE_CLAUSE:
    case SQL_COLUMN_ALIAS:
    case SQL_INTEGRITY:
        return std::string("N");
    case SQL_TXN_CAPABLE:
        // Every statement, DDL included, changes only the workbook in memory.
        return SQLUSMALLINT{SQL_TC_ALL};
    case SQL_CURSOR_COMMIT_BEHAVIOR:
    case SQL_CURSOR_ROLLBACK_BEHAVIOR:
        return SQLUSMALLINT{SQL_CB_PRESERVE};
    case SQL_DEFAULT_TXN_ISOLATION:
    case SQL_TXN_ISOLATION_OPTION:
        return SQLUINTEGER{SQL_TXN_SERIALIZABLE};
    case SQL_MAX_DRIVER_CONNECTIONS:
    case SQL_MAX_CONCURRENT_ACTIVITIES:
    case SQL_MAX_CATALOG_NAME_LEN:
    case SQL_MAX_SCHEMA_NAME_LEN:
    case SQL_MAX_PROCEDURE_NAME_LEN:
    case SQL_MAX_CURSOR_NAME_LEN:
    case SQL_MAX_USER_NAME_LEN:
    case SQL_ACTIVE_ENVIRONMENTS:
        return SQLUSMALLINT{0};
    case SQL_MAX_TABLE_NAME_LEN:
        return SQLUSMALLINT{31};
    case SQL_MAX_COLUMN_NAME_LEN:
        return SQLUSMALLINT{255};
    case SQL_MAX_COLUMNS_IN_TABLE:
    case SQL_MAX_COLUMNS_IN_SELECT:
        return SQLUSMALLINT{256};
    case SQL_IDENTIFIER_CASE:
    case SQL_QUOTED_IDENTIFIER_CASE:
        return SQLUSMALLINT{SQL_IC_MIXED};
    case SQL_CONCAT_NULL_BEHAVIOR:
        return SQLUSMALLINT{SQL_CB_NULL};
    case SQL_NULL_COLLATION:
        return SQLUSMALLINT{SQL_NC_LOW};
    case SQL_CORRELATION_NAME:
        return SQLUSMALLINT{SQL_CN_NONE};
    case SQL_NON_NULLABLE_COLUMNS:
        return SQLUSMALLINT{SQL_NNC_NULL};
    case SQL_FILE_USAGE:
        return SQLUSMALLINT{SQL_FILE_TABLE};
    case SQL_GROUP_BY:
        return SQLUSMALLINT{SQL_GB_NOT_SUPPORTED};
    case SQL_GETDATA_EXTENSIONS:
        return SQLUINTEGER{SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER};
    case SQL_SCROLL_OPTIONS:
        return SQLUINTEGER{SQL_SO_FORWARD_ONLY};
    case SQL_CURSOR_SENSITIVITY:
        return SQLUINTEGER{SQL_INSENSITIVE};
    case SQL_ODBC_INTERFACE_CONFORMANCE:
        return SQLUINTEGER{SQL_OIC_CORE};
    case SQL_SQL_CONFORMANCE:
        return SQLUINTEGER{SQL_SC_SQL92_ENTRY};
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1:
        return SQLUINTEGER{SQL_CA1_NEXT};
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2:
        return SQLUINTEGER{SQL_CA2_READ_ONLY_CONCURRENCY};
    case SQL_STATIC_CURSOR_ATTRIBUTES1:
    case SQL_STATIC_CURSOR_ATTRIBUTES2:
    case SQL_DYNAMIC_CURSOR_ATTRIBUTES1:
    case SQL_DYNAMIC_CURSOR_ATTRIBUTES2:
    case SQL_KEYSET_CURSOR_ATTRIBUTES1:
    case SQL_KEYSET_CURSOR_ATTRIBUTES2:
    case SQL_BATCH_SUPPORT:
    case SQL_BATCH_ROW_COUNT:
    case SQL_PARAM_ARRAY_ROW_COUNTS:
    case SQL_PARAM_ARRAY_SELECTS:
    case SQL_SCROLL_CONCURRENCY:
    case SQL_STATIC_SENSITIVITY:
    case SQL_BOOKMARK_PERSISTENCE:
    case SQL_CONVERT_FUNCTIONS:
    case SQL_NUMERIC_FUNCTIONS:
    case SQL_STRING_FUNCTIONS:
    case SQL_SYSTEM_FUNCTIONS:
    case SQL_TIMEDATE_FUNCTIONS:
    case SQL_CATALOG_USAGE:
    case SQL_SCHEMA_USAGE:
    case SQL_SUBQUERIES:
    case SQL_UNION:
    case SQL_ALTER_TABLE:
    case SQL_POS_OPERATIONS:
    case SQL_LOCK_TYPES:
    case SQL_ASYNC_MODE:
    case SQL_MAX_ASYNC_CONCURRENT_STATEMENTS:
    case SQL_DATETIME_LITERALS:
    case SQL_AGGREGATE_FUNCTIONS:
    case SQL_DROP_VIEW:
    case SQL_CREATE_VIEW:
    case SQL_INDEX_KEYWORDS:
    case SQL_INFO_SCHEMA_VIEWS:
    case SQL_INSERT_STATEMENT:
    case SQL_MAX_ROW_SIZE:
    case SQL_MAX_STATEMENT_LEN:
    case SQL_MAX_INDEX_SIZE:
    case SQL_MAX_BINARY_LITERAL_LEN:
    case SQL_MAX_CHAR_LITERAL_LEN:
        return SQLUINTEGER{0};
    case SQL_CREATE_TABLE:
        return SQLUINTEGER{SQL_CT_CREATE_TABLE | SQL_CT_COLUMN_CONSTRAINT};
    case SQL_DROP_TABLE:
        return SQLUINTEGER{SQL_DT_DROP_TABLE};
    default:
        throw DriverError("HY096", "Information type " + std::to_string(type) + " is not supported");
    }
}

SQLRETURN GetInfo(SQLHDBC hdbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT valueMax,
                  SQLSMALLINT* valueLen, bool wide) {
    return Guarded<Connection>(hdbc, HandleKind::Connection, [&](Connection& conn) -> SQLRETURN {
        const InfoValue info = InfoOf(conn, type);
        if (const auto* text = std::get_if<std::string>(&info))
            return PutText(*text, wide, value, valueMax, Units::Bytes, valueLen) ? Info(conn) : SQL_SUCCESS;
        if (const auto* small = std::get_if<SQLUSMALLINT>(&info)) {
            if (value)
                *static_cast<SQLUSMALLINT*>(value) = *small;
            if (valueLen)
                *valueLen = sizeof(SQLUSMALLINT);
        } else {
            if (value)
                *static_cast<SQLUINTEGER*>(value) = std::get<SQLUINTEGER>(info);
            if (valueLen)
                *valueLen = sizeof(SQLUINTEGER);
        }
        return SQL_SUCCESS;
    });
}

SQLRETURN SetConnectAttr(SQLHDBC hdbc, SQLINTEGER attribute, SQLPOINTER value) {
    return Guarded<Connection>(hdbc, HandleKind::Connection, [&](Connection& conn) -> SQLRETURN {
        const auto number = static_cast<SQLULEN>(reinterpret_cast<std::uintptr_t>(value));
        switch (attribute) {
        case SQL_ATTR_AUTOCOMMIT:
            conn.SetAutocommit(number == SQL_AUTOCOMMIT_ON);
            return SQL_SUCCESS;
        case SQL_ATTR_ACCESS_MODE:
            conn.SetReadOnlyAttr(number == SQL_MODE_READ_ONLY);
            return SQL_SUCCESS;
        case SQL_ATTR_LOGIN_TIMEOUT:
        case SQL_ATTR_CONNECTION_TIMEOUT:
        case SQL_ATTR_QUIET_MODE:
        case SQL_ATTR_PACKET_SIZE:
        case SQL_ATTR_TRACE:
        case SQL_ATTR_TRACEFILE:
        case SQL_ATTR_TXN_ISOLATION:
        case SQL_ATTR_ODBC_CURSORS:
            return SQL_SUCCESS; // nothing here waits, traces or isolates differently
        default:
            throw DriverError("HYC00",
                              "Connection attribute " + std::to_string(attribute) + " is not supported");
        }
    });
}

SQLRETURN GetConnectAttr(SQLHDBC hdbc, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER valueMax,
                         SQLINTEGER* valueLen, bool wide) {
    return Guarded<Connection>(hdbc, HandleKind::Connection, [&](Connection& conn) -> SQLRETURN {
        auto put = [&](SQLUINTEGER v) -> SQLRETURN {
            if (value)
                *static_cast<SQLUINTEGER*>(value) = v;
            if (valueLen)
                *valueLen = sizeof(SQLUINTEGER);
            return SQL_SUCCESS;
        };
        switch (attribute) {
        case SQL_ATTR_AUTOCOMMIT:
            return put(conn.autocommit() ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF);
        case SQL_ATTR_ACCESS_MODE:
            return put(conn.readOnly() ? SQL_MODE_READ_ONLY : SQL_MODE_READ_WRITE);
        case SQL_ATTR_CONNECTION_DEAD:
            return put(conn.connected() ? SQL_CD_FALSE : SQL_CD_TRUE);
        case SQL_ATTR_TXN_ISOLATION:
            return put(SQL_TXN_SERIALIZABLE);
        case SQL_ATTR_LOGIN_TIMEOUT:
        case SQL_ATTR_CONNECTION_TIMEOUT:
            return put(0);
        case SQL_ATTR_CURRENT_CATALOG:
            return PutText(conn.settings().workbook, wide, value, valueMax, Units::Bytes, valueLen)
                       ? Info(conn)
                       : SQL_SUCCESS;
        default:
            throw DriverError("HYC00",
                              "Connection attribute " + std::to_string(attribute) + " is not supported");
        }
    });
}

SQLRETURN SetStmtAttr(SQLHSTMT hstmt, SQLINTEGER attribute, SQLPOINTER value) {
    return Guarded<Statement>(hstmt, HandleKind::Statement, [&](Statement& stmt) -> SQLRETURN {
        const auto number = static_cast<SQLULEN>(reinterpret_cast<std::uintptr_t>(value));
        auto only = [&](SQLULEN supported, const char* what) -> SQLRETURN {
            if (number == supported)
                return SQL_SUCCESS;
            stmt.diagnostics().Add("01S02",
                                   std::string("Option value changed: only ") + what + " is supported");
            return SQL_SUCCESS_WITH_INFO;
        };
        switch (attribute) {
        case SQL_ATTR_CURSOR_TYPE:
            return only(SQL_CURSOR_FORWARD_ONLY, "a forward-only cursor");
        case SQL_ATTR_CONCURRENCY:
            return only(SQL_CONCUR_READ_ONLY, "read-only concurrency");
        case SQL_ATTR_ROW_ARRAY_SIZE:
            return only(1, "one row per fetch");
        case SQL_ATTR_QUERY_TIMEOUT:
        case SQL_ATTR_MAX_ROWS:
        case SQL_ATTR_MAX_LENGTH:
        case SQL_ATTR_NOSCAN:
        case SQL_ATTR_RETRIEVE_DATA:
        case SQL_ATTR_CURSOR_SCROLLABLE:
        case SQL_ATTR_CURSOR_SENSITIVITY:
            return SQL_SUCCESS;
        default:
            throw DriverError("HYC00",
                              "Statement attribute " + std::to_string(attribute) + " is not supported");
        }
    });
}

SQLRETURN GetStmtAttr(SQLHSTMT hstmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER* valueLen) {
    return Guarded<Statement>(hstmt, HandleKind::Statement, [&](Statement&) -> SQLRETURN {
        SQLULEN v;
        switch (attribute) {
        case SQL_ATTR_CURSOR_TYPE:
            v = SQL_CURSOR_FORWARD_ONLY;
            break;
        case SQL_ATTR_CONCURRENCY:
            v = SQL_CONCUR_READ_ONLY;
            break;
        case SQL_ATTR_ROW_ARRAY_SIZE:
            v = 1;
            break;
        case SQL_ATTR_CURSOR_SCROLLABLE:
            v = SQL_NONSCROLLABLE;
            break;
        case SQL_ATTR_QUERY_TIMEOUT:
        case SQL_ATTR_MAX_ROWS:
        case SQL_ATTR_MAX_LENGTH:
            v = 0;
            break;
        default:
            throw DriverError("HYC00",
                              "Statement attribute " + std::to_string(attribute) + " is not supported");
        }
        if (value)
            *static_cast<SQLULEN*>(value) = v;
        if (valueLen)
            *valueLen = sizeof(SQLULEN);
        return SQL_SUCCESS;
    });
}

} // namespace

// ============================================================================
// Exported entry points
// ============================================================================

extern "C" {

SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
    return AllocHandle(type, input, output);
}

SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
    return FreeHandle(type, handle);
}

SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV henv, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER) {
    return Guarded<Environment>(henv, HandleKind::Environment, [&](Environment& env) -> SQLRETURN {
        const auto number = static_cast<SQLINTEGER>(reinterpret_cast<std::intptr_t>(value));
        if (attribute == SQL_ATTR_ODBC_VERSION) {
            env.odbcVersion = number == SQL_OV_ODBC2 ? 2 : 3;
            return SQL_SUCCESS;
        }
        if (attribute == SQL_ATTR_OUTPUT_NTS || attribute == SQL_ATTR_CONNECTION_POOLING ||
            attribute == SQL_ATTR_CP_MATCH)
            return SQL_SUCCESS;
        throw DriverError("HYC00",
                          "Environment attribute " + std::to_string(attribute) + " is not supported");
    });
}

SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV henv, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER,
                                SQLINTEGER* valueLen) {
    return Guarded<Environment>(henv, HandleKind::Environment, [&](Environment& env) -> SQLRETURN {
        SQLINTEGER v;
        if (attribute == SQL_ATTR_ODBC_VERSION)
            v = env.odbcVersion == 2 ? SQL_OV_ODBC2 : SQL_OV_ODBC3;
        else if (attribute == SQL_ATTR_OUTPUT_NTS)
            v = SQL_TRUE;
        else
            throw DriverError("HYC00",
                              "Environment attribute " + std::to_string(attribute) + " is not supported");
        if (value)
            *static_cast<SQLINTEGER*>(value) = v;
        if (valueLen)
            *valueLen = sizeof v;
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLConnect(SQLHDBC hdbc, SQLCHAR* dsn, SQLSMALLINT dsnLen, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                             SQLSMALLINT) {
    return Connect(hdbc, [&] { return NarrowIn(dsn, dsnLen); });
}

SQLRETURN SQL_API SQLConnectW(SQLHDBC hdbc, SQLWCHAR* dsn, SQLSMALLINT dsnLen, SQLWCHAR*, SQLSMALLINT,
                              SQLWCHAR*, SQLSMALLINT) {
    return Connect(hdbc, [&] { return WideIn(dsn, dsnLen); });
}

SQLRETURN SQL_API SQLDriverConnect(SQLHDBC hdbc, SQLHWND, SQLCHAR* in, SQLSMALLINT inLen, SQLCHAR* out,
                                   SQLSMALLINT outMax, SQLSMALLINT* outLen, SQLUSMALLINT) {
    return DriverConnect(
        hdbc, [&] { return NarrowIn(in, inLen); }, out, outMax, outLen, false);
}

SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC hdbc, SQLHWND, SQLWCHAR* in, SQLSMALLINT inLen, SQLWCHAR* out,
                                    SQLSMALLINT outMax, SQLSMALLINT* outLen, SQLUSMALLINT) {
    return DriverConnect(
        hdbc, [&] { return WideIn(in, inLen); }, out, outMax, outLen, true);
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
    return Guarded<Statement>(hstmt, HandleKind::Statement, [&](Statement& stmt) -> SQLRETURN {
        stmt.ExecDirect(NarrowIn(sql, sqlLen));
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT hstmt, SQLWCHAR* sql, SQLINTEGER sqlLen) {
    return Guarded<Statement>(hstmt, HandleKind::Statement, [&](Statement& stmt) -> SQLRETURN {
        stmt.ExecDirect(WideIn(sql, sqlLen));
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLPrepare(SQLHSTMT hstmt, SQLCHAR* sql, SQLINTEGER sqlLen) {
    return Guarded<Statement>(hstmt, HandleKind::Statement, [&](Statement& stmt) -> SQLRETURN {
        stmt.Prepare(NarrowIn(sql, sqlLen));
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLPrepareW(SQLHSTMT hstmt, SQLWCHAR* sql, SQLINTEGER sqlLen) {
    return Guarded<Statement>(hstmt, HandleKind::Statement, [&](Statement& stmt) -> SQLRETURN {
        stmt.Prepare(WideIn(sql, sqlLen));
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLExecute(SQLHSTMT hstmt) {
    return Guarded<Statement>(hstmt, HandleKind::Statement, [&](Statement& stmt) -> SQLRETURN {
        stmt.Execute();
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT hstmt, SQLSMALLINT* count) {
    return Guarded<Statement>(hstmt, HandleKind::Statement, [&](Statement& stmt) -> SQLRETURN {
        if (count)
            *count = stmt.hasResult() ? static_cast<SQLSMALLINT>(stmt.result().columns.size()) : 0;
        return SQL_SUCCESS;
    });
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

SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT hstmt, SQLUSMALLINT column, SQLCHAR* name, SQLSMALLINT nameMax,
                                 SQLSMALLINT* nameLen, SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits,
                                 SQLSMALLINT* nullable) {
    return DescribeCol(hstmt, column, name, nameMax, nameLen, type, size, digits, nullable, false);
}

SQLRETURN SQL_API SQLDescribeColW(SQLHSTMT hstmt, SQLUSMALLINT column, SQLWCHAR* name, SQLSMALLINT nameMax,
                                  SQLSMALLINT* nameLen, SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits,
                                  SQLSMALLINT* nullable) {
    return DescribeCol(hstmt, column, name, nameMax, nameLen, type, size, digits, nullable, true);
}

SQLRETURN SQL_API SQLColAttribute(SQLHSTMT hstmt, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text,
                                  SQLSMALLINT textMax, SQLSMALLINT* textLen, SQLLEN* number) {
    return ColAttribute(hstmt, column, field, text, textMax, textLen, number, false);
}

SQLRETURN SQL_API SQLColAttributeW(SQLHSTMT hstmt, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text,
                                   SQLSMALLINT textMax, SQLSMALLINT* textLen, SQLLEN* number) {
    return ColAttribute(hstmt, column, field, text, textMax, textLen, number, true);
}

SQLRETURN SQL_API SQLBindCol(SQLHSTMT hstmt, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER target,
                             SQLLEN capacity, SQLLEN* indicator) {
    return Guarded<Statement>(hstmt, HandleKind::Statement, [&](Statement& stmt) -> SQLRETURN {
        if (column == 0)
            throw DriverError("07009", "Bookmark columns are not supported");
        if (capacity < 0)
            throw DriverError("HY090", "Invalid buffer length");
        if (target || indicator)
            CheckCType(cType);
        if (stmt.bindings.size() < column)
            stmt.bindings.resize(column);
        stmt.bindings[column - 1] = Binding{cType, target, capacity, reinterpret_cast<long long*>(indicator)};
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLFetch(SQLHSTMT hstmt) {
    return Fetch(hstmt);
}

SQLRETURN SQL_API SQLGetData(SQLHSTMT hstmt, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER target,
                             SQLLEN capacity, SQLLEN* indicator) {
    return GetData(hstmt, column, cType, target, capacity, indicator);
}

SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT hstmt, SQLUSMALLINT option) {
    if (option == SQL_DROP)
        return FreeHandle(SQL_HANDLE_STMT, hstmt);
    return Guarded<Statement>(hstmt, HandleKind::Statement, [&](Statement& stmt) -> SQLRETURN {
        if (option == SQL_CLOSE)
            stmt.Close();
        else if (option == SQL_UNBIND)
            stmt.bindings.clear();
        else if (option != SQL_RESET_PARAMS)
            throw DriverError("HY092", "Invalid option " + std::to_string(option));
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

SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, SQLCHAR* state,
                                SQLINTEGER* native, SQLCHAR* message, SQLSMALLINT messageMax,
                                SQLSMALLINT* messageLen) {
    return GetDiagRec(type, handle, record, state, native, message, messageMax, messageLen, false);
}

SQLRETURN SQL_API SQLGetDiagRecW(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, SQLWCHAR* state,
                                 SQLINTEGER* native, SQLWCHAR* message, SQLSMALLINT messageMax,
                                 SQLSMALLINT* messageLen) {
    return GetDiagRec(type, handle, record, state, native, message, messageMax, messageLen, true);
}

SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, SQLSMALLINT id,
                                  SQLPOINTER info, SQLSMALLINT infoMax, SQLSMALLINT* infoLen) {
    return GetDiagField(type, handle, record, id, info, infoMax, infoLen, false);
}

SQLRETURN SQL_API SQLGetDiagFieldW(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, SQLSMALLINT id,
                                   SQLPOINTER info, SQLSMALLINT infoMax, SQLSMALLINT* infoLen) {
    return GetDiagField(type, handle, record, id, info, infoMax, infoLen, true);
}

SQLRETURN SQL_API SQLGetInfo(SQLHDBC hdbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT valueMax,
                             SQLSMALLINT* valueLen) {
    return GetInfo(hdbc, type, value, valueMax, valueLen, false);
}

SQLRETURN SQL_API SQLGetInfoW(SQLHDBC hdbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT valueMax,
                              SQLSMALLINT* valueLen) {
    return GetInfo(hdbc, type, value, valueMax, valueLen, true);
}

SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC hdbc, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER) {
    return SetConnectAttr(hdbc, attribute, value);
}

SQLRETURN SQL_API SQLSetConnectAttrW(SQLHDBC hdbc, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER) {
    return SetConnectAttr(hdbc, attribute, value);
}

SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC hdbc, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER valueMax,
                                    SQLINTEGER* valueLen) {
    return GetConnectAttr(hdbc, attribute, value, valueMax, valueLen, false);
}

SQLRETURN SQL_API SQLGetConnectAttrW(SQLHDBC hdbc, SQLINTEGER attribute, SQLPOINTER value,
                                     SQLINTEGER valueMax, SQLINTEGER* valueLen) {
    return GetConnectAttr(hdbc, attribute, value, valueMax, valueLen, true);
}

SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT hstmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER) {
    return SetStmtAttr(hstmt, attribute, value);
}

SQLRETURN SQL_API SQLSetStmtAttrW(SQLHSTMT hstmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER) {
    return SetStmtAttr(hstmt, attribute, value);
}

SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT hstmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER,
                                 SQLINTEGER* valueLen) {
    return GetStmtAttr(hstmt, attribute, value, valueLen);
}

SQLRETURN SQL_API SQLGetStmtAttrW(SQLHSTMT hstmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER,
                                  SQLINTEGER* valueLen) {
    return GetStmtAttr(hstmt, attribute, value, valueLen);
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
