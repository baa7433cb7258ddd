// Our workbooks checked with programs nobody here wrote (python3-xlrd,
// Gnumeric's ssconvert), and theirs read with our reader.
#include "Cells.h"
#include "NumberFormats.h"
#include "TempDir.h"
#include "Workbook.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using namespace xls;
using namespace xlstest;
namespace fs = std::filesystem;

namespace {

std::string Quote(const fs::path& path) {
    return "'" + path.string() + "'";
}

// One cell as xlrd sees it.
struct XlrdCell {
    std::string kind;
    std::string value;
    bool operator==(const XlrdCell&) const = default;
};
struct XlrdSheet {
    std::string name;
    std::size_t rows = 0, cols = 0;
    std::map<std::pair<std::size_t, std::size_t>, XlrdCell> cells;
    bool operator==(const XlrdSheet&) const = default;
};

std::string Unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const char c = s[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t'))
        fields.push_back(field);
    return fields;
}

std::vector<XlrdSheet> ReadWithXlrd(const fs::path& file) {
    int status = 0;
    const std::string out =
        RunCommand("/usr/bin/python3 " + Quote(testsupport::SourceDir() / "tests/xlsbook/xlrd_dump.py") +
                       " " + Quote(file),
                   status);
    EXPECT_EQ(status, 0) << "xlrd could not read " << file;
    std::vector<XlrdSheet> sheets;
    std::stringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const auto f = SplitTabs(line);
        if (f.size() == 4 && f[0] == "S") {
            sheets.push_back(XlrdSheet{Unescape(f[1]), std::stoul(f[2]), std::stoul(f[3]), {}});
        } else if (f.size() == 5 && f[0] == "C" && !sheets.empty()) {
            sheets.back().cells[{std::stoul(f[1]), std::stoul(f[2])}] = XlrdCell{f[3], Unescape(f[4])};
        } else {
            ADD_FAILURE() << "unexpected xlrd line: " << line;
        }
    }
    return sheets;
}

// What xlrd should report for our model.
std::vector<XlrdSheet> Expected(const Workbook& book) {
    std::vector<XlrdSheet> sheets;
    for (const Sheet& sheet : book.sheets) {
        XlrdSheet x{sheet.name, sheet.UsedRows(), 0, {}};
        for (std::size_t r = 0; r < x.rows; ++r) {
            for (std::size_t c = 0; c < sheet.rows[r].size(); ++c) {
                const Cell& cell = sheet.rows[r][c];
                XlrdCell e;
                switch (cell.kind) {
                case Cell::Kind::Empty:
                    continue;
                case Cell::Kind::Text:
                    e = {"text", std::string(book.Text(cell))};
                    break;
                case Cell::Kind::Boolean:
                    e = {"bool", CellText(book, cell)};
                    break;
                case Cell::Kind::Error:
                    e = {"error", CellText(book, cell)};
                    break;
                case Cell::Kind::Number:
                    if (ClassifyFormat(book.numberFormats[cell.format]) == FormatKind::Number) {
                        // Python's repr is exact too; compare by value.
                        std::ostringstream exact;
                        exact.precision(17);
                        exact << cell.number;
                        e = {"number", exact.str()};
                    } else {
                        e = {"date", CellText(book, cell)};
                    }
                    break;
                }
                x.cols = std::max(x.cols, c + 1);
                x.cells[{r, c}] = e;
            }
        }
        sheets.push_back(std::move(x));
    }
    return sheets;
}

// Numbers compare by value: the two sides print them differently.
void ExpectSame(const std::vector<XlrdSheet>& expected, const std::vector<XlrdSheet>& actual) {
    ASSERT_EQ(expected.size(), actual.size());
    for (std::size_t s = 0; s < expected.size(); ++s) {
        EXPECT_EQ(expected[s].name, actual[s].name);
        EXPECT_EQ(expected[s].rows, actual[s].rows) << expected[s].name;
        EXPECT_EQ(expected[s].cols, actual[s].cols) << expected[s].name;
        ASSERT_EQ(expected[s].cells.size(), actual[s].cells.size()) << expected[s].name;
        for (const auto& [at, cell] : expected[s].cells) {
            const auto found = actual[s].cells.find(at);
            ASSERT_NE(found, actual[s].cells.end())
                << expected[s].name << " " << at.first << "," << at.second;
            EXPECT_EQ(cell.kind, found->second.kind)
                << expected[s].name << " " << at.first << "," << at.second;
            if (cell.kind == "number" && found->second.kind == "number")
                EXPECT_EQ(std::stod(cell.value), std::stod(found->second.value))
                    << at.first << "," << at.second;
            else
                EXPECT_EQ(cell.value, found->second.value)
                    << expected[s].name << " " << at.first << "," << at.second;
        }
    }
}

