// Environment, connection and statement attributes.
#include "OdbcApi.h"

#include <cstdint>

using namespace xlsodbc;

namespace {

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
                       ? Truncated(conn)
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
        // A value the driver cannot keep is replaced by the one it has (01S02)...
        auto only = [&](SQLULEN supported, const char* what) -> SQLRETURN {
            if (number == supported)
                return SQL_SUCCESS;
            stmt.diagnostics().Add("01S02",
                                   std::string("Option value changed: only ") + what + " is supported");
            return SQL_SUCCESS_WITH_INFO;
        };
        // ...or, where ODBC says so, refused as an optional feature (HYC00).
        auto feature = [&](bool supported, const char* what) -> SQLRETURN {
            if (!supported)
                throw DriverError("HYC00", std::string("Optional feature not implemented: ") + what);
            return SQL_SUCCESS;
        };
        ParameterArray& params = stmt.parameterArray;
        CursorSettings& cursor = stmt.cursor;
        switch (attribute) {
        case SQL_ATTR_PARAMSET_SIZE:
            if (number == 0)
                throw DriverError("HY024", "A parameter array has at least one row");
            params.size = number;
            return SQL_SUCCESS;
        case SQL_ATTR_PARAM_BIND_TYPE:
            params.bindType = number;
            return SQL_SUCCESS;
        case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
            params.bindOffset = static_cast<long long*>(value);
            return SQL_SUCCESS;
        case SQL_ATTR_PARAM_STATUS_PTR:
            params.status = static_cast<unsigned short*>(value);
            return SQL_SUCCESS;
        case SQL_ATTR_PARAMS_PROCESSED_PTR:
            params.processed = static_cast<unsigned long*>(value);
            return SQL_SUCCESS;
        case SQL_ATTR_PARAM_OPERATION_PTR:
            params.operation = static_cast<const unsigned short*>(value);
            return SQL_SUCCESS;
        case SQL_ATTR_MAX_ROWS:
            cursor.maxRows = number;
            return SQL_SUCCESS;
        case SQL_ATTR_MAX_LENGTH:
            cursor.maxLength = number;
            return SQL_SUCCESS;
        case SQL_ATTR_NOSCAN:
            if (number != SQL_NOSCAN_ON && number != SQL_NOSCAN_OFF)
                throw DriverError("HY024", "Invalid attribute value " + std::to_string(number));
            cursor.noScan = number == SQL_NOSCAN_ON;
            return SQL_SUCCESS;
        case SQL_ATTR_RETRIEVE_DATA:
            if (number != SQL_RD_ON && number != SQL_RD_OFF)
                throw DriverError("HY024", "Invalid attribute value " + std::to_string(number));
            cursor.retrieveData = number == SQL_RD_ON;
            return SQL_SUCCESS;
        case SQL_ATTR_ROW_BIND_TYPE:
            cursor.rowBindType = number; // one row a fetch: the row's size changes nothing
            return SQL_SUCCESS;
        case SQL_ATTR_ROW_BIND_OFFSET_PTR:
            cursor.rowBindOffset = static_cast<long long*>(value);
            return SQL_SUCCESS;
        case SQL_ATTR_ROW_STATUS_PTR:
            cursor.rowStatus = static_cast<unsigned short*>(value);
            return SQL_SUCCESS;
        case SQL_ATTR_ROWS_FETCHED_PTR:
            cursor.rowsFetched = static_cast<unsigned long*>(value);
            return SQL_SUCCESS;
        case SQL_ATTR_CURSOR_SENSITIVITY:
            // Results are read whole when the statement runs: changes made
            // afterwards are never seen.
            if (number != SQL_UNSPECIFIED && number != SQL_INSENSITIVE)
                return feature(false, "sensitive cursors");
            cursor.sensitivity = number;
            return SQL_SUCCESS;
        case SQL_ATTR_QUERY_TIMEOUT:
            return only(0, "no timeout (statements do not wait on a server)");
        case SQL_ATTR_CURSOR_TYPE:
            return only(SQL_CURSOR_FORWARD_ONLY, "a forward-only cursor");
        case SQL_ATTR_CONCURRENCY:
            return only(SQL_CONCUR_READ_ONLY, "read-only concurrency");
        case SQL_ATTR_ROW_ARRAY_SIZE:
            return only(1, "one row per fetch");
        case SQL_ATTR_KEYSET_SIZE:
            return only(0, "no keyset");
        case SQL_ATTR_CURSOR_SCROLLABLE:
            return feature(number == SQL_NONSCROLLABLE, "scrollable cursors");
        case SQL_ATTR_ASYNC_ENABLE:
            return feature(number == SQL_ASYNC_ENABLE_OFF, "asynchronous execution");
        case SQL_ATTR_USE_BOOKMARKS:
            return feature(number == SQL_UB_OFF, "bookmarks");
        case SQL_ATTR_ENABLE_AUTO_IPD:
            return feature(number == SQL_FALSE, "automatic population of the IPD");
        case SQL_ATTR_METADATA_ID:
            return feature(number == SQL_FALSE, "catalog arguments taken as identifiers");
        case SQL_ATTR_SIMULATE_CURSOR:
            return feature(false, "positioned updates and deletes");
        case SQL_ATTR_APP_ROW_DESC:
        case SQL_ATTR_APP_PARAM_DESC: {
            // Null (or the statement's own) goes back to the statement's own descriptor.
            const auto role =
                attribute == SQL_ATTR_APP_ROW_DESC ? DescriptorRole::AppRow : DescriptorRole::AppParam;
            return feature(
                !value || value == static_cast<void*>(static_cast<Handle*>(&ImplicitDescriptor(stmt, role))),
                "descriptors allocated by the application");
        }
        case SQL_ATTR_IMP_ROW_DESC:
        case SQL_ATTR_IMP_PARAM_DESC:
        case SQL_ATTR_ROW_NUMBER:
            throw DriverError("HY024", "Statement attribute " + std::to_string(attribute) + " is read-only");
        default:
            throw DriverError("HY092", "Statement attribute " + std::to_string(attribute) + " is not known");
        }
    });
}

