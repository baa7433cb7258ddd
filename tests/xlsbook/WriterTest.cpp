#include "Biff.h"
#include "BiffReader.h"
#include "BiffWriter.h"
#include "Cells.h"
#include "TempDir.h"
#include "Workbook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <tuple>

using namespace xls;
using namespace xlstest;
using xls::biff::Get16;
using xls::biff::Get32;

namespace {

Workbook SampleBook() {
    Workbook book;
    book.numberFormats = {"General", "yyyy-mm-dd", "0.00", "h:mm:ss"};
    Sheet data{"Data", {}};
    data.rows = {
        {Text(book, "Name"), Text(book, "Value"), Text(book, "When")},
        {Text(book, "한글 \"따옴표\""), Number(0.1), Number(45293, 1)},
        {Text(book, "it's, \"quoted\""), Number(-123456789.123, 2), Number(0.5, 3)},
        {Boolean(true), Boolean(false), Error("#DIV/0!")},
        {Cell{}, Number(1e20), Text(book, "")},
    };
    book.sheets.push_back(data);
    book.sheets.push_back(Sheet{"Other sheet", {{Cell{}, Cell{}}, {Cell{}, Cell{}, Text(book, "C2 only")}}});
    book.sheets.push_back(Sheet{"Empty", {}});
    return book;
}

void ExpectSameValues(const Workbook& a, const Workbook& b) {
    ASSERT_EQ(a.sheets.size(), b.sheets.size());
    for (std::size_t s = 0; s < a.sheets.size(); ++s) {
        const Sheet& x = a.sheets[s];
        const Sheet& y = b.sheets[s];
        EXPECT_EQ(x.name, y.name);
        ASSERT_EQ(x.UsedRows(), y.UsedRows()) << x.name;
        for (std::size_t r = 0; r < x.UsedRows(); ++r) {
            const std::size_t width = std::max(x.rows[r].size(), y.rows[r].size());
            for (std::size_t c = 0; c < width; ++c) {
                const Cell empty;
                const Cell& p = c < x.rows[r].size() ? x.rows[r][c] : empty;
                const Cell& q = c < y.rows[r].size() ? y.rows[r][c] : empty;
                const std::string where =
                    x.name + " " +
                    biff::CellName(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c));
                EXPECT_EQ(p.kind, q.kind) << where;
                EXPECT_EQ(CellText(a, p), CellText(b, q)) << where;
                if (p.kind == Cell::Kind::Number) {
                    EXPECT_EQ(p.number, q.number) << where;
                    EXPECT_EQ(a.numberFormats[p.format], b.numberFormats[q.format]) << where;
                }
            }
        }
    }
}

TEST(WorkbookWriter, RoundTripKeepsValuesFormatsAndSheets) {
    testsupport::TempDir dir;
    const Workbook book = SampleBook();
    WriteWorkbook(book, dir / "book.xls");
    const Workbook back = ReadWorkbook(dir / "book.xls");
    ExpectSameValues(book, back);
    EXPECT_TRUE(back.unreproducible.empty());
    EXPECT_FALSE(back.dates1904);
}

TEST(WorkbookWriter, KeepsThe1904DateSystem) {
    testsupport::TempDir dir;
    Workbook book = SampleBook();
    book.dates1904 = true;
    WriteWorkbook(book, dir / "mac.xls");
    const Workbook back = ReadWorkbook(dir / "mac.xls");
    EXPECT_TRUE(back.dates1904);
    EXPECT_EQ(CellText(back, back.sheets[0].rows[1][2]), "2028-01-03");
}

TEST(WorkbookWriter, InvalidUtf8BecomesReplacementCharacter) {
    testsupport::TempDir dir;
    Workbook book;
    book.sheets.push_back(Sheet{"S",
                                {{Text(book, "a\xff"
                                             "b\xe2\x82"),
                                  Text(book, "ok \xf0\x9f\x98\x80")}}});
    WriteWorkbook(book, dir / "b.xls");
    const Workbook back = ReadWorkbook(dir / "b.xls");
    EXPECT_EQ(back.Text(back.sheets[0].rows[0][0]), "a\xef\xbf\xbd"
                                                    "b\xef\xbf\xbd");
    EXPECT_EQ(back.Text(back.sheets[0].rows[0][1]), "ok \xf0\x9f\x98\x80");
}