std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false, any = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                field += '"', ++i;
            else if (c == '"')
                quoted = false;
            else
                field += c;
        } else if (c == '"') {
            quoted = any = true;
        } else if (c == ',') {
            row.push_back(std::move(field)), field.clear();
        } else if (c == '\n') {
            row.push_back(std::move(field)), field.clear();
            rows.push_back(std::move(row)), row.clear();
            any = false;
        } else if (c != '\r') {
            field += c, any = true;
        }
    }
    if (any || !row.empty())
        row.push_back(field), rows.push_back(row);
    return rows;
}

// Each sheet as CSV; `format` is "preserve" (as displayed) or "raw".
std::vector<std::vector<std::vector<std::string>>>
ConvertWithSsconvert(const fs::path& file, const fs::path& dir, const std::string& format) {
    int status = 0;
    RunCommand("ssconvert -S -O 'format=" + format + "' --export-type=Gnumeric_stf:stf_assistant " +
                   Quote(file) + " " + Quote(dir / (format + "_%n.csv")) + " 2>&1",
               status);
    EXPECT_EQ(status, 0) << "ssconvert failed on " << file;
    std::vector<std::vector<std::vector<std::string>>> sheets;
    for (int n = 0; fs::exists(dir / (format + "_" + std::to_string(n) + ".csv")); ++n) {
        sheets.push_back(ParseCsv(testsupport::ReadFile(dir / (format + "_" + std::to_string(n) + ".csv"))));
        // An empty sheet comes out as one empty line.
        if (sheets.back() == std::vector<std::vector<std::string>>{{""}})
            sheets.back().clear();
    }
    return sheets;
}

Workbook KoreanBook() {
    Workbook book;
    book.numberFormats = {"General", "yyyy-mm-dd", "yyyy-mm-dd hh:mm:ss", "hh:mm:ss", "0.00"};
    Sheet log{"데이터 로그", {}};
    log.rows = {
        {Text(book, "번호"), Text(book, "메시지"), Text(book, "값"), Text(book, "날짜"), Text(book, "상태")},
        {Number(1), Text(book, "온도 경보 \"높음\""), Number(0.1), Number(45293, 1), Boolean(true)},
        {Number(2), Text(book, "it's, \"quoted\"; with comma"), Number(-123456789.123, 4),
         Number(45351.572916666664, 2), Boolean(false)},
        {Number(3), Text(book, "줄\n바꿈"), Number(1e20), Number(0.5208333333333334, 3), Error("#DIV/0!")},
        {Number(4), Text(book, "é ü ñ — ✓"), Number(1.0 / 3), Number(36526, 1), Error("#N/A")},
    };
    book.sheets.push_back(log);
    book.sheets.push_back(Sheet{"Second", {{Text(book, "alone")}, {}, {Cell{}, Cell{}, Number(65536)}}});
    book.sheets.push_back(Sheet{"Empty", {}});
    return book;
}

TEST(ExternalReaders, XlrdReadsEveryCellOfOurWorkbook) {
    testsupport::TempDir dir;
    const Workbook book = KoreanBook();
    WriteWorkbook(book, dir / "book.xls");
    ExpectSame(Expected(book), ReadWithXlrd(dir / "book.xls"));
}

