// The descriptors of a statement (ARD, APD, IRD, IPD) and the other calls of
// the core interface that work on a statement's cursor and text:
// SQLGetDescField and the rest, SQLNativeSql, SQLGet/SetCursorName.
// A descriptor holds nothing of its own: it reads and writes the
// statement's bindings, attributes and result, so SQLBindCol and
// SQLSetDescField change the same thing.
#include "Ascii.h"
#include "OdbcApi.h"

#include <atomic>
#include <cstdint>
#include <cstring>

using namespace xlsodbc;

namespace {

struct DescRecord {
    SQLSMALLINT type = 0; // concise type: a C type in an application descriptor, an SQL type otherwise
    void* data = nullptr;
    SQLLEN octetLength = 0;
    SQLLEN* indicator = nullptr;
    SQLLEN* length = nullptr;
    SQLULEN size = 0; // SQL_DESC_LENGTH
    SQLSMALLINT scale = 0;
};

struct DescState {
    SQLULEN arraySize = 1;
    SQLUSMALLINT* arrayStatus = nullptr;
    SQLLEN* bindOffset = nullptr;
    SQLINTEGER bindType = SQL_BIND_BY_COLUMN;
    SQLULEN* rowsProcessed = nullptr;
    std::vector<DescRecord> records;
};

bool IsApp(const Descriptor& d) {
    return d.role() == DescriptorRole::AppRow || d.role() == DescriptorRole::AppParam;
}

DescState Read(Descriptor& desc) {
    Statement& stmt = desc.statement();
    DescState s;
    switch (desc.role()) {
    case DescriptorRole::AppRow: {
        s.arrayStatus = stmt.cursor.rowStatus;
        s.bindOffset = reinterpret_cast<SQLLEN*>(stmt.cursor.rowBindOffset);
        s.bindType = static_cast<SQLINTEGER>(stmt.cursor.rowBindType);
        for (const Binding& b : stmt.bindings)
            s.records.push_back({b.cType, b.target, static_cast<SQLLEN>(b.bufferLength),
                                 reinterpret_cast<SQLLEN*>(b.indicator), reinterpret_cast<SQLLEN*>(b.length),
                                 0, 0});
        // The count is the highest column bound or described.
        while (!s.records.empty() && !s.records.back().data && !s.records.back().indicator &&
               !s.records.back().length && s.records.back().type == 0 && s.records.back().octetLength == 0)
            s.records.pop_back();
        break;
    }
    case DescriptorRole::AppParam:
    case DescriptorRole::ImpParam: {
        const ParameterArray& a = stmt.parameterArray;
        const bool app = desc.role() == DescriptorRole::AppParam;
        if (app) {
            s.arraySize = a.size;
            s.arrayStatus = const_cast<SQLUSMALLINT*>(a.operation);
            s.bindOffset = reinterpret_cast<SQLLEN*>(a.bindOffset);
            s.bindType = static_cast<SQLINTEGER>(a.bindType);
        } else {
            s.arrayStatus = a.status;
            s.rowsProcessed = a.processed;
        }
        for (const ParameterBinding& p : stmt.parameters) {
            auto* ind = reinterpret_cast<SQLLEN*>(p.indicator);
            if (app)
                s.records.push_back({p.cType, p.value, static_cast<SQLLEN>(p.bufferLength), ind, ind, 0, 0});
            else
                s.records.push_back({p.sqlType, nullptr, 0, nullptr, nullptr, p.columnSize, p.digits});
        }
        while (!s.records.empty() && !stmt.parameters[s.records.size() - 1].bound &&
               stmt.parameters[s.records.size() - 1].cType == 0)
            s.records.pop_back();
        break;
    }
    case DescriptorRole::ImpRow:
        s.arrayStatus = stmt.cursor.rowStatus;
        s.rowsProcessed = reinterpret_cast<SQLULEN*>(stmt.cursor.rowsFetched);
        if (stmt.hasResult())
            for (std::size_t c = 1; c <= stmt.result().columns.size(); ++c) {
                SQLLEN type = 0, size = 0;
                ColumnAttribute(stmt, static_cast<SQLUSMALLINT>(c), SQL_DESC_CONCISE_TYPE, nullptr, 0,
                                nullptr, &type, false);
                ColumnAttribute(stmt, static_cast<SQLUSMALLINT>(c), SQL_DESC_LENGTH, nullptr, 0, nullptr,
                                &size, false);
                s.records.push_back({static_cast<SQLSMALLINT>(type), nullptr, 0, nullptr, nullptr,
                                     static_cast<SQLULEN>(size), 0});
            }
        break;
    }
    return s;
}

void Write(Descriptor& desc, const DescState& s) {
    Statement& stmt = desc.statement();
    switch (desc.role()) {
    case DescriptorRole::AppRow: {
        for (const DescRecord& r : s.records)
            if (r.data || r.indicator || r.length)
                CheckCType(r.type);
        stmt.cursor.rowStatus = s.arrayStatus;
        stmt.cursor.rowBindOffset = reinterpret_cast<long long*>(s.bindOffset);
        stmt.cursor.rowBindType = static_cast<unsigned long>(s.bindType);
        stmt.bindings.clear();
        for (const DescRecord& r : s.records)
            stmt.bindings.push_back(Binding{r.type, r.data, r.octetLength,
                                            reinterpret_cast<long long*>(r.indicator),
                                            reinterpret_cast<long long*>(r.length)});
        if (s.arraySize != 1)
            desc.diagnostics().Add("01S02", "Option value changed: only one row per fetch is supported");
        break;
    }
    case DescriptorRole::AppParam: {
        if (s.arraySize == 0)
            throw DriverError("HY024", "A parameter array has at least one row");
        for (const DescRecord& r : s.records)
            if (r.data || r.indicator)
                CheckParameterCType(r.type);
        ParameterArray& a = stmt.parameterArray;
        a.size = s.arraySize;
        a.operation = s.arrayStatus;
        a.bindOffset = reinterpret_cast<long long*>(s.bindOffset);
        a.bindType = static_cast<std::size_t>(s.bindType);
        stmt.parameters.resize(std::max(stmt.parameters.size(), s.records.size()));
        for (std::size_t i = 0; i < stmt.parameters.size(); ++i) {
            ParameterBinding& p = stmt.parameters[i];
            if (i >= s.records.size()) {
                p = ParameterBinding{};
                continue;
            }
            const DescRecord& r = s.records[i];
            // One pointer serves as the parameter's indicator and length.
            p.cType = r.type;
            p.value = r.data;
            p.bufferLength = r.octetLength;
            p.indicator = reinterpret_cast<long long*>(r.indicator ? r.indicator : r.length);
            p.bound = p.value || p.indicator;
            if (p.sqlType == 0)
                p.sqlType = SQL_VARCHAR;
        }
        break;
    }
    case DescriptorRole::ImpParam: {
        ParameterArray& a = stmt.parameterArray;
        a.status = s.arrayStatus;
        a.processed = reinterpret_cast<unsigned long*>(s.rowsProcessed);
        stmt.parameters.resize(std::max(stmt.parameters.size(), s.records.size()));
        for (std::size_t i = 0; i < s.records.size(); ++i) {
            stmt.parameters[i].sqlType = s.records[i].type;
            stmt.parameters[i].columnSize = s.records[i].size;
            stmt.parameters[i].digits = s.records[i].scale;
        }
        break;
    }
    case DescriptorRole::ImpRow:
        stmt.cursor.rowStatus = s.arrayStatus;
        stmt.cursor.rowsFetched = reinterpret_cast<unsigned long*>(s.rowsProcessed);
        break;
    }
}

Descriptor& DescriptorOf(Handle& handle) {
    return static_cast<Descriptor&>(handle);
}

template <class Body> SQLRETURN OnDescriptor(SQLHDESC hdesc, Body&& body) {
    return Guarded<Descriptor>(hdesc, HandleKind::Descriptor, std::forward<Body>(body));
}

// Writes a number field of the size ODBC gives it.
template <class T> SQLRETURN PutNumber(void* value, SQLINTEGER* length, T v) {
    if (value)
        std::memcpy(value, &v, sizeof v);
    if (length)
        *length = sizeof v;
    return SQL_SUCCESS;
}

SQLRETURN PutPointer(void* value, SQLINTEGER* length, const void* p) {
    return PutNumber(value, length, p);
}

bool IsHeaderField(SQLSMALLINT field) {
    switch (field) {
    case SQL_DESC_ALLOC_TYPE:
    case SQL_DESC_ARRAY_SIZE:
    case SQL_DESC_ARRAY_STATUS_PTR:
    case SQL_DESC_BIND_OFFSET_PTR:
    case SQL_DESC_BIND_TYPE:
    case SQL_DESC_COUNT:
    case SQL_DESC_ROWS_PROCESSED_PTR:
        return true;
    default:
        return false;
    }
}

[[noreturn]] void FieldNotHere(SQLSMALLINT field) {
    throw DriverError("HY091",
                      "Descriptor field " + std::to_string(field) + " does not apply to this descriptor");
}

SQLRETURN GetHeaderField(Descriptor& desc, const DescState& s, SQLSMALLINT field, void* value,
                         SQLINTEGER* length) {
    const bool app = IsApp(desc);
    switch (field) {
    case SQL_DESC_ALLOC_TYPE:
        return PutNumber<SQLSMALLINT>(value, length, SQL_DESC_ALLOC_AUTO);
    case SQL_DESC_COUNT:
        return PutNumber(value, length, static_cast<SQLSMALLINT>(s.records.size()));
    case SQL_DESC_ARRAY_STATUS_PTR:
        return PutPointer(value, length, s.arrayStatus);
    case SQL_DESC_ARRAY_SIZE:
        return app ? PutNumber(value, length, s.arraySize) : (FieldNotHere(field), SQL_ERROR);
    case SQL_DESC_BIND_OFFSET_PTR:
        return app ? PutPointer(value, length, s.bindOffset) : (FieldNotHere(field), SQL_ERROR);
    case SQL_DESC_BIND_TYPE:
        return app ? PutNumber(value, length, s.bindType) : (FieldNotHere(field), SQL_ERROR);
    default: // SQL_DESC_ROWS_PROCESSED_PTR
        return app ? (FieldNotHere(field), SQL_ERROR) : PutPointer(value, length, s.rowsProcessed);
    }
}

// An implementation row descriptor's record is what SQLColAttribute tells.
SQLRETURN GetRowField(Descriptor& desc, SQLSMALLINT record, SQLSMALLINT field, void* value, SQLINTEGER max,
                      SQLINTEGER* length, bool wide) {
    Statement& stmt = desc.statement();
    switch (field) {
    case SQL_DESC_TYPE:
    case SQL_DESC_CONCISE_TYPE:
    case SQL_DESC_NULLABLE:
    case SQL_DESC_PRECISION:
    case SQL_DESC_SCALE:
    case SQL_DESC_UNNAMED:
    case SQL_DESC_UNSIGNED:
    case SQL_DESC_UPDATABLE:
    case SQL_DESC_SEARCHABLE:
    case SQL_DESC_FIXED_PREC_SCALE:
    case SQL_DESC_DATETIME_INTERVAL_CODE:
    case SQL_DESC_ROWVER: {
        SQLLEN n = 0;
        if (field != SQL_DESC_DATETIME_INTERVAL_CODE && field != SQL_DESC_ROWVER)
            ColumnAttribute(stmt, static_cast<SQLUSMALLINT>(record), static_cast<SQLUSMALLINT>(field),
                            nullptr, 0, nullptr, &n, wide);
        return PutNumber(value, length, static_cast<SQLSMALLINT>(n));
    }
    case SQL_DESC_AUTO_UNIQUE_VALUE:
    case SQL_DESC_CASE_SENSITIVE:
    case SQL_DESC_NUM_PREC_RADIX:
    case SQL_DESC_DATETIME_INTERVAL_PRECISION: {
        SQLLEN n = 0;
        if (field != SQL_DESC_DATETIME_INTERVAL_PRECISION)
            ColumnAttribute(stmt, static_cast<SQLUSMALLINT>(record), static_cast<SQLUSMALLINT>(field),
                            nullptr, 0, nullptr, &n, wide);
        return PutNumber(value, length, static_cast<SQLINTEGER>(n));
    }
    case SQL_DESC_LENGTH: {
        SQLLEN n = 0;
        ColumnAttribute(stmt, static_cast<SQLUSMALLINT>(record), SQL_DESC_LENGTH, nullptr, 0, nullptr, &n,
                        wide);
        return PutNumber(value, length, static_cast<SQLULEN>(n));
    }
    case SQL_DESC_OCTET_LENGTH:
    case SQL_DESC_DISPLAY_SIZE: {
        SQLLEN n = 0;
        ColumnAttribute(stmt, static_cast<SQLUSMALLINT>(record), static_cast<SQLUSMALLINT>(field), nullptr, 0,
                        nullptr, &n, wide);
        return PutNumber(value, length, n);
    }
    case SQL_DESC_NAME:
    case SQL_DESC_LABEL:
    case SQL_DESC_BASE_COLUMN_NAME:
    case SQL_DESC_BASE_TABLE_NAME:
    case SQL_DESC_TABLE_NAME:
    case SQL_DESC_CATALOG_NAME:
    case SQL_DESC_SCHEMA_NAME:
    case SQL_DESC_TYPE_NAME:
    case SQL_DESC_LOCAL_TYPE_NAME:
    case SQL_DESC_LITERAL_PREFIX:
    case SQL_DESC_LITERAL_SUFFIX: {
        if (max < 0)
            throw DriverError("HY090", "Invalid buffer length");
        SQLSMALLINT got = 0;
        const SQLSMALLINT room = static_cast<SQLSMALLINT>(std::min<SQLINTEGER>(max, 0x7FFF));
        const SQLRETURN rc =
            ColumnAttribute(stmt, static_cast<SQLUSMALLINT>(record), static_cast<SQLUSMALLINT>(field), value,
                            room, &got, nullptr, wide);
        if (length)
            *length = got;
        return rc;
    }
    default:
        FieldNotHere(field);
    }
}

SQLRETURN GetField(Descriptor& desc, SQLSMALLINT record, SQLSMALLINT field, void* value, SQLINTEGER max,
                   SQLINTEGER* length, bool wide) {
    const DescState s = Read(desc);
    if (IsHeaderField(field))
        return GetHeaderField(desc, s, field, value, length);
    if (record == 0)
        throw DriverError("07009", "Bookmark records are not supported");
    if (record < 0)
        throw DriverError("07009", "Invalid descriptor index " + std::to_string(record));
    if (static_cast<std::size_t>(record) > s.records.size())
        return SQL_NO_DATA;
    if (desc.role() == DescriptorRole::ImpRow)
        return GetRowField(desc, record, field, value, max, length, wide);
    const DescRecord& r = s.records[static_cast<std::size_t>(record) - 1];
    const bool app = IsApp(desc);
    switch (field) {
    case SQL_DESC_TYPE:
    case SQL_DESC_CONCISE_TYPE:
        return PutNumber(value, length, r.type);
    case SQL_DESC_DATA_PTR:
        return app ? PutPointer(value, length, r.data) : (FieldNotHere(field), SQL_ERROR);
    case SQL_DESC_INDICATOR_PTR:
        return app ? PutPointer(value, length, r.indicator) : (FieldNotHere(field), SQL_ERROR);
    case SQL_DESC_OCTET_LENGTH_PTR:
        return app ? PutPointer(value, length, r.length) : (FieldNotHere(field), SQL_ERROR);
    case SQL_DESC_OCTET_LENGTH:
        return PutNumber(value, length, app ? r.octetLength : static_cast<SQLLEN>(r.size * 4));
    case SQL_DESC_LENGTH:
        return PutNumber(value, length, r.size);
    case SQL_DESC_PRECISION:
        return PutNumber(value, length, static_cast<SQLSMALLINT>(0));
    case SQL_DESC_SCALE:
        return PutNumber(value, length, r.scale);
    case SQL_DESC_DATETIME_INTERVAL_CODE:
        return PutNumber(value, length, static_cast<SQLSMALLINT>(0));
    case SQL_DESC_DATETIME_INTERVAL_PRECISION:
    case SQL_DESC_NUM_PREC_RADIX:
        return PutNumber(value, length, static_cast<SQLINTEGER>(0));
    case SQL_DESC_PARAMETER_TYPE:
        return desc.role() == DescriptorRole::ImpParam
                   ? PutNumber<SQLSMALLINT>(value, length, SQL_PARAM_INPUT)
                   : (FieldNotHere(field), SQL_ERROR);
    case SQL_DESC_NULLABLE:
        return !app ? PutNumber<SQLSMALLINT>(value, length, SQL_NULLABLE) : (FieldNotHere(field), SQL_ERROR);
    case SQL_DESC_UNNAMED:
        return !app ? PutNumber<SQLSMALLINT>(value, length, SQL_UNNAMED) : (FieldNotHere(field), SQL_ERROR);
    case SQL_DESC_NAME:
        if (app)
            FieldNotHere(field);
        return PutText(std::string(), wide, value, max, Units::Bytes, length) ? Truncated(desc) : SQL_SUCCESS;
    default:
        FieldNotHere(field);
    }
}

SQLRETURN SetField(Descriptor& desc, SQLSMALLINT record, SQLSMALLINT field, void* value) {
    const auto number = static_cast<SQLLEN>(reinterpret_cast<std::intptr_t>(value));
    DescState s = Read(desc);
    const bool app = IsApp(desc);
    const bool implementationRow = desc.role() == DescriptorRole::ImpRow;
    if (IsHeaderField(field)) {
        switch (field) {
        case SQL_DESC_ALLOC_TYPE:
            throw DriverError("HY091", "SQL_DESC_ALLOC_TYPE is read-only");
        case SQL_DESC_COUNT:
            if (implementationRow)
                throw DriverError("HY016", "An implementation row descriptor cannot be changed");
            if (number < 0)
                throw DriverError("07009", "Invalid descriptor count " + std::to_string(number));
            s.records.resize(static_cast<std::size_t>(number));
            break;
        case SQL_DESC_ARRAY_STATUS_PTR:
            s.arrayStatus = static_cast<SQLUSMALLINT*>(value);
            break;
        case SQL_DESC_ROWS_PROCESSED_PTR:
            if (app)
                FieldNotHere(field);
            s.rowsProcessed = static_cast<SQLULEN*>(value);
            break;
        case SQL_DESC_ARRAY_SIZE:
            if (!app)
                FieldNotHere(field);
            s.arraySize = static_cast<SQLULEN>(number);
            break;
        case SQL_DESC_BIND_OFFSET_PTR:
            if (!app)
                FieldNotHere(field);
            s.bindOffset = static_cast<SQLLEN*>(value);
            break;
        default: // SQL_DESC_BIND_TYPE
            if (!app)
                FieldNotHere(field);
            s.bindType = static_cast<SQLINTEGER>(number);
            break;
        }
        Write(desc, s);
        return desc.diagnostics().records().empty() ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
    }
    if (implementationRow)
        throw DriverError("HY016", "An implementation row descriptor cannot be changed");
    if (record <= 0)
        throw DriverError("07009", "Invalid descriptor index " + std::to_string(record));
    if (static_cast<std::size_t>(record) > s.records.size())
        s.records.resize(static_cast<std::size_t>(record));
    DescRecord& r = s.records[static_cast<std::size_t>(record) - 1];
    switch (field) {
    case SQL_DESC_TYPE:
    case SQL_DESC_CONCISE_TYPE:
        r.type = static_cast<SQLSMALLINT>(number);
        break;
    case SQL_DESC_DATA_PTR:
        if (!app)
            FieldNotHere(field);
        r.data = value;
        break;
    case SQL_DESC_INDICATOR_PTR:
        if (!app)
            FieldNotHere(field);
        r.indicator = static_cast<SQLLEN*>(value);
        break;
    case SQL_DESC_OCTET_LENGTH_PTR:
        if (!app)
            FieldNotHere(field);
        r.length = static_cast<SQLLEN*>(value);
        break;
    case SQL_DESC_OCTET_LENGTH:
        r.octetLength = number;
        break;
    case SQL_DESC_LENGTH:
        r.size = static_cast<SQLULEN>(number);
        break;
    case SQL_DESC_SCALE:
        r.scale = static_cast<SQLSMALLINT>(number);
        break;
    case SQL_DESC_PARAMETER_TYPE:
        if (desc.role() != DescriptorRole::ImpParam)
            FieldNotHere(field);
        if (number != SQL_PARAM_INPUT)
            throw DriverError("HY105", "Parameters are input only");
        break;
    case SQL_DESC_PRECISION:
    case SQL_DESC_DATETIME_INTERVAL_CODE:
    case SQL_DESC_DATETIME_INTERVAL_PRECISION:
    case SQL_DESC_NUM_PREC_RADIX:
        break; // text and plain numbers have no use for them
    default:
        FieldNotHere(field);
    }
    Write(desc, s);
    return SQL_SUCCESS;
}

template <class Char>
SQLRETURN GetRec(SQLHDESC hdesc, SQLSMALLINT record, Char* name, SQLSMALLINT nameMax, SQLSMALLINT* nameLen,
                 SQLSMALLINT* type, SQLSMALLINT* subType, SQLLEN* length, SQLSMALLINT* precision,
                 SQLSMALLINT* scale, SQLSMALLINT* nullable) {
    constexpr bool wide = sizeof(Char) > 1;
    return OnDescriptor(hdesc, [&](Descriptor& desc) -> SQLRETURN {
        const DescState s = Read(desc);
        if (record == 0)
            throw DriverError("07009", "Bookmark records are not supported");
        if (record < 0)
            throw DriverError("07009", "Invalid descriptor index " + std::to_string(record));
        if (static_cast<std::size_t>(record) > s.records.size())
            return SQL_NO_DATA;
        const DescRecord& r = s.records[static_cast<std::size_t>(record) - 1];
        std::string text;
        SQLSMALLINT isNullable = SQL_NULLABLE;
        SQLLEN octets = IsApp(desc) ? r.octetLength : static_cast<SQLLEN>(r.size * 4);
        if (desc.role() == DescriptorRole::ImpRow) {
            Statement& stmt = desc.statement();
            const auto column = static_cast<SQLUSMALLINT>(record);
            text = stmt.result().columns[column - 1u];
            SQLLEN n = 0;
            ColumnAttribute(stmt, column, SQL_DESC_NULLABLE, nullptr, 0, nullptr, &n, wide);
            isNullable = static_cast<SQLSMALLINT>(n);
            ColumnAttribute(stmt, column, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &octets, wide);
        }
        if (type)
            *type = r.type;
        if (subType)
            *subType = 0;
        if (length)
            *length = octets;
        if (precision)
            *precision = 0;
        if (scale)
            *scale = r.scale;
        if (nullable)
            *nullable = isNullable;
        return PutText(text, wide, name, nameMax, Units::Characters, nameLen) ? Truncated(desc) : SQL_SUCCESS;
    });
}

template <class Char>
SQLRETURN CursorName(SQLHSTMT hstmt, Char* name, SQLSMALLINT nameMax, SQLSMALLINT* nameLen) {
    return Guarded<Statement>(hstmt, HandleKind::Statement, [&](Statement& stmt) -> SQLRETURN {
        if (stmt.cursorName.empty()) {
            // Names of the SQL_CUR form are the driver's own, so no caller's name clashes.
            static std::atomic<std::uint64_t> next{0};
            stmt.cursorName = "SQL_CUR" + std::to_string(++next);
        }
        return PutText(stmt.cursorName, sizeof(Char) > 1, name, nameMax, Units::Characters, nameLen)
                   ? Truncated(stmt)
                   : SQL_SUCCESS;
    });
}

template <class Char> SQLRETURN SetCursorName(SQLHSTMT hstmt, Char* name, SQLSMALLINT nameLen) {
    return Guarded<Statement>(hstmt, HandleKind::Statement, [&](Statement& stmt) -> SQLRETURN {
        if (!name)
            throw DriverError("HY009", "No cursor name given");
        const std::string text = TextIn(name, nameLen);
        if (stmt.hasResult())
            throw DriverError("24000", "The statement's cursor is open");
        if (text.empty() || text.size() > 128)
            throw DriverError("34000", "A cursor name has 1 to 128 characters");
        auto starts = [&](std::string_view prefix) {
            return text.size() >= prefix.size() &&
                   EqualsNoCase(std::string_view(text).substr(0, prefix.size()), prefix);
        };
        if (starts("SQLCUR") || starts("SQL_CUR"))
            throw DriverError("34000", "Cursor names starting with SQLCUR or SQL_CUR are the driver's own");
        for (const Statement* other : stmt.connection().statements)
            if (other != &stmt && other->cursorName == text)
                throw DriverError("3C000",
                                  "Another statement of the connection has the cursor name '" + text + "'");
        stmt.cursorName = text;
        return SQL_SUCCESS;
    });
}

template <class Char>
SQLRETURN NativeSql(SQLHDBC hdbc, Char* in, SQLINTEGER inLen, Char* out, SQLINTEGER outMax,
                    SQLINTEGER* outLen) {
    return Guarded<Connection>(hdbc, HandleKind::Connection, [&](Connection& conn) -> SQLRETURN {
        if (!in)
            throw DriverError("HY009", "No statement text given");
        const std::string sql = TranslateEscapes(TextIn(in, inLen));
        return PutText(sql, sizeof(Char) > 1, out, outMax, Units::Characters, outLen) && out ? Truncated(conn)
                                                                                             : SQL_SUCCESS;
    });
}

} // namespace