// Walks a stream's records, checking the framing rules readers rely on.
struct StreamFacts {
    std::vector<std::uint32_t> sheetOffsets;
    std::vector<std::vector<std::uint8_t>> dimensions;
    std::size_t continues = 0;
    std::size_t padding = 0; // zero bytes after the last EOF
};

StreamFacts Inspect(const std::vector<std::uint8_t>& s) {
    StreamFacts facts;
    int depth = 0;
    for (std::size_t pos = 0; pos < s.size();) {
        if (depth == 0 && pos > 0 &&
            std::all_of(s.begin() + static_cast<std::ptrdiff_t>(pos), s.end(),
                        [](std::uint8_t b) { return b == 0; })) {
            facts.padding = s.size() - pos;
            break;
        }
        EXPECT_LE(pos + 4, s.size());
        const std::uint16_t id = Get16(&s[pos]);
        const std::uint16_t len = Get16(&s[pos + 2]);
        EXPECT_LE(len, biff::kMaxRecordBody) << "record " << id << " at " << pos;
        const std::uint8_t* body = &s[pos + 4];
        if (id == biff::kBoundSheet)
            facts.sheetOffsets.push_back(Get32(body));
        if (id == biff::kDimensions)
            facts.dimensions.emplace_back(body, body + len);
        if (id == biff::kContinue)
            ++facts.continues;
        depth += id == biff::kBof ? 1 : id == biff::kEof ? -1 : 0;
        pos += 4 + len;
    }
    return facts;
}

// Several megabytes over three sheets, every kind of cell among them, so
// that the file is written in several pieces.
Workbook LargeBook() {
    Workbook book;
    book.numberFormats = {"General", "0.00"};
    for (int s = 0; s < 3; ++s) {
        Sheet sheet{"Sheet " + std::to_string(s + 1), {}};
        sheet.rows.resize(8000 + 1000 * s);
        for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
            const std::string tag = std::to_string(s) + "-" + std::to_string(r);
            sheet.rows[r] = {Text(book, "text " + tag),
                             Text(book, "é " + tag),
                             Number(static_cast<double>(r)),
                             Number(0.1 * static_cast<double>(r) + 1e-9, 1),
                             r % 3 ? Boolean(r % 2 == 0) : Error("#N/A"),
                             Cell{},
                             Text(book, r % 500 == 7 ? std::string(9000, 'x') + tag : "same"),
                             Text(book, "한 " + tag)};
        }
        book.sheets.push_back(std::move(sheet));
    }
    return book;
}

TEST(WorkbookWriter, LargeWorkbookWrittenInPiecesReadsBackWhole) {
    testsupport::TempDir dir;
    const Workbook book = LargeBook();
    WriteWorkbook(book, dir / "large.xls");
    ExpectSameValues(book, ReadWorkbook(dir / "large.xls"));
    // Built whole in memory, the same workbook has each sheet where its BOUNDSHEET says.
    const auto stream = BuildWorkbookStream(book);
    ASSERT_GT(stream.size(), 3u << 20);
    const StreamFacts facts = Inspect(stream);
    ASSERT_EQ(facts.sheetOffsets.size(), 3u);
    for (std::uint32_t offset : facts.sheetOffsets)
        EXPECT_EQ(Get16(&stream[offset]), biff::kBof);
}

TEST(WorkbookWriter, SheetOffsetsPointAtEachSheetsBof) {
    const auto stream = BuildWorkbookStream(SampleBook());
    const StreamFacts facts = Inspect(stream);
    // A small workbook is padded to 4,096 bytes after its last EOF, as Excel does.
    EXPECT_EQ(stream.size(), 4096u);
    EXPECT_GT(facts.padding, 0u);
    ASSERT_EQ(facts.sheetOffsets.size(), 3u);
    for (std::uint32_t offset : facts.sheetOffsets) {
        ASSERT_LT(offset + 8, stream.size());
        EXPECT_EQ(Get16(&stream[offset]), biff::kBof);
        EXPECT_EQ(Get16(&stream[offset + 6]), biff::kBofWorksheet);
    }
}

