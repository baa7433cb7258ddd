// SQLGetDiagRec and SQLGetDiagField. They read a handle's records without
// clearing them, so they do not go through Guarded().
#include "OdbcApi.h"

using namespace xlsodbc;

namespace {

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

} // namespace

extern "C" {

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

} // extern "C"
