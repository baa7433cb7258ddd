#pragma once
// The SQL the driver understands: four statement shapes on worksheets.
//   SELECT * FROM table
//   DROP TABLE table
//   CREATE TABLE table (column type [, column type ...])
//   INSERT INTO table [(column, ...)] VALUES (value, ...)
// A table is [sheet], [sheet$], [sheet$A1:IV65536] or a bare word; names in
// brackets double a closing bracket, text literals double a single quote.
// A value may be a parameter marker '?', whose value the caller binds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace xlsodbc {

// A rectangle of cells, 0-based and inclusive.
struct CellRange {
    std::uint32_t firstRow = 0, lastRow = 65535;
    std::uint16_t firstColumn = 0, lastColumn = 255;
    bool operator==(const CellRange&) const = default;
};

struct TableRef {
    std::string sheet;
    std::optional<CellRange> range; // absent for a bare sheet name
};

struct SqlValue {
    enum class Kind { Text, Number, Null, Parameter };
    Kind kind = Kind::Null;
    std::string text; // Text: the literal; Number: as written
    double number = 0;
    std::size_t parameter = 0; // Parameter: 0-based, in the order of the markers
};

struct SelectStatement {
    TableRef table;
};
struct DropStatement {
    TableRef table;
};
struct CreateStatement {
    TableRef table;
    std::vector<std::string> columns;
};
struct InsertStatement {
    TableRef table;
    std::vector<std::string> columns; // empty: values in header order
    std::vector<SqlValue> values;
};

using SqlStatement = std::variant<SelectStatement, DropStatement, CreateStatement, InsertStatement>;

// Throws DriverError 42000 with the 1-based position of the fault.
SqlStatement ParseSql(const std::string& text);

// The statement with the ODBC escape sequences for literals made plain:
// {d '2026-12-17'}, {t '13:45:00'}, {ts '...'} and {guid '...'} become the
// text literal they hold (dates are text to the driver). Braces inside
// quotes and brackets are left alone; any other escape sequence ({fn ...},
// {oj ...}, {call ...}, ...) is refused with 42000 and its position.
std::string TranslateEscapes(const std::string& sql);

// The number of '?' markers in a parsed statement.
std::size_t ParameterCount(const SqlStatement& statement);

// A copy of `statement` with each marker replaced by its value (one per
// marker, in order). The values are data: they never pass through the parser.
SqlStatement BindParameters(const SqlStatement& statement, const std::vector<SqlValue>& values);

// The table a name spells: "Log$A1:IV65536", "Log$" or "Log". Throws
// DriverError 42000 for a range outside the sheet or an empty sheet name.
TableRef TableOf(std::string name);

// "A1:IV65536", "B2" (a single cell); nullopt when the text is no cell
// reference at all. Throws DriverError when it is one but out of the sheet.
std::optional<CellRange> ParseRange(const std::string& text);

// Whether `value`, read from the number literal `literal`, holds all of its
// digits ("9007199254740993" and "0.1234567890123456789" do not).
bool HoldsExactly(std::string_view literal, double value);

// "A", "IV": the column letters of a 0-based column.
std::string ColumnName(std::uint16_t column);

} // namespace xlsodbc
