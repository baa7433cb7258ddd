#include "Handles.h"

#include <cctype>
#include <cerrno>
#include <sys/stat.h>

namespace xlsodbc {

void Connection::Connect(const ConnectionSettings& settings) {
    if (connected())
        throw DriverError("08002", "The connection is already open");
    struct stat st {};
    const bool exists = ::stat(settings.workbook.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
    xls::Workbook book;
    xls::FileIdentity file;
    if (exists) {
        try {
            book = xls::ReadWorkbook(settings.workbook, file);
        } catch (const xls::WorkbookError& e) {
            throw DriverError("08001", "Cannot open the workbook '" + settings.workbook + "': " + e.what());
        }
    } else if (!settings.mayCreate) {
        throw DriverError("08001", "The workbook '" + settings.workbook +
                                       "' does not exist (name it in CREATE_DB to create it)");
    }
    // A new workbook reaches the disk with its first sheet, at the first write.
    m_settings = settings;
    m_book = std::move(book);
    m_file = file;
    m_committed.reset();
    m_dirty = false;
    m_engine.reset();
}

void Connection::Disconnect() {
    if (connected() && m_autocommit && m_dirty)
        WriteOut(); // throws and stays connected when the write fails
    m_book.reset();
    m_committed.reset();
    m_dirty = false;
}

template <class Body> Outcome Connection::Apply(bool reads, Body&& body) {
    if (!connected())
        throw DriverError("08003", "The connection is not open");
    if (reads)
        return body();
    if (m_autocommit && !m_inUnit) {
        // Kept to undo the change when the file cannot take it, so that the
        // connection goes on holding what the file holds.
        xls::Workbook before = *m_book;
        Outcome outcome = body();
        if (outcome.changed) {
            m_dirty = true;
            try {
                WriteOut();
            } catch (...) {
                m_book = std::move(before);
                m_dirty = false;
                Invalidate();
                throw;
            }
        }
        return outcome;
    }
    const bool startsTransaction = !m_dirty;
    if (startsTransaction)
        m_committed = *m_book;
    Outcome outcome;
    try {
        outcome = body();
    } catch (...) {
        if (startsTransaction)
            m_committed.reset();
        throw;
    }
    m_dirty = m_dirty || outcome.changed;
    if (startsTransaction && !outcome.changed)
        m_committed.reset();
    return outcome;
}

Outcome Connection::Run(const SqlStatement& statement) {
    const EngineOptions options{m_settings.firstRowHasNames, readOnly()};
    return Apply(std::holds_alternative<SelectStatement>(statement), [&] {
        Outcome outcome = xlsodbc::Execute(*m_book, statement, options);
        // The SQL engine's tables look at their columns again, unless an
        // insert under a header row, which writes within the header's columns.
        if (outcome.changed &&
            !(std::holds_alternative<InsertStatement>(statement) && options.firstRowHasNames))
            Invalidate();
        return outcome;
    });
}

std::shared_ptr<SqlEngine::Query> Connection::PrepareQuery(const std::string& sql) {
    if (!connected())
        throw DriverError("08003", "The connection is not open");
    if (!m_engine)
        m_engine = std::make_unique<SqlEngine>();
    return m_engine->Prepare(*m_book, sql, EngineOptions{m_settings.firstRowHasNames, readOnly()});
}

Outcome Connection::Run(SqlEngine::Query& query, const std::vector<SqlValue>& values) {
    if (!connected() || !m_engine)
        throw DriverError("08003", "The connection is not open");
    const EngineOptions options{m_settings.firstRowHasNames, readOnly()};
    return Apply(SqlEngine::ReadsOnly(query), [&] { return m_engine->Run(*m_book, query, values, options); });
}

std::vector<std::string> Connection::SheetNames() const {
    if (!connected())
        throw DriverError("08003", "The connection is not open");
    std::vector<std::string> names;
    for (const auto& sheet : m_book->sheets)
        names.push_back(sheet.name);
    return names;
}

std::vector<std::string> Connection::TableNames() const {
    if (!connected())
        throw DriverError("08003", "The connection is not open");
    return xlsodbc::TableNames(*m_book);
}

void Connection::BeginUnit() {
    m_inUnit = m_autocommit;
}

void Connection::EndUnit() {
    if (!m_inUnit)
        return;
    m_inUnit = false;
    if (!connected() || !m_dirty)
        return;
    try {
        WriteOut();
        m_committed.reset();
    } catch (...) {
        if (m_committed)
            m_book = std::move(*m_committed);
        m_committed.reset();
        m_dirty = false;
        Invalidate();
        throw;
    }
}

void Connection::WriteOut() {
    if (m_book->sheets.empty())
        return; // nothing a spreadsheet program could open
    try {
        m_file = xls::SaveWorkbook(*m_book, m_settings.workbook, m_file);
    } catch (const xls::WorkbookError& e) {
        throw DriverError("HY000", "Cannot write the workbook '" + m_settings.workbook + "': " + e.what());
    }
    m_dirty = false;
}

void Connection::Commit() {
    if (!connected() || !m_dirty)
        return;
    WriteOut();
    m_committed.reset();
}

void Connection::Rollback() {
    // In autocommit mode every statement is committed already.
    if (!connected() || !m_dirty || m_autocommit)
        return;
    if (m_committed)
        m_book = std::move(*m_committed);
    m_committed.reset();
    m_dirty = false;
    Invalidate();
}

void Connection::SetAutocommit(bool on) {
    // Switching autocommit on commits the open transaction.
    if (on != m_autocommit)
        Commit();
    m_autocommit = on;
}

void Statement::Prepare(const std::string& sql) {
    Close();
    m_prepared.reset();
    m_query.reset();
    const std::string text = cursor.noScan ? sql : TranslateEscapes(sql);
    if (IsEngineStatement(text)) {
        // A plain INSERT ... VALUES goes straight into the sheet, as the
        // engine's tables would put it, without SQLite parsing every row's
        // statement: bulk loads send one statement text per row.
        try {
            SqlStatement statement = ParseSql(text);
            if (std::holds_alternative<InsertStatement>(statement)) {
                m_prepared = std::move(statement);
                return;
            }
        } catch (const DriverError&) {
        }
        m_query = m_conn.PrepareQuery(text);
        return;
    }
    m_prepared = ParseSql(text);
}

void Statement::Take(Outcome&& outcome) {
    m_rowCount = outcome.rowCount;
    m_hasResult = outcome.hasResult;
    m_result = std::move(outcome.result);
    m_nulls = std::move(outcome.nulls);
    m_kinds.clear();
    if (!outcome.types.empty()) {
        m_kinds.reserve(outcome.types.size());
        for (const auto type : outcome.types)
            m_kinds.push_back(type == Outcome::ValueType::Integer ? ColumnKind::BigInt
                              : type == Outcome::ValueType::Real  ? ColumnKind::Double
                                                                  : ColumnKind::Text);
    }
    for (auto& warning : outcome.warnings)
        warnings.push_back(std::move(warning));
    m_offsets.assign(m_result.columns.size(), 0);
    m_row = 0;
    if (m_hasResult && cursor.maxRows > 0)
        LimitRows(cursor.maxRows);
}

void Statement::Execute() {
    if (!prepared())
        throw DriverError("HY010", "No statement was prepared");
    Close();
    Take(m_query ? m_conn.Run(*m_query, {}) : m_conn.Run(*m_prepared));
}

void Statement::LimitRows(std::size_t rows) {
    if (rows < m_result.RowCount()) {
        m_result.cells.resize(rows * m_result.columns.size());
        if (!m_nulls.empty())
            m_nulls.resize(m_result.cells.size());
    }
}

void Statement::ExecuteRows(std::size_t rows, const RowValues& valuesOf, std::vector<RowOutcome>& outcomes) {
    if (!prepared())
        throw DriverError("HY010", "No statement was prepared");
    Close();
    outcomes.assign(rows, RowOutcome::Unused);
    long long changed = 0;
    // When the unit's write fails, no row of it reached the file.
    auto endUnit = [&] {
        try {
            m_conn.EndUnit();
        } catch (...) {
            for (auto& outcome : outcomes)
                if (outcome == RowOutcome::Done)
                    outcome = RowOutcome::Failed;
            m_rowCount = 0;
            throw;
        }
    };
    m_conn.BeginUnit();
    for (std::size_t r = 0; r < rows; ++r) {
        try {
            // Read row by row: an array of many rows is never held whole.
            const std::optional<std::vector<SqlValue>> values = valuesOf(r);
            if (!values) {
                outcomes[r] = RowOutcome::Ignored;
                continue;
            }
            Outcome outcome =
                m_query ? m_conn.Run(*m_query, *values) : m_conn.Run(BindParameters(*m_prepared, *values));
            if (outcome.hasResult) {
                Take(std::move(outcome)); // a query with parameters: its result is the statement's
            } else {
                changed += outcome.rowCount;
                for (auto& warning : outcome.warnings)
                    warnings.push_back(std::move(warning));
            }
        } catch (...) {
            outcomes[r] = RowOutcome::Failed;
            m_rowCount = changed;
            try {
                endUnit();
            } catch (...) {
                // The row's own error is the one to report.
            }
            throw;
        }
        outcomes[r] = RowOutcome::Done;
    }
    if (!m_hasResult)
        m_rowCount = changed;
    endUnit();
}

void Statement::SetListing(std::vector<std::string> columns, std::vector<ColumnKind> kinds,
                           std::vector<std::optional<std::string>> cells) {
    Close();
    m_result.columns = std::move(columns);
    m_kinds = std::move(kinds);
    m_result.cells.reserve(cells.size());
    m_nulls.reserve(cells.size());
    for (auto& cell : cells) {
        m_nulls.push_back(!cell);
        m_result.cells.push_back(cell ? std::move(*cell) : std::string());
    }
    m_hasResult = true;
    m_offsets.assign(m_result.columns.size(), 0);
}

void Statement::Close() {
    pending = PendingData{};
    warnings.clear();
    m_hasResult = false;
    m_result = ResultSet{};
    m_kinds.clear();
    m_nulls.clear();
    m_offsets.clear();
    m_row = 0;
    m_rowCount = -1;
}

bool Statement::Fetch() {
    if (!m_hasResult)
        throw DriverError("24000", "No result set to fetch from");
    if (m_row <= m_result.RowCount())
        ++m_row;
    std::fill(m_offsets.begin(), m_offsets.end(), 0);
    return m_row <= m_result.RowCount();
}

bool Statement::IsNull(std::size_t column) const {
    Value(column); // the same checks
    return !m_nulls.empty() && m_nulls[(m_row - 1) * m_result.columns.size() + column - 1];
}

const std::string& Statement::Value(std::size_t column) const {
    if (!onRow())
        throw DriverError("24000", "The cursor is not on a row");
    if (column == 0 || column > m_result.columns.size())
        throw DriverError("07009", "Column " + std::to_string(column) + " does not exist");
    return m_result.cells[(m_row - 1) * m_result.columns.size() + column - 1];
}

} // namespace xlsodbc
