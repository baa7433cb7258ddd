#include "SheetEngine.h"

#include "Ascii.h"
#include "Diagnostics.h"
#include "workbook/Unicode.h"

#include <glib.h>

#include <algorithm>

namespace xlsodbc {

namespace {

// Both limits count UTF-16 code units, as the file stores texts.
constexpr std::size_t kMaxCellText = 32767; // the longest text a cell holds
constexpr std::size_t kMaxSheetName = 31;

// A text has no more UTF-16 units than UTF-8 bytes: only a long one needs counting.
bool LongerThan(const std::string& text, std::size_t units) {
    return text.size() > units && xls::Utf16Length(text) > units;
}

std::string Quoted(const std::string& name) {
    return "'" + name + "'";
}

std::string RangeText(const CellRange& r) {
    return ColumnName(r.firstColumn) + std::to_string(r.firstRow + 1) + ":" + ColumnName(r.lastColumn) +
           std::to_string(r.lastRow + 1);
}

std::string Folded(const std::string& text) {
    gchar* folded = g_utf8_casefold(text.c_str(), static_cast<gssize>(text.size()));
    std::string out = folded ? folded : text;
    g_free(folded);
    return out;
}

} // namespace

xls::Sheet* FindSheet(xls::Workbook& book, const std::string& name) {
    if (xls::Sheet* sheet = book.Find(name))
        return sheet;
    if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return nullptr;
    const std::string folded = Folded(name);
    for (xls::Sheet& sheet : book.sheets)
        if (Folded(sheet.name) == folded)
            return &sheet;
    return nullptr;
}

const xls::Cell* CellAt(const xls::Sheet& sheet, std::uint32_t row, std::uint32_t column) {
    if (row >= sheet.rows.size() || column >= sheet.rows[row].size())
        return nullptr;
    return &sheet.rows[row][column];
}

bool IsBlank(const xls::Workbook& book, const xls::Cell* cell) {
    return !cell || cell->kind == xls::Cell::Kind::Empty ||
           (cell->kind == xls::Cell::Kind::Text && book.Text(*cell).empty());
}

xls::Sheet& RequireSheet(xls::Workbook& book, const TableRef& table) {
    xls::Sheet* sheet = FindSheet(book, table.sheet);
    if (!sheet)
        throw DriverError("42S02", "Sheet " + Quoted(table.sheet) + " not found in the workbook");
    return *sheet;
}

void RequireWritable(const xls::Workbook& book, const EngineOptions& options) {
    if (options.readOnly)
        throw DriverError("HY000", "The workbook was opened read-only (READONLY=TRUE); it cannot be changed");
    if (!book.unreproducible.empty()) {
        std::string held;
        for (const auto& what : book.unreproducible)
            held += (held.empty() ? "" : ", ") + what;
        throw DriverError("HY000", "The workbook holds " + held +
                                       ", which this driver cannot write back; it is open for reading only");
    }
}

// Rows [range.firstRow, end) that hold anything within the range's columns.
std::uint32_t UsedEnd(const xls::Workbook& book, const xls::Sheet& sheet, const CellRange& range) {
    std::uint32_t end = std::min<std::uint32_t>(sheet.UsedRows(), range.lastRow + 1);
    while (end > range.firstRow) {
        const auto& row = sheet.rows[end - 1];
        bool any = false;
        for (std::uint32_t c = range.firstColumn; c <= range.lastColumn && c < row.size() && !any; ++c)
            any = !IsBlank(book, &row[c]);
        if (any)
            break;
        --end;
    }
    return std::max(end, range.firstRow);
}

// The columns of a range: the header row's names, or F1.. without one. The
// width is that of the widest row among rows [range.firstRow, scanEnd).
std::vector<std::string> HeaderNames(const xls::Workbook& book, const xls::Sheet& sheet,
                                     const CellRange& range, std::uint32_t scanEnd, bool firstRowHasNames) {
    std::uint32_t lastUsed = 0; // one past the last column holding anything
    for (std::uint32_t r = range.firstRow; r < scanEnd && r < sheet.rows.size(); ++r) {
        const auto& row = sheet.rows[r];
        for (std::uint32_t c = std::min<std::uint32_t>(row.size(), range.lastColumn + 1);
             c > range.firstColumn; --c)
            if (!IsBlank(book, &row[c - 1])) {
                lastUsed = std::max(lastUsed, c);
                break;
            }
    }
    std::vector<std::string> names;
    names.reserve(lastUsed > range.firstColumn ? lastUsed - range.firstColumn : 0);
    for (std::uint32_t c = range.firstColumn; c < lastUsed; ++c) {
        std::string name;
        if (firstRowHasNames) {
            const xls::Cell* cell = CellAt(sheet, range.firstRow, c);
            if (!IsBlank(book, cell))
                name = xls::CellText(book, *cell);
        }
        names.push_back(name.empty() ? "F" + std::to_string(c - range.firstColumn + 1) : std::move(name));
    }
    return names;
}

namespace {

Outcome Select(const xls::Workbook& book, const xls::Sheet& sheet, const CellRange& range,
               bool firstRowHasNames) {
    Outcome out;
    out.hasResult = true;
    const std::uint32_t usedEnd = UsedEnd(book, sheet, range);
    out.result.columns = HeaderNames(book, sheet, range, usedEnd, firstRowHasNames);
    if (out.result.columns.empty())
        return out;
    const std::uint32_t first = range.firstRow + (firstRowHasNames ? 1 : 0);
    const std::size_t width = out.result.columns.size();
    if (usedEnd > first)
        out.result.cells.reserve(static_cast<std::size_t>(usedEnd - first) * width);
    for (std::uint32_t r = first; r < usedEnd; ++r)
        for (std::uint32_t c = range.firstColumn; c < range.firstColumn + width; ++c) {
            const xls::Cell* cell = CellAt(sheet, r, c);
            out.result.cells.push_back(IsBlank(book, cell) ? std::string() : xls::CellText(book, *cell));
        }
    return out;
}

void CheckSheetName(const std::string& name) {
    // Spreadsheet programs take neither control characters (tabs, line
    // breaks) nor a name that is blank.
    if (name.find_first_not_of(' ') == std::string::npos ||
        std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        throw DriverError("42000", "Invalid sheet name " + Quoted(name) +
                                       ": it is blank or holds a control character such as a tab or a line "
                                       "break");
    if (name.find_first_of("[]:*?/\\") != std::string::npos || name.front() == '\'' || name.back() == '\'')
        throw DriverError("42000", "Invalid sheet name " + Quoted(name) +
                                       ": at most 31 characters, none of [ ] : * ? / \\, not starting or "
                                       "ending with an apostrophe");
    if (LongerThan(name, kMaxSheetName))
        throw DriverError("42000", "Invalid sheet name " + Quoted(name) + ": longer than 31 characters");
}

void CheckColumns(const std::vector<std::string>& columns, std::size_t width) {
    if (columns.size() > width)
        throw DriverError("HY000", std::to_string(columns.size()) + " columns do not fit: the range holds " +
                                       std::to_string(width) + " (a sheet has at most 256)");
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (LongerThan(columns[i], kMaxCellText))
            throw DriverError("22001", "A column name is longer than 32767 characters");
        for (std::size_t j = 0; j < i; ++j)
            if (EqualsNoCase(columns[i], columns[j]))
                throw DriverError("42S21", "Column " + Quoted(columns[i]) + " is named twice");
    }
}

void WriteRow(xls::Sheet& sheet, std::uint32_t row, std::uint16_t firstColumn, std::vector<xls::Cell> cells) {
    if (sheet.rows.size() <= row)
        sheet.rows.resize(row + 1);
    auto& target = sheet.rows[row];
    if (target.size() < firstColumn + cells.size())
        target.resize(firstColumn + cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i)
        target[firstColumn + i] = std::move(cells[i]);
}

// An empty text is an empty cell.
xls::Cell TextCell(xls::Workbook& book, const std::string& text) {
    return text.empty() ? xls::Cell{} : book.TextCell(text);
}

Outcome Drop(xls::Workbook& book, const DropStatement& drop) {
    xls::Sheet& sheet = RequireSheet(book, drop.table);
    Outcome out;
    out.rowCount = 0;
    if (!drop.table.range && book.sheets.size() > 1) {
        // A bare name removes the worksheet; a workbook keeps at least one.
        book.RemoveSheet(static_cast<std::size_t>(&sheet - book.sheets.data()));
        out.changed = true;
        return out;
    }
    const CellRange range = drop.table.range.value_or(CellRange{});
    const std::uint32_t end = std::min<std::uint32_t>(sheet.rows.size(), range.lastRow + 1);
    for (std::uint32_t r = range.firstRow; r < end; ++r) {
        auto& row = sheet.rows[r];
        for (std::uint32_t c = range.firstColumn; c <= range.lastColumn && c < row.size(); ++c) {
            out.changed = out.changed || row[c].kind != xls::Cell::Kind::Empty;
            row[c] = xls::Cell{};
        }
    }
    // Trailing rows left empty carry nothing (unless formatted blanks);
    // dropping them keeps UsedRows honest.
    while (!sheet.rows.empty() &&
           std::all_of(sheet.rows.back().begin(), sheet.rows.back().end(), [](const xls::Cell& c) {
               return c.kind == xls::Cell::Kind::Empty && c.xf == xls::kNoXf;
           }))
        sheet.rows.pop_back();
    return out;
}

bool HoldsValues(const xls::Workbook& book, const xls::Sheet& sheet) {
    for (const auto& row : sheet.rows)
        for (const auto& cell : row)
            if (!IsBlank(book, &cell))
                return true;
    return false;
}

Outcome Create(xls::Workbook& book, const CreateStatement& create, const TableRef& table) {
    Outcome out;
    out.rowCount = 0;
    out.changed = true;
    // Made once every check has passed: the names go into the workbook's texts.
    auto header = [&] {
        std::vector<xls::Cell> cells;
        for (const auto& name : create.columns)
            cells.push_back(TextCell(book, name));
        return cells;
    };
    if (!table.range) {
        if (xls::Sheet* existing = FindSheet(book, table.sheet)) {
            // A sheet holding nothing (the last sheet a DROP TABLE emptied, or
            // a blank sheet of a new workbook) is taken as the new table.
            if (!HoldsValues(book, *existing)) {
                CheckColumns(create.columns, xls::kMaxColumns);
                WriteRow(*existing, 0, 0, header());
                return out;
            }
            throw DriverError("42S01", "Sheet " + Quoted(table.sheet) + " already exists");
        }
        CheckSheetName(table.sheet);
        CheckColumns(create.columns, xls::kMaxColumns);
        if (book.sheets.size() >= 65535)
            throw DriverError("HY000", "The workbook holds too many sheets");
        xls::Sheet sheet;
        sheet.name = table.sheet;
        WriteRow(sheet, 0, 0, header());
        book.sheets.push_back(std::move(sheet));
        return out;
    }
    xls::Sheet& sheet = RequireSheet(book, table);
    const CellRange& range = *table.range;
    CheckColumns(create.columns, range.lastColumn - range.firstColumn + 1u);
    for (std::uint32_t c = range.firstColumn; c <= range.lastColumn; ++c)
        if (!IsBlank(book, CellAt(sheet, range.firstRow, c)))
            throw DriverError("42S01", "Sheet " + Quoted(table.sheet) + " already has a header row in " +
                                           RangeText(range) + "; drop the range first");
    WriteRow(sheet, range.firstRow, range.firstColumn, header());
    return out;
}

Outcome Insert(xls::Workbook& book, const InsertStatement& insert, const TableRef& table,
               bool firstRowHasNames) {
    // Markers are replaced by their values before a statement runs.
    for (const auto& value : insert.values)
        if (value.kind == SqlValue::Kind::Parameter)
            throw DriverError("07002", "Parameter " + std::to_string(value.parameter + 1) + " has no value");
    xls::Sheet& sheet = RequireSheet(book, table);
    const CellRange range = table.range.value_or(CellRange{});
    const CellRange wide{range.firstRow, xls::kMaxRows - 1, range.firstColumn, range.lastColumn};
    // With a header row the columns are its cells; without one, every column of the range.
    std::vector<std::string> names;
    if (firstRowHasNames)
        names = HeaderNames(book, sheet, wide, range.firstRow + 1, true);
    else
        for (std::uint32_t c = range.firstColumn; c <= range.lastColumn; ++c)
            names.push_back("F" + std::to_string(c - range.firstColumn + 1));

    std::vector<std::size_t> targets; // column offsets within the range, per value
    targets.reserve(insert.values.size());
    if (insert.columns.empty()) {
        // Under a header row the values must match its columns one for one, so
        // that a forgotten value cannot shift the rest; without one the range
        // only bounds how many there may be.
        if (firstRowHasNames ? insert.values.size() != names.size() : insert.values.size() > names.size())
            throw DriverError("21S01", std::to_string(insert.values.size()) + " values for " +
                                           std::to_string(names.size()) + " columns of sheet " +
                                           Quoted(table.sheet));
        for (std::size_t i = 0; i < insert.values.size(); ++i)
            targets.push_back(i);
    } else {
        if (insert.columns.size() != insert.values.size())
            throw DriverError("21S01", std::to_string(insert.values.size()) + " values for " +
                                           std::to_string(insert.columns.size()) + " named columns");
        for (const auto& column : insert.columns) {
            auto it = std::find(names.begin(), names.end(), column);
            if (it == names.end())
                it = std::find_if(names.begin(), names.end(),
                                  [&](const std::string& n) { return EqualsNoCase(n, column); });
            if (it == names.end())
                throw DriverError("42S22",
                                  "Column " + Quoted(column) + " not found in sheet " + Quoted(table.sheet));
            const std::size_t index = static_cast<std::size_t>(it - names.begin());
            if (std::find(targets.begin(), targets.end(), index) != targets.end())
                throw DriverError("42000", "Column " + Quoted(column) + " is named twice");
            targets.push_back(index);
        }
    }
    return StoreRow(book, sheet, table, targets, insert.values, firstRowHasNames);
}

} // namespace

void CheckCellText(const std::string& text) {
    if (LongerThan(text, kMaxCellText))
        throw DriverError("22001", "A value is longer than 32767 characters, the most a cell holds");
}

Outcome StoreRow(xls::Workbook& book, xls::Sheet& sheet, const TableRef& table,
                 const std::vector<std::size_t>& targets, const std::vector<SqlValue>& insertValues,
                 bool firstRowHasNames) {
    struct {
        const std::vector<SqlValue>& values;
    } insert{insertValues};
    const CellRange range = table.range.value_or(CellRange{});
    // The range's last row does not limit an insert: callers name the rows
    // they already hold and expect the table to grow past them.
    const CellRange wide{range.firstRow, xls::kMaxRows - 1, range.firstColumn, range.lastColumn};
    const std::uint32_t usedEnd = UsedEnd(book, sheet, wide);
    for (const auto& value : insert.values)
        CheckCellText(value.text);

    const std::uint32_t row = std::max(usedEnd, range.firstRow + (firstRowHasNames ? 1u : 0u));
    if (row >= xls::kMaxRows)
        throw DriverError("HY000",
                          "Sheet " + Quoted(table.sheet) + " is full: a sheet holds at most 65536 rows");
    // The row lies past every used row of the range, so its cells there are
    // empty: the values go straight into place.
    auto blank = [](const SqlValue& v) {
        return v.kind == SqlValue::Kind::Null || (v.kind == SqlValue::Kind::Text && v.text.empty());
    };
    std::size_t width = 0;
    for (std::size_t i = 0; i < insert.values.size(); ++i)
        if (!blank(insert.values[i]))
            width = std::max(width, targets[i] + 1);
    Outcome out;
    if (width == 0) {
        // A row of nothing but NULL and '' would be an empty row, which the
        // next insert would take: it is not stored, counts 0 rows, and says so.
        out.rowCount = 0;
        out.warnings.push_back({"01000", "The row was not stored: all its values are NULL or empty, and a "
                                         "sheet holds no empty row below its last one"});
        return out;
    }
    if (sheet.rows.size() <= row)
        sheet.rows.resize(row + 1);
    auto& target = sheet.rows[row];
    if (target.size() < range.firstColumn + width) {
        target.reserve(range.firstColumn + width);
        target.resize(range.firstColumn + width);
    }
    // The texts' look-ups start together, so that their cache misses overlap.
    std::vector<std::size_t> hashes(insert.values.size());
    for (std::size_t i = 0; i < insert.values.size(); ++i)
        if (insert.values[i].kind == SqlValue::Kind::Text)
            hashes[i] = book.strings.Prefetch(insert.values[i].text);
    for (std::size_t i = 0; i < insert.values.size(); ++i) {
        const SqlValue& value = insert.values[i];
        if (blank(value))
            continue; // the cell is empty already, and may lie past the row's end
        // A formatted blank keeps its style for the value that fills it.
        xls::Cell& cell = target[range.firstColumn + targets[i]];
        if (value.kind == SqlValue::Kind::Text) {
            const std::uint16_t xf = cell.xf;
            cell = xls::Cell{};
            cell.kind = xls::Cell::Kind::Text;
            cell.text = book.strings.Add(value.text, hashes[i]);
            cell.xf = xf;
        } else {
            cell.kind = xls::Cell::Kind::Number;
            cell.number = value.number;
        }
    }
    out.rowCount = 1;
    out.changed = true;
    out.row = row;
    return out;
}

Resolved Resolve(xls::Workbook& book, const TableRef& table) {
    if (!table.range && !FindSheet(book, table.sheet))
        if (xls::DefinedName* name = book.FindName(table.sheet))
            if (const auto area = xls::AreaOf(*name))
                return {TableRef{area->sheet, CellRange{area->firstRow, area->lastRow, area->firstColumn,
                                                        area->lastColumn}},
                        name};
    return {table, nullptr};
}

std::vector<std::string> TableNames(const xls::Workbook& book) {
    std::vector<std::string> names;
    for (const auto& sheet : book.sheets)
        names.push_back(sheet.name);
    for (const auto& name : book.names)
        if (name.scope.empty() && !name.builtIn() && !book.Find(name.name) && xls::AreaOf(name) &&
            std::none_of(names.begin() + static_cast<std::ptrdiff_t>(book.sheets.size()), names.end(),
                         [&](const std::string& n) { return EqualsNoCase(n, name.name); }))
            names.push_back(name.name);
    return names;
}

Outcome Execute(xls::Workbook& book, const SqlStatement& statement, const EngineOptions& options) {
    if (const auto* select = std::get_if<SelectStatement>(&statement)) {
        const Resolved r = Resolve(book, select->table);
        const xls::Sheet& sheet = RequireSheet(book, r.table);
        return Select(book, sheet, r.table.range.value_or(CellRange{}), options.firstRowHasNames);
    }
    RequireWritable(book, options);
    if (const auto* drop = std::get_if<DropStatement>(&statement))
        return Drop(book, DropStatement{Resolve(book, drop->table).table});
    if (const auto* create = std::get_if<CreateStatement>(&statement))
        return Create(book, *create, Resolve(book, create->table).table);
    const auto& insert = std::get<InsertStatement>(statement);
    const Resolved r = Resolve(book, insert.table);
    Outcome out = Insert(book, insert, r.table, options.firstRowHasNames);
    // A name's table grows with the rows inserted past its end.
    if (r.name && out.rowCount > 0 && out.row > r.table.range->lastRow)
        xls::SetAreaLastRow(*r.name, out.row);
    return out;
}

} // namespace xlsodbc
