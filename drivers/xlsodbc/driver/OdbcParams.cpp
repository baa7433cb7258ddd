// Parameters: '?' markers bound with SQLBindParameter, arrays of parameter
// rows (SQL_ATTR_PARAMSET_SIZE and friends) and values sent at execution
// (SQLParamData, SQLPutData). A value goes into the parsed statement as data;
// it never becomes SQL text.
#include "CTypes.h"
#include "OdbcApi.h"
#include "TextConv.h"

#include <algorithm>
#include <cstring>
#include <string>

using namespace xlsodbc;

namespace {

bool IsTextCType(SQLSMALLINT cType) {
    return cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY;
}

// The C type SQL_C_DEFAULT stands for with a parameter of `sqlType`.
SQLSMALLINT DefaultCType(SQLSMALLINT sqlType) {
    switch (sqlType) {
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
        return SQL_C_WCHAR;
    case SQL_SMALLINT:
        return SQL_C_SSHORT;
    case SQL_INTEGER:
        return SQL_C_SLONG;
    case SQL_BIGINT:
        return SQL_C_SBIGINT;
    case SQL_TINYINT:
        return SQL_C_STINYINT;
    case SQL_BIT:
        return SQL_C_BIT;
    case SQL_REAL:
        return SQL_C_FLOAT;
    case SQL_FLOAT:
    case SQL_DOUBLE:
        return SQL_C_DOUBLE;
    default:
        return SQL_C_CHAR; // the character types, and NUMERIC and DECIMAL as text
    }
}

SQLSMALLINT CTypeOf(const ParameterBinding& b) {
    return b.cType == SQL_C_DEFAULT ? DefaultCType(b.sqlType) : b.cType;
}

} // namespace

void xlsodbc::CheckParameterCType(SQLSMALLINT cType) {
    if (cType == SQL_C_DEFAULT || IsTextCType(cType) || NumericCSize(cType) > 0)
        return;
    switch (cType) {
    case SQL_C_TYPE_DATE:
    case SQL_C_TYPE_TIME:
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_DATE:
    case SQL_C_TIME:
    case SQL_C_TIMESTAMP:
    case SQL_C_GUID:
        throw DriverError("HYC00", "Parameters are text or numbers; pass dates, times and GUIDs as text");
    default:
        throw DriverError("HY003", "Invalid C type " + std::to_string(cType) + " for a parameter");
    }
}

