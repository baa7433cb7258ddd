#include "SqlEngine.h"

#include "Ascii.h"
#include "Diagnostics.h"

#include <glib.h>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <set>

namespace xlsodbc {

namespace {

constexpr const char* kModule = "xlsheet";
constexpr long long kExactInteger = 9007199254740992LL; // 2^53: a double holds every integer up to it
// Tables kept declared at once; the least recently used go first.
constexpr std::size_t kKeptTables = 32;

std::string QuotedIdentifier(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"')
            out += '"';
    }
    return out + "\"";
}

std::string RangeText(const CellRange& r) {
    return ColumnName(r.firstColumn) + std::to_string(r.firstRow + 1) + ":" + ColumnName(r.lastColumn) +
           std::to_string(r.lastRow + 1);
}

// --- Lexing the statement as SQLite does, to find its tables and numbers.

enum class Lex { Space, Word, Name, Text, Number, Symbol };

struct Piece {
    Lex kind;
    std::size_t begin, end; // bytes of the statement
};

bool WordStart(unsigned char c) {
    return c >= 0x80 || IsAsciiAlpha(static_cast<char>(c)) || c == '_';
}
bool WordChar(unsigned char c) {
    return WordStart(c) || IsAsciiDigit(static_cast<char>(c)) || c == '$';
}

std::vector<Piece> Pieces(const std::string& sql) {
    std::vector<Piece> out;
    std::size_t i = 0;
    const std::size_t n = sql.size();
    while (i < n) {
        const std::size_t start = i;
        const unsigned char c = static_cast<unsigned char>(sql[i]);
        Lex kind = Lex::Symbol;
        if (IsAsciiSpace(sql[i])) {
            while (i < n && IsAsciiSpace(sql[i]))
                ++i;
            kind = Lex::Space;
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            while (i < n && sql[i] != '\n')
                ++i;
            kind = Lex::Space;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            const std::size_t close = sql.find("*/", i + 2);
            i = close == std::string::npos ? n : close + 2;
            kind = Lex::Space;
        } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
            const char close = c == '[' ? ']' : static_cast<char>(c);
            for (++i; i < n; ++i)
                if (sql[i] == close) {
                    if (c != '[' && i + 1 < n && sql[i + 1] == close)
                        ++i;
                    else
                        break;
                }
            i = std::min(i + 1, n);
            kind = c == '\'' ? Lex::Text : Lex::Name;
        } else if (IsAsciiDigit(sql[i]) || (c == '.' && i + 1 < n && IsAsciiDigit(sql[i + 1]))) {
            while (i < n && (IsAsciiAlnum(sql[i]) || sql[i] == '.' || sql[i] == '_' ||
                             ((sql[i] == '-' || sql[i] == '+') && (sql[i - 1] == 'e' || sql[i - 1] == 'E') &&
                              !(sql[start] == '0' && i > start + 1 &&
                                (sql[start + 1] == 'x' || sql[start + 1] == 'X')))))
                ++i;
            kind = Lex::Number;
        } else if (WordStart(c)) {
            while (i < n && WordChar(static_cast<unsigned char>(sql[i])))
                ++i;
            kind = Lex::Word;
        } else {
            ++i;
        }
        out.push_back({kind, start, i});
    }
    return out;
}

std::string NameText(const std::string& sql, const Piece& p) {
    std::string_view t(sql.data() + p.begin, p.end - p.begin);
    if (p.kind == Lex::Word)
        return std::string(t);
    const char open = t.front();
    const char close = open == '[' ? ']' : open;
    t.remove_prefix(1);
    if (!t.empty() && t.back() == close)
        t.remove_suffix(1);
    std::string out;
    for (std::size_t i = 0; i < t.size(); ++i) {
        out += t[i];
        if (open != '[' && t[i] == close && i + 1 < t.size() && t[i + 1] == close)
            ++i;
    }
    return out;
}

bool IsWord(const std::string& sql, const Piece& p, const char* word) {
    return p.kind == Lex::Word && EqualsNoCase(std::string_view(sql.data() + p.begin, p.end - p.begin), word);
}

// Words after which a '-' is a sign, not a subtraction.
bool SignFollows(const std::string& sql, const Piece& p) {
    if (p.kind == Lex::Symbol)
        return sql[p.begin] != ')';
    for (const char* word :
         {"SELECT", "VALUES", "WHERE", "AND",  "OR",      "NOT",  "THEN",   "ELSE",  "WHEN",   "SET",
          "IN",     "BY",     "IS",    "LIKE", "BETWEEN", "CASE", "HAVING", "LIMIT", "OFFSET", "ON"})
        if (IsWord(sql, p, word))
            return true;
    return false;
}

// --- The virtual tables.

struct Table {
    sqlite3_vtab base{};
    SqlEngine::Impl* engine = nullptr;
    std::string canonical;
};

struct Cursor {
    sqlite3_vtab_cursor base{};
    std::uint32_t row = 0, end = 0;
    std::string sheet;
    CellRange range;
};

struct UndoRow {
    std::string sheet;
    std::uint32_t row = 0;
    std::size_t rows = 0; // the sheet's row count before
    std::vector<xls::Cell> before;
    std::optional<std::pair<std::string, std::vector<std::uint8_t>>> name; // a name's formula before
};

} // namespace

