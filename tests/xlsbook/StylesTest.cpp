// The file's own style and layout records survive a rewrite byte for byte,
// and new cells get a sensible style.
#include "Biff.h"
#include "BiffReader.h"
#include "BiffWriter.h"
#include "Cells.h"
#include "Workbook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

using namespace xls;
using namespace xlstest;
using xls::biff::Bytes;
using xls::biff::Get16;

namespace {

using Body = std::vector<std::uint8_t>;

Body Font(std::uint16_t height, std::uint16_t colour) {
    return Bytes()
        .u16(height)
        .u16(0)
        .u16(colour)
        .u16(700)
        .u16(0)
        .u8(0)
        .u8(0)
        .u8(0)
        .u8(0)
        .u8(5)
        .u8(0)
        .raw(reinterpret_cast<const std::uint8_t*>("Arial"), 5)
        .data();
}

// An XF with a font, a number format, a fill colour and `type` 0xFFF5 for a style, 0x0001 for a cell.
Body Xf(std::uint16_t font, std::uint16_t format, std::uint16_t type, std::uint8_t fill) {
    return Bytes()
        .u16(font)
        .u16(format)
        .u16(type)
        .u8(0x20)
        .u8(0)
        .u8(0)
        .u8(0xFC)
        .u32(0x00110000)
        .u32(0)
        .u16(static_cast<std::uint16_t>(0x2040 | fill))
        .data();
}

Body Cell6(std::uint16_t row, std::uint16_t column, std::uint16_t xf) {
    return Bytes().u16(row).u16(column).u16(xf).data();
}

Body Number(std::uint16_t row, std::uint16_t column, std::uint16_t xf, double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return Bytes().u16(row).u16(column).u16(xf).u64(bits).data();
}

Body Row(std::uint16_t row, std::uint16_t height, std::uint16_t options, std::uint16_t xf) {
    return Bytes().u16(row).u16(0).u16(9).u16(height).u16(0).u16(0).u16(options).u16(xf).data();
}

struct Record {
    std::uint16_t id;
    Body body;
    bool operator==(const Record&) const = default;
};

// The records of the globals and of each sheet, in order.
std::vector<std::vector<Record>> Parts(const std::vector<std::uint8_t>& stream) {
    std::vector<std::vector<Record>> parts;
    for (std::size_t pos = 0; pos + 4 <= stream.size();) {
        const std::uint16_t id = Get16(&stream[pos]), size = Get16(&stream[pos + 2]);
        if (id == biff::kBof)
            parts.emplace_back();
        if (id == 0 && size == 0)
            break; // padding
        parts.back().push_back(Record{id, Body(&stream[pos + 4], &stream[pos + 4 + size])});
        pos += 4 + size;
    }
    return parts;
}

std::vector<Record> Only(const std::vector<Record>& records, std::initializer_list<std::uint16_t> ids) {
    std::vector<Record> out;
    for (const Record& r : records)
        if (std::find(ids.begin(), ids.end(), r.id) != ids.end())
            out.push_back(r);
    return out;
}

// Fifteen style XFs, XF 15 the default cell format (red fill), XF 16 a
// cell format with custom format 170 and a grey fill.
std::vector<std::uint8_t> StyledStream() {
    StreamBuilder builder;
    builder.Global(biff::kFont, Font(200, 0x7FFF)).Global(biff::kFont, Font(280, 10));
    builder.Global(
        biff::kFormat,
        Bytes().u16(170).u16(5).u8(0).raw(reinterpret_cast<const std::uint8_t*>("0.000"), 5).data());
    for (int i = 0; i < 15; ++i)
        builder.Global(biff::kXf, Xf(0, 0, 0xFFF5, 0));
    builder.Global(biff::kXf, Xf(1, 0, 0x0001, 10)).Global(biff::kXf, Xf(0, 170, 0x0001, 22));
    builder.Global(biff::kStyle, Bytes().u16(0x8000).u8(0).u8(0xFF).data());
    Bytes palette;
    palette.u16(56);
    for (int i = 0; i < 56; ++i)
        palette.u32(0x00102030u + static_cast<std::uint32_t>(i));
    builder.Global(biff::kPalette, palette.data());
    builder.Sheet(
        "Log",
        {RecordBytes(biff::kDefColWidth, Bytes().u16(12).data()),
         RecordBytes(biff::kColInfo, Bytes().u16(1).u16(2).u16(5000).u16(16).u16(0).u16(0).data()),
         // Column E points at a style XF, which no cell may take.
         RecordBytes(biff::kColInfo, Bytes().u16(4).u16(4).u16(3000).u16(3).u16(0).u16(0).data()),
         RecordBytes(biff::kDimensions, Bytes().u32(0).u32(4).u16(0).u16(3).u16(0).data()),
         RecordBytes(biff::kRow, Row(0, 600, 0x0140, 0)), RecordBytes(biff::kRow, Row(3, 300, 0x01C0, 15)),
         RecordBytes(biff::kNumber, Number(0, 0, 16, 1.5)), RecordBytes(biff::kBlank, Cell6(1, 1, 16)),
         RecordBytes(biff::kMulBlank, Bytes().u16(2).u16(0).u16(15).u16(16).u16(1).data()),
         RecordBytes(biff::kEof, {})});
    return builder.Build();
}

TEST(WorkbookStyles, RewriteKeepsStyleAndLayoutRecordsByteForByte) {
    const std::vector<std::uint8_t> original = StyledStream();
    Workbook book = ParseWorkbookStream(original.data(), original.size(), "styled");
    ASSERT_EQ(book.xfCount, 17u);
    EXPECT_EQ(book.defaultXf, 15u);
    Sheet& sheet = book.sheets[0];
    EXPECT_EQ(Dump(book, sheet), "1.5\n|\n|\n"); // the blanks hold nothing to SELECT
    EXPECT_EQ(sheet.UsedRows(), 1u);
    EXPECT_EQ(sheet.rows[1][1].xf, 16u);
    EXPECT_EQ(book.numberFormats[sheet.rows[1][1].format], "0.000");

    // Fill the formatted blank B2 as INSERT does, add new cells in row 4
    // (row format XF 15), in column B (column format XF 16), elsewhere, and
    // one with a number format the file lacks.
    sheet.rows[1][1].kind = Cell::Kind::Number;
    sheet.rows[1][1].number = 2;
    sheet.rows.resize(5);
    book.numberFormats.push_back("yyyy-mm-dd");
    sheet.rows[3] = {xlstest::Text(book, "row 4")};
    sheet.rows[4] = {xlstest::Text(book, "E1"), xlstest::Text(book, "col B"), xlstest::Text(book, "col D"),
                     xlstest::Number(45000, static_cast<std::uint16_t>(book.numberFormats.size() - 1)),
                     xlstest::Text(book, "col E")};
    const std::vector<std::uint8_t> written = BuildWorkbookStream(book);

    const auto before = Parts(original), after = Parts(written);
    const std::initializer_list<std::uint16_t> styleIds = {biff::kFont, biff::kXf, biff::kStyle,
                                                           biff::kPalette};
    EXPECT_EQ(Only(after[0], styleIds).size(),
              Only(before[0], styleIds).size() + 1); // one XF for the new format
    auto kept = Only(after[0], styleIds);
    kept.erase(std::find_if(kept.begin(), kept.end(), [](const Record& r) { return r.id == biff::kXf; }) +
               17);
    EXPECT_EQ(kept, Only(before[0], styleIds));
    // The new format gets an index past the file's own.
    const auto formats = Only(after[0], {biff::kFormat});
    ASSERT_EQ(formats.size(), 2u);
    EXPECT_EQ(formats[0], Only(before[0], {biff::kFormat})[0]);
    EXPECT_EQ(Get16(formats[1].body.data()), 171u);

    EXPECT_EQ(Only(after[1], {biff::kDefColWidth, biff::kColInfo}),
              Only(before[1], {biff::kDefColWidth, biff::kColInfo}));
    // ROW records keep height, options and format; their column span follows the cells.
    const auto rows = Only(after[1], {biff::kRow});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].body, Bytes().u16(0).u16(0).u16(1).u16(600).u16(0).u16(0).u16(0x0140).u16(0).data());
    EXPECT_EQ(rows[1].body, Bytes().u16(3).u16(0).u16(1).u16(300).u16(0).u16(0).u16(0x01C0).u16(15).data());

    std::map<std::pair<int, int>, std::uint16_t> xfs; // (row, column) -> XF of every cell record
    for (const Record& r : after[1])
        if (r.id == biff::kLabelSst || r.id == biff::kNumber || r.id == biff::kRk || r.id == biff::kBlank)
            xfs[{Get16(r.body.data()), Get16(r.body.data() + 2)}] = Get16(r.body.data() + 4);
    const std::map<std::pair<int, int>, std::uint16_t> expected{
        {{0, 0}, 16}, {{1, 1}, 16}, {{2, 0}, 15}, {{2, 1}, 16}, // kept, the blanks too
        {{3, 0}, 15},                                           // the row's format
        {{4, 0}, 15}, {{4, 1}, 16}, {{4, 2}, 16},               // default; columns B:C have XF 16
        {{4, 3}, 17},                                           // the new format's own XF
        {{4, 4}, 15}};                                          // column E lends a style XF: default
    EXPECT_EQ(xfs, expected);

    // And it reads back as it was written.
    const Workbook back = ParseWorkbookStream(written.data(), written.size(), "written");
    EXPECT_EQ(Dump(back, back.sheets[0]), "1.5\n|2\n|\nrow 4\nE1|col B|col D|2023-03-15|col E\n");
    EXPECT_EQ(back.styles.size(), book.styles.size() + 2);
    EXPECT_EQ(back.sheets[0].layout, sheet.layout);
}

TEST(WorkbookStyles, WorkbookWithoutStylesGetsTheWritersOwn) {
    Workbook book;
    book.sheets.push_back(Sheet{"S", {{xlstest::Text(book, "a")}}});
    book.sheets[0].rows[0][0].xf = 3; // no style records to refer to: ignored
    const auto parts = Parts(BuildWorkbookStream(book));
    EXPECT_EQ(Only(parts[0], {biff::kXf}).size(), 16u);
    for (const Record& r : Only(parts[1], {biff::kLabelSst}))
        EXPECT_EQ(Get16(r.body.data() + 4), 15u);
}

} // namespace