TEST(WorkbookWriter, DimensionsAreExact) {
    const StreamFacts facts = Inspect(BuildWorkbookStream(SampleBook()));
    ASSERT_EQ(facts.dimensions.size(), 3u);
    auto dims = [](const std::vector<std::uint8_t>& d) {
        return std::vector<std::uint32_t>{Get32(&d[0]), Get32(&d[4]), Get16(&d[8]), Get16(&d[10])};
    };
    EXPECT_EQ(dims(facts.dimensions[0]), (std::vector<std::uint32_t>{0, 5, 0, 3}));
    EXPECT_EQ(dims(facts.dimensions[1]), (std::vector<std::uint32_t>{1, 2, 2, 3}));
    EXPECT_EQ(dims(facts.dimensions[2]), (std::vector<std::uint32_t>{0, 0, 0, 0}));
}

TEST(WorkbookWriter, SharedStringsContinueAcrossRecords) {
    // Strings that cross record ends at every kind of boundary: one-byte,
    // two-byte, mixed, one longer than a whole record.
    Workbook book;
    Sheet sheet{"Strings", {}};
    std::string wide;
    for (int i = 0; i < 5000; ++i)
        wide += "가";
    sheet.rows.push_back({Text(book, std::string(9000, 'x')), Text(book, wide)});
    for (int i = 0; i < 3000; ++i)
        sheet.rows.push_back(
            {Text(book, "row " + std::to_string(i) + (i % 3 ? " 값" : " value")), Number(i)});
    sheet.rows.push_back({Text(book, std::string(32767, 'z'))});
    book.sheets.push_back(sheet);
    const auto stream = BuildWorkbookStream(book);
    EXPECT_GT(Inspect(stream).continues, 3u);
    const Workbook back = ParseWorkbookStream(stream.data(), stream.size(), "test");
    ExpectSameValues(book, back);
}

struct LimitCase {
    const char* name;
    void (*change)(Workbook&);
    const char* message;
};
void PrintTo(const LimitCase& row, std::ostream* os) {
    *os << row.name;
}

class WriterLimitTest : public testing::TestWithParam<LimitCase> {};