struct SqlEngine::Query {
    sqlite3_stmt* stmt = nullptr;
    std::vector<std::string> tables; // canonical names
    std::size_t parameters = 0;
    bool readOnly = true;
    const void* owner = nullptr; // the engine that prepared it
    ~Query() { sqlite3_finalize(stmt); }
};

struct SqlEngine::Impl {
    sqlite3* db = nullptr;
    bool internal = false; // the driver itself declares or drops a table
    unsigned long generation = 1;
    struct Declared {
        std::vector<std::string> columns; // as declared; a table of no columns declares one, `empty`
        bool empty = false;
        unsigned long generation = 0;
        unsigned long used = 0;
    };
    std::map<std::string, Declared> tables; // by canonical name
    unsigned long useCounter = 0;
    int stepLimit = 0;

    // While a statement runs.
    xls::Workbook* book = nullptr;
    EngineOptions options;
    std::optional<DriverError> error;
    std::vector<UndoRow> undo;
    std::map<std::string, std::set<std::uint32_t>> deletes; // canonical -> sheet rows
    long long changedRows = 0;
    bool reshaped = false; // updates or deletes: columns may have changed
    std::vector<std::pair<std::string, std::string>> warnings;

    // The canonical name of the table `name` spells, if the workbook has it.
    std::optional<std::string> Canonical(const std::string& name, bool insertTarget) {
        TableRef ref = TableOf(name);
        if (xls::Sheet* sheet = FindSheet(*book, ref.sheet)) {
            if (!ref.range)
                return sheet->name + "$";
            CellRange range = *ref.range;
            if (insertTarget)
                range.lastRow = xls::kMaxRows - 1; // an insert goes below, whatever the range's end
            return sheet->name + "$" + RangeText(range);
        }
        if (!ref.range)
            if (const xls::DefinedName* defined = book->FindName(ref.sheet); defined && xls::AreaOf(*defined))
                return defined->name;
        return std::nullopt;
    }

    // The sheet and range a canonical name stands for now; null when gone.
    xls::Sheet* Locate(const std::string& canonical, CellRange& range, xls::DefinedName** name = nullptr) {
        Resolved r = Resolve(*book, TableOf(canonical));
        xls::Sheet* sheet = FindSheet(*book, r.table.sheet);
        range = r.table.range.value_or(CellRange{});
        if (name)
            *name = r.name;
        return sheet;
    }

    std::vector<std::string> ColumnsOf(const std::string& canonical, bool& exists) {
        CellRange range;
        const xls::Sheet* sheet = Locate(canonical, range);
        exists = sheet != nullptr;
        if (!sheet)
            return {};
        return HeaderNames(*book, *sheet, range, UsedEnd(*book, *sheet, range), options.firstRowHasNames);
    }

    void Exec(const std::string& sql) {
        internal = true;
        char* message = nullptr;
        const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
        internal = false;
        const std::string text = message ? message : "";
        sqlite3_free(message);
        if (rc != SQLITE_OK)
            throw DriverError("HY000", "Cannot declare the table: " + text);
    }

    // Declares the tables as the workbook now has them.
    void Ensure(const std::vector<std::string>& names) {
        for (const auto& canonical : names) {
            auto it = tables.find(canonical);
            if (it != tables.end() && it->second.generation == generation) {
                it->second.used = ++useCounter;
                continue;
            }
            bool exists = false;
            std::vector<std::string> columns = ColumnsOf(canonical, exists);
            if (it != tables.end() && exists && it->second.columns == columns) {
                it->second.generation = generation;
                it->second.used = ++useCounter;
                continue;
            }
            if (it != tables.end()) {
                Exec("DROP TABLE " + QuotedIdentifier(canonical));
                tables.erase(it);
            }
            if (!exists)
                continue; // the statement then finds no such table
            Declared& d = tables[canonical];
            d.columns = std::move(columns);
            d.generation = generation;
            d.used = ++useCounter;
            Exec("CREATE VIRTUAL TABLE " + QuotedIdentifier(canonical) + " USING " + kModule);
        }
        // Few tables at once: each spelling of a range may be its own.
        while (tables.size() > kKeptTables) {
            auto oldest = tables.end();
            for (auto it = tables.begin(); it != tables.end(); ++it)
                if (std::find(names.begin(), names.end(), it->first) == names.end() &&
                    (oldest == tables.end() || it->second.used < oldest->second.used))
                    oldest = it;
            if (oldest == tables.end())
                break;
            const std::string canonical = oldest->first;
            tables.erase(oldest);
            Exec("DROP TABLE " + QuotedIdentifier(canonical));
        }
    }

    // The statement with each table it names spelled as its canonical name,
    // and number literals a double would round made text.
    // Where each piece of the rewritten statement came from: (rewritten offset, original offset).
    std::vector<std::pair<std::size_t, std::size_t>> origins;

    std::size_t Original(std::size_t offset) const {
        std::pair<std::size_t, std::size_t> at{0, 0};
        for (const auto& o : origins)
            if (o.first <= offset)
                at = o;
        return at.second + (offset - at.first);
    }

