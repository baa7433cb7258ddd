// SQLGetInfo: what the driver and the workbook offer.
#include "OdbcApi.h"

#include <optional>
#include <variant>

using namespace xlsodbc;

namespace {

constexpr const char* kDriverVersion = "02.00.0007";

using InfoValue = std::variant<std::string, SQLUSMALLINT, SQLUINTEGER>;

// Names of the driver, the data source and SQL's terms.
std::optional<std::string> NameInfo(const Connection& conn, SQLUSMALLINT type) {
    switch (type) {
    case SQL_DRIVER_NAME:
        return "libkorvane_xlsodbc.so";
    case SQL_DRIVER_VER:
        return kDriverVersion;
    case SQL_DRIVER_ODBC_VER:
    case SQL_ODBC_VER:
        return "03.00";
    case SQL_DBMS_NAME:
        return "EXCEL";
    case SQL_DBMS_VER:
        return "08.00.0000"; // BIFF8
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
    case SQL_COLLATION_SEQ:
    case SQL_DM_VER:         // the manager's to answer
    case SQL_XOPEN_CLI_YEAR: // likewise
        return "";
    case SQL_TABLE_TERM:
        return "sheet";
    case SQL_IDENTIFIER_QUOTE_CHAR:
        return "\"";
    default:
        return std::nullopt;
    }
}

// The "Y"/"N" answers.
std::optional<std::string> YesNoInfo(const Connection& conn, SQLUSMALLINT type) {
    switch (type) {
    case SQL_DATA_SOURCE_READ_ONLY:
        return conn.readOnly() ? "Y" : "N";
    case SQL_DESCRIBE_PARAMETER:
        return "Y";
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
    case SQL_CATALOG_NAME:
    case SQL_MAX_ROW_SIZE_INCLUDES_LONG:
        return "N";
    default:
        return std::nullopt;
    }
}

// Limits of names and sizes (0: no limit known).
std::optional<SQLUSMALLINT> LimitInfo(SQLUSMALLINT type) {
    switch (type) {
    case SQL_MAX_DRIVER_CONNECTIONS:
    case SQL_MAX_CONCURRENT_ACTIVITIES:
    case SQL_MAX_CATALOG_NAME_LEN:
    case SQL_MAX_SCHEMA_NAME_LEN:
    case SQL_MAX_PROCEDURE_NAME_LEN:
    case SQL_MAX_CURSOR_NAME_LEN:
    case SQL_MAX_USER_NAME_LEN:
    case SQL_ACTIVE_ENVIRONMENTS:
    case SQL_MAX_COLUMNS_IN_GROUP_BY:
    case SQL_MAX_COLUMNS_IN_INDEX:
    case SQL_MAX_COLUMNS_IN_ORDER_BY:
        return 0;
    case SQL_MAX_TABLES_IN_SELECT:
        return 1;
    case SQL_MAX_TABLE_NAME_LEN:
        return 31;
    case SQL_MAX_COLUMN_NAME_LEN:
    case SQL_MAX_IDENTIFIER_LEN:
        return 255;
    case SQL_MAX_COLUMNS_IN_TABLE:
    case SQL_MAX_COLUMNS_IN_SELECT:
        return 256;
    default:
        return std::nullopt;
    }
}

// Behaviours answered with one SQLUSMALLINT code.
std::optional<SQLUSMALLINT> BehaviourInfo(SQLUSMALLINT type) {
    switch (type) {
    case SQL_TXN_CAPABLE:
        // Every statement, DDL included, changes only the workbook in memory.
        return SQL_TC_ALL;
    case SQL_CURSOR_COMMIT_BEHAVIOR:
    case SQL_CURSOR_ROLLBACK_BEHAVIOR:
        return SQL_CB_PRESERVE;
    case SQL_IDENTIFIER_CASE:
    case SQL_QUOTED_IDENTIFIER_CASE:
        return SQL_IC_MIXED;
    case SQL_CONCAT_NULL_BEHAVIOR:
        return SQL_CB_NULL;
    case SQL_NULL_COLLATION:
        return SQL_NC_LOW;
    case SQL_CORRELATION_NAME:
        return SQL_CN_NONE;
    case SQL_NON_NULLABLE_COLUMNS:
        return SQL_NNC_NULL;
    case SQL_FILE_USAGE:
        return SQL_FILE_TABLE;
    case SQL_GROUP_BY:
        return SQL_GB_NOT_SUPPORTED;
    case SQL_CATALOG_LOCATION: // no catalogs
        return 0;
    case SQL_ODBC_API_CONFORMANCE:
        return SQL_OAC_LEVEL1;
    case SQL_ODBC_SAG_CLI_CONFORMANCE:
        return SQL_OSCC_NOT_COMPLIANT;
    case SQL_ODBC_SQL_CONFORMANCE:
        return SQL_OSC_MINIMUM;
    default:
        return std::nullopt;
    }
}

// Bit masks and SQLUINTEGER codes of what is supported.
std::optional<SQLUINTEGER> SupportInfo(SQLUSMALLINT type) {
    switch (type) {
    case SQL_DEFAULT_TXN_ISOLATION:
    case SQL_TXN_ISOLATION_OPTION:
        return SQL_TXN_SERIALIZABLE;
    case SQL_GETDATA_EXTENSIONS:
        return SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER;
    case SQL_SCROLL_OPTIONS:
        return SQL_SO_FORWARD_ONLY;
    case SQL_FETCH_DIRECTION:
        return SQL_FD_FETCH_NEXT;
    case SQL_SCROLL_CONCURRENCY:
        return SQL_SCCO_READ_ONLY;
    case SQL_INSERT_STATEMENT:
        return SQL_IS_INSERT_LITERALS;
    case SQL_SQL92_ROW_VALUE_CONSTRUCTOR: // INSERT takes literals and NULL
        return SQL_SRVC_NULL;
    case SQL_CURSOR_SENSITIVITY:
        return SQL_INSENSITIVE;
    case SQL_ODBC_INTERFACE_CONFORMANCE:
        return SQL_OIC_CORE;
    case SQL_SQL_CONFORMANCE:
        return SQL_SC_SQL92_ENTRY;
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1:
        return SQL_CA1_NEXT;
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2:
        return SQL_CA2_READ_ONLY_CONCURRENCY;
    case SQL_PARAM_ARRAY_ROW_COUNTS: // one count for the whole array
        return SQL_PARC_NO_BATCH;
    case SQL_PARAM_ARRAY_SELECTS:
        return SQL_PAS_NO_SELECT;
    case SQL_CREATE_TABLE:
        return SQL_CT_CREATE_TABLE | SQL_CT_COLUMN_CONSTRAINT;
    case SQL_DROP_TABLE:
        return SQL_DT_DROP_TABLE;
    default:
        return std::nullopt;
    }
}

// What the driver offers none of: an empty mask or no limit.
bool NoneInfo(SQLUSMALLINT type) {
    switch (type) {
    case SQL_STATIC_CURSOR_ATTRIBUTES1:
    case SQL_STATIC_CURSOR_ATTRIBUTES2:
    case SQL_DYNAMIC_CURSOR_ATTRIBUTES1:
    case SQL_DYNAMIC_CURSOR_ATTRIBUTES2:
    case SQL_KEYSET_CURSOR_ATTRIBUTES1:
    case SQL_KEYSET_CURSOR_ATTRIBUTES2:
    case SQL_BATCH_SUPPORT:
    case SQL_BATCH_ROW_COUNT:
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
    case SQL_MAX_ROW_SIZE:
    case SQL_MAX_STATEMENT_LEN:
    case SQL_MAX_INDEX_SIZE:
    case SQL_MAX_BINARY_LITERAL_LEN:
    case SQL_MAX_CHAR_LITERAL_LEN:
    case SQL_POSITIONED_STATEMENTS:
    case SQL_STANDARD_CLI_CONFORMANCE:
    case SQL_OJ_CAPABILITIES:
    case SQL_TIMEDATE_ADD_INTERVALS:
    case SQL_TIMEDATE_DIFF_INTERVALS:
    case SQL_ALTER_DOMAIN:
    case SQL_CREATE_ASSERTION:
    case SQL_CREATE_CHARACTER_SET:
    case SQL_CREATE_COLLATION:
    case SQL_CREATE_DOMAIN:
    case SQL_CREATE_SCHEMA:
    case SQL_CREATE_TRANSLATION:
    case SQL_DDL_INDEX:
    case SQL_DROP_ASSERTION:
    case SQL_DROP_CHARACTER_SET:
    case SQL_DROP_COLLATION:
    case SQL_DROP_DOMAIN:
    case SQL_DROP_SCHEMA:
    case SQL_DROP_TRANSLATION:
    case SQL_SQL92_DATETIME_FUNCTIONS:
    case SQL_SQL92_FOREIGN_KEY_DELETE_RULE:
    case SQL_SQL92_FOREIGN_KEY_UPDATE_RULE:
    case SQL_SQL92_GRANT:
    case SQL_SQL92_NUMERIC_VALUE_FUNCTIONS:
    case SQL_SQL92_PREDICATES:
    case SQL_SQL92_RELATIONAL_JOIN_OPERATORS:
    case SQL_SQL92_REVOKE:
    case SQL_SQL92_STRING_FUNCTIONS:
    case SQL_SQL92_VALUE_EXPRESSIONS:
    case SQL_ASYNC_DBC_FUNCTIONS:
    case SQL_ASYNC_NOTIFICATION:
    case SQL_DRIVER_AWARE_POOLING_SUPPORTED:
        return true;
    default:
        return false;
    }
}

// No value converts to another in SQL (there is no CONVERT function).
bool ConversionInfo(SQLUSMALLINT type) {
    switch (type) {
    case SQL_CONVERT_BIGINT:
    case SQL_CONVERT_BINARY:
    case SQL_CONVERT_BIT:
    case SQL_CONVERT_CHAR:
    case SQL_CONVERT_DATE:
    case SQL_CONVERT_DECIMAL:
    case SQL_CONVERT_DOUBLE:
    case SQL_CONVERT_FLOAT:
    case SQL_CONVERT_GUID:
    case SQL_CONVERT_INTEGER:
    case SQL_CONVERT_INTERVAL_DAY_TIME:
    case SQL_CONVERT_INTERVAL_YEAR_MONTH:
    case SQL_CONVERT_LONGVARBINARY:
    case SQL_CONVERT_LONGVARCHAR:
    case SQL_CONVERT_NUMERIC:
    case SQL_CONVERT_REAL:
    case SQL_CONVERT_SMALLINT:
    case SQL_CONVERT_TIME:
    case SQL_CONVERT_TIMESTAMP:
    case SQL_CONVERT_TINYINT:
    case SQL_CONVERT_VARBINARY:
    case SQL_CONVERT_VARCHAR:
    case SQL_CONVERT_WCHAR:
    case SQL_CONVERT_WLONGVARCHAR:
    case SQL_CONVERT_WVARCHAR:
        return true;
    default:
        return false;
    }
}

InfoValue InfoOf(const Connection& conn, SQLUSMALLINT type) {
    if (auto text = NameInfo(conn, type))
        return *text;
    if (auto text = YesNoInfo(conn, type))
        return *text;
    if (auto small = LimitInfo(type))
        return *small;
    if (auto small = BehaviourInfo(type))
        return *small;
    if (auto mask = SupportInfo(type))
        return *mask;
    if (NoneInfo(type) || ConversionInfo(type))
        return SQLUINTEGER{0};
    throw DriverError("HY096", "Information type " + std::to_string(type) + " is not supported");
}

// The driver's own handles. For a statement or descriptor the caller passes
// the handle in the value buffer; it is checked to be ours.
SQLULEN DriverHandle(Connection& conn, SQLUSMALLINT type, const void* value) {
    switch (type) {
    case SQL_DRIVER_HENV:
        return reinterpret_cast<SQLULEN>(static_cast<Handle*>(&conn.environment()));
    case SQL_DRIVER_HDBC:
        return reinterpret_cast<SQLULEN>(static_cast<Handle*>(&conn));
    case SQL_DRIVER_HLIB:
        return 0; // the manager's own answer: it loaded the library
    default: {
        const SQLULEN given = value ? *static_cast<const SQLULEN*>(value) : 0;
        const HandleKind kind = type == SQL_DRIVER_HSTMT ? HandleKind::Statement : HandleKind::Descriptor;
        if (!LookupHandle(reinterpret_cast<SQLHANDLE>(given), kind))
            throw DriverError("HY024", "The value buffer does not hold a handle of this driver");
        return given;
    }
    }
}

SQLRETURN GetInfo(SQLHDBC hdbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT valueMax,
                  SQLSMALLINT* valueLen, bool wide) {
    return Guarded<Connection>(hdbc, HandleKind::Connection, [&](Connection& conn) -> SQLRETURN {
        if (type == SQL_DRIVER_HENV || type == SQL_DRIVER_HDBC || type == SQL_DRIVER_HSTMT ||
            type == SQL_DRIVER_HDESC || type == SQL_DRIVER_HLIB) {
            if (value)
                *static_cast<SQLULEN*>(value) = DriverHandle(conn, type, value);
            if (valueLen)
                *valueLen = sizeof(SQLULEN);
            return SQL_SUCCESS;
        }
        const InfoValue info = InfoOf(conn, type);
        if (const auto* text = std::get_if<std::string>(&info))
            return PutText(*text, wide, value, valueMax, Units::Bytes, valueLen) ? Truncated(conn)
                                                                                 : SQL_SUCCESS;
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

} // namespace

extern "C" {

SQLRETURN SQL_API SQLGetInfo(SQLHDBC hdbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT valueMax,
                             SQLSMALLINT* valueLen) {
    return GetInfo(hdbc, type, value, valueMax, valueLen, false);
}

SQLRETURN SQL_API SQLGetInfoW(SQLHDBC hdbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT valueMax,
                              SQLSMALLINT* valueLen) {
    return GetInfo(hdbc, type, value, valueMax, valueLen, true);
}

} // extern "C"
