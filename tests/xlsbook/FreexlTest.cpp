// A second reader, linked in: freexl reads our workbooks cell by cell.
#include "Cells.h"
#include "NumberFormats.h"
#include "TempDir.h"
#include "Workbook.h"

#include <freexl.h>
#include <gtest/gtest.h>

using namespace xls;
using namespace xlstest;

namespace {

class FreexlFile {
public:
    explicit FreexlFile(const std::string& path) { m_status = freexl_open(path.c_str(), &m_handle); }
    ~FreexlFile() {
        if (m_handle)
            freexl_close(m_handle);
    }
    FreexlFile(const FreexlFile&) = delete;
    FreexlFile& operator=(const FreexlFile&) = delete;
    int status() const { return m_status; }
    const void* handle() const { return m_handle; }

private:
    const void* m_handle = nullptr;
    int m_status = 0;
};

// freexl's text for a cell, in the spelling CellText uses.
std::string FreexlText(const FreeXL_CellValue& v) {
    switch (v.type) {
    case FREEXL_CELL_INT:
        return std::to_string(v.value.int_value);
    case FREEXL_CELL_DOUBLE:
        return NumberText(v.value.double_value);
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT:
    case FREEXL_CELL_DATE:
    case FREEXL_CELL_DATETIME:
    case FREEXL_CELL_TIME:
        return v.value.text_value;
    default:
        return "";
    }
}

TEST(FreexlReader, ReadsEveryCellOfOurWorkbook) {
    testsupport::TempDir dir;
    Workbook book;
    book.numberFormats = {"General", "yyyy-mm-dd", "yyyy-mm-dd hh:mm:ss", "hh:mm:ss"};
    Sheet first{"측정값", {}};
    first.rows = {
        {Text(book, "이름"), Text(book, "값"), Text(book, "날짜"), Text(book, "시각"), Text(book, "일시")}};
    for (int r = 1; r < 300; ++r)
        first.rows.push_back({Text(book, "항목 \"" + std::to_string(r) + "\""), Number(r * 0.25 - 7),
                              Number(45000 + r, 1), Number((r % 96) / 96.0, 3), Number(45000 + r + 0.75, 2)});
    book.sheets.push_back(first);
    book.sheets.push_back(Sheet{"Sparse", {{}, {}, {Cell{}, Cell{}, Cell{}, Text(book, "D3")}}});
    WriteWorkbook(book, dir / "book.xls");

    FreexlFile file(dir / "book.xls");
    ASSERT_EQ(file.status(), FREEXL_OK);
    unsigned int count = 0;
    ASSERT_EQ(freexl_get_info(file.handle(), FREEXL_BIFF_SHEET_COUNT, &count), FREEXL_OK);
    ASSERT_EQ(count, book.sheets.size());
    for (unsigned short s = 0; s < count; ++s) {
        const Sheet& sheet = book.sheets[s];
        const char* name = nullptr;
        ASSERT_EQ(freexl_get_worksheet_name(file.handle(), s, &name), FREEXL_OK);
        EXPECT_EQ(std::string(name), sheet.name);
        ASSERT_EQ(freexl_select_active_worksheet(file.handle(), s), FREEXL_OK);
        unsigned int rows = 0;
        unsigned short columns = 0;
        ASSERT_EQ(freexl_worksheet_dimensions(file.handle(), &rows, &columns), FREEXL_OK);
        std::size_t width = 0;
        for (const auto& row : sheet.rows)
            width = std::max(width, row.size());
        EXPECT_EQ(rows, sheet.UsedRows()) << sheet.name;
        EXPECT_EQ(columns, width) << sheet.name;
        for (unsigned int r = 0; r < rows; ++r) {
            for (unsigned short c = 0; c < columns; ++c) {
                FreeXL_CellValue value;
                ASSERT_EQ(freexl_get_cell_value(file.handle(), r, c, &value), FREEXL_OK);
                const Cell empty;
                const Cell& cell = c < sheet.rows[r].size() ? sheet.rows[r][c] : empty;
                EXPECT_EQ(FreexlText(value), CellText(book, cell)) << sheet.name << " " << r << "," << c;
            }
        }
    }
}

} // namespace
