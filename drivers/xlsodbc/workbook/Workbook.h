#pragma once
// The in-memory workbook the ODBC driver works on, and its .xls (BIFF8 in an
// OLE2 compound file) reader and writer.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace xls {

constexpr std::uint32_t kMaxRows = 65536;
constexpr std::uint16_t kMaxColumns = 256;
// A cell without a style record of the file's own (Cell::xf).
constexpr std::uint16_t kNoXf = 0xFFFF;

// Sixteen bytes a cell: a sheet of 65,536 rows of 20 cells stays near 20 MB.
struct Cell {
    enum class Kind : std::uint8_t { Empty, Text, Number, Boolean, Error };
    Kind kind = Kind::Empty;
    bool boolean = false;
    std::uint8_t error = 0;   // Error: the file's code (0x07 is "#DIV/0!"; see CellText)
    std::uint16_t format = 0; // index into Workbook::numberFormats; dates are numbers with a date format
    // The index of the file's XF (style) record the cell was read with, kept
    // while Workbook::styles holds that record; kNoXf for a new cell. An Empty
    // cell with an XF is a formatted blank.
    std::uint16_t xf = kNoXf;
    union {
        double number = 0;
        std::uint32_t text; // Text: index into Workbook::strings (UTF-8)
    };
};

// Every text of a workbook, each once: cells hold indices into it. Texts are
// packed one after another in large blocks, each behind its length; where a
// text starts is kept for one text in kGroup only, the others are found by
// stepping over the texts before them.
class StringPool {
public:
    // The index of `text`, which is added when the pool lacks it.
    std::uint32_t Add(std::string_view text) { return Add(text, Hash(text)); }
    // The same with `hash` = Hash(text), after Prefetch.
    std::uint32_t Add(std::string_view text, std::size_t hash);
    static std::size_t Hash(std::string_view text) { return std::hash<std::string_view>{}(text); }
    // Starts loading where Add will look for `text`; returns its hash. Adding
    // several texts goes faster when their look-ups overlap.
    std::size_t Prefetch(std::string_view text) const {
        const std::size_t hash = Hash(text);
        if (!m_slots.empty())
            __builtin_prefetch(&m_slots[hash & (m_slots.size() - 1)]);
        return hash;
    }
    // Adds `text` even when the pool holds it already; for a file's shared
    // strings, which are distinct, so that their indices stay theirs.
    std::uint32_t Append(std::string_view text);
    std::string_view operator[](std::uint32_t index) const;
    // Room for `count` more texts.
    void Reserve(std::size_t count) { m_groups.reserve((m_count + count) / kGroup + 1); }
    std::uint32_t size() const { return m_count; }
    std::size_t bytes() const { return m_bytes; }

private:
    static constexpr std::size_t kBlockSize = std::size_t{1} << 20;
    static constexpr std::uint32_t kMaxTexts = 0x7FFFFFFEu;
    static constexpr std::uint32_t kGroup = 16; // texts per kept start
    static constexpr unsigned kTagBits = 6;
    static constexpr std::uint32_t kIndexMask = (1u << (32 - kTagBits)) - 1;
    static std::uint32_t Slot(std::size_t hash, std::uint32_t index);
    std::uint32_t Store(std::string_view text);
    void Insert(std::uint32_t index, std::size_t hash);
    std::size_t Find(std::string_view text, std::size_t hash) const;
    void Rehash(std::size_t slots);
    // Where the text after the one at `at` starts, and that text.
    std::size_t Next(std::size_t at) const;
    std::string_view At(std::size_t at) const;

    std::vector<std::string> m_blocks;   // texts behind their lengths, never across a block end
    std::vector<std::string> m_large;    // texts longer than a block; a block holds their index
    std::vector<std::uint32_t> m_groups; // per kGroup texts: block * kBlockSize + offset of the first
    std::vector<std::uint32_t> m_slots;  // open addressing: index + 1, 0 empty; built by the first Add
    std::uint32_t m_count = 0;
    std::size_t m_bytes = 0;
};

// A record as the file held it, written back byte for byte.
struct RawRecord {
    std::uint16_t id = 0;
    std::vector<std::uint8_t> body;
    bool operator==(const RawRecord&) const = default;
};

struct Sheet {
    std::string name;                    // UTF-8, as the workbook spells it
    std::vector<std::vector<Cell>> rows; // rows[r][c], 0-based; a row may be shorter than others
    // Column widths and default row height of the file (DEFAULTROWHEIGHT,
    // WSBOOL, GUTS, DEFCOLWIDTH, COLINFO), in file order.
    std::vector<RawRecord> layout{};
    // The file's ROW records (heights, row formats); their column span is
    // set again from the cells when written.
    std::vector<RawRecord> rowRecords{};

    // Rows up to and including the last row holding a non-empty cell.
    std::uint32_t UsedRows() const;
};

