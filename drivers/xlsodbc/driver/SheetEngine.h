#pragma once
// Runs parsed statements against an in-memory workbook. Every statement
// checks everything first and only then changes the workbook, so a refused
// statement leaves it as it was.
#include "SqlParser.h"
#include "workbook/Workbook.h"

#include <string>
#include <vector>

namespace xlsodbc {

// A materialised result: column names and rows of cell texts.
struct ResultSet {
    std::vector<std::string> columns;
    std::vector<std::string> cells; // row-major, columns.size() per row
    std::size_t RowCount() const { return columns.empty() ? 0 : cells.size() / columns.size(); }
};

struct Outcome {
    bool hasResult = false;
    ResultSet result;
    long long rowCount = -1; // rows changed; -1 for a query
    bool changed = false;    // the workbook differs afterwards
    std::uint32_t row = 0;   // INSERT: the sheet row (0-based) that took the values
    // Warnings (SQLSTATE 01xxx, message) the statement returns with success.
    std::vector<std::pair<std::string, std::string>> warnings;
    // Per column of `result`: the type SQLite gave its values; empty: all text.
    enum class ValueType : unsigned char { Text, Integer, Real };
    std::vector<ValueType> types;
    std::vector<bool> nulls; // per cell of `result`; empty: none is NULL
};

struct EngineOptions {
    bool firstRowHasNames = true;
    bool readOnly = false;
};

// A table is a sheet or, when no sheet has its name, a defined name of the
// workbook that stands for one range: [Table1] is then that range.
std::vector<std::string> TableNames(const xls::Workbook& book);

// What a table reference stands for: itself, or the range of the defined
// name it spells when no sheet has that name.
struct Resolved {
    TableRef table;
    xls::DefinedName* name = nullptr;
};
Resolved Resolve(xls::Workbook& book, const TableRef& table);

// The sheet named so: ASCII case ignored first, then the case of every
// letter, as spreadsheet programs compare names (so "äpfel" finds "Äpfel").
xls::Sheet* FindSheet(xls::Workbook& book, const std::string& name);

// The pieces the SQL engine's tables share with the statements here.
const xls::Cell* CellAt(const xls::Sheet& sheet, std::uint32_t row, std::uint32_t column);
// An empty cell or an empty text: what reads as nothing.
bool IsBlank(const xls::Workbook& book, const xls::Cell* cell);
xls::Sheet& RequireSheet(xls::Workbook& book, const TableRef& table); // 42S02 when missing
void RequireWritable(const xls::Workbook& book, const EngineOptions& options);
// One past the last row of the range holding anything within its columns.
std::uint32_t UsedEnd(const xls::Workbook& book, const xls::Sheet& sheet, const CellRange& range);
// The columns of a range as SELECT names them: the header row's texts (Fn
// for an empty one), or F1.. without one; as wide as the widest row among
// rows [range.firstRow, scanEnd).
std::vector<std::string> HeaderNames(const xls::Workbook& book, const xls::Sheet& sheet,
                                     const CellRange& range, std::uint32_t scanEnd, bool firstRowHasNames);
void CheckCellText(const std::string& text); // 22001 past 32,767 UTF-16 units
// Stores one row below the table's last used row: values[i] into the
// column targets[i] of the range. A row of only NULL and '' is not stored
// and says so in a warning.
Outcome StoreRow(xls::Workbook& book, xls::Sheet& sheet, const TableRef& table,
                 const std::vector<std::size_t>& targets, const std::vector<SqlValue>& values,
                 bool firstRowHasNames);

// Throws DriverError with the SQLSTATE of the refusal.
Outcome Execute(xls::Workbook& book, const SqlStatement& statement, const EngineOptions& options);

} // namespace xlsodbc
