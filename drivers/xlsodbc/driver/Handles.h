#pragma once
// The three handle kinds the driver hands out. Each carries its diagnostics;
// the entry points find them through the registry, so a stale or foreign
// pointer is refused instead of followed.
#include "ConnectionString.h"
#include "Diagnostics.h"
#include "SheetEngine.h"
#include "SqlEngine.h"
#include "workbook/WorkbookFile.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace xlsodbc {

enum class HandleKind { Environment, Connection, Statement, Descriptor };

class Handle {
public:
    explicit Handle(HandleKind kind) : m_kind(kind) {}
    virtual ~Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HandleKind kind() const { return m_kind; }
    Diagnostics& diagnostics() { return m_diagnostics; }
    // What the last call on this handle returned (SQL_DIAG_RETURNCODE).
    short lastReturn = 0;

private:
    HandleKind m_kind;
    Diagnostics m_diagnostics;
};

class Connection;
class Statement;

class Environment : public Handle {
public:
    Environment() : Handle(HandleKind::Environment) {}
    int odbcVersion = 3;
    std::vector<Connection*> connections;
};

class Connection : public Handle {
public:
    explicit Connection(Environment& env) : Handle(HandleKind::Connection), m_env(env) {}

    Environment& environment() { return m_env; }
    bool connected() const { return m_book.has_value(); }

    // Loads the workbook the settings name (or starts a new one).
    void Connect(const ConnectionSettings& settings);
    // Lets the workbook go; in manual mode uncommitted changes are discarded.
    void Disconnect();

    // In autocommit mode a statement that changes the workbook returns only
    // once the file holds the change; when the write fails, the change is
    // undone and the write's error is the statement's.
    Outcome Run(const SqlStatement& statement);
    // The same for a statement of the SQL engine, with its parameter values.
    std::shared_ptr<SqlEngine::Query> PrepareQuery(const std::string& sql);
    Outcome Run(SqlEngine::Query& query, const std::vector<SqlValue>& values);
    // The rows of one parameter array are one unit: between BeginUnit and
    // EndUnit an autocommit connection changes only memory, and EndUnit
    // writes once (also after a failed row, so that the rows reported done
    // are on disk). A failed write undoes the unit and throws.
    void BeginUnit();
    void EndUnit();
    std::vector<std::string> SheetNames() const;
    // The sheets, then the defined names that stand for a range (see TableNames).
    std::vector<std::string> TableNames() const;
    void Commit();
    void Rollback();

    bool autocommit() const { return m_autocommit; }
    void SetAutocommit(bool on);
    bool readOnly() const { return m_settings.readOnly || m_readOnlyAttr; }
    void SetReadOnlyAttr(bool on) { m_readOnlyAttr = on; }
    const ConnectionSettings& settings() const { return m_settings; }

    std::vector<Statement*> statements;

private:
    void WriteOut();
    template <class Body> Outcome Apply(bool reads, Body&& body);
    void Invalidate() {
        if (m_engine)
            m_engine->Invalidate();
    }

    Environment& m_env;
    std::unique_ptr<SqlEngine> m_engine;
    ConnectionSettings m_settings;
    std::optional<xls::Workbook> m_book;
    std::optional<xls::Workbook> m_committed; // manual mode: the state to roll back to
    xls::FileIdentity m_file;                 // what was read or last written
    bool m_dirty = false;
    bool m_autocommit = true;
    bool m_inUnit = false;
    bool m_readOnlyAttr = false;
};

// A bound output column (SQLBindCol). SQLBindCol gives one pointer for
// the length and the NULL indicator; the descriptor fields may part them.
struct Binding {
    short cType = 0;
    void* target = nullptr;
    long long bufferLength = 0;
    long long* indicator = nullptr; // SQLLEN*: SQL_NULL_DATA, else the length when it is also `length`
    long long* length = nullptr;    // SQLLEN*: the value's length
};

// A bound input parameter (SQLBindParameter).
struct ParameterBinding {
    bool bound = false;
    short cType = 0;
    short sqlType = 0;
    void* value = nullptr;
    long long bufferLength = 0;
    long long* indicator = nullptr; // SQLLEN*
    unsigned long columnSize = 0;   // as bound, for the descriptor; cells take any length
    short digits = 0;
};

// How parameter arrays are laid out and reported (the SQL_ATTR_PARAM* attributes).
struct ParameterArray {
    std::size_t size = 1;                      // SQL_ATTR_PARAMSET_SIZE
    std::size_t bindType = 0;                  // 0: by column; else the size of one row's structure
    long long* bindOffset = nullptr;           // SQLLEN*, added to every bound address
    unsigned short* status = nullptr;          // SQLUSMALLINT[size]
    unsigned long* processed = nullptr;        // SQLULEN*
    const unsigned short* operation = nullptr; // SQL_PARAM_PROCEED or SQL_PARAM_IGNORE per row
};

// Values of data-at-execution parameters, sent with SQLParamData and SQLPutData.
struct PendingData {
    std::vector<std::pair<std::size_t, std::size_t>> cells; // (row, marker) in the order asked for
    std::vector<std::optional<std::string>> bytes;          // what was sent per cell; nullopt: NULL
    std::size_t current = 0;                                // 1-based cell being sent; 0 before the first
    bool sent = false;                                      // SQLPutData was called for the current cell
    bool active() const { return !cells.empty(); }
};

