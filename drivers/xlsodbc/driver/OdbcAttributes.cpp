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
        auto only = [&](SQLULEN supported, const char* what) -> SQLRETURN {
            if (number == supported)
                return SQL_SUCCESS;
            stmt.diagnostics().Add("01S02",
                                   std::string("Option value changed: only ") + what + " is supported");
            return SQL_SUCCESS_WITH_INFO;
        };
        ParameterArray& params = stmt.parameterArray;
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
    return Guarded<Statement>(hstmt, HandleKind::Statement, [&](Statement& stmt) -> SQLRETURN {
        const ParameterArray& params = stmt.parameterArray;
        auto pointer = [&](const void* p) -> SQLRETURN {
            if (value)
                *static_cast<const void**>(value) = p;
            if (valueLen)
                *valueLen = sizeof(SQLPOINTER);
            return SQL_SUCCESS;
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
