// Catalog functions: what the workbook holds, as generic tools ask for it.
// Worksheets and the defined names that stand for a range are the tables,
// and their header cells the columns, all text. A
// workbook has no catalogs, schemas, keys, indexes or procedures: those
// listings are empty but carry their standard columns.
#include "Ascii.h"
#include "OdbcApi.h"
#include "TextConv.h"

#include <initializer_list>

using namespace xlsodbc;

namespace {

using Cell = std::optional<std::string>;
constexpr ColumnKind kText = ColumnKind::Text;
constexpr ColumnKind kSmall = ColumnKind::SmallInt;
constexpr ColumnKind kInt = ColumnKind::Integer;
constexpr std::size_t kMaxPattern = 1024;

struct Column {
    const char* name;
    ColumnKind kind;
};

// The rows of one listing, handed to the statement as its result.
class Listing {
public:
    Listing(std::initializer_list<Column> columns) {
        for (const Column& c : columns) {
            m_names.emplace_back(c.name);
            m_kinds.push_back(c.kind);
        }
    }
    void Add(std::initializer_list<Cell> row) { m_cells.insert(m_cells.end(), row); }
    SQLRETURN Into(Statement& stmt) {
        stmt.SetListing(std::move(m_names), std::move(m_kinds), std::move(m_cells));
        return SQL_SUCCESS;
    }

private:
    std::vector<std::string> m_names;
    std::vector<ColumnKind> m_kinds;
    std::vector<Cell> m_cells;
};

Cell Number(long long value) {
    return std::to_string(value);
}

// SQL LIKE with % and _, ASCII case ignored as for sheet names. On a
// mismatch only the last % takes one more byte, so a pattern of many %
// against a long column name costs at most text x pattern steps.
bool Like(std::string_view text, std::string_view pattern) {
    constexpr std::size_t kNone = std::string_view::npos;
    std::size_t t = 0, p = 0, star = kNone, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '%') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() &&
                   (pattern[p] == '_' || AsciiLower(pattern[p]) == AsciiLower(text[t]))) {
            ++p;
            ++t;
        } else if (star != kNone) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '%')
        ++p;
    return p == pattern.size();
}

// An argument of a catalog function: nullopt for a null pointer.
template <class Char> std::optional<std::string> Argument(const Char* text, SQLSMALLINT length) {
    if (!text)
        return std::nullopt;
    std::string value = TextIn(text, length);
    if (value.size() > kMaxPattern)
        throw DriverError("HY090", "A name or pattern argument is too long");
    return value;
}

// A table name that is no pattern; required.
std::string Required(const std::optional<std::string>& name) {
    if (!name)
        throw DriverError("HY009", "The table name is required");
    return *name;
}

// A missing pattern matches every name; an empty one only the empty name.
bool Matches(const std::string& name, const std::optional<std::string>& pattern) {
    return !pattern || Like(name, *pattern);
}

// Whether a TableType list ("TABLE", "'TABLE','VIEW'", ...) takes in worksheets.
bool AsksForTables(const std::optional<std::string>& types) {
    if (!types || TrimAscii(*types).empty())
        return true;
    std::string_view rest = *types;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        std::string_view item = TrimAscii(rest.substr(0, comma));
        if (item.size() >= 2 && item.front() == '\'' && item.back() == '\'')
            item = item.substr(1, item.size() - 2);
        if (EqualsNoCase(item, "TABLE") || item == "%")
            return true;
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return false;
}

// The sheet named exactly or, failing that, without regard to ASCII case.
std::optional<std::string> FindSheet(const Connection& conn, const std::string& name) {
    const std::vector<std::string> names = conn.TableNames();
    for (const auto& sheet : names)
        if (sheet == name)
            return sheet;
    for (const auto& sheet : names)
        if (EqualsNoCase(sheet, name))
            return sheet;
    return std::nullopt;
}