    std::string Rewrite(const std::string& sql, std::vector<std::string>& used) {
        const std::vector<Piece> pieces = Pieces(sql);
        origins.clear();
        std::string out;
        out.reserve(sql.size() + 16);
        std::vector<int> fromDepths; // parenthesis depths of open FROM lists
        int depth = 0;
        bool expectTable = false, insertTarget = false;
        std::optional<std::size_t> previous, beforePrevious; // significant pieces
        std::map<std::string, std::string> spelled;          // name as written -> canonical
        auto significantAfter = [&](std::size_t i) -> const Piece* {
            for (std::size_t j = i + 1; j < pieces.size(); ++j)
                if (pieces[j].kind != Lex::Space)
                    return &pieces[j];
            return nullptr;
        };
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const Piece& p = pieces[i];
            const std::string_view text(sql.data() + p.begin, p.end - p.begin);
            origins.emplace_back(out.size(), p.begin);
            if (p.kind == Lex::Space) {
                out += text;
                continue;
            }
            bool replaced = false;
            if (p.kind == Lex::Word || p.kind == Lex::Name) {
                const Piece* next = significantAfter(i);
                const bool qualifier = next && next->kind == Lex::Symbol && sql[next->begin] == '.';
                const bool keyword =
                    p.kind == Lex::Word && (IsWord(sql, p, "SELECT") || IsWord(sql, p, "VALUES"));
                if ((expectTable || qualifier) && !keyword) {
                    const std::string name = NameText(sql, p);
                    std::optional<std::string> canonical;
                    if (auto known = spelled.find(name); known != spelled.end() && !insertTarget)
                        canonical = known->second;
                    else if (!name.empty())
                        canonical = Canonical(name, insertTarget);
                    if (canonical) {
                        if (!qualifier || spelled.count(name))
                            spelled.emplace(name, *canonical);
                        if (std::find(used.begin(), used.end(), *canonical) == used.end())
                            used.push_back(*canonical);
                        out += QuotedIdentifier(*canonical);
                        replaced = true;
                    }
                }
                if (expectTable)
                    expectTable = insertTarget = false;
                if (p.kind == Lex::Word) {
                    if (IsWord(sql, p, "FROM") || IsWord(sql, p, "JOIN")) {
                        expectTable = true;
                        if (IsWord(sql, p, "FROM") && (fromDepths.empty() || fromDepths.back() != depth))
                            fromDepths.push_back(depth);
                    } else if (IsWord(sql, p, "INTO")) {
                        expectTable = insertTarget = true;
                    } else if (IsWord(sql, p, "UPDATE") && !previous) {
                        expectTable = true;
                    } else if (!fromDepths.empty() && fromDepths.back() == depth) {
                        for (const char* end :
                             {"WHERE", "GROUP", "ORDER", "LIMIT", "HAVING", "WINDOW", "UNION", "EXCEPT",
                              "INTERSECT", "RETURNING", "SET", "VALUES", "SELECT"})
                            if (IsWord(sql, p, end)) {
                                fromDepths.pop_back();
                                break;
                            }
                    }
                }
            } else if (p.kind == Lex::Number) {
                expectTable = false;
                std::string literal(text);
                const bool integer = literal.find_first_of(".eE") == std::string::npos &&
                                     !(literal.size() > 1 && (literal[1] == 'x' || literal[1] == 'X'));
                long long whole = 0;
                const bool fits =
                    integer &&
                    std::from_chars(literal.data(), literal.data() + literal.size(), whole).ec == std::errc();
                if (!fits && !(literal.size() > 1 && (literal[1] == 'x' || literal[1] == 'X'))) {
                    double value = 0;
                    std::from_chars(literal.data(), literal.data() + literal.size(), value);
                    if (!HoldsExactly(literal, value)) {
                        // Kept as the literal's text, a sign with it: never rounded.
                        if (previous && pieces[*previous].kind == Lex::Symbol &&
                            sql[pieces[*previous].begin] == '-' &&
                            (!beforePrevious || SignFollows(sql, pieces[*beforePrevious]))) {
                            out.resize(
                                out.size() - 1 -
                                (pieces[*previous].end == p.begin ? 0 : p.begin - pieces[*previous].end));
                            literal.insert(literal.begin(), '-');
                        }
                        out += "'" + literal + "'";
                        replaced = true;
                    }
                }
            } else if (p.kind == Lex::Symbol) {
                const char c = sql[p.begin];
                if (c == '(') {
                    ++depth;
                    expectTable = false;
                } else if (c == ')') {
                    --depth;
                    while (!fromDepths.empty() && fromDepths.back() > depth)
                        fromDepths.pop_back();
                } else if (c == ',' && !fromDepths.empty() && fromDepths.back() == depth) {
                    expectTable = true;
                } else if (c != '.') {
                    expectTable = false;
                }
            } else {
                expectTable = false;
            }
            if (!replaced)
                out += text;
            beforePrevious = previous;
            previous = i;
        }
        return out;
    }

    // Restores what the statement changed.
    void Undo() {
        for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
            if (xls::Sheet* sheet = FindSheet(*book, it->sheet)) {
                if (it->row < sheet->rows.size())
                    sheet->rows[it->row] = std::move(it->before);
                if (sheet->rows.size() > it->rows)
                    sheet->rows.resize(it->rows);
            }
            if (it->name)
                if (xls::DefinedName* name = book->FindName(it->name->first))
                    name->formula = std::move(it->name->second);
        }
        undo.clear();
        deletes.clear();
    }

    // Deleted rows go, and the rows below them within the table's columns move up.
    void ApplyDeletes() {
        for (auto& [canonical, doomed] : deletes) {
            CellRange range;
            xls::Sheet* sheet = Locate(canonical, range);
            if (!sheet || doomed.empty())
                continue;
            auto& rows = sheet->rows;
            const std::uint32_t end =
                std::min<std::uint32_t>(static_cast<std::uint32_t>(rows.size()), range.lastRow + 1);
            const bool wholeRows = range.firstColumn == 0 && range.lastColumn == xls::kMaxColumns - 1 &&
                                   range.lastRow == xls::kMaxRows - 1;
            std::uint32_t dst = *doomed.begin();
            for (std::uint32_t src = dst; src < end; ++src) {
                if (doomed.count(src))
                    continue;
                if (wholeRows) {
                    rows[dst] = std::move(rows[src]);
                } else {
                    for (std::uint32_t c = range.firstColumn; c <= range.lastColumn; ++c) {
                        const xls::Cell* from = CellAt(*sheet, src, c);
                        if (!from && !CellAt(*sheet, dst, c))
                            continue;
                        const xls::Cell cell = from ? *from : xls::Cell{};
                        if (rows[dst].size() <= c)
                            rows[dst].resize(c + 1);
                        rows[dst][c] = cell;
                    }
                }
                ++dst;
            }
            for (std::uint32_t r = dst; r < end; ++r) {
                if (wholeRows)
                    rows[r].clear();
                else
                    for (std::uint32_t c = range.firstColumn; c <= range.lastColumn && c < rows[r].size();
                         ++c)
                        rows[r][c] = xls::Cell{};
            }
            while (!rows.empty() &&
                   std::all_of(rows.back().begin(), rows.back().end(), [](const xls::Cell& c) {
                       return c.kind == xls::Cell::Kind::Empty && c.xf == xls::kNoXf;
                   }))
                rows.pop_back();
        }
        deletes.clear();
    }
};