TEST_P(WriterLimitTest, RefusesWithAClearMessage) {
    Workbook book;
    book.sheets.push_back(Sheet{"Sheet1", {{Text(book, "a")}}});
    GetParam().change(book);
    try {
        BuildWorkbookStream(book);
        FAIL() << "no error";
    } catch (const WorkbookError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, WriterLimitTest,
    testing::Values(
        LimitCase{"TooManyRows", [](Workbook& b) { b.sheets[0].rows.resize(65537, {Number(1)}); },
                  "has 65537 rows; an .xls sheet holds at most 65,536 rows"},
        LimitCase{"TooManyColumns", [](Workbook& b) { b.sheets[0].rows[0].resize(257, Number(1)); },
                  "has a value in column 257 (row 1); an .xls sheet holds at most 256 columns"},
        LimitCase{"TextTooLong",
                  [](Workbook& b) { b.sheets[0].rows[0][0] = Text(b, std::string(32768, 'x')); },
                  "cell A1 of sheet \"Sheet1\" holds 32768 characters"},
        LimitCase{"Unreproducible",
                  [](Workbook& b) {
                      b.unreproducible = {"formulas", "charts", "merged cells"};
                  },
                  "the workbook holds formulas, charts and merged cells, which would be lost"},
        LimitCase{"NoSheets", [](Workbook& b) { b.sheets.clear(); }, "a workbook needs at least one sheet"},
        LimitCase{"EmptySheetName", [](Workbook& b) { b.sheets[0].name.clear(); }, "cannot be empty"},
        LimitCase{"LongSheetName", [](Workbook& b) { b.sheets[0].name.assign(32, 'n'); }, "longer than 31"},
        LimitCase{"BracketInSheetName", [](Workbook& b) { b.sheets[0].name = "a[1]"; }, "holds a character"},
        LimitCase{"DuplicateSheetName",
                  [](Workbook& b) {
                      b.sheets.push_back(Sheet{"SHEET1", {}});
                  },
                  "two sheets are named"},
        LimitCase{"UnknownFormat", [](Workbook& b) { b.sheets[0].rows[0][0].format = 3; },
                  "refers to number format 3"},
        LimitCase{"UnknownError", [](Workbook& b) { b.sheets[0].rows[0][0] = Error("#OOPS"); },
                  "unknown error code 255"}),
    ParamName());

TEST(WorkbookWriter, TakesTheFullSheetSize) {
    Workbook book;
    Sheet sheet{"Full", {}};
    sheet.rows.resize(65536);
    sheet.rows[65535].resize(256, Number(7));
    book.sheets.push_back(std::move(sheet));
    const auto stream = BuildWorkbookStream(book);
    const Workbook back = ParseWorkbookStream(stream.data(), stream.size(), "test");
    EXPECT_EQ(back.sheets[0].UsedRows(), 65536u);
    EXPECT_EQ(back.sheets[0].rows[65535].size(), 256u);
}

class FailedWrite : public testing::Test {
protected:
    void SetUp() override {
        m_old = SampleBook();
        WriteWorkbook(m_old, m_dir / "book.xls");
        m_oldBytes = testsupport::ReadFile(m_dir / "book.xls");
        m_new = m_old;
        m_new.sheets[0].rows.resize(1000);
        for (std::size_t r = 0; r < m_new.sheets[0].rows.size(); ++r)
            m_new.sheets[0].rows[r] = {Text(m_new, std::string(200, 'n') + std::to_string(r))};
    }
    void ExpectOldFileWhole() {
        EXPECT_EQ(testsupport::ReadFile(m_dir / "book.xls"), m_oldBytes);
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(m_dir.path()))
            ++entries;
        EXPECT_EQ(entries, 1u) << "a temporary file was left behind";
    }
    testsupport::TempDir m_dir;
    Workbook m_old, m_new;
    std::string m_oldBytes;
};

// The file size limit stands in for a full disk; root cannot bypass it. A
// small limit stops the only piece; a larger one lets the first pieces of a
// large workbook reach the file and stops a later one.
class FileSizeLimit : public FailedWrite, public testing::WithParamInterface<bool> {};

TEST_P(FileSizeLimit, LeavesOldFileWhole) {
    const bool partWay = GetParam();
    if (partWay)
        m_new = LargeBook();
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit limit = old;
    limit.rlim_cur = partWay ? 2u << 20 : 64u * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    try {
        WriteWorkbook(m_new, m_dir / "book.xls");
        setrlimit(RLIMIT_FSIZE, &old);
        FAIL() << "the write succeeded";
    } catch (const WorkbookError& e) {
        setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_NE(std::string(e.what()).find("book.xls: cannot write"), std::string::npos) << e.what();
    }
    ExpectOldFileWhole();
    EXPECT_EQ(ReadWorkbook(m_dir / "book.xls").sheets[0].UsedRows(), 5u);
}

INSTANTIATE_TEST_SUITE_P(FailedWrite, FileSizeLimit, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) {
                             return p.param ? "PartWay" : "AtOnce";
                         });

TEST_F(FailedWrite, RefusedWorkbookLeavesOldFileWhole) {
    m_new.sheets[0].rows.resize(70000, {Number(1)});
    EXPECT_THROW(WriteWorkbook(m_new, m_dir / "book.xls"), WorkbookError);
    ExpectOldFileWhole();
}

TEST(WorkbookWriter, PathUnderARegularFileFails) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "plain", "x");
    EXPECT_THROW(WriteWorkbook(SampleBook(), dir / "plain" / "book.xls"), WorkbookError);
    EXPECT_EQ(testsupport::ReadFile(dir / "plain"), "x");
}

TEST(WorkbookWriter, RefusesToReplaceADirectory) {
    testsupport::TempDir dir;
    std::filesystem::create_directory(dir / "book.xls");
    EXPECT_THROW(WriteWorkbook(SampleBook(), dir / "book.xls"), WorkbookError);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "book.xls"));
}