Descriptor& xlsodbc::ImplicitDescriptor(Statement& stmt, DescriptorRole role) {
    Descriptor*& desc = stmt.descriptors[static_cast<int>(role)];
    if (!desc) {
        desc = new Descriptor(stmt, role);
        RegisterHandle(desc);
    }
    return *desc;
}

extern "C" {

SQLRETURN SQL_API SQLGetDescField(SQLHDESC hdesc, SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                                  SQLINTEGER max, SQLINTEGER* length) {
    return OnDescriptor(hdesc,
                        [&](Descriptor& d) { return GetField(d, record, field, value, max, length, false); });
}

SQLRETURN SQL_API SQLGetDescFieldW(SQLHDESC hdesc, SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                                   SQLINTEGER max, SQLINTEGER* length) {
    return OnDescriptor(hdesc,
                        [&](Descriptor& d) { return GetField(d, record, field, value, max, length, true); });
}

SQLRETURN SQL_API SQLSetDescField(SQLHDESC hdesc, SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                                  SQLINTEGER) {
    return OnDescriptor(hdesc, [&](Descriptor& d) { return SetField(d, record, field, value); });
}

SQLRETURN SQL_API SQLSetDescFieldW(SQLHDESC hdesc, SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                                   SQLINTEGER) {
    return OnDescriptor(hdesc, [&](Descriptor& d) { return SetField(d, record, field, value); });
}

SQLRETURN SQL_API SQLGetDescRec(SQLHDESC hdesc, SQLSMALLINT record, SQLCHAR* name, SQLSMALLINT nameMax,
                                SQLSMALLINT* nameLen, SQLSMALLINT* type, SQLSMALLINT* subType, SQLLEN* length,
                                SQLSMALLINT* precision, SQLSMALLINT* scale, SQLSMALLINT* nullable) {
    return GetRec(hdesc, record, name, nameMax, nameLen, type, subType, length, precision, scale, nullable);
}

SQLRETURN SQL_API SQLGetDescRecW(SQLHDESC hdesc, SQLSMALLINT record, SQLWCHAR* name, SQLSMALLINT nameMax,
                                 SQLSMALLINT* nameLen, SQLSMALLINT* type, SQLSMALLINT* subType,
                                 SQLLEN* length, SQLSMALLINT* precision, SQLSMALLINT* scale,
                                 SQLSMALLINT* nullable) {
    return GetRec(hdesc, record, name, nameMax, nameLen, type, subType, length, precision, scale, nullable);
}

SQLRETURN SQL_API SQLSetDescRec(SQLHDESC hdesc, SQLSMALLINT record, SQLSMALLINT type, SQLSMALLINT,
                                SQLLEN length, SQLSMALLINT, SQLSMALLINT scale, SQLPOINTER data,
                                SQLLEN* octetLength, SQLLEN* indicator) {
    return OnDescriptor(hdesc, [&](Descriptor& desc) -> SQLRETURN {
        if (desc.role() == DescriptorRole::ImpRow)
            throw DriverError("HY016", "An implementation row descriptor cannot be changed");
        if (record <= 0)
            throw DriverError("07009", "Invalid descriptor index " + std::to_string(record));
        DescState s = Read(desc);
        if (static_cast<std::size_t>(record) > s.records.size())
            s.records.resize(static_cast<std::size_t>(record));
        DescRecord& r = s.records[static_cast<std::size_t>(record) - 1];
        r.type = type;
        r.scale = scale;
        if (IsApp(desc)) {
            r.octetLength = length;
            r.data = data;
            r.length = octetLength;
            r.indicator = indicator;
        } else {
            r.size = static_cast<SQLULEN>(length);
        }
        Write(desc, s);
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLCopyDesc(SQLHDESC source, SQLHDESC target) {
    Handle* from = LookupHandle(source, HandleKind::Descriptor);
    if (!from)
        return SQL_INVALID_HANDLE;
    return OnDescriptor(target, [&](Descriptor& to) -> SQLRETURN {
        if (to.role() == DescriptorRole::ImpRow)
            throw DriverError("HY016", "An implementation row descriptor cannot be changed");
        DescState s = Read(DescriptorOf(*from));
        if (DescriptorOf(*from).role() == DescriptorRole::ImpRow && IsApp(to))
            for (DescRecord& r : s.records)
                r.type = r.type == SQL_WVARCHAR ? SQL_C_WCHAR : SQL_C_CHAR; // the C type of the SQL type
        Write(to, s);
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLNativeSql(SQLHDBC hdbc, SQLCHAR* in, SQLINTEGER inLen, SQLCHAR* out, SQLINTEGER outMax,
                               SQLINTEGER* outLen) {
    return NativeSql(hdbc, in, inLen, out, outMax, outLen);
}

SQLRETURN SQL_API SQLNativeSqlW(SQLHDBC hdbc, SQLWCHAR* in, SQLINTEGER inLen, SQLWCHAR* out,
                                SQLINTEGER outMax, SQLINTEGER* outLen) {
    return NativeSql(hdbc, in, inLen, out, outMax, outLen);
}

SQLRETURN SQL_API SQLGetCursorName(SQLHSTMT hstmt, SQLCHAR* name, SQLSMALLINT nameMax, SQLSMALLINT* nameLen) {
    return CursorName(hstmt, name, nameMax, nameLen);
}

SQLRETURN SQL_API SQLGetCursorNameW(SQLHSTMT hstmt, SQLWCHAR* name, SQLSMALLINT nameMax,
                                    SQLSMALLINT* nameLen) {
    return CursorName(hstmt, name, nameMax, nameLen);
}

SQLRETURN SQL_API SQLSetCursorName(SQLHSTMT hstmt, SQLCHAR* name, SQLSMALLINT nameLen) {
    return SetCursorName(hstmt, name, nameLen);
}

SQLRETURN SQL_API SQLSetCursorNameW(SQLHSTMT hstmt, SQLWCHAR* name, SQLSMALLINT nameLen) {
    return SetCursorName(hstmt, name, nameLen);
}

} // extern "C"