namespace {

SqlEngine::Impl& EngineOf(sqlite3_vtab* vtab) {
    return *reinterpret_cast<Table*>(vtab)->engine;
}

// Runs a callback's body; a DriverError becomes the statement's error.
template <class F> int Guard(sqlite3_vtab* vtab, F&& body) {
    SqlEngine::Impl& engine = EngineOf(vtab);
    try {
        return body();
    } catch (const DriverError& e) {
        engine.error = e;
    } catch (const std::bad_alloc&) {
        engine.error = DriverError("HY001", "Out of memory");
    } catch (const std::exception& e) {
        engine.error = DriverError("HY000", e.what());
    }
    sqlite3_free(vtab->zErrMsg);
    vtab->zErrMsg = sqlite3_mprintf("%s", engine.error->what());
    return SQLITE_ERROR;
}

int Connect(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out, char** error) {
    auto* engine = static_cast<SqlEngine::Impl*>(aux);
    if (argc < 3) {
        *error = sqlite3_mprintf("tables are the workbook's sheets");
        return SQLITE_ERROR;
    }
    auto it = engine->tables.find(argv[2]);
    if (it == engine->tables.end()) {
        *error = sqlite3_mprintf("no such sheet: %s", argv[2]);
        return SQLITE_ERROR;
    }
    auto& declared = it->second;
    declared.empty = declared.columns.empty();
    // Names that a header holds twice (or differing in ASCII case only) get
    // a number, since a table's column names are distinct.
    std::string create = "CREATE TABLE x(";
    std::vector<std::string> seen;
    const std::vector<std::string> columns =
        declared.empty ? std::vector<std::string>{"F1"} : declared.columns;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        std::string name = columns[i];
        for (int n = 2; std::any_of(seen.begin(), seen.end(),
                                    [&](const std::string& s) { return EqualsNoCase(s, name); });
             ++n)
            name = columns[i] + "_" + std::to_string(n);
        seen.push_back(name);
        create += (i ? ", " : "") + QuotedIdentifier(name);
    }
    create += ")";
    if (const int rc = sqlite3_declare_vtab(db, create.c_str()); rc != SQLITE_OK)
        return rc;
    auto* table = new (std::nothrow) Table;
    if (!table)
        return SQLITE_NOMEM;
    table->engine = engine;
    table->canonical = argv[2];
    *out = &table->base;
    return SQLITE_OK;
}

int Disconnect(sqlite3_vtab* vtab) {
    delete reinterpret_cast<Table*>(vtab);
    return SQLITE_OK;
}

int BestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
    info->estimatedCost = 100000;
    info->estimatedRows = 100000;
    return SQLITE_OK;
}

int Open(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
    auto* cursor = new (std::nothrow) Cursor;
    if (!cursor)
        return SQLITE_NOMEM;
    *out = &cursor->base;
    return SQLITE_OK;
}

int Close(sqlite3_vtab_cursor* cursor) {
    delete reinterpret_cast<Cursor*>(cursor);
    return SQLITE_OK;
}