TEST(WorkbookWriter, KeepsTheOldFilesPermissions) {
    testsupport::TempDir dir;
    WriteWorkbook(SampleBook(), dir / "book.xls");
    std::filesystem::permissions(dir / "book.xls", std::filesystem::perms(0640));
    WriteWorkbook(SampleBook(), dir / "book.xls");
    EXPECT_EQ(std::filesystem::status(dir / "book.xls").permissions(), std::filesystem::perms(0640));
}

} // namespace

namespace {

// A workbook-wide name over one range: tArea3d with absolute rows and columns.
DefinedName AreaName(const std::string& name, const std::string& sheet, std::uint16_t firstRow,
                     std::uint16_t lastRow, std::uint8_t firstCol, std::uint8_t lastCol) {
    DefinedName n;
    n.name = name;
    n.formula = {0x3B,
                 0,
                 0,
                 static_cast<std::uint8_t>(firstRow),
                 static_cast<std::uint8_t>(firstRow >> 8),
                 static_cast<std::uint8_t>(lastRow),
                 static_cast<std::uint8_t>(lastRow >> 8),
                 firstCol,
                 0,
                 lastCol,
                 0};
    n.sheets = {{1, sheet}};
    return n;
}

} // namespace

TEST(WorkbookWriter, DefinedNamesKeepTheirSheetsWhenSheetsComeAndGo) {
    testsupport::TempDir dir;
    Workbook book;
    for (const char* name : {"First", "Second", "Third"})
        book.sheets.push_back(Sheet{name, {{Text(book, "h")}}});
    book.names.push_back(AreaName("OnFirst", "First", 0, 3, 0, 1));
    book.names.push_back(AreaName("OnThird", "Third", 1, 9, 2, 4));
    book.names.push_back(AreaName("OnSecond", "Second", 0, 1, 0, 0));
    DefinedName local = AreaName("Local", "Third", 0, 0, 0, 0);
    local.formula = {0x3A, 0, 0, 0, 0, 0, 0}; // tRef3d: one cell
    local.scope = "Third";
    local.options = 0x0001; // hidden
    book.names.push_back(local);
    DefinedName title; // a built-in constant of the second sheet: the text "x"
    title.name = "\x06";
    title.options = 0x0020;
    title.scope = "Second";
    title.formula = {0x17, 1, 0, 'x'};
    book.names.push_back(title);
    DefinedName rate = title; // the same, workbook-wide
    rate.name = "Rate";
    rate.options = 0;
    rate.scope.clear();
    book.names.push_back(rate);

    // Removing the second sheet renumbers the third; its names go with it.
    book.RemoveSheet(1);
    ASSERT_EQ(book.names.size(), 4u);
    WriteWorkbook(book, dir / "names.xls");
    Workbook back = ReadWorkbook(dir / "names.xls");
    EXPECT_TRUE(back.unreproducible.empty());
    ASSERT_EQ(back.names.size(), 4u);
    EXPECT_EQ(back.names[3].formula, rate.formula);
    for (std::size_t i = 0; i < back.names.size(); ++i) {
        EXPECT_EQ(back.names[i].name, book.names[i].name);
        EXPECT_EQ(back.names[i].scope, book.names[i].scope);
        EXPECT_EQ(back.names[i].options, book.names[i].options);
        EXPECT_EQ(back.names[i].sheets, book.names[i].sheets);
    }
    const auto third = AreaOf(*back.FindName("onthird"));
    ASSERT_TRUE(third);
    EXPECT_EQ(third->sheet, "Third");
    EXPECT_EQ(std::tie(third->firstRow, third->lastRow, third->firstColumn, third->lastColumn),
              std::make_tuple(1u, 9u, std::uint16_t{2}, std::uint16_t{4}));
    EXPECT_EQ(back.FindName("Local"), nullptr); // local to its sheet, no table of the workbook

    // A one-cell name grows into a range.
    SetAreaLastRow(back.names[2], 5);
    const auto grown = AreaOf(back.names[2]);
    ASSERT_TRUE(grown);
    EXPECT_EQ(std::tie(grown->firstRow, grown->lastRow), std::make_tuple(0u, 5u));
}
