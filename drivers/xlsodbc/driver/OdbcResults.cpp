// Result sets: their description, bound columns, fetching and SQLGetData.
// Values are text, read as UTF-8, UTF-16 or bytes, or as numbers where they
// are numbers; catalog listings also have number columns and NULLs.
#include "CTypes.h"
#include "OdbcApi.h"
#include "TextConv.h"

#include <algorithm>
#include <cstring>

using namespace xlsodbc;

namespace {

const std::string& ColumnNameOf(Statement& stmt, SQLUSMALLINT column) {
    if (!stmt.hasResult())
        throw DriverError("07005", "The statement has no result set");
    if (column == 0 || column > stmt.result().columns.size())
        throw DriverError("07009", "Column " + std::to_string(column) + " does not exist");
    return stmt.result().columns[column - 1];
}

SQLSMALLINT SqlTypeOf(ColumnKind kind, bool wide) {
    switch (kind) {
    case ColumnKind::SmallInt:
        return SQL_SMALLINT;
    case ColumnKind::Integer:
        return SQL_INTEGER;
    case ColumnKind::BigInt:
        return SQL_BIGINT;
    case ColumnKind::Double:
        return SQL_DOUBLE;
    default:
        return wide ? SQL_WVARCHAR : SQL_VARCHAR;
    }
}

// Characters a value of the column takes: digits for numbers, the longest
// text for text.
SQLULEN ColumnSize(Statement& stmt, SQLUSMALLINT column) {
    switch (stmt.kindOf(column)) {
    case ColumnKind::SmallInt:
        return 5;
    case ColumnKind::Integer:
        return 10;
    case ColumnKind::BigInt:
        return 19;
    case ColumnKind::Double:
        return 15;
    default:
        return TextColumnSize(stmt.result(), column - 1u);
    }
}

// Bytes a value of the column takes in its default C type.
SQLLEN OctetLength(Statement& stmt, SQLUSMALLINT column, bool wide) {
    switch (stmt.kindOf(column)) {
    case ColumnKind::SmallInt:
        return 2;
    case ColumnKind::Integer:
        return 4;
    case ColumnKind::BigInt:
    case ColumnKind::Double:
        return 8;
    default:
        return static_cast<SQLLEN>(ColumnSize(stmt, column) * (wide ? 2 : 4));
    }
}

// A sheet's cells read as text, empty ones as ''; an expression's value may be NULL.
SQLSMALLINT Nullability(Statement& stmt) {
    return stmt.isListing() ? SQL_NULLABLE : SQL_NO_NULLS;
}

const char* TypeName(ColumnKind kind) {
    switch (kind) {
    case ColumnKind::SmallInt:
        return "SMALLINT";
    case ColumnKind::Integer:
        return "INTEGER";
    case ColumnKind::BigInt:
        return "BIGINT";
    case ColumnKind::Double:
        return "DOUBLE";
    default:
        return "VARCHAR";
    }
}

SQLRETURN DescribeCol(SQLHSTMT hstmt, SQLUSMALLINT column, void* name, SQLSMALLINT nameMax,
                      SQLSMALLINT* nameLen, SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits,
                      SQLSMALLINT* nullable, bool wide) {
    return Guarded<Statement>(hstmt, HandleKind::Statement, [&](Statement& stmt) -> SQLRETURN {
        const std::string& text = ColumnNameOf(stmt, column);
        if (type)
            *type = SqlTypeOf(stmt.kindOf(column), wide);
        if (size)
            *size = ColumnSize(stmt, column);
        if (digits)
            *digits = 0;
        if (nullable)
            *nullable = Nullability(stmt);
        if (PutText(text, wide, name, nameMax, Units::Characters, nameLen))
            return Truncated(stmt);
        return SQL_SUCCESS;
    });
}

} // namespace