int Filter(sqlite3_vtab_cursor* base, int, const char*, int, sqlite3_value**) {
    return Guard(base->pVtab, [&] {
        auto* cursor = reinterpret_cast<Cursor*>(base);
        auto* table = reinterpret_cast<Table*>(base->pVtab);
        SqlEngine::Impl& engine = *table->engine;
        const xls::Sheet* sheet = engine.Locate(table->canonical, cursor->range);
        if (!sheet)
            throw DriverError("42S02", "Table '" + table->canonical + "' is gone from the workbook");
        cursor->sheet = sheet->name;
        cursor->row = cursor->range.firstRow + (engine.options.firstRowHasNames ? 1u : 0u);
        cursor->end = UsedEnd(*engine.book, *sheet, cursor->range);
        if (engine.tables[table->canonical].empty)
            cursor->end = cursor->row; // nothing in the range: no rows
        return SQLITE_OK;
    });
}

int Next(sqlite3_vtab_cursor* base) {
    ++reinterpret_cast<Cursor*>(base)->row;
    return SQLITE_OK;
}

int Eof(sqlite3_vtab_cursor* base) {
    const auto* cursor = reinterpret_cast<Cursor*>(base);
    return cursor->row >= cursor->end;
}

int Column(sqlite3_vtab_cursor* base, sqlite3_context* context, int column) {
    return Guard(base->pVtab, [&] {
        if (sqlite3_vtab_nochange(context))
            return SQLITE_OK; // an UPDATE leaves the cell as it is
        const auto* cursor = reinterpret_cast<Cursor*>(base);
        const SqlEngine::Impl& engine = EngineOf(base->pVtab);
        const xls::Workbook& book = *engine.book;
        const xls::Sheet* sheet = book.Find(cursor->sheet);
        const xls::Cell* cell = sheet ? CellAt(*sheet, cursor->row,
                                               cursor->range.firstColumn + static_cast<std::uint32_t>(column))
                                      : nullptr;
        if (IsBlank(book, cell)) {
            sqlite3_result_null(context);
        } else if (cell->kind == xls::Cell::Kind::Text) {
            const std::string_view text = book.Text(*cell);
            sqlite3_result_text(context, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        } else {
            // Numbers are numbers (integers as integers), unless a date or time
            // format makes them text; booleans and errors read as their text.
            const bool number = cell->kind == xls::Cell::Kind::Number;
            std::string text;
            if (number && cell->format != 0)
                text = xls::CellText(book, *cell);
            if (number && (cell->format == 0 || text == xls::NumberText(cell->number))) {
                const double value = cell->number;
                if (std::trunc(value) == value && std::fabs(value) <= static_cast<double>(kExactInteger))
                    sqlite3_result_int64(context, static_cast<sqlite3_int64>(value));
                else
                    sqlite3_result_double(context, value);
            } else {
                if (!number)
                    text = xls::CellText(book, *cell);
                sqlite3_result_text(context, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
            }
        }
        return SQLITE_OK;
    });
}

int Rowid(sqlite3_vtab_cursor* base, sqlite3_int64* rowid) {
    *rowid = reinterpret_cast<Cursor*>(base)->row;
    return SQLITE_OK;
}

// A value SQLite hands over, as a cell takes it: integers beyond 2^53 as
// their digits, since a double would round them.
SqlValue CellValue(sqlite3_value* v) {
    SqlValue out;
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: {
        const sqlite3_int64 i = sqlite3_value_int64(v);
        if (i >= -kExactInteger && i <= kExactInteger) {
            out.kind = SqlValue::Kind::Number;
            out.number = static_cast<double>(i);
        } else {
            out.kind = SqlValue::Kind::Text;
            out.text = std::to_string(i);
        }
        break;
    }
    case SQLITE_FLOAT:
        out.kind = SqlValue::Kind::Number;
        out.number = sqlite3_value_double(v);
        if (!std::isfinite(out.number))
            throw DriverError("22003", "A value is not a finite number");
        break;
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
        const auto* bytes = sqlite3_value_type(v) == SQLITE_TEXT
                                ? reinterpret_cast<const char*>(sqlite3_value_text(v))
                                : static_cast<const char*>(sqlite3_value_blob(v));
        out.kind = SqlValue::Kind::Text;
        out.text.assign(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_value_bytes(v)));
        if (!g_utf8_validate(out.text.data(), static_cast<gssize>(out.text.size()), nullptr))
            throw DriverError("22018", "A value is not UTF-8 text");
        break;
    }
    default:
        break;
    }
    return out;
}

