// Statement semantics on a workbook held in memory.
#include "SheetEngine.h"
#include "Diagnostics.h"

#include <gtest/gtest.h>

using namespace xlsodbc;

namespace {

xls::Cell Number(double n, std::uint16_t format = 0) {
    xls::Cell c;
    c.kind = xls::Cell::Kind::Number;
    c.number = n;
    c.format = format;
    return c;
}

class SheetEngine : public testing::Test {
protected:
    SheetEngine() {
        xls::Sheet log;
        log.name = "Log";
        log.rows = {{book.TextCell("Data1"), book.TextCell("Data2")},
                    {book.TextCell("a"), Number(1.5)},
                    {book.TextCell("b"), Number(2)}};
        xls::Sheet other;
        other.name = "Other";
        other.rows = {{book.TextCell("keep")}};
        book.sheets = {log, other};
    }

    Outcome Run(const std::string& sql, EngineOptions options = {}) {
        return Execute(book, ParseSql(sql), options);
    }

    std::string StateOf(const std::string& sql, EngineOptions options = {}) {
        try {
            Run(sql, options);
        } catch (const DriverError& e) {
            return e.sqlState() + " " + e.what();
        }
        return "ok";
    }

    std::vector<std::string> Cells(const std::string& sheet) {
        return Run("SELECT * FROM [" + sheet + "$A1:IV65536]").result.cells;
    }