// What the statement attributes ask of a result: SQL_ATTR_MAX_ROWS and the
// rest. Fetching goes one row at a time, forward only.
struct CursorSettings {
    unsigned long maxRows = 0;            // 0: all
    unsigned long maxLength = 0;          // bytes of a text or binary value; 0: all
    bool noScan = false;                  // escape sequences go to the parser as they are
    bool retrieveData = true;             // SQLFetch fills the bound columns
    unsigned long sensitivity = 0;        // SQL_UNSPECIFIED or SQL_INSENSITIVE
    unsigned long rowBindType = 0;        // SQL_ATTR_ROW_BIND_TYPE, read back only: one row a fetch
    long long* rowBindOffset = nullptr;   // SQLLEN*, added to every bound column address
    unsigned short* rowStatus = nullptr;  // SQLUSMALLINT[1]
    unsigned long* rowsFetched = nullptr; // SQLULEN*
};

// The four descriptors every statement has; they show and change the
// statement's bindings and result.
enum class DescriptorRole { AppRow, AppParam, ImpRow, ImpParam };

class Descriptor : public Handle {
public:
    Descriptor(Statement& stmt, DescriptorRole role)
        : Handle(HandleKind::Descriptor), m_stmt(stmt), m_role(role) {}
    Statement& statement() { return m_stmt; }
    DescriptorRole role() const { return m_role; }

private:
    Statement& m_stmt;
    DescriptorRole m_role;
};

// The type of a result column. Statements answer text; catalog listings
// also have numbers, and NULLs.
enum class ColumnKind : unsigned char { Text, SmallInt, Integer, BigInt, Double };

// One parameter row's fate (SQL_ATTR_PARAM_STATUS_PTR).
enum class RowOutcome { Done, Failed, Unused, Ignored };

class Statement : public Handle {
public:
    explicit Statement(Connection& conn) : Handle(HandleKind::Statement), m_conn(conn) {}

    Connection& connection() { return m_conn; }

    void Prepare(const std::string& sql);
    void Execute(); // the prepared statement, which has no parameter markers
    // Runs the prepared statement once for each of `rows` rows of parameter
    // values, one value per marker, read by `valuesOf` (nullopt: skip the
    // row). Stops at the first row that fails, reading or running, and
    // rethrows its error; `outcomes` gets every row's fate.
    using RowValues = std::function<std::optional<std::vector<SqlValue>>(std::size_t row)>;
    void ExecuteRows(std::size_t rows, const RowValues& valuesOf, std::vector<RowOutcome>& outcomes);
    void Close(); // the cursor; keeps the prepared statement
    // A catalog listing as the result: `cells` row-major, nullopt for NULL.
    void SetListing(std::vector<std::string> columns, std::vector<ColumnKind> kinds,
                    std::vector<std::optional<std::string>> cells);

    bool prepared() const { return m_prepared.has_value() || m_query; }
    std::size_t parameterCount() const {
        return m_query ? SqlEngine::ParameterCount(*m_query) : m_prepared ? ParameterCount(*m_prepared) : 0;
    }
    // Warnings of the last run (SQLSTATE, message), returned with SQL_SUCCESS_WITH_INFO.
    std::vector<std::pair<std::string, std::string>> warnings;

    bool hasResult() const { return m_hasResult; }
    const ResultSet& result() const { return m_result; }
    long long rowCount() const { return m_rowCount; }

    // Moves to the next row; false at the end.
    bool Fetch();
    // Column text of the current row (1-based column).
    const std::string& Value(std::size_t column) const;
    bool IsNull(std::size_t column) const;
    // A catalog listing, whose columns may hold NULL.
    bool isListing() const { return !m_kinds.empty(); }
    ColumnKind kindOf(std::size_t column) const {
        return column - 1 < m_kinds.size() ? m_kinds[column - 1] : ColumnKind::Text;
    }
    bool onRow() const { return m_hasResult && m_row > 0 && m_row <= m_result.RowCount(); }

    // SQLGetData's place within a column already partly read.
    std::size_t& readOffset(std::size_t column) { return m_offsets.at(column - 1); }

    // The result as SQL_ATTR_MAX_ROWS leaves it: rows past the limit are gone.
    void LimitRows(std::size_t rows);
    // The row the cursor is on (1-based), 0 when on none.
    std::size_t rowNumber() const { return onRow() ? m_row : 0; }

    std::vector<Binding> bindings;
    std::vector<ParameterBinding> parameters; // by marker, 0-based
    CursorSettings cursor;
    std::string cursorName;          // SQLSetCursorName; a default one is given when asked for
    Descriptor* descriptors[4] = {}; // made when first asked for, by DescriptorRole
    ParameterArray parameterArray;
    PendingData pending;

private:
    Connection& m_conn;
    void Take(Outcome&& outcome);

    std::optional<SqlStatement> m_prepared;    // CREATE TABLE, DROP TABLE, a plain INSERT
    std::shared_ptr<SqlEngine::Query> m_query; // what SQLite's engine runs
    bool m_hasResult = false;
    ResultSet m_result;
    std::size_t m_row = 0; // 1-based current row; 0 before the first
    std::vector<std::size_t> m_offsets;
    std::vector<ColumnKind> m_kinds; // empty: all text
    std::vector<bool> m_nulls;       // empty: none; else one per cell
    long long m_rowCount = -1;
};

} // namespace xlsodbc