TEST(ExternalReaders, SsconvertShowsOurWorkbookAsWritten) {
    testsupport::TempDir dir;
    const Workbook book = KoreanBook();
    WriteWorkbook(book, dir / "book.xls");
    const auto shown = ConvertWithSsconvert(dir / "book.xls", dir.path(), "preserve");
    const auto raw = ConvertWithSsconvert(dir / "book.xls", dir.path(), "raw");
    ASSERT_EQ(shown.size(), book.sheets.size());
    ASSERT_EQ(raw.size(), book.sheets.size());
    for (std::size_t s = 0; s < book.sheets.size(); ++s) {
        const Sheet& sheet = book.sheets[s];
        ASSERT_EQ(shown[s].size(), sheet.UsedRows()) << sheet.name;
        for (std::size_t r = 0; r < sheet.UsedRows(); ++r) {
            for (std::size_t c = 0; c < sheet.rows[r].size(); ++c) {
                const Cell& cell = sheet.rows[r][c];
                const std::string where = sheet.name + " " + std::to_string(r) + "," + std::to_string(c);
                ASSERT_LT(c, shown[s][r].size()) << where;
                if (cell.kind == Cell::Kind::Number &&
                    ClassifyFormat(book.numberFormats[cell.format]) == FormatKind::Number)
                    EXPECT_EQ(std::stod(raw[s][r][c]), cell.number) << where;
                else
                    EXPECT_EQ(shown[s][r][c], CellText(book, cell)) << where;
            }
        }
    }
}

TEST(ExternalReaders, FullHeightSheetOpensInXlrdAndSsconvert) {
    testsupport::TempDir dir;
    Workbook book;
    Sheet sheet{"Rows", {}};
    sheet.rows.reserve(kMaxRows);
    for (std::uint32_t r = 0; r < kMaxRows; ++r)
        sheet.rows.push_back({Text(book, "행 " + std::to_string(r)), Number(r)});
    book.sheets.push_back(std::move(sheet));
    book.sheets.push_back(Sheet{"After", {{Text(book, "last sheet")}}});
    WriteWorkbook(book, dir / "tall.xls");

    const auto xlrd = ReadWithXlrd(dir / "tall.xls");
    ASSERT_EQ(xlrd.size(), 2u);
    EXPECT_EQ(xlrd[0].rows, 65536u);
    EXPECT_EQ(xlrd[0].cells.size(), 2u * 65536);
    EXPECT_EQ(xlrd[0].cells.at({65535, 0}), (XlrdCell{"text", "행 65535"}));
    EXPECT_EQ(xlrd[1].cells.at({0, 0}), (XlrdCell{"text", "last sheet"}));

    const auto csv = ConvertWithSsconvert(dir / "tall.xls", dir.path(), "raw");
    ASSERT_EQ(csv.size(), 2u);
    ASSERT_EQ(csv[0].size(), 65536u);
    EXPECT_EQ(csv[0][65535], (std::vector<std::string>{"행 65535", "65535"}));
    EXPECT_EQ(csv[0][40000], (std::vector<std::string>{"행 40000", "40000"}));
}

// Workbooks that Gnumeric writes from CSV files, one sheet per file.
fs::path GnumericWorkbook(const testsupport::TempDir& dir) {
    testsupport::WriteFile(dir / "measure.csv", "name,value,when,sum\n"
                                                "alpha,1.5,2024-01-02,=B2*2\n"
                                                "beta,-3,2024-02-29 13:45:00,=B3+B2\n"
                                                "\"quo\"\"te\",1e20,12:30:00,=A2&\"x\"\n"
                                                "gamma,0.1,2000-01-01,=B5>0\n"
                                                "delta,7,1999-12-31,=1/0\n");
    testsupport::WriteFile(dir / "flags.csv", "a,b\n1,TRUE\n2,FALSE\n");
    int status = 0;
    const std::string out =
        RunCommand("cd " + Quote(dir.path()) +
                       " && ssconvert --merge-to=gnumeric.xls -T Gnumeric_Excel:excel_biff8 "
                       "measure.csv flags.csv 2>&1",
                   status);
    EXPECT_EQ(status, 0) << out;
    return dir / "gnumeric.xls";
}