    xls::Workbook book;
};

TEST_F(SheetEngine, SelectReturnsHeaderNamesAndCellTexts) {
    Outcome out = Run("SELECT * FROM [log$A1:IV65536]"); // sheet names ignore case
    ASSERT_TRUE(out.hasResult);
    EXPECT_EQ(out.result.columns, (std::vector<std::string>{"Data1", "Data2"}));
    EXPECT_EQ(out.result.cells, (std::vector<std::string>{"a", "1.5", "b", "2"}));
}

TEST_F(SheetEngine, SelectOfASubRangeAndWithoutHeaderNames) {
    book.sheets[0].rows.push_back({xls::Cell{}, book.TextCell("x"), book.TextCell("beyond")});
    Outcome out = Run("SELECT * FROM [Log$B2:B4]");
    EXPECT_EQ(out.result.columns, (std::vector<std::string>{"1.5"}));
    EXPECT_EQ(out.result.cells, (std::vector<std::string>{"2", "x"}));

    out = Run("SELECT * FROM [Log$]", EngineOptions{false, false});
    EXPECT_EQ(out.result.columns, (std::vector<std::string>{"F1", "F2", "F3"}));
    EXPECT_EQ(out.result.RowCount(), 4u);
}

TEST_F(SheetEngine, SheetFileRewriteKeepsOldRowsAndOtherSheets) {
    // What the export does on an existing sheet: drop the range, write the
    // header again, then insert old and new rows with growing ranges.
    Run("DROP TABLE [Log$A1:IV65536]");
    EXPECT_TRUE(Run("SELECT * FROM [Log$A1:IV65536]").result.columns.empty());
    Run("CREATE TABLE [Log$A1:IV65536] ([Data1] char(255), [Data2] char(255))");
    Run("INSERT INTO [Log$A1:IV1] ([Data1], [Data2]) VALUES ('a', '1.5')");
    Run("INSERT INTO [Log$A1:IV2] ([Data2]) VALUES ('only second')");
    Run("INSERT INTO [Log$A1:IV3] ([data1], [Data2]) VALUES ('new', 'it''s')");
    EXPECT_EQ(Cells("Log"), (std::vector<std::string>{"a", "1.5", "", "only second", "new", "it's"}));
    EXPECT_EQ(Cells("Other"), (std::vector<std::string>{}));
    EXPECT_EQ(Run("SELECT * FROM [Other$]").result.columns, (std::vector<std::string>{"keep"}));
}

TEST_F(SheetEngine, CreateBareNameAddsSheetWithHeaderRow) {
    Outcome out = Run("CREATE TABLE [SheetFileBackup] ([Data1] char(255), [Data2] char(255))");
    EXPECT_TRUE(out.changed);
    ASSERT_EQ(book.sheets.size(), 3u);
    EXPECT_EQ(book.sheets[2].name, "SheetFileBackup");
    Run("INSERT INTO [SheetFileBackup$A1:IV1] ([Data1], [Data2]) VALUES ('1', '2')");
    EXPECT_EQ(Cells("SheetFileBackup"), (std::vector<std::string>{"1", "2"}));
}

TEST_F(SheetEngine, BareDropRemovesSheetButNeverTheLast) {
    Run("DROP TABLE [Other]");
    ASSERT_EQ(book.sheets.size(), 1u);
    Run("DROP TABLE [Log]");
    ASSERT_EQ(book.sheets.size(), 1u);
    EXPECT_TRUE(book.sheets[0].rows.empty());
}

TEST_F(SheetEngine, InsertFillsTheLastRowAndThenRefuses) {
    xls::Sheet& log = book.sheets[0];
    log.rows.resize(xls::kMaxRows - 1);
    log.rows.back() = {book.TextCell("near the end")};
    Run("INSERT INTO [Log$A1:IV65535] VALUES ('last', 'row')");
    EXPECT_EQ(log.rows.size(), xls::kMaxRows);
    EXPECT_EQ(book.Text(log.rows.back()[0]), "last");
    EXPECT_EQ(StateOf("INSERT INTO [Log$A1:IV65536] VALUES ('x', 'y')"),
              "HY000 Sheet 'Log' is full: a sheet holds at most 65536 rows");
}

TEST_F(SheetEngine, InsertIntoANarrowRangeKeepsCellsBesideIt) {
    book.sheets[0].rows.push_back({xls::Cell{}, xls::Cell{}, xls::Cell{}, book.TextCell("note")});
    Run("INSERT INTO [Log$A1:B65536] ([Data1], [Data2]) VALUES ('c', '')");
    const auto& row = book.sheets[0].rows[3];
    ASSERT_EQ(row.size(), 4u);
    EXPECT_EQ(book.Text(row[0]), "c");
    EXPECT_EQ(row[1].kind, xls::Cell::Kind::Empty);
    EXPECT_EQ(book.Text(row[3]), "note");
}

TEST_F(SheetEngine, WithoutAHeaderRowTheRangeOnlyBoundsTheValueCount) {
    const EngineOptions noHeader{false, false};
    Run("INSERT INTO [Other$A1:C1] VALUES ('x')", noHeader);
    EXPECT_EQ(book.Text(book.sheets[1].rows.back()[0]), "x");
    EXPECT_EQ(StateOf("INSERT INTO [Other$A1:C1] VALUES ('1', '2', '3', '4')", noHeader).substr(0, 5),
              "21S01");
}

TEST_F(SheetEngine, NumbersAndNullsKeepTheirKinds) {
    Run("INSERT INTO [Log] ([Data2], [Data1]) VALUES (42, NULL)");
    const auto& row = book.sheets[0].rows.back();
    ASSERT_EQ(row.size(), 2u);
    EXPECT_EQ(row[0].kind, xls::Cell::Kind::Empty);
    EXPECT_EQ(row[1].kind, xls::Cell::Kind::Number);
    EXPECT_EQ(row[1].number, 42);
}

struct Refused {
    const char* name;
    const char* sql;
    const char* state;
    const char* words;
};

void PrintTo(const Refused& c, std::ostream* os) {
    *os << c.name;
}

class SheetEngineRefusal : public SheetEngine, public testing::WithParamInterface<Refused> {};

TEST_P(SheetEngineRefusal, FailsAndChangesNothing) {
    const xls::Workbook before = book;
    const std::string result = StateOf(GetParam().sql);
    EXPECT_EQ(result.substr(0, 5), GetParam().state) << result;
    EXPECT_NE(result.find(GetParam().words), std::string::npos) << result;
    ASSERT_EQ(book.sheets.size(), before.sheets.size());
    for (std::size_t s = 0; s < book.sheets.size(); ++s) {
        EXPECT_EQ(book.sheets[s].name, before.sheets[s].name);
        ASSERT_EQ(book.sheets[s].rows.size(), before.sheets[s].rows.size());
        for (std::size_t r = 0; r < book.sheets[s].rows.size(); ++r)
            EXPECT_EQ(book.sheets[s].rows[r].size(), before.sheets[s].rows[r].size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Statements, SheetEngineRefusal,
    testing::Values(
        Refused{"SelectMissingSheet", "SELECT * FROM [Nope$A1:IV65536]", "42S02", "Sheet 'Nope' not found"},
        Refused{"InsertMissingSheet", "INSERT INTO [Nope$A1:IV1] VALUES ('x')", "42S02", "'Nope'"},
        Refused{"DropMissingSheet", "DROP TABLE [Nope$A1:IV65536]", "42S02", "'Nope'"},
        Refused{"CreateExistingSheet", "CREATE TABLE [LOG] ([a] char(255))", "42S01",
                "Sheet 'LOG' already exists"},
        Refused{"CreateOverHeader", "CREATE TABLE [Log$A1:IV65536] ([a] char(255))", "42S01", "header row"},
        Refused{"CreateBadName", "CREATE TABLE [a:b] ([a] char(255))", "42000", "Invalid sheet name"},
        Refused{"CreateLongName", "CREATE TABLE [abcdefghijabcdefghijabcdefghijXY] ([a] char(255))", "42000",
                "longer than 31"},
        Refused{"CreateDuplicateColumn", "CREATE TABLE [New] ([a] char(255), [A] char(255))", "42S21", "'A'"},
        Refused{"CreateTooWide", "CREATE TABLE [Log$A1:B1] ([a] char(1), [b] char(1), [c] char(1))", "HY000",
                "do not fit"},
        Refused{"InsertUnknownColumn", "INSERT INTO [Log$A1:IV1] ([Data9]) VALUES ('x')", "42S22",
                "Column 'Data9' not found in sheet 'Log'"},
        Refused{"InsertCountMismatch", "INSERT INTO [Log] ([Data1], [Data2]) VALUES ('x')", "21S01",
                "1 values"},
        Refused{"InsertTooManyValues", "INSERT INTO [Log] VALUES ('x', 'y', 'z')", "21S01", "3 values for 2"},
        Refused{"InsertTooFewValues", "INSERT INTO [Log] VALUES ('x')", "21S01", "1 values for 2"},
        Refused{"CreateNameWithTab", "CREATE TABLE [a\tb] ([a] char(255))", "42000", "control character"},
        Refused{"CreateNameWithLineBreak", "CREATE TABLE [a\nb] ([a] char(255))", "42000",
                "control character"},
        Refused{"CreateBlankName", "CREATE TABLE [   ] ([a] char(255))", "42000", "blank"},
        Refused{"InsertColumnTwice", "INSERT INTO [Log] ([Data1], [data1]) VALUES ('x', 'y')", "42000",
                "named twice"},
        Refused{"InsertUnboundMarker", "INSERT INTO [Log] VALUES ('x', ?)", "07002",
                "Parameter 1 has no value"}),
    [](const testing::TestParamInfo<Refused>& p) { return std::string(p.param.name); });

TEST_F(SheetEngine, ReadOnlyAndUnreproducibleWorkbooksRefuseWritesButRead) {
    EXPECT_EQ(StateOf("DROP TABLE [Log$A1:IV65536]", EngineOptions{true, true}).substr(0, 5), "HY000");
    book.unreproducible = {"formulas", "merged cells"};
    EXPECT_EQ(StateOf("INSERT INTO [Log] VALUES ('x')"),
              "HY000 The workbook holds formulas, merged cells, which this driver cannot write back; it is "
              "open for reading only");
    EXPECT_EQ(Run("SELECT * FROM [Log$A1:IV65536]").result.RowCount(), 2u);
    EXPECT_EQ(book.sheets[0].rows.size(), 3u);
}

std::string Repeat(const std::string& piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Limits count UTF-16 code units: a Korean syllable is one unit (three UTF-8
// bytes), a character beyond the BMP two units (four bytes).
struct TextLimit {
    const char* name;
    std::string text;
    bool fits;
};
void PrintTo(const TextLimit& c, std::ostream* os) {
    *os << c.name;
}

class SheetEngineTextLimit : public SheetEngine, public testing::WithParamInterface<TextLimit> {};

TEST_P(SheetEngineTextLimit, CellTextsCountUtf16Units) {
    const std::string sql = "INSERT INTO [Log] VALUES ('" + GetParam().text + "', 'y')";
    const std::string result = StateOf(sql);
    if (!GetParam().fits) {
        EXPECT_EQ(result, "22001 A value is longer than 32767 characters, the most a cell holds");
        EXPECT_EQ(book.sheets[0].rows.size(), 3u);
        return;
    }
    ASSERT_EQ(result, "ok");
    EXPECT_EQ(book.Text(book.sheets[0].rows[3][0]), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SheetEngineTextLimit,
    testing::Values(TextLimit{"Ascii32767", std::string(32767, 'x'), true},
                    TextLimit{"Ascii32768", std::string(32768, 'x'), false},
                    TextLimit{"Korean32767", Repeat("\xEA\xB0\x80", 32767), true},
                    TextLimit{"Korean32768", Repeat("\xEA\xB0\x80", 32768), false},
                    TextLimit{"Astral32767Units", Repeat("\xF0\x9F\x98\x80", 16383) + "x", true},
                    TextLimit{"Astral32768Units", Repeat("\xF0\x9F\x98\x80", 16384), false}),
    [](const testing::TestParamInfo<TextLimit>& p) { return std::string(p.param.name); });

TEST_F(SheetEngine, SheetAndColumnNamesCountUtf16Units) {
    // 31 syllables fit a sheet name; 16 characters beyond the BMP are 32 units.
    EXPECT_EQ(StateOf("CREATE TABLE [" + Repeat("\xEA\xB0\x80", 31) + "] ([a] char(1))"), "ok");
    EXPECT_EQ(StateOf("CREATE TABLE [" + Repeat("\xF0\x9F\x98\x80", 15) + "a] ([a] char(1))"), "ok");
    EXPECT_EQ(StateOf("CREATE TABLE [" + Repeat("\xF0\x9F\x98\x80", 16) + "] ([a] char(1))").substr(0, 5),
              "42000");
    EXPECT_EQ(StateOf("CREATE TABLE [" + Repeat("\xEA\xB0\x80", 32) + "] ([a] char(1))").substr(0, 5),
              "42000");
    EXPECT_EQ(StateOf("CREATE TABLE [Wide] ([" + Repeat("\xEA\xB0\x80", 32767) + "] char(1))"), "ok");
    EXPECT_EQ(StateOf("CREATE TABLE [Wider] ([" + Repeat("\xEA\xB0\x80", 32768) + "] char(1))"),
              "22001 A column name is longer than 32767 characters");
}

} // namespace