// A defined name of the workbook. Its formula is kept as the file held it,
// with each reference to a sheet of this workbook noted by the sheet's name,
// so that the writer can number the sheets again when sheets come and go.
struct DefinedName {
    // Where formula[at] holds the two-byte reference to `sheet` (an EXTERNSHEET index in the file).
    struct SheetRef {
        std::size_t at = 0;
        std::string sheet;
        bool operator==(const SheetRef&) const = default;
    };
    std::string name;          // UTF-8; a built-in name is its one-character code (6: the print area)
    std::uint16_t options = 0; // the NAME record's option bits (hidden, built-in, ...)
    std::uint8_t key = 0;      // keyboard shortcut
    std::string scope;         // the sheet a local name belongs to; empty: the whole workbook's
    std::vector<std::uint8_t> formula;
    std::vector<SheetRef> sheets;

    bool builtIn() const { return (options & 0x0020) != 0; }
    bool RefersTo(const std::string& sheet) const; // ASCII case ignored, as for sheet names
};

// The rectangle a name stands for, when its formula is one reference to a
// cell or a range of one sheet (0-based, inclusive).
struct NameArea {
    std::string sheet;
    std::uint32_t firstRow = 0, lastRow = 0;
    std::uint16_t firstColumn = 0, lastColumn = 0;
};
std::optional<NameArea> AreaOf(const DefinedName& name);
// Makes the name's area end at `lastRow` (a table that grew); only for a name AreaOf answers.
void SetAreaLastRow(DefinedName& name, std::uint32_t lastRow);

struct Workbook {
    std::vector<Sheet> sheets;
    // Defined names in file order, kept on a rewrite.
    std::vector<DefinedName> names;
    StringPool strings;
    // Number format codes by index; index 0 is "General". Built-in formats that
    // a file uses are spelled out here so the writer can keep them.
    std::vector<std::string> numberFormats{"General"};
    // Date serials count from 1904-01-01 instead of 1900-01-01 (files made on
    // old Macs); kept so that dates stay the same dates when written back.
    bool dates1904 = false;
    // The file's style records (FONT, FORMAT, XF, STYLE, PALETTE and their
    // extensions), in file order, so that fonts, fills, borders and number
    // formats come back as they were. Empty: the writer makes its own.
    std::vector<RawRecord> styles;
    std::uint16_t xfCount = 0;    // XF records among `styles`
    std::uint16_t defaultXf = 15; // the XF a new cell gets when `styles` are kept
    // What the file held that the writer cannot reproduce ("formulas", "charts",
    // "pictures", "drawings", "macros", "comments", "merged cells", "protection",
    // "defined names" whose formulas refer to other workbooks, to other names or
    // to several sheets at once, or hold arrays).
    // A workbook with any of these is never written back: WriteWorkbook refuses
    // it, naming them (a caller that means to drop them clears the list).
    std::vector<std::string> unreproducible;

    // Sheet names compare without regard to ASCII case, as spreadsheet programs do.
    Sheet* Find(const std::string& name);
    const Sheet* Find(const std::string& name) const;
    // The workbook-wide name (not a built-in one) spelled so, ASCII case ignored.
    DefinedName* FindName(const std::string& name);
    const DefinedName* FindName(const std::string& name) const;
    // Removes a sheet with the names that belong to it or refer to it.
    void RemoveSheet(std::size_t index);

    // A text cell holding `text`, which the pool takes in.
    Cell TextCell(std::string_view text, std::uint16_t format = 0);
    // The text of a Text cell.
    std::string_view Text(const Cell& cell) const { return strings[cell.text]; }
};

class WorkbookError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads a whole workbook; formulas come back as their cached results (and are
// noted in `unreproducible`). Throws WorkbookError with a message naming the fault.
Workbook ReadWorkbook(const std::string& path);

// The same for a file held in memory; `name` names it in messages.
Workbook ReadWorkbookFromMemory(const void* data, std::size_t size, const std::string& name);
// The same for a whole file's bytes, which go as soon as the Workbook stream
// is out of them, before it is parsed: reading then holds the file and the
// model together no longer than it must.
Workbook ReadWorkbookFromBytes(std::vector<std::uint8_t> bytes, const std::string& name);

// Writes the workbook through a temporary file in the same folder renamed over
// `path`, so a failure never leaves a damaged file. Throws WorkbookError, also
// before writing anything when `unreproducible` is not empty.
void WriteWorkbook(const Workbook& workbook, const std::string& path);

// The text SELECT returns for a cell: numbers in their shortest exact form,
// booleans TRUE/FALSE, dates and times as ISO text, errors as "#NULL!",
// "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A", empty cells as
// empty text.
std::string CellText(const Workbook& workbook, const Cell& cell);

// A number in the shortest text that reads back as the same double: "3",
// "0.1", "-2.5", "1000000", "1e+20", "1.5e-07" (exponent form only from 1e16
// up and below 1e-5).
std::string NumberText(double value);

} // namespace xls
