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
};

struct EngineOptions {
    bool firstRowHasNames = true;
    bool readOnly = false;
};

// A table is a sheet or, when no sheet has its name, a defined name of the
// workbook that stands for one range: [Table1] is then that range.
std::vector<std::string> TableNames(const xls::Workbook& book);

// Throws DriverError with the SQLSTATE of the refusal.
Outcome Execute(xls::Workbook& book, const SqlStatement& statement, const EngineOptions& options);

} // namespace xlsodbc