// A whole sheet read as SELECT * would read it.
ResultSet ReadSheet(Connection& conn, const std::string& sheet) {
    return std::move(conn.Run(SelectStatement{TableRef{sheet, std::nullopt}}).result);
}

SQLSMALLINT TextType(bool wide) {
    return wide ? SQL_WVARCHAR : SQL_VARCHAR;
}

SQLRETURN Tables(Statement& stmt, const std::optional<std::string>& catalog,
                 const std::optional<std::string>& schema, const std::optional<std::string>& table,
                 const std::optional<std::string>& types) {
    Listing listing{{"TABLE_CAT", kText},
                    {"TABLE_SCHEM", kText},
                    {"TABLE_NAME", kText},
                    {"TABLE_TYPE", kText},
                    {"REMARKS", kText}};
    const auto is = [](const std::optional<std::string>& arg, const char* text) {
        return arg && *arg == text;
    };
    // The special listings: every catalog, every schema (there are none) and every table type.
    if ((is(catalog, SQL_ALL_CATALOGS) && is(schema, "") && is(table, "")) ||
        (is(schema, SQL_ALL_SCHEMAS) && is(catalog, "") && is(table, "")))
        return listing.Into(stmt);
    if (is(types, SQL_ALL_TABLE_TYPES) && is(catalog, "") && is(schema, "") && is(table, "")) {
        listing.Add({std::nullopt, std::nullopt, std::nullopt, "TABLE", std::nullopt});
        return listing.Into(stmt);
    }
    if (AsksForTables(types))
        for (const auto& name : stmt.connection().TableNames())
            if (Matches(name, table))
                listing.Add({std::nullopt, std::nullopt, name, "TABLE", std::nullopt});
    return listing.Into(stmt);
}

SQLRETURN Columns(Statement& stmt, const std::optional<std::string>& table,
                  const std::optional<std::string>& column, bool wide) {
    Listing listing{{"TABLE_CAT", kText},        {"TABLE_SCHEM", kText},     {"TABLE_NAME", kText},
                    {"COLUMN_NAME", kText},      {"DATA_TYPE", kSmall},      {"TYPE_NAME", kText},
                    {"COLUMN_SIZE", kInt},       {"BUFFER_LENGTH", kInt},    {"DECIMAL_DIGITS", kSmall},
                    {"NUM_PREC_RADIX", kSmall},  {"NULLABLE", kSmall},       {"REMARKS", kText},
                    {"COLUMN_DEF", kText},       {"SQL_DATA_TYPE", kSmall},  {"SQL_DATETIME_SUB", kSmall},
                    {"CHAR_OCTET_LENGTH", kInt}, {"ORDINAL_POSITION", kInt}, {"IS_NULLABLE", kText}};
    Connection& conn = stmt.connection();
    const Cell type = Number(TextType(wide));
    for (const auto& sheet : conn.TableNames()) {
        if (!Matches(sheet, table))
            continue;
        const ResultSet rows = ReadSheet(conn, sheet);
        for (std::size_t c = 0; c < rows.columns.size(); ++c) {
            if (!Matches(rows.columns[c], column))
                continue;
            const auto size = static_cast<long long>(TextColumnSize(rows, c));
            const Cell octets = Number(size * (wide ? 2 : 4));
            listing.Add({std::nullopt, std::nullopt, sheet, rows.columns[c], type, "VARCHAR", Number(size),
                         octets, std::nullopt, std::nullopt, Number(SQL_NO_NULLS), std::nullopt, std::nullopt,
                         type, std::nullopt, octets, Number(static_cast<long long>(c + 1)), "NO"});
        }
    }
    return listing.Into(stmt);
}

