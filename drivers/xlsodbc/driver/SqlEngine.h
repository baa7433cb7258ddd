#pragma once
// SELECT, INSERT, UPDATE and DELETE run in SQLite's engine, in a database of
// its own in memory in which each sheet, range and named range a statement
// names is a virtual table over the workbook model: rows are read from the
// model, and inserts, updates and deletes go into it. CREATE TABLE and DROP
// TABLE stay the driver's own (SheetEngine).
//
// A client's SQL reaches nothing else: no ATTACH, no extensions, no pragmas,
// no tables, views or triggers of SQLite's own, one statement at a time.
#include "SheetEngine.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace xlsodbc {

// True when the statement is one for SQLite's engine (SELECT, INSERT,
// UPDATE, DELETE, REPLACE, VALUES, WITH), by its first keyword.
bool IsEngineStatement(const std::string& sql);

class SqlEngine {
public:
    SqlEngine();
    ~SqlEngine();
    SqlEngine(const SqlEngine&) = delete;
    SqlEngine& operator=(const SqlEngine&) = delete;

    struct Query;
    // Throws DriverError (42000 for SQL that SQLite or the driver refuses,
    // 42S02 for a table the workbook does not have).
    std::shared_ptr<Query> Prepare(xls::Workbook& book, const std::string& sql, const EngineOptions& options);
    static std::size_t ParameterCount(const Query& query);
    // Whether running the query leaves the workbook as it is.
    static bool ReadsOnly(const Query& query);
    // Runs the query with one value per parameter marker. A statement that
    // fails leaves the workbook as it was.
    Outcome Run(xls::Workbook& book, Query& query, const std::vector<SqlValue>& values,
                const EngineOptions& options);
    // The workbook changed other than through Run (DDL, a rollback): the
    // tables' columns are looked at again.
    void Invalidate();
    // Stops a statement after about `steps` virtual machine steps (0: never).
    void SetStepLimit(int steps);

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace xlsodbc