SQLRETURN xlsodbc::ColumnAttribute(Statement& stmt, SQLUSMALLINT column, SQLUSMALLINT field, void* text,
                                   SQLSMALLINT textMax, SQLSMALLINT* textLen, SQLLEN* number, bool wide) {
    auto num = [&](SQLLEN value) -> SQLRETURN {
        if (number)
            *number = value;
        return SQL_SUCCESS;
    };
    auto str = [&](const std::string& value) -> SQLRETURN {
        return PutText(value, wide, text, textMax, Units::Bytes, textLen) ? Truncated(stmt) : SQL_SUCCESS;
    };
    if (field == SQL_DESC_COUNT || field == SQL_COLUMN_COUNT)
        return num(stmt.hasResult() ? static_cast<SQLLEN>(stmt.result().columns.size()) : 0);
    const std::string& name = ColumnNameOf(stmt, column);
    const bool isText = stmt.kindOf(column) == ColumnKind::Text;
    switch (field) {
    case SQL_DESC_NAME:
    case SQL_DESC_LABEL:
    case SQL_DESC_BASE_COLUMN_NAME:
    case SQL_COLUMN_NAME:
        return str(name);
    case SQL_DESC_TYPE_NAME:
        return str(TypeName(stmt.kindOf(column)));
    case SQL_DESC_LITERAL_PREFIX:
    case SQL_DESC_LITERAL_SUFFIX:
        return str(isText ? "'" : "");
    case SQL_DESC_TABLE_NAME:
    case SQL_DESC_BASE_TABLE_NAME:
    case SQL_DESC_CATALOG_NAME:
    case SQL_DESC_SCHEMA_NAME:
    case SQL_DESC_LOCAL_TYPE_NAME:
        return str("");
    case SQL_DESC_TYPE:
    case SQL_DESC_CONCISE_TYPE:
        return num(SqlTypeOf(stmt.kindOf(column), wide));
    case SQL_DESC_LENGTH:
    case SQL_DESC_PRECISION:
    case SQL_COLUMN_PRECISION:
        return num(static_cast<SQLLEN>(ColumnSize(stmt, column)));
    case SQL_DESC_DISPLAY_SIZE: // a sign as well as the digits
        return num(static_cast<SQLLEN>(ColumnSize(stmt, column)) + (isText ? 0 : 1));
    case SQL_DESC_OCTET_LENGTH:
    case SQL_COLUMN_LENGTH:
        return num(isText && field == SQL_COLUMN_LENGTH ? static_cast<SQLLEN>(ColumnSize(stmt, column))
                                                        : OctetLength(stmt, column, wide));
    case SQL_DESC_SCALE:
    case SQL_COLUMN_SCALE:
    case SQL_DESC_AUTO_UNIQUE_VALUE:
    case SQL_DESC_FIXED_PREC_SCALE:
        return num(0);
    case SQL_DESC_NUM_PREC_RADIX:
        return num(isText ? 0 : 10);
    case SQL_DESC_NULLABLE:
    case SQL_COLUMN_NULLABLE:
        return num(Nullability(stmt));
    case SQL_DESC_UNSIGNED:
        return num(isText ? SQL_TRUE : SQL_FALSE);
    case SQL_DESC_CASE_SENSITIVE:
        return num(isText ? SQL_TRUE : SQL_FALSE);
    case SQL_DESC_SEARCHABLE:
        return num(SQL_PRED_NONE);
    case SQL_DESC_UPDATABLE:
        return num(SQL_ATTR_READONLY);
    case SQL_DESC_UNNAMED:
        return num(SQL_NAMED);
    default:
        throw DriverError("HY091", "Column attribute " + std::to_string(field) + " is not supported");
    }
}