SQLRETURN GetStmtAttr(SQLHSTMT hstmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER* valueLen) {
    return Guarded<Statement>(hstmt, HandleKind::Statement, [&](Statement& stmt) -> SQLRETURN {
        const ParameterArray& params = stmt.parameterArray;
        const CursorSettings& cursor = stmt.cursor;
        auto pointer = [&](const void* p) -> SQLRETURN {
            if (value)
                *static_cast<const void**>(value) = p;
            if (valueLen)
                *valueLen = sizeof(SQLPOINTER);
            return SQL_SUCCESS;
        };
        auto descriptor = [&](DescriptorRole role) {
            return pointer(static_cast<Handle*>(&ImplicitDescriptor(stmt, role)));
        };
        SQLULEN v;
        switch (attribute) {
        case SQL_ATTR_PARAMSET_SIZE:
            v = params.size;
            break;
        case SQL_ATTR_PARAM_BIND_TYPE:
            v = params.bindType;
            break;
        case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
            return pointer(params.bindOffset);
        case SQL_ATTR_PARAM_STATUS_PTR:
            return pointer(params.status);
        case SQL_ATTR_PARAMS_PROCESSED_PTR:
            return pointer(params.processed);
        case SQL_ATTR_PARAM_OPERATION_PTR:
            return pointer(params.operation);
        case SQL_ATTR_ROW_BIND_OFFSET_PTR:
            return pointer(cursor.rowBindOffset);
        case SQL_ATTR_ROW_STATUS_PTR:
            return pointer(cursor.rowStatus);
        case SQL_ATTR_ROWS_FETCHED_PTR:
            return pointer(cursor.rowsFetched);
        case SQL_ATTR_APP_ROW_DESC:
            return descriptor(DescriptorRole::AppRow);
        case SQL_ATTR_APP_PARAM_DESC:
            return descriptor(DescriptorRole::AppParam);
        case SQL_ATTR_IMP_ROW_DESC:
            return descriptor(DescriptorRole::ImpRow);
        case SQL_ATTR_IMP_PARAM_DESC:
            return descriptor(DescriptorRole::ImpParam);
        case SQL_ATTR_FETCH_BOOKMARK_PTR:
            return pointer(nullptr);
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
        case SQL_ATTR_CURSOR_SENSITIVITY:
            v = cursor.sensitivity;
            break;
        case SQL_ATTR_MAX_ROWS:
            v = cursor.maxRows;
            break;
        case SQL_ATTR_MAX_LENGTH:
            v = cursor.maxLength;
            break;
        case SQL_ATTR_NOSCAN:
            v = cursor.noScan ? SQL_NOSCAN_ON : SQL_NOSCAN_OFF;
            break;
        case SQL_ATTR_RETRIEVE_DATA:
            v = cursor.retrieveData ? SQL_RD_ON : SQL_RD_OFF;
            break;
        case SQL_ATTR_ROW_BIND_TYPE:
            v = cursor.rowBindType;
            break;
        case SQL_ATTR_ROW_NUMBER:
            v = stmt.rowNumber();
            break;
        case SQL_ATTR_QUERY_TIMEOUT:
        case SQL_ATTR_KEYSET_SIZE:
        case SQL_ATTR_ASYNC_ENABLE:  // SQL_ASYNC_ENABLE_OFF
        case SQL_ATTR_USE_BOOKMARKS: // SQL_UB_OFF
        case SQL_ATTR_ENABLE_AUTO_IPD:
        case SQL_ATTR_METADATA_ID:
            v = 0;
            break;
        case SQL_ATTR_SIMULATE_CURSOR:
            v = SQL_SC_NON_UNIQUE; // there are no positioned updates to simulate
            break;
        default:
            throw DriverError("HY092", "Statement attribute " + std::to_string(attribute) + " is not known");
        }
        if (value)
            *static_cast<SQLULEN*>(value) = v;
        if (valueLen)
            *valueLen = sizeof(SQLULEN);
        return SQL_SUCCESS;
    });
}

} // namespace

extern "C" {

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

} // extern "C"
