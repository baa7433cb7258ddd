#pragma once
// The in-memory workbook the ODBC driver works on, and its .xls (BIFF8 in an
// OLE2 compound file) reader and writer.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace xls {

constexpr std::uint32_t kMaxRows = 65536;
constexpr std::uint16_t kMaxColumns = 256;
// A cell without a style record of the file's own (Cell::xf).
constexpr std::uint16_t kNoXf = 0xFFFF;

struct Cell {
    enum class Kind : std::uint8_t { Empty, Text, Number, Boolean, Error };
    Kind kind = Kind::Empty;
    std::uint16_t format = 0; // index into Workbook::numberFormats; dates are numbers with a date format
    bool boolean = false;
    // The index of the file's XF (style) record the cell was read with, kept
    // while Workbook::styles holds that record; kNoXf for a new cell. An Empty
    // cell with an XF is a formatted blank.
    std::uint16_t xf = kNoXf;
    double number = 0;
    std::string text; // Text: UTF-8; Error: its text, one of "#NULL!", "#DIV/0!", "#VALUE!",
                      // "#REF!", "#NAME?", "#NUM!", "#N/A"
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

struct Workbook {
    std::vector<Sheet> sheets;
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
    // "pictures", "drawings", "macros", "comments", "merged cells", "protection").
    // A workbook with any of these is never written back: WriteWorkbook refuses
    // it, naming them (a caller that means to drop them clears the list).
    std::vector<std::string> unreproducible;

    // Sheet names compare without regard to ASCII case, as spreadsheet programs do.
    Sheet* Find(const std::string& name);
    const Sheet* Find(const std::string& name) const;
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

// Writes the workbook through a temporary file in the same folder renamed over
// `path`, so a failure never leaves a damaged file. Throws WorkbookError, also
// before writing anything when `unreproducible` is not empty.
void WriteWorkbook(const Workbook& workbook, const std::string& path);

// The text SELECT returns for a cell: numbers in their shortest exact form,
// booleans TRUE/FALSE, dates and times as ISO text, errors as "#DIV/0!" etc.,
// empty cells as empty text.
std::string CellText(const Workbook& workbook, const Cell& cell);

// A number in the shortest text that reads back as the same double: "3",
// "0.1", "-2.5", "1000000", "1e+20", "1.5e-07" (exponent form only from 1e16
// up and below 1e-5).
std::string NumberText(double value);

} // namespace xls