int Update(sqlite3_vtab* vtab, int argc, sqlite3_value** argv, sqlite3_int64* rowid) {
    return Guard(vtab, [&] {
        auto* table = reinterpret_cast<Table*>(vtab);
        SqlEngine::Impl& engine = *table->engine;
        xls::Workbook& book = *engine.book;
        RequireWritable(book, engine.options);
        CellRange range;
        xls::DefinedName* name = nullptr;
        xls::Sheet* sheet = engine.Locate(table->canonical, range, &name);
        if (!sheet)
            throw DriverError("42S02", "Table '" + table->canonical + "' is gone from the workbook");
        const auto& declared = engine.tables[table->canonical];
        const std::size_t width = declared.empty ? 0 : declared.columns.size();
        if (argc == 1) {
            engine.deletes[table->canonical].insert(static_cast<std::uint32_t>(sqlite3_value_int64(argv[0])));
            engine.reshaped = true;
            ++engine.changedRows;
            return SQLITE_OK;
        }
        std::vector<SqlValue> values;
        values.reserve(width);
        if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
            if (sqlite3_value_type(argv[1]) != SQLITE_NULL)
                throw DriverError("HY000",
                                  "A row's number is its place in the sheet; an insert cannot choose it");
            if (width == 0)
                throw DriverError("21S01", "Table '" + table->canonical + "' has no columns to insert into");
            std::vector<std::size_t> targets(width);
            for (std::size_t i = 0; i < width; ++i) {
                values.push_back(CellValue(argv[2 + i]));
                targets[i] = i;
            }
            UndoRow undo{sheet->name, 0, sheet->rows.size(), {}, std::nullopt};
            const CellRange wide{range.firstRow, xls::kMaxRows - 1, range.firstColumn, range.lastColumn};
            const std::uint32_t row = std::max(UsedEnd(book, *sheet, wide),
                                               range.firstRow + (engine.options.firstRowHasNames ? 1u : 0u));
            if (row < sheet->rows.size())
                undo.before = sheet->rows[row];
            TableRef ref{sheet->name, range};
            Outcome out = StoreRow(book, *sheet, ref, targets, values, engine.options.firstRowHasNames);
            for (auto& warning : out.warnings)
                engine.warnings.push_back(std::move(warning));
            if (out.rowCount == 0)
                return SQLITE_OK;
            // A name's table grows with the rows inserted past its end.
            if (name && out.row > range.lastRow) {
                undo.name.emplace(name->name, name->formula);
                xls::SetAreaLastRow(*name, out.row);
            }
            engine.undo.push_back(std::move(undo));
            ++engine.changedRows;
            *rowid = out.row;
            return SQLITE_OK;
        }
        if (sqlite3_value_int64(argv[0]) != sqlite3_value_int64(argv[1]))
            throw DriverError("HY000",
                              "A row's number is its place in the sheet; an update cannot change it");
        const auto row = static_cast<std::uint32_t>(sqlite3_value_int64(argv[0]));
        std::vector<bool> keep(width);
        for (std::size_t i = 0; i < width; ++i) {
            keep[i] = sqlite3_value_nochange(argv[2 + i]);
            values.push_back(keep[i] ? SqlValue{} : CellValue(argv[2 + i]));
            CheckCellText(values.back().text);
        }
        engine.undo.push_back({sheet->name, row, sheet->rows.size(),
                               row < sheet->rows.size() ? sheet->rows[row] : std::vector<xls::Cell>{},
                               std::nullopt});
        if (sheet->rows.size() <= row)
            sheet->rows.resize(row + 1);
        auto& cells = sheet->rows[row];
        for (std::size_t i = 0; i < width; ++i) {
            if (keep[i])
                continue;
            const std::size_t c = range.firstColumn + i;
            const SqlValue& value = values[i];
            const bool blank = value.kind == SqlValue::Kind::Null ||
                               (value.kind == SqlValue::Kind::Text && value.text.empty());
            if (blank && c >= cells.size())
                continue;
            if (cells.size() <= c)
                cells.resize(c + 1);
            // The cell keeps its style.
            xls::Cell cell;
            cell.xf = cells[c].xf;
            if (value.kind == SqlValue::Kind::Text && !blank) {
                cell.kind = xls::Cell::Kind::Text;
                cell.text = book.strings.Add(value.text);
            } else if (value.kind == SqlValue::Kind::Number) {
                cell.kind = xls::Cell::Kind::Number;
                cell.number = value.number;
                cell.format = cells[c].kind == xls::Cell::Kind::Number ? cells[c].format : 0;
            }
            cells[c] = cell;
        }
        engine.reshaped = true;
        ++engine.changedRows;
        return SQLITE_OK;
    });
}

int Rename(sqlite3_vtab*, const char*) {
    return SQLITE_ERROR;
}

sqlite3_module MakeModule() {
    sqlite3_module m{};
    m.iVersion = 1;
    m.xCreate = Connect;
    m.xConnect = Connect;
    m.xBestIndex = BestIndex;
    m.xDisconnect = Disconnect;
    m.xDestroy = Disconnect;
    m.xOpen = Open;
    m.xClose = Close;
    m.xFilter = Filter;
    m.xNext = Next;
    m.xEof = Eof;
    m.xColumn = Column;
    m.xRowid = Rowid;
    m.xUpdate = Update;
    m.xRename = Rename;
    return m;
}

const sqlite3_module kSheetModule = MakeModule();

// What a client's SQL may do: read and change the sheets' tables, and call
// SQLite's functions. Nothing that reaches files, other databases, the
// schema or SQLite's settings.
int Authorize(void* aux, int action, const char* a, const char*, const char*, const char*) {
    const auto* engine = static_cast<const SqlEngine::Impl*>(aux);
    if (engine->internal)
        return SQLITE_OK;
    switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
    case SQLITE_RECURSIVE:
        return SQLITE_OK;
    case SQLITE_FUNCTION:
        return a && (EqualsNoCase(a, "load_extension") || EqualsNoCase(a, "fts3_tokenizer")) ? SQLITE_DENY
                                                                                             : SQLITE_OK;
    default:
        return SQLITE_DENY;
    }
}