namespace {

SQLRETURN ColAttribute(SQLHSTMT hstmt, SQLUSMALLINT column, SQLUSMALLINT field, void* text,
                       SQLSMALLINT textMax, SQLSMALLINT* textLen, SQLLEN* number, bool wide) {
    return Guarded<Statement>(hstmt, HandleKind::Statement, [&](Statement& stmt) {
        return ColumnAttribute(stmt, column, field, text, textMax, textLen, number, wide);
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

} // namespace

void xlsodbc::CheckCType(SQLSMALLINT cType) {
    if (cType != SQL_C_CHAR && cType != SQL_C_WCHAR && cType != SQL_C_DEFAULT && cType != SQL_C_BINARY &&
        (NumericCSize(cType) == 0 || cType == SQL_C_NUMERIC))
        throw DriverError("07006",
                          "Values are read as SQL_C_CHAR, SQL_C_WCHAR, SQL_C_BINARY or a number type "
                          "such as SQL_C_LONG or SQL_C_DOUBLE");
}

namespace {

constexpr std::size_t kDone = static_cast<std::size_t>(-1);

// The C type SQL_C_DEFAULT stands for in a column.
SQLSMALLINT Concrete(Statement& stmt, SQLUSMALLINT column, SQLSMALLINT cType) {
    if (cType != SQL_C_DEFAULT)
        return cType;
    switch (stmt.kindOf(column)) {
    case ColumnKind::SmallInt:
        return SQL_C_SSHORT;
    case ColumnKind::Integer:
        return SQL_C_SLONG;
    case ColumnKind::BigInt:
        return SQL_C_SBIGINT;
    case ColumnKind::Double:
        return SQL_C_DOUBLE;
    default:
        return SQL_C_CHAR;
    }
}

enum class Copied { Whole, Cut, Fraction };

// One column of the current row into a caller's buffer: NULL through the
// indicator, numbers whole, text from `offset` on (see CopyValue).
Copied CopyColumn(Statement& stmt, SQLUSMALLINT column, SQLSMALLINT cType, void* target, SQLLEN capacity,
                  SQLLEN* indicator, std::size_t& offset) {
    if (stmt.IsNull(column)) {
        if (!indicator)
            throw DriverError("22002", "Column " + std::to_string(column) +
                                           " is NULL and no indicator was given to say so");
        *indicator = SQL_NULL_DATA;
        return Copied::Whole;
    }
    const std::string& whole = stmt.Value(column);
    cType = Concrete(stmt, column, cType);
    const std::size_t limit = stmt.cursor.maxLength;
    std::string limited;
    bool cut = false;
    if (limit > 0 && NumericCSize(cType) == 0 && whole.size() > limit / (cType == SQL_C_WCHAR ? 2 : 1)) {
        // SQL_ATTR_MAX_LENGTH: the rest of a long value is dropped without a warning.
        cut = true;
        if (cType == SQL_C_BINARY) {
            limited = whole.substr(0, limit);
        } else if (cType == SQL_C_WCHAR) {
            const std::u16string u16 = Utf8ToUtf16(whole);
            limited = Utf16ToUtf8(u16.substr(0, Utf16Fit(u16, 0, limit / sizeof(SQLWCHAR))));
        } else {
            limited = whole.substr(0, Utf8Fit(whole, 0, limit));
        }
    }
    const std::string& value = cut ? limited : whole;
    if (const std::size_t size = NumericCSize(cType)) {
        const bool fraction = target && WriteNumeric(cType, value, target);
        if (indicator)
            *indicator = static_cast<SQLLEN>(size);
        return fraction ? Copied::Fraction : Copied::Whole;
    }
    return CopyValue(value, cType, target, capacity, indicator, offset) ? Copied::Cut : Copied::Whole;
}

SQLRETURN Report(Statement& stmt, Copied copied) {
    if (copied == Copied::Cut)
        return Truncated(stmt);
    if (copied == Copied::Fraction) {
        stmt.diagnostics().Add("01S07", "Fractional truncation");
        return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
}

SQLRETURN GetData(SQLHSTMT hstmt, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER target, SQLLEN capacity,
                  SQLLEN* indicator) {
    return Guarded<Statement>(hstmt, HandleKind::Statement, [&](Statement& stmt) -> SQLRETURN {
        CheckCType(cType);
        stmt.Value(column); // on a row, and a column that exists
        std::size_t& offset = stmt.readOffset(column);
        if (offset == kDone)
            return SQL_NO_DATA;
        std::size_t reached = offset;
        const Copied copied = CopyColumn(stmt, column, cType, target, capacity, indicator, reached);
        offset = copied == Copied::Cut ? reached : kDone;
        return Report(stmt, copied);
    });
}

template <class T> T* Shifted(T* base, long long* offset) {
    return base && offset ? reinterpret_cast<T*>(reinterpret_cast<char*>(base) + *offset) : base;
}

// Fills the bound columns of the current row (SQL_ATTR_ROW_BIND_OFFSET_PTR
// added to every address). The length goes to the length pointer, NULL or
// 0 to an indicator apart from it.
Copied FillBound(Statement& stmt) {
    Copied worst = Copied::Whole;
    long long* const offset = stmt.cursor.rowBindOffset;
    for (std::size_t c = 0; c < stmt.bindings.size(); ++c) {
        const Binding& b = stmt.bindings[c];
        auto* const target = Shifted(b.target, offset);
        auto* const indicator = reinterpret_cast<SQLLEN*>(Shifted(b.indicator, offset));
        auto* const length = reinterpret_cast<SQLLEN*>(Shifted(b.length, offset));
        if (!target && !indicator && !length)
            continue;
        const auto column = static_cast<SQLUSMALLINT>(c + 1);
        if (stmt.IsNull(column) && !indicator)
            throw DriverError("22002", "Column " + std::to_string(column) +
                                           " is NULL and no indicator was given to say so");
        std::size_t from = 0;
        SQLLEN got = 0;
        const Copied copied = CopyColumn(stmt, column, b.cType, target, b.bufferLength, &got, from);
        if (got == SQL_NULL_DATA) {
            *indicator = SQL_NULL_DATA;
        } else {
            if (length)
                *length = got;
            if (indicator && indicator != length)
                *indicator = 0;
        }
        if (copied != Copied::Whole)
            worst = copied;
    }
    return worst;
}

SQLRETURN Fetch(Statement& stmt) {
    CursorSettings& cursor = stmt.cursor;
    if (!stmt.Fetch()) {
        if (cursor.rowsFetched)
            *cursor.rowsFetched = 0;
        if (cursor.rowStatus)
            *cursor.rowStatus = SQL_ROW_NOROW;
        return SQL_NO_DATA;
    }
    if (cursor.rowsFetched)
        *cursor.rowsFetched = 1;
    SQLRETURN rc = SQL_SUCCESS;
    try {
        rc = cursor.retrieveData ? Report(stmt, FillBound(stmt)) : SQL_SUCCESS;
    } catch (...) {
        if (cursor.rowStatus)
            *cursor.rowStatus = SQL_ROW_ERROR;
        throw;
    }
    if (cursor.rowStatus)
        *cursor.rowStatus = rc == SQL_SUCCESS ? SQL_ROW_SUCCESS : SQL_ROW_SUCCESS_WITH_INFO;
    return rc;
}

} // namespace

extern "C" {

SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT hstmt, SQLSMALLINT* count) {
    return Guarded<Statement>(hstmt, HandleKind::Statement, [&](Statement& stmt) -> SQLRETURN {
        if (count)
            *count = stmt.hasResult() ? static_cast<SQLSMALLINT>(stmt.result().columns.size()) : 0;
        return SQL_SUCCESS;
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
        auto* const length = reinterpret_cast<long long*>(indicator);
        // Unbinding clears the record, so that the ARD's count goes down with it.
        stmt.bindings[column - 1] =
            target || indicator ? Binding{cType, target, capacity, length, length} : Binding{};
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLFetch(SQLHSTMT hstmt) {
    return Guarded<Statement>(hstmt, HandleKind::Statement, [&](Statement& stmt) { return Fetch(stmt); });
}

// Cursors go forward only: SQL_FETCH_NEXT is the one direction there is.
SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT hstmt, SQLSMALLINT orientation, SQLLEN) {
    return Guarded<Statement>(hstmt, HandleKind::Statement, [&](Statement& stmt) -> SQLRETURN {
        if (orientation != SQL_FETCH_NEXT)
            throw DriverError("HY106",
                              "Fetch type out of range: the cursor is forward-only (SQL_FETCH_NEXT)");
        return Fetch(stmt);
    });
}

SQLRETURN SQL_API SQLGetData(SQLHSTMT hstmt, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER target,
                             SQLLEN capacity, SQLLEN* indicator) {
    return GetData(hstmt, column, cType, target, capacity, indicator);
}

} // extern "C"