SQLRETURN TypeInfo(Statement& stmt, SQLSMALLINT dataType) {
    Listing listing{
        {"TYPE_NAME", kText},           {"DATA_TYPE", kSmall},        {"COLUMN_SIZE", kInt},
        {"LITERAL_PREFIX", kText},      {"LITERAL_SUFFIX", kText},    {"CREATE_PARAMS", kText},
        {"NULLABLE", kSmall},           {"CASE_SENSITIVE", kSmall},   {"SEARCHABLE", kSmall},
        {"UNSIGNED_ATTRIBUTE", kSmall}, {"FIXED_PREC_SCALE", kSmall}, {"AUTO_UNIQUE_VALUE", kSmall},
        {"LOCAL_TYPE_NAME", kText},     {"MINIMUM_SCALE", kSmall},    {"MAXIMUM_SCALE", kSmall},
        {"SQL_DATA_TYPE", kSmall},      {"SQL_DATETIME_SUB", kSmall}, {"NUM_PREC_RADIX", kInt},
        {"INTERVAL_PRECISION", kSmall}};
    // One type, text, in the two widths SQLDescribeCol and SQLDescribeColW report; ordered by DATA_TYPE.
    for (SQLSMALLINT type : {SQL_WVARCHAR, SQL_VARCHAR})
        if (dataType == SQL_ALL_TYPES || dataType == type)
            listing.Add({"VARCHAR", Number(type), Number(32767), "'", "'", "length", Number(SQL_NULLABLE),
                         Number(SQL_TRUE), Number(SQL_PRED_NONE), std::nullopt, Number(SQL_FALSE),
                         std::nullopt, std::nullopt, std::nullopt, std::nullopt, Number(type), std::nullopt,
                         std::nullopt, std::nullopt});
    return listing.Into(stmt);
}

SQLRETURN Statistics(Statement& stmt, const std::optional<std::string>& table, SQLUSMALLINT unique,
                     SQLUSMALLINT reserved) {
    if (unique != SQL_INDEX_UNIQUE && unique != SQL_INDEX_ALL)
        throw DriverError("HY100", "Invalid uniqueness option " + std::to_string(unique));
    if (reserved != SQL_ENSURE && reserved != SQL_QUICK)
        throw DriverError("HY101", "Invalid accuracy option " + std::to_string(reserved));
    Listing listing{{"TABLE_CAT", kText},       {"TABLE_SCHEM", kText},       {"TABLE_NAME", kText},
                    {"NON_UNIQUE", kSmall},     {"INDEX_QUALIFIER", kText},   {"INDEX_NAME", kText},
                    {"TYPE", kSmall},           {"ORDINAL_POSITION", kSmall}, {"COLUMN_NAME", kText},
                    {"ASC_OR_DESC", kText},     {"CARDINALITY", kInt},        {"PAGES", kInt},
                    {"FILTER_CONDITION", kText}};
    // No indexes; the table's own statistics row gives its number of rows.
    if (const auto sheet = FindSheet(stmt.connection(), Required(table))) {
        const ResultSet rows = ReadSheet(stmt.connection(), *sheet);
        listing.Add({std::nullopt, std::nullopt, *sheet, std::nullopt, std::nullopt, std::nullopt,
                     Number(SQL_TABLE_STAT), std::nullopt, std::nullopt, std::nullopt,
                     Number(static_cast<long long>(rows.RowCount())), std::nullopt, std::nullopt});
    }
    return listing.Into(stmt);
}

SQLRETURN PrimaryKeys(Statement& stmt, const std::optional<std::string>& table) {
    Required(table);
    return Listing{{"TABLE_CAT", kText},   {"TABLE_SCHEM", kText}, {"TABLE_NAME", kText},
                   {"COLUMN_NAME", kText}, {"KEY_SEQ", kSmall},    {"PK_NAME", kText}}
        .Into(stmt);
}

