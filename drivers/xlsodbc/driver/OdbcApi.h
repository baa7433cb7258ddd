#pragma once
// Handle registry and the helpers the extern "C" entry points share.
#include "Handles.h"

#include <sql.h>
#include <sqlext.h>

#include <limits>
#include <string>

namespace xlsodbc {

// Registers a new handle; unregisters and deletes one.
void RegisterHandle(Handle* handle);
void DestroyHandle(Handle* handle);
// The live handle of that kind behind `raw`, or null.
Handle* LookupHandle(SQLHANDLE raw, HandleKind kind);

HandleKind KindOf(SQLSMALLINT handleType, bool& valid);

// Runs `body` on a validated handle: clears its diagnostics first, and turns
// every exception into a diagnostic record and SQL_ERROR.
template <class H, class Body> SQLRETURN Guarded(SQLHANDLE raw, HandleKind kind, Body&& body);

// Reads an input text given with a byte (narrow) or character (wide) length
// or SQL_NTS.
std::string NarrowIn(const SQLCHAR* text, SQLINTEGER length);
std::string WideIn(const SQLWCHAR* text, SQLINTEGER length);
// Either, chosen by the character type, for entry points written once for both widths.
inline std::string TextIn(const SQLCHAR* text, SQLINTEGER length) {
    return NarrowIn(text, length);
}
inline std::string TextIn(const SQLWCHAR* text, SQLINTEGER length) {
    return WideIn(text, length);
}

enum class Units { Bytes, Characters };

// Writes `text` into an output buffer of either width. `capacity` is in the
// given units; `*length` gets the full length in the same units. Returns true
// when the text was cut (the caller reports 01004).
template <class Len>
bool PutText(const std::string& text, bool wide, void* buffer, SQLLEN capacity, Units units, Len* length);

void ReportException(Handle& handle);

// UTF-16 units in the longest value of a text column (0-based), at least the
// 255 that a column is declared with.
SQLULEN TextColumnSize(const ResultSet& result, std::size_t column);

// Executes a prepared statement with its bound parameters (every row of a
// parameter array); SQL_NEED_DATA when values are to come through SQLPutData.
SQLRETURN RunPrepared(Statement& stmt);

// The statement's own descriptor in `role`, made when first asked for.
Descriptor& ImplicitDescriptor(Statement& stmt, DescriptorRole role);

// One field of a result column (SQLColAttribute): a text into `text` or a
// number into `number`. Errors go to `stmt`.
SQLRETURN ColumnAttribute(Statement& stmt, SQLUSMALLINT column, SQLUSMALLINT field, void* text,
                          SQLSMALLINT textMax, SQLSMALLINT* textLen, SQLLEN* number, bool wide);

// Refuse a C type a result column (07006) or a parameter (HYC00, HY003) cannot take.
void CheckCType(SQLSMALLINT cType);
void CheckParameterCType(SQLSMALLINT cType);

// Records 01004 (an output text was cut) and returns SQL_SUCCESS_WITH_INFO.
SQLRETURN Truncated(Handle& handle);

// --- templates -------------------------------------------------------------

template <class H, class Body> SQLRETURN Guarded(SQLHANDLE raw, HandleKind kind, Body&& body) {
    Handle* handle = LookupHandle(raw, kind);
    if (!handle)
        return SQL_INVALID_HANDLE;
    handle->diagnostics().Clear();
    SQLRETURN rc;
    try {
        rc = body(static_cast<H&>(*handle));
    } catch (...) {
        ReportException(*handle);
        rc = SQL_ERROR;
    }
    handle->lastReturn = rc;
    return rc;
}

bool PutTextImpl(const std::string& text, bool wide, void* buffer, SQLLEN capacity, Units units,
                 SQLLEN& length);

template <class Len>
bool PutText(const std::string& text, bool wide, void* buffer, SQLLEN capacity, Units units, Len* length) {
    SQLLEN full = 0;
    const bool cut = PutTextImpl(text, wide, buffer, capacity, units, full);
    if (length) {
        constexpr SQLLEN kMax = static_cast<SQLLEN>(std::numeric_limits<Len>::max());
        *length = static_cast<Len>(full > kMax ? kMax : full);
    }
    return cut;
}

} // namespace xlsodbc