int Progress(void* aux) {
    auto* engine = static_cast<SqlEngine::Impl*>(aux);
    return engine->stepLimit > 0 && --engine->stepLimit == 0;
}

DriverError SqliteError(const SqlEngine::Impl& engine, sqlite3* db, int rc) {
    std::string message = sqlite3_errmsg(db);
    auto has = [&](const char* part) { return message.find(part) != std::string::npos; };
    std::string state = "HY000";
    if (has("no such table"))
        state = "42S02";
    else if (has("no such column") || has("has no column named"))
        state = "42S22";
    else if (has("values were supplied") || has("values for"))
        state = "21S01";
    else if (has("syntax error") || has("incomplete input") || has("unrecognized token") ||
             has("not authorized") || has("no such function") || has("ambiguous column") ||
             has("wrong number of arguments") || has("misuse of aggregate") || has("may not be modified"))
        state = "42000";
    else if ((rc & 0xFF) == SQLITE_CONSTRAINT)
        state = "23000";
    else if ((rc & 0xFF) == SQLITE_INTERRUPT)
        state = "HY008";
    else if ((rc & 0xFF) == SQLITE_TOOBIG)
        state = "22001";
    else if ((rc & 0xFF) == SQLITE_NOMEM)
        state = "HY001";
    if (state == "42S02") {
        // Named as the client named it: the sheet part of the name.
        std::string name = message.substr(message.find("no such table: ") + 15);
        try {
            name = TableOf(name).sheet;
        } catch (const DriverError&) {
        }
        return DriverError(state, "Sheet '" + name + "' not found in the workbook");
    }
    if (const int offset = sqlite3_error_offset(db); offset >= 0 && state == "42000")
        message = "Syntax error at position " +
                  std::to_string(engine.Original(static_cast<std::size_t>(offset)) + 1) + ": " + message;
    if (has("not authorized"))
        return DriverError(state, "Not allowed: " + message +
                                      " (statements reach the workbook's tables only: no ATTACH, PRAGMA, "
                                      "extensions, or tables, views and triggers of their own)");
    return DriverError(state, message);
}

} // namespace

bool IsEngineStatement(const std::string& sql) {
    // Only the first word counts: skip spaces, comments and opening parentheses.
    std::size_t i = 0;
    while (i < sql.size()) {
        if (IsAsciiSpace(sql[i]) || sql[i] == '(') {
            ++i;
        } else if (sql.compare(i, 2, "--") == 0) {
            i = sql.find('\n', i);
        } else if (sql.compare(i, 2, "/*") == 0) {
            i = sql.find("*/", i + 2);
            i = i == std::string::npos ? i : i + 2;
        } else {
            break;
        }
    }
    if (i >= sql.size())
        return false;
    std::size_t end = i;
    while (end < sql.size() && IsAsciiAlpha(sql[end]))
        ++end;
    const std::string_view word(sql.data() + i, end - i);
    for (const char* keyword : {"SELECT", "INSERT", "UPDATE", "DELETE", "REPLACE", "VALUES", "WITH"})
        if (EqualsNoCase(word, keyword))
            return true;
    return false;
}