SQLRETURN ForeignKeys(Statement& stmt, const std::optional<std::string>& primary,
                      const std::optional<std::string>& foreign) {
    if (!primary && !foreign)
        throw DriverError("HY009", "Name the primary-key table, the foreign-key table or both");
    return Listing{{"PKTABLE_CAT", kText},   {"PKTABLE_SCHEM", kText}, {"PKTABLE_NAME", kText},
                   {"PKCOLUMN_NAME", kText}, {"FKTABLE_CAT", kText},   {"FKTABLE_SCHEM", kText},
                   {"FKTABLE_NAME", kText},  {"FKCOLUMN_NAME", kText}, {"KEY_SEQ", kSmall},
                   {"UPDATE_RULE", kSmall},  {"DELETE_RULE", kSmall},  {"FK_NAME", kText},
                   {"PK_NAME", kText},       {"DEFERRABILITY", kSmall}}
        .Into(stmt);
}

SQLRETURN SpecialColumns(Statement& stmt, SQLUSMALLINT identifier, const std::optional<std::string>& table,
                         SQLUSMALLINT scope, SQLUSMALLINT nullable) {
    if (identifier != SQL_BEST_ROWID && identifier != SQL_ROWVER)
        throw DriverError("HY097", "Invalid column type " + std::to_string(identifier));
    if (scope != SQL_SCOPE_CURROW && scope != SQL_SCOPE_TRANSACTION && scope != SQL_SCOPE_SESSION)
        throw DriverError("HY098", "Invalid scope " + std::to_string(scope));
    if (nullable != SQL_NO_NULLS && nullable != SQL_NULLABLE)
        throw DriverError("HY099", "Invalid nullable option " + std::to_string(nullable));
    Required(table);
    // Rows have no identifying columns and no version columns.
    return Listing{{"SCOPE", kSmall},          {"COLUMN_NAME", kText},   {"DATA_TYPE", kSmall},
                   {"TYPE_NAME", kText},       {"COLUMN_SIZE", kInt},    {"BUFFER_LENGTH", kInt},
                   {"DECIMAL_DIGITS", kSmall}, {"PSEUDO_COLUMN", kSmall}}
        .Into(stmt);
}

SQLRETURN Procedures(Statement& stmt) {
    return Listing{{"PROCEDURE_CAT", kText},   {"PROCEDURE_SCHEM", kText},  {"PROCEDURE_NAME", kText},
                   {"NUM_INPUT_PARAMS", kInt}, {"NUM_OUTPUT_PARAMS", kInt}, {"NUM_RESULT_SETS", kInt},
                   {"REMARKS", kText},         {"PROCEDURE_TYPE", kSmall}}
        .Into(stmt);
}

SQLRETURN ProcedureColumns(Statement& stmt) {
    return Listing{{"PROCEDURE_CAT", kText},     {"PROCEDURE_SCHEM", kText},  {"PROCEDURE_NAME", kText},
                   {"COLUMN_NAME", kText},       {"COLUMN_TYPE", kSmall},     {"DATA_TYPE", kSmall},
                   {"TYPE_NAME", kText},         {"COLUMN_SIZE", kInt},       {"BUFFER_LENGTH", kInt},
                   {"DECIMAL_DIGITS", kSmall},   {"NUM_PREC_RADIX", kSmall},  {"NULLABLE", kSmall},
                   {"REMARKS", kText},           {"COLUMN_DEF", kText},       {"SQL_DATA_TYPE", kSmall},
                   {"SQL_DATETIME_SUB", kSmall}, {"CHAR_OCTET_LENGTH", kInt}, {"ORDINAL_POSITION", kInt},
                   {"IS_NULLABLE", kText}}
        .Into(stmt);
}

// Runs a listing on a validated statement handle.
template <class Body> SQLRETURN OnStatement(SQLHSTMT hstmt, Body&& body) {
    return Guarded<Statement>(hstmt, HandleKind::Statement, std::forward<Body>(body));
}

// The catalog functions in either width.
template <class Char>
SQLRETURN TablesIn(SQLHSTMT hstmt, Char* cat, SQLSMALLINT catLen, Char* schema, SQLSMALLINT schemaLen,
                   Char* table, SQLSMALLINT tableLen, Char* type, SQLSMALLINT typeLen) {
    return OnStatement(hstmt, [&](Statement& stmt) {
        return Tables(stmt, Argument(cat, catLen), Argument(schema, schemaLen), Argument(table, tableLen),
                      Argument(type, typeLen));
    });
}