namespace {

template <class T> T* Shifted(T* base, SQLLEN bytes) {
    return reinterpret_cast<T*>(reinterpret_cast<char*>(base) + bytes);
}

// Where row `row` of a bound parameter keeps its value and its length.
struct Place {
    const void* value;
    const SQLLEN* indicator;
};

Place PlaceOf(const ParameterBinding& b, SQLSMALLINT cType, const ParameterArray& array, std::size_t row) {
    const SQLLEN offset = array.bindOffset ? static_cast<SQLLEN>(*array.bindOffset) : 0;
    auto* value = static_cast<char*>(b.value);
    auto* indicator = reinterpret_cast<SQLLEN*>(b.indicator);
    const auto r = static_cast<SQLLEN>(row);
    if (array.bindType != 0) { // row-wise: one structure a row
        const auto stride = static_cast<SQLLEN>(array.bindType);
        return {value ? value + offset + r * stride : nullptr,
                indicator ? Shifted(indicator, offset + r * stride) : nullptr};
    }
    const std::size_t fixed = NumericCSize(cType);
    const SQLLEN element = fixed ? static_cast<SQLLEN>(fixed) : static_cast<SQLLEN>(b.bufferLength);
    return {value ? value + offset + r * element : nullptr,
            indicator ? Shifted(indicator + r, offset) : nullptr};
}

bool IsDataAtExec(const SQLLEN* indicator) {
    return indicator && (*indicator == SQL_DATA_AT_EXEC || *indicator <= SQL_LEN_DATA_AT_EXEC_OFFSET);
}

SqlValue Text(std::string text) {
    SqlValue value;
    value.kind = SqlValue::Kind::Text;
    value.text = std::move(text);
    return value;
}

// Bytes as text in the given C type (UTF-8, UTF-16, or bytes that must be UTF-8).
SqlValue TextOf(SQLSMALLINT cType, const char* data, std::size_t bytes) {
    if (cType == SQL_C_WCHAR) {
        if (bytes % sizeof(SQLWCHAR) != 0)
            throw DriverError("HY090", "A UTF-16 parameter has an odd number of bytes");
        std::u16string units(bytes / sizeof(SQLWCHAR), u'\0');
        std::memcpy(units.data(), data, units.size() * sizeof(SQLWCHAR));
        return Text(Utf16ToUtf8(units));
    }
    std::string text(data, bytes);
    if (cType == SQL_C_BINARY && Utf16ToUtf8(Utf8ToUtf16(text)) != text)
        throw DriverError("22018", "A binary parameter is not UTF-8 text");
    return Text(std::move(text));
}

// The value of one marker in one row, read from the caller's buffers or
// from what SQLPutData sent.
SqlValue ValueOf(const ParameterBinding& b, const ParameterArray& array, std::size_t row,
                 const std::optional<std::string>* sent) {
    const SQLSMALLINT cType = CTypeOf(b);
    if (sent) {
        if (!*sent)
            return SqlValue{};
        const std::string& bytes = **sent;
        if (const std::size_t size = NumericCSize(cType)) {
            if (bytes.size() < size)
                throw DriverError("22026", "Less data was sent than the parameter's type takes");
            return ReadNumeric(cType, bytes.data());
        }
        return TextOf(cType, bytes.data(), bytes.size());
    }
    const Place place = PlaceOf(b, cType, array, row);
    if (place.indicator && *place.indicator == SQL_NULL_DATA)
        return SqlValue{};
    if (place.indicator && *place.indicator == SQL_DEFAULT_PARAM)
        throw DriverError("07S01", "Parameters have no default value");
    if (!place.value)
        throw DriverError("HY009", "A parameter has neither a value nor a NULL indicator");
    const auto* data = static_cast<const char*>(place.value);
    if (NumericCSize(cType))
        return ReadNumeric(cType, data);
    std::size_t bytes;
    if (!place.indicator || *place.indicator == SQL_NTS) {
        if (cType == SQL_C_BINARY)
            throw DriverError("HY090", "A binary parameter needs its length");
        bytes = 0;
        if (cType == SQL_C_WCHAR) {
            for (SQLWCHAR unit; std::memcpy(&unit, data + bytes, sizeof unit), unit != 0;)
                bytes += sizeof unit;
        } else {
            bytes = std::strlen(data);
        }
    } else if (*place.indicator < 0) {
        throw DriverError("HY090", "Invalid parameter length " + std::to_string(*place.indicator));
    } else {
        bytes = static_cast<std::size_t>(*place.indicator);
    }
    return TextOf(cType, data, bytes);
}

std::size_t RowsOf(const Statement& stmt) {
    return std::max<std::size_t>(stmt.parameterArray.size, 1);
}

bool Ignored(const Statement& stmt, std::size_t row) {
    const auto* operation = stmt.parameterArray.operation;
    return operation && operation[row] == SQL_PARAM_IGNORE;
}

void Report(Statement& stmt, const std::vector<RowOutcome>& outcomes) {
    const ParameterArray& array = stmt.parameterArray;
    SQLULEN processed = 0;
    for (std::size_t r = 0; r < outcomes.size(); ++r) {
        SQLUSMALLINT status = SQL_PARAM_UNUSED;
        switch (outcomes[r]) {
        case RowOutcome::Done:
            status = SQL_PARAM_SUCCESS;
            ++processed;
            break;
        case RowOutcome::Failed:
            status = SQL_PARAM_ERROR;
            ++processed;
            break;
        case RowOutcome::Ignored:
            status = SQL_PARAM_IGNORE;
            break;
        case RowOutcome::Unused:
            break;
        }
        if (array.status)
            array.status[r] = status;
    }
    if (array.processed)
        *array.processed = processed;
}

// Success, with the run's warnings (such as a row that was not stored) as diagnostics.
SQLRETURN Warned(Statement& stmt) {
    for (const auto& [state, message] : stmt.warnings)
        stmt.diagnostics().Add(state, message);
    return stmt.warnings.empty() ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
}

// Runs every parameter row; `sent` holds the data-at-execution values.
SQLRETURN RunRows(Statement& stmt, const PendingData& sent) {
    const std::size_t rows = RowsOf(stmt);
    const std::size_t markers = stmt.parameterCount();
    std::size_t next = 0; // the first sent cell not yet used
    auto valuesOf = [&](std::size_t r) -> std::optional<std::vector<SqlValue>> {
        if (Ignored(stmt, r))
            return std::nullopt;
        std::vector<SqlValue> values;
        values.reserve(markers);
        for (std::size_t m = 0; m < markers; ++m) {
            // Sent cells are listed row by row, markers in order, as the rows are read.
            const std::optional<std::string>* data = nullptr;
            if (next < sent.cells.size() && sent.cells[next] == std::make_pair(r, m))
                data = &sent.bytes[next++];
            values.push_back(ValueOf(stmt.parameters[m], stmt.parameterArray, r, data));
        }
        return values;
    };
    std::vector<RowOutcome> outcomes;
    try {
        stmt.ExecuteRows(rows, valuesOf, outcomes);
    } catch (const DriverError& e) {
        Report(stmt, outcomes);
        if (rows == 1)
            throw;
        const auto failed = std::find(outcomes.begin(), outcomes.end(), RowOutcome::Failed);
        throw DriverError(e.sqlState(),
                          "Parameter row " + std::to_string(failed - outcomes.begin() + 1) + ": " + e.what());
    } catch (...) {
        Report(stmt, outcomes);
        throw;
    }
    Report(stmt, outcomes);
    return Warned(stmt);
}

// The address SQLParamData hands back for a data-at-execution cell: the
// value pointer of that row, as the caller bound it.
SQLPOINTER TokenOf(Statement& stmt, std::pair<std::size_t, std::size_t> cell) {
    const ParameterBinding& b = stmt.parameters[cell.second];
    const SQLSMALLINT cType = CTypeOf(b);
    return const_cast<void*>(PlaceOf(b, cType, stmt.parameterArray, cell.first).value);
}

} // namespace