SqlEngine::SqlEngine() : m_impl(std::make_unique<Impl>()) {
    Impl& e = *m_impl;
    if (sqlite3_open_v2(":memory:", &e.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        sqlite3_close(e.db);
        throw DriverError("HY001", "Cannot start the SQL engine");
    }
    // Nothing a statement could use to reach the file system or SQLite's own settings.
    sqlite3_db_config(e.db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_db_config(e.db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(e.db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(e.db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    sqlite3_db_config(e.db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_limit(e.db, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_create_module_v2(e.db, kModule, &kSheetModule, &e, nullptr);
    sqlite3_set_authorizer(e.db, Authorize, &e);
    sqlite3_progress_handler(e.db, 1000, Progress, &e);
}

SqlEngine::~SqlEngine() {
    sqlite3_close_v2(m_impl->db); // closes once the last query is finalised
}

void SqlEngine::Invalidate() {
    ++m_impl->generation;
}

void SqlEngine::SetStepLimit(int steps) {
    m_impl->stepLimit = steps;
}

std::size_t SqlEngine::ParameterCount(const Query& query) {
    return query.parameters;
}

bool SqlEngine::ReadsOnly(const Query& query) {
    return query.readOnly;
}

std::shared_ptr<SqlEngine::Query> SqlEngine::Prepare(xls::Workbook& book, const std::string& sql,
                                                     const EngineOptions& options) {
    Impl& e = *m_impl;
    e.book = &book;
    e.options = options;
    auto query = std::make_shared<Query>();
    query->owner = &e;
    const std::string text = e.Rewrite(sql, query->tables);
    e.Ensure(query->tables);
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(e.db, text.c_str(), static_cast<int>(text.size()), &query->stmt, &tail);
    if (rc != SQLITE_OK)
        throw SqliteError(e, e.db, rc);
    if (!query->stmt)
        throw DriverError("42000", "The statement is empty");
    for (; tail && *tail; ++tail)
        if (!IsAsciiSpace(*tail) && *tail != ';')
            throw DriverError("42000", "One statement at a time: text follows the statement's end");
    query->parameters = static_cast<std::size_t>(sqlite3_bind_parameter_count(query->stmt));
    query->readOnly = sqlite3_stmt_readonly(query->stmt) != 0;
    return query;
}

Outcome SqlEngine::Run(xls::Workbook& book, Query& query, const std::vector<SqlValue>& values,
                       const EngineOptions& options) {
    Impl& e = *m_impl;
    if (query.owner != &e)
        throw DriverError("HY010", "The statement was prepared on an earlier connection; prepare it again");
    e.book = &book;
    e.options = options;
    e.error.reset();
    e.undo.clear();
    e.deletes.clear();
    e.changedRows = 0;
    e.reshaped = false;
    e.warnings.clear();
    if (!query.readOnly)
        RequireWritable(book, options);
    e.Ensure(query.tables);
    sqlite3_stmt* stmt = query.stmt;
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    for (std::size_t i = 0; i < values.size() && i < query.parameters; ++i) {
        const SqlValue& v = values[i];
        const int index = static_cast<int>(i + 1);
        switch (v.kind) {
        case SqlValue::Kind::Text:
            sqlite3_bind_text(stmt, index, v.text.data(), static_cast<int>(v.text.size()), SQLITE_STATIC);
            break;
        case SqlValue::Kind::Number:
            if (std::trunc(v.number) == v.number && std::fabs(v.number) <= static_cast<double>(kExactInteger))
                sqlite3_bind_int64(stmt, index, static_cast<sqlite3_int64>(v.number));
            else
                sqlite3_bind_double(stmt, index, v.number);
            break;
        default:
            sqlite3_bind_null(stmt, index);
            break;
        }
    }
    Outcome out;
    const int columns = sqlite3_column_count(stmt);
    std::vector<int> shown; // result columns, without the stand-in of a table with none
    for (int c = 0; c < columns; ++c) {
        const char* table = sqlite3_column_table_name(stmt, c);
        auto it = table ? e.tables.find(table) : e.tables.end();
        if (it != e.tables.end() && it->second.empty)
            continue;
        shown.push_back(c);
    }
    out.hasResult = columns > 0;
    std::vector<bool> direct(shown.size()); // a table's column: NULL reads as an empty cell
    std::vector<int> seen(shown.size(), 0); // SQLite types met per column (bit per type)
    for (std::size_t i = 0; i < shown.size(); ++i) {
        out.result.columns.push_back(sqlite3_column_name(stmt, shown[i]));
        direct[i] = sqlite3_column_table_name(stmt, shown[i]) != nullptr;
    }
    // Room for the rows of the largest table read, so that a whole sheet's
    // result is not copied as it grows.
    if (!shown.empty()) {
        std::size_t estimate = 0;
        for (const auto& canonical : query.tables) {
            CellRange range;
            if (const xls::Sheet* sheet = e.Locate(canonical, range))
                estimate = std::max<std::size_t>(estimate, UsedEnd(book, *sheet, range) - range.firstRow);
        }
        out.result.cells.reserve(std::min<std::size_t>(estimate * shown.size(), std::size_t{1} << 24));
    }
    bool anyNull = false;
    int rc;
    const int limit = e.stepLimit;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const int c = shown[i];
            const int type = sqlite3_column_type(stmt, c);
            seen[i] |= 1 << type;
            bool isNull = false;
            switch (type) {
            case SQLITE_INTEGER:
                out.result.cells.push_back(std::to_string(sqlite3_column_int64(stmt, c)));
                break;
            case SQLITE_FLOAT:
                out.result.cells.push_back(xls::NumberText(sqlite3_column_double(stmt, c)));
                break;
            case SQLITE_NULL:
                out.result.cells.emplace_back();
                isNull = !direct[i];
                break;
            default: {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
                out.result.cells.emplace_back(text ? text : "",
                                              static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)));
            }
            }
            if (isNull && !anyNull) {
                anyNull = true;
                out.nulls.assign(out.result.cells.size() - 1, false);
            }
            if (anyNull)
                out.nulls.push_back(isNull);
        }
    }
    e.stepLimit = limit;
    if (rc != SQLITE_DONE) {
        DriverError error = e.error ? *e.error : SqliteError(e, e.db, rc);
        sqlite3_reset(stmt);
        e.Undo();
        e.error.reset();
        if (e.reshaped)
            ++e.generation;
        throw error;
    }
    sqlite3_reset(stmt);
    e.ApplyDeletes();
    e.undo.clear();
    if (e.reshaped)
        ++e.generation;
    // Values of an expression have the type SQLite gave them; a sheet's columns are text.
    bool typed = false;
    out.types.assign(shown.size(), Outcome::ValueType::Text);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const int types = seen[i] & ~(1 << SQLITE_NULL);
        if (direct[i] || types == 0)
            continue;
        if (types == (1 << SQLITE_INTEGER))
            out.types[i] = Outcome::ValueType::Integer;
        else if ((types & ~((1 << SQLITE_INTEGER) | (1 << SQLITE_FLOAT))) == 0)
            out.types[i] = Outcome::ValueType::Real;
        typed = typed || out.types[i] != Outcome::ValueType::Text;
    }
    if (!typed)
        out.types.clear();
    out.rowCount = query.readOnly ? -1 : e.changedRows;
    out.changed = e.changedRows > 0;
    out.warnings = std::move(e.warnings);
    e.warnings.clear();
    return out;
}

} // namespace xlsodbc