TEST(ExternalWriters, OurReaderReadsWhatSsconvertWrites) {
    testsupport::TempDir dir;
    const Workbook book = ReadWorkbook(GnumericWorkbook(dir));
    ASSERT_EQ(book.sheets.size(), 2u);
    EXPECT_EQ(book.sheets[0].name, "measure.csv");
    EXPECT_EQ(Dump(book, book.sheets[0]), "name|value|when|sum\n"
                                          "alpha|1.5|2024-01-02|3\n"
                                          "beta|-3|2024-02-29 13:45:00|-1.5\n"
                                          "quo\"te|1e+20|12:30:00|alphax\n"
                                          "gamma|0.1|2000-01-01|TRUE\n"
                                          "delta|7|1999-12-31|#DIV/0!\n");
    EXPECT_EQ(Dump(book, book.sheets[1]), "a|b\n1|TRUE\n2|FALSE\n");
    EXPECT_EQ(book.unreproducible, std::vector<std::string>{"formulas"});
    // The reader agrees with xlrd on every cell.
    ExpectSame(ReadWithXlrd(dir / "gnumeric.xls"), Expected(book));
}

TEST(ExternalWriters, RoundTripKeepsValuesFormatsAndOtherSheets) {
    testsupport::TempDir dir;
    const fs::path original = GnumericWorkbook(dir);
    Workbook book = ReadWorkbook(original);
    EXPECT_THROW(WriteWorkbook(book, dir / "rewritten.xls"), WorkbookError); // its formulas
    EXPECT_FALSE(fs::exists(dir / "rewritten.xls"));
    book.unreproducible.clear(); // keep the formulas' results as values
    book.sheets[1].rows.push_back({Number(3), Boolean(true)});
    WriteWorkbook(book, dir / "rewritten.xls");

    auto before = ReadWithXlrd(original);
    before[1].rows += 1;
    before[1].cells[{3, 0}] = XlrdCell{"number", "3.0"};
    before[1].cells[{3, 1}] = XlrdCell{"bool", "TRUE"};
    ExpectSame(before, ReadWithXlrd(dir / "rewritten.xls"));

    // The number formats survive, not only the values: both show alike.
    fs::create_directory(dir / "before");
    fs::create_directory(dir / "after");
    EXPECT_EQ(ConvertWithSsconvert(original, dir / "before", "preserve")[0],
              ConvertWithSsconvert(dir / "rewritten.xls", dir / "after", "preserve")[0]);
}

TEST(ExternalWriters, CommentsAndMergedCellsFromGnumericAreNoted) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "notes.gnumeric", R"(<?xml version="1.0" encoding="UTF-8"?>
<gnm:Workbook xmlns:gnm="http://www.gnumeric.org/v10.dtd">
  <gnm:SheetNameIndex><gnm:SheetName>Notes</gnm:SheetName></gnm:SheetNameIndex>
  <gnm:Sheets>
    <gnm:Sheet>
      <gnm:Name>Notes</gnm:Name>
      <gnm:MaxCol>2</gnm:MaxCol>
      <gnm:MaxRow>2</gnm:MaxRow>
      <gnm:Cells>
        <gnm:Cell Row="0" Col="0" ValueType="60">merged</gnm:Cell>
        <gnm:Cell Row="1" Col="0" ValueType="40">42</gnm:Cell>
      </gnm:Cells>
      <gnm:MergedRegions><gnm:Merge>A1:B1</gnm:Merge></gnm:MergedRegions>
      <gnm:Objects><gnm:CellComment ObjectBound="A2" Author="me" Text="a note"/></gnm:Objects>
    </gnm:Sheet>
  </gnm:Sheets>
</gnm:Workbook>
)");
    int status = 0;
    const std::string out =
        RunCommand("ssconvert -T Gnumeric_Excel:excel_biff8 " + Quote(dir / "notes.gnumeric") + " " +
                       Quote(dir / "notes.xls") + " 2>&1",
                   status);
    ASSERT_EQ(status, 0) << out;
    const Workbook book = ReadWorkbook(dir / "notes.xls");
    EXPECT_EQ(Dump(book, book.sheets[0]), "merged\n42\n");
    auto noted = book.unreproducible;
    std::sort(noted.begin(), noted.end());
    EXPECT_EQ(noted, (std::vector<std::string>{"comments", "merged cells"}));
}

} // namespace