template <class Char>
SQLRETURN ColumnsIn(SQLHSTMT hstmt, Char* table, SQLSMALLINT tableLen, Char* column, SQLSMALLINT columnLen) {
    return OnStatement(hstmt, [&](Statement& stmt) {
        return Columns(stmt, Argument(table, tableLen), Argument(column, columnLen), sizeof(Char) > 1);
    });
}

template <class Char>
SQLRETURN StatisticsIn(SQLHSTMT hstmt, Char* table, SQLSMALLINT tableLen, SQLUSMALLINT unique,
                       SQLUSMALLINT reserved) {
    return OnStatement(hstmt, [&](Statement& stmt) {
        return Statistics(stmt, Argument(table, tableLen), unique, reserved);
    });
}

template <class Char> SQLRETURN PrimaryKeysIn(SQLHSTMT hstmt, Char* table, SQLSMALLINT tableLen) {
    return OnStatement(hstmt, [&](Statement& stmt) { return PrimaryKeys(stmt, Argument(table, tableLen)); });
}

template <class Char>
SQLRETURN ForeignKeysIn(SQLHSTMT hstmt, Char* primary, SQLSMALLINT primaryLen, Char* foreign,
                        SQLSMALLINT foreignLen) {
    return OnStatement(hstmt, [&](Statement& stmt) {
        return ForeignKeys(stmt, Argument(primary, primaryLen), Argument(foreign, foreignLen));
    });
}

template <class Char>
SQLRETURN SpecialColumnsIn(SQLHSTMT hstmt, SQLUSMALLINT identifier, Char* table, SQLSMALLINT tableLen,
                           SQLUSMALLINT scope, SQLUSMALLINT nullable) {
    return OnStatement(hstmt, [&](Statement& stmt) {
        return SpecialColumns(stmt, identifier, Argument(table, tableLen), scope, nullable);
    });
}

} // namespace

extern "C" {

SQLRETURN SQL_API SQLTables(SQLHSTMT hstmt, SQLCHAR* cat, SQLSMALLINT catLen, SQLCHAR* schema,
                            SQLSMALLINT schemaLen, SQLCHAR* table, SQLSMALLINT tableLen, SQLCHAR* type,
                            SQLSMALLINT typeLen) {
    return TablesIn(hstmt, cat, catLen, schema, schemaLen, table, tableLen, type, typeLen);
}

SQLRETURN SQL_API SQLTablesW(SQLHSTMT hstmt, SQLWCHAR* cat, SQLSMALLINT catLen, SQLWCHAR* schema,
                             SQLSMALLINT schemaLen, SQLWCHAR* table, SQLSMALLINT tableLen, SQLWCHAR* type,
                             SQLSMALLINT typeLen) {
    return TablesIn(hstmt, cat, catLen, schema, schemaLen, table, tableLen, type, typeLen);
}

SQLRETURN SQL_API SQLColumns(SQLHSTMT hstmt, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR* table,
                             SQLSMALLINT tableLen, SQLCHAR* column, SQLSMALLINT columnLen) {
    return ColumnsIn(hstmt, table, tableLen, column, columnLen);
}

SQLRETURN SQL_API SQLColumnsW(SQLHSTMT hstmt, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR* table,
                              SQLSMALLINT tableLen, SQLWCHAR* column, SQLSMALLINT columnLen) {
    return ColumnsIn(hstmt, table, tableLen, column, columnLen);
}

SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT hstmt, SQLSMALLINT dataType) {
    return OnStatement(hstmt, [&](Statement& stmt) { return TypeInfo(stmt, dataType); });
}

SQLRETURN SQL_API SQLGetTypeInfoW(SQLHSTMT hstmt, SQLSMALLINT dataType) {
    return SQLGetTypeInfo(hstmt, dataType);
}