namespace xlsodbc {

SQLRETURN RunPrepared(Statement& stmt) {
    const std::size_t markers = stmt.parameterCount();
    if (markers == 0) {
        stmt.Execute();
        return Warned(stmt);
    }
    for (std::size_t m = 0; m < markers; ++m)
        if (m >= stmt.parameters.size() || !stmt.parameters[m].bound)
            throw DriverError("07002", "Parameter " + std::to_string(m + 1) + " of " +
                                           std::to_string(markers) + " is not bound");
    stmt.Close();
    PendingData pending;
    for (std::size_t r = 0; r < RowsOf(stmt); ++r) {
        if (Ignored(stmt, r))
            continue;
        for (std::size_t m = 0; m < markers; ++m) {
            const ParameterBinding& b = stmt.parameters[m];
            const SQLSMALLINT cType = CTypeOf(b);
            if (IsDataAtExec(PlaceOf(b, cType, stmt.parameterArray, r).indicator))
                pending.cells.emplace_back(r, m);
        }
    }
    if (!pending.active())
        return RunRows(stmt, pending);
    pending.bytes.assign(pending.cells.size(), std::string());
    stmt.pending = std::move(pending);
    return SQL_NEED_DATA;
}

} // namespace xlsodbc

extern "C" {

SQLRETURN SQL_API SQLBindParameter(SQLHSTMT hstmt, SQLUSMALLINT number, SQLSMALLINT ioType, SQLSMALLINT cType,
                                   SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT digits,
                                   SQLPOINTER value, SQLLEN bufferLength, SQLLEN* indicator) {
    return Guarded<Statement>(hstmt, HandleKind::Statement, [&](Statement& stmt) -> SQLRETURN {
        if (number == 0)
            throw DriverError("07009", "Parameters are numbered from 1");
        if (ioType != SQL_PARAM_INPUT)
            throw DriverError("HY105", "Parameters are input only");
        CheckParameterCType(cType);
        if (bufferLength < 0)
            throw DriverError("HY090", "Invalid buffer length");
        if (stmt.parameters.size() < number)
            stmt.parameters.resize(number);
        stmt.parameters[number - 1u] = ParameterBinding{
            true,       cType, sqlType, value, bufferLength, reinterpret_cast<long long*>(indicator),
            columnSize, digits};
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLNumParams(SQLHSTMT hstmt, SQLSMALLINT* count) {
    return Guarded<Statement>(hstmt, HandleKind::Statement, [&](Statement& stmt) -> SQLRETURN {
        if (!stmt.prepared())
            throw DriverError("HY010", "No statement was prepared");
        if (count)
            *count = static_cast<SQLSMALLINT>(stmt.parameterCount());
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT hstmt, SQLUSMALLINT number, SQLSMALLINT* type, SQLULEN* size,
                                   SQLSMALLINT* digits, SQLSMALLINT* nullable) {
    return Guarded<Statement>(hstmt, HandleKind::Statement, [&](Statement& stmt) -> SQLRETURN {
        if (!stmt.prepared())
            throw DriverError("HY010", "No statement was prepared");
        if (number == 0 || number > stmt.parameterCount())
            throw DriverError("07009", "Parameter " + std::to_string(number) + " does not exist");
        // Every value lands in a cell, which holds any text; its length is
        // not fixed (0), so long values may be sent in pieces.
        if (type)
            *type = SQL_WVARCHAR;
        if (size)
            *size = 0;
        if (digits)
            *digits = 0;
        if (nullable)
            *nullable = SQL_NULLABLE;
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLParamData(SQLHSTMT hstmt, SQLPOINTER* token) {
    return Guarded<Statement>(hstmt, HandleKind::Statement, [&](Statement& stmt) -> SQLRETURN {
        PendingData& pending = stmt.pending;
        if (!pending.active())
            throw DriverError("HY010", "No parameter is waiting for data");
        if (pending.current > 0 && !pending.sent)
            pending.bytes[pending.current - 1] = std::nullopt; // SQLPutData never called: NULL
        if (pending.current < pending.cells.size()) {
            ++pending.current;
            pending.sent = false;
            if (token)
                *token = TokenOf(stmt, pending.cells[pending.current - 1]);
            return SQL_NEED_DATA;
        }
        const PendingData sent = std::move(pending);
        stmt.pending = PendingData{};
        return RunRows(stmt, sent);
    });
}

SQLRETURN SQL_API SQLPutData(SQLHSTMT hstmt, SQLPOINTER data, SQLLEN length) {
    return Guarded<Statement>(hstmt, HandleKind::Statement, [&](Statement& stmt) -> SQLRETURN {
        PendingData& pending = stmt.pending;
        if (!pending.active() || pending.current == 0)
            throw DriverError("HY010", "Call SQLParamData first to learn which parameter wants data");
        auto& bytes = pending.bytes[pending.current - 1];
        const ParameterBinding& b = stmt.parameters[pending.cells[pending.current - 1].second];
        const SQLSMALLINT cType = CTypeOf(b);
        if (length == SQL_NULL_DATA) {
            if (pending.sent)
                throw DriverError("HY011", "Data was sent already; it cannot become NULL");
            bytes = std::nullopt;
            pending.sent = true;
            return SQL_SUCCESS;
        }
        if (pending.sent && (!bytes || NumericCSize(cType)))
            throw DriverError("HY019", "This parameter takes its value in one piece");
        std::size_t n;
        if (const std::size_t size = NumericCSize(cType))
            n = size;
        else if (length == SQL_NTS && cType == SQL_C_WCHAR)
            n = std::char_traits<char16_t>::length(static_cast<const char16_t*>(data)) * sizeof(SQLWCHAR);
        else if (length == SQL_NTS)
            n = std::strlen(static_cast<const char*>(data));
        else if (length < 0)
            throw DriverError("HY090", "Invalid length " + std::to_string(length));
        else
            n = static_cast<std::size_t>(length);
        if (n > 0 && !data)
            throw DriverError("HY009", "No data to send");
        if (!bytes)
            bytes.emplace();
        bytes->append(static_cast<const char*>(data), n);
        pending.sent = true;
        return SQL_SUCCESS;
    });
}

} // extern "C"