SQLRETURN SQL_API SQLStatistics(SQLHSTMT hstmt, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR* table,
                                SQLSMALLINT tableLen, SQLUSMALLINT unique, SQLUSMALLINT reserved) {
    return StatisticsIn(hstmt, table, tableLen, unique, reserved);
}

SQLRETURN SQL_API SQLStatisticsW(SQLHSTMT hstmt, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                 SQLWCHAR* table, SQLSMALLINT tableLen, SQLUSMALLINT unique,
                                 SQLUSMALLINT reserved) {
    return StatisticsIn(hstmt, table, tableLen, unique, reserved);
}

SQLRETURN SQL_API SQLPrimaryKeys(SQLHSTMT hstmt, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR* table,
                                 SQLSMALLINT tableLen) {
    return PrimaryKeysIn(hstmt, table, tableLen);
}

SQLRETURN SQL_API SQLPrimaryKeysW(SQLHSTMT hstmt, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                  SQLWCHAR* table, SQLSMALLINT tableLen) {
    return PrimaryKeysIn(hstmt, table, tableLen);
}

SQLRETURN SQL_API SQLForeignKeys(SQLHSTMT hstmt, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                                 SQLCHAR* primary, SQLSMALLINT primaryLen, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                                 SQLSMALLINT, SQLCHAR* foreign, SQLSMALLINT foreignLen) {
    return ForeignKeysIn(hstmt, primary, primaryLen, foreign, foreignLen);
}

SQLRETURN SQL_API SQLForeignKeysW(SQLHSTMT hstmt, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                  SQLWCHAR* primary, SQLSMALLINT primaryLen, SQLWCHAR*, SQLSMALLINT,
                                  SQLWCHAR*, SQLSMALLINT, SQLWCHAR* foreign, SQLSMALLINT foreignLen) {
    return ForeignKeysIn(hstmt, primary, primaryLen, foreign, foreignLen);
}

SQLRETURN SQL_API SQLSpecialColumns(SQLHSTMT hstmt, SQLUSMALLINT identifier, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                                    SQLSMALLINT, SQLCHAR* table, SQLSMALLINT tableLen, SQLUSMALLINT scope,
                                    SQLUSMALLINT nullable) {
    return SpecialColumnsIn(hstmt, identifier, table, tableLen, scope, nullable);
}

SQLRETURN SQL_API SQLSpecialColumnsW(SQLHSTMT hstmt, SQLUSMALLINT identifier, SQLWCHAR*, SQLSMALLINT,
                                     SQLWCHAR*, SQLSMALLINT, SQLWCHAR* table, SQLSMALLINT tableLen,
                                     SQLUSMALLINT scope, SQLUSMALLINT nullable) {
    return SpecialColumnsIn(hstmt, identifier, table, tableLen, scope, nullable);
}

SQLRETURN SQL_API SQLProcedures(SQLHSTMT hstmt, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                                SQLSMALLINT) {
    return OnStatement(hstmt, [&](Statement& stmt) { return Procedures(stmt); });
}

SQLRETURN SQL_API SQLProceduresW(SQLHSTMT hstmt, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                                 SQLSMALLINT) {
    return OnStatement(hstmt, [&](Statement& stmt) { return Procedures(stmt); });
}

// A workbook has no procedures, so none has columns.
SQLRETURN SQL_API SQLProcedureColumns(SQLHSTMT hstmt, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                                      SQLSMALLINT, SQLCHAR*, SQLSMALLINT) {
    return OnStatement(hstmt, [&](Statement& stmt) { return ProcedureColumns(stmt); });
}

SQLRETURN SQL_API SQLProcedureColumnsW(SQLHSTMT hstmt, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                       SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT) {
    return OnStatement(hstmt, [&](Statement& stmt) { return ProcedureColumns(stmt); });
}

} // extern "C"
