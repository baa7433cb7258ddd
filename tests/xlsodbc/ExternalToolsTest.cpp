// Programs nobody here wrote against the driver and its workbooks: isql and
// pyodbc through the manager, xlrd and Gnumeric's ssconvert on the files.
#include "OdbcSession.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

using namespace xlsodbctest;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Debian's own interpreter, where python3-xlrd and python3-pyodbc live.
constexpr const char* kPython = "/usr/bin/python3";

struct RunResult {
    int status = -1;
    std::string output;
};

std::string Quote(const std::string& arg) {
    std::string out = "'";
    for (char c : arg)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

RunResult Command(const std::string& command) {
    RunResult run;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, n);
    run.status = ::pclose(pipe);
    return run;
}

std::string Literal(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

class ExternalTools : public testing::Test {
protected:
    DriverRegistration registration;
    TempDir dir;
    std::string path = (dir / "book.xls").string();

    RunResult Python(const std::string& script) {
        WriteFile(dir / "script.py", script);
        return Command(std::string(kPython) + " " + Quote((dir / "script.py").string()) + " " + Quote(path));
    }
};

TEST_F(ExternalTools, IsqlOnADataSourceCreatesInsertsAndSelects) {
    registration.AddDataSource("korvane_logs", path);
    WriteFile(dir / "in.sql", "CREATE TABLE [Log] ([Data1] char(255), [Data2] char(255))\n"
                              "INSERT INTO [Log$A1:IV1] ([Data1], [Data2]) VALUES ('first', 'it''s')\n"
                              "INSERT INTO [Log$A1:IV2] ([Data1], [Data2]) VALUES ('두 번째', '2')\n"
                              "SELECT * FROM [Log$A1:IV65536]\n"
                              "help\n");
    RunResult run = Command("isql -b -d'|' korvane_logs < " + Quote((dir / "in.sql").string()));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("first|it's\n두 번째|2\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("||Log|TABLE|\n"), std::string::npos) << run.output;

    WriteFile(dir / "bad.sql", "SELECT Data1 FROM [Log]\n");
    run = Command("isql -b -v korvane_logs < " + Quote((dir / "bad.sql").string()));
    EXPECT_NE(run.output.find("Syntax error at position 8: expected '*'"), std::string::npos) << run.output;
}

TEST_F(ExternalTools, PyodbcInsertsCommitsAndSelectsKoreanText) {
    RunResult run = Python(R"py(import pyodbc, sys
path = sys.argv[1]
cs = "DRIVER={Korvane Excel Workbook Driver (*.xls)};DSN='';FIRSTROWHASNAMES=1;READONLY=FALSE;" \
     'CREATE_DB="%s";DBQ=%s' % (path, path)
c = pyodbc.connect(cs)
cur = c.cursor()
cur.execute("CREATE TABLE [시트] ([이름] char(255), [값] char(255))")
cur.execute("INSERT INTO [시트$A1:IV1] ([이름], [값]) VALUES ('한국어', 'say ''hi''')")
print("inserted", cur.rowcount)
c.commit()
c.close()
c = pyodbc.connect(cs)
cur = c.cursor()
cur.execute("SELECT * FROM [시트$A1:IV65536]")
print([d[0] for d in cur.description])
for row in cur.fetchall():
    print(list(row))
try:
    cur.execute("SELECT * FROM [없음$]")
except pyodbc.Error as e:
    print("error", e.args[0])
)py");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "inserted 1\n['이름', '값']\n['한국어', \"say 'hi'\"]\nerror 42S02\n");
}

TEST_F(ExternalTools, DriverWorkbookReadByXlrdAndSsconvert) {
    {
        OdbcSession s;
        ASSERT_TRUE(s.Connect(OdbcSession::SheetFileString(path)).ok());
        ASSERT_TRUE(s.Exec("CREATE TABLE [한글] ([열 1] char(255), [Quote \"q\"] char(255))").ok());
        ASSERT_TRUE(s.Exec("INSERT INTO [한글$A1:IV1] VALUES (" + Literal("데이터 로그") + ", " +
                           Literal("it's \"quoted\", with comma") + ")")
                        .ok());
        ASSERT_TRUE(s.Exec("CREATE TABLE [Big] ([n] char(255), [text] char(255))").ok());
        for (int r = 1; r < 65536; ++r)
            ASSERT_TRUE(s.Exec("INSERT INTO [Big$A1:IV" + std::to_string(r) + "] VALUES ('" +
                               std::to_string(r) + "', 'row " + std::to_string(r) + "')")
                            .ok());
        QueryResult full = s.Exec("INSERT INTO [Big$A1:IV65536] VALUES ('one too many')");
        EXPECT_NE(full.message.find("at most 65536 rows"), std::string::npos) << full.message;
        ASSERT_TRUE(s.Exec("CREATE TABLE [Third] ([only] char(255))").ok());
        ASSERT_TRUE(s.Disconnect().ok());
    }
    RunResult run = Python(R"py(import xlrd, sys
b = xlrd.open_workbook(sys.argv[1])
print(b.sheet_names())
s = b.sheet_by_index(0)
for r in range(s.nrows):
    print([(s.cell_type(r, c), s.cell_value(r, c)) for c in range(s.ncols)])
big = b.sheet_by_name("Big")
print(big.nrows, big.ncols, big.row_values(1), big.row_values(65535))
print(b.sheet_by_name("Third").row_values(0))
)py");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "['한글', 'Big', 'Third']\n"
                          "[(1, '열 1'), (1, 'Quote \"q\"')]\n"
                          "[(1, '데이터 로그'), (1, 'it\\'s \"quoted\", with comma')]\n"
                          "65536 2 ['1', 'row 1'] ['65535', 'row 65535']\n"
                          "['only']\n");

    const std::string csv = (dir / "out").string();
    run = Command("ssconvert -S " + Quote(path) + " " + Quote(csv + ".%n.csv"));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ReadFile(csv + ".0.csv"),
              "\"열 1\",\"Quote \"\"q\"\"\"\n\"데이터 로그\",\"it's \"\"quoted\"\", with comma\"\n");
    const std::string big = ReadFile(csv + ".1.csv");
    EXPECT_EQ(std::count(big.begin(), big.end(), '\n'), 65536);
    EXPECT_NE(big.find("\n65535,\"row 65535\"\n"), std::string::npos);
}

class SsconvertWorkbook : public ExternalTools {
protected:
    // Numbers, dates, booleans and (optionally) formulas over two sheets.
    void Make(bool withFormulas) {
        WriteFile(dir / "a.csv", std::string("Name,Amount,When,Flag\nalpha,1.5,2026-12-17,TRUE\n"
                                             "beta,-3,2020-02-29 13:45:00,FALSE\n") +
                                     (withFormulas ? "gamma,=B2*2,,\n" : ""));
        WriteFile(dir / "b.csv", "x,y\n한국,0.1\n");
        RunResult run = Command("ssconvert --merge-to=" + Quote(path) + " " +
                                Quote((dir / "a.csv").string()) + " " + Quote((dir / "b.csv").string()));
        ASSERT_EQ(run.status, 0) << run.output;
    }
};

TEST_F(SsconvertWorkbook, ValuesAndFormulaResultsReadThroughDriverWritesRefused) {
    Make(true);
    const std::string before = ReadFile(path);
    OdbcSession s;
    ASSERT_TRUE(s.Connect(OdbcSession::SheetFileString(path)).ok());
    QueryResult a = s.Exec("SELECT * FROM [a.csv$A1:IV65536]");
    ASSERT_TRUE(a.ok()) << a.message;
    EXPECT_EQ(a.columns, (std::vector<std::string>{"Name", "Amount", "When", "Flag"}));
    EXPECT_EQ(a.rows, (std::vector<std::vector<std::string>>{{"alpha", "1.5", "2026-12-17", "TRUE"},
                                                             {"beta", "-3", "2020-02-29 13:45:00", "FALSE"},
                                                             {"gamma", "3", "", ""}}));
    QueryResult b = s.Exec("SELECT * FROM [b.csv$]");
    EXPECT_EQ(b.rows, (std::vector<std::vector<std::string>>{{"한국", "0.1"}}));
    QueryResult write = s.Exec("INSERT INTO [b.csv$] VALUES ('z', 'z')");
    EXPECT_EQ(write.state, "HY000");
    EXPECT_NE(write.message.find("holds formulas"), std::string::npos) << write.message;
    ASSERT_TRUE(s.Disconnect().ok());
    EXPECT_EQ(ReadFile(path), before);
}

TEST_F(SsconvertWorkbook, RewriteKeepsOtherSheetsValuesAndDateFormats) {
    Make(false);
    {
        OdbcSession s;
        ASSERT_TRUE(s.Connect(OdbcSession::SheetFileString(path)).ok());
        ASSERT_TRUE(s.Exec("INSERT INTO [b.csv$A1:IV2] ([x], [y]) VALUES ('added', 'row')").ok());
        ASSERT_TRUE(s.Disconnect().ok());
    }
    RunResult run = Python(R"py(import xlrd, sys
b = xlrd.open_workbook(sys.argv[1], formatting_info=True)
a = b.sheet_by_index(0)
for r in range(1, a.nrows):
    print([(a.cell_type(r, c), a.cell_value(r, c)) for c in range(a.ncols)])
print(b.sheet_by_index(1).row_values(2))
)py");
    ASSERT_EQ(run.status, 0) << run.output;
    // Types: 1 text, 2 number, 3 date, 4 boolean.
    EXPECT_EQ(run.output, "[(1, 'alpha'), (2, 1.5), (3, 46373.0), (4, 1)]\n"
                          "[(1, 'beta'), (2, -3.0), (3, 43890.572916666664), (4, 0)]\n"
                          "['added', 'row']\n");
}

// A workbook Gnumeric wrote with fonts, colours, fills, borders, number
// formats, column widths, row heights and formatted empty cells (B3:B6).
class FormattedWorkbook : public ExternalTools {
protected:
    void SetUp() override {
        const RunResult run = Command(
            "ssconvert -T Gnumeric_Excel:excel_biff8 " +
            Quote((testsupport::SourceDir() / "tests/xlsodbc/styled.gnumeric").string()) + " " + Quote(path));
        ASSERT_EQ(run.status, 0) << run.output;
    }
    // xlrd's view of every cell's style, the column widths and row heights.
    std::vector<std::string> Formats() {
        const RunResult run = Command(
            std::string(kPython) + " " +
            Quote((testsupport::SourceDir() / "tests/xlsodbc/xlrd_formats.py").string()) + " " + Quote(path));
        EXPECT_EQ(run.status, 0) << run.output;
        std::vector<std::string> lines;
        std::istringstream in(run.output);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
};

TEST_F(FormattedWorkbook, InsertKeepsEveryStyleWidthAndHeight) {
    std::vector<std::string> expected = Formats();
    ASSERT_GT(expected.size(), 20u);
    {
        OdbcSession s;
        ASSERT_TRUE(s.Connect(OdbcSession::SheetFileString(path)).ok());
        const QueryResult insert =
            s.Exec("INSERT INTO [Log$A1:IV2] ([Data1], [Data2]) VALUES ('second', 2.25)");
        ASSERT_TRUE(insert.ok()) << insert.message;
        ASSERT_TRUE(s.Disconnect().ok());
    }
    // Only the values of the new row differ: A3 takes its column's style, B3
    // the grey "0.000" style its formatted blank had.
    for (std::string& line : expected) {
        if (line.rfind("cell 2 0 ''", 0) == 0)
            line.replace(9, 2, "'second'");
        if (line.rfind("cell 2 1 ''", 0) == 0)
            line.replace(9, 2, "2.25");
    }
    const std::vector<std::string> after = Formats();
    ASSERT_EQ(after.size(), expected.size());
    for (std::size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(after[i], expected[i]);
    for (const std::string& line : after) {
        if (line.rfind("cell 2 1 ", 0) == 0) {
            EXPECT_NE(line.find("fill=1/(192, 192, 192)"), std::string::npos) << line;
        }
    }

    // Gnumeric reads the rewritten file too, and shows the new number in its column's format.
    const RunResult csv = Command("ssconvert -O format=preserve --export-type=Gnumeric_stf:stf_assistant " +
                                  Quote(path) + " " + Quote((dir / "out.csv").string()));
    ASSERT_EQ(csv.status, 0) << csv.output;
    EXPECT_EQ(ReadFile(dir / "out.csv"), "Data1,Data2\nfirst,1.500\nsecond,2.250\n");
}

TEST_F(ExternalTools, PyodbcCellTextLimitCountsCharactersNotBytes) {
    RunResult run = Python(R"py(import pyodbc, sys, xlrd
path = sys.argv[1]
cs = "DRIVER={Korvane Excel Workbook Driver (*.xls)};DSN='';FIRSTROWHASNAMES=1;READONLY=FALSE;" \
     'CREATE_DB="%s";DBQ=%s' % (path, path)
c = pyodbc.connect(cs, autocommit=True)
cur = c.cursor()
cur.execute("CREATE TABLE [T] ([a] char(255))")
cur.execute("INSERT INTO [T] ([a]) VALUES ('%s')" % ("\uac00" * 32767))
try:
    cur.execute("INSERT INTO [T] ([a]) VALUES ('%s')" % ("\uac00" * 32768))
except pyodbc.Error as e:
    print("refused", e.args[0])
c.close()
sheet = xlrd.open_workbook(path).sheet_by_index(0)
print(sheet.nrows, len(sheet.cell_value(1, 0)), set(sheet.cell_value(1, 0)) == {"\uac00"})
)py");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "refused 22001\n2 32767 True\n");
}

} // namespace

namespace {

TEST(RegisterScript, RegistersOnceUnderTheExcelDescription) {
    TempDir sys;
    const std::string script = (testsupport::SourceDir() / "scripts" / "register-xls-driver").string();
    const std::string lib = (testsupport::BinaryDir() / "lib" / "libkorvane_xlsodbc.so").string();
    const std::string env = "ODBCSYSINI=" + Quote(sys.path().string()) + " ";
    for (int i = 0; i < 2; ++i) {
        RunResult run = Command(env + Quote(script) + " " + Quote(lib));
        ASSERT_EQ(run.status, 0) << run.output;
    }
    const std::string ini = ReadFile(sys / "odbcinst.ini");
    EXPECT_EQ(ini.find("[Korvane Excel Workbook Driver (*.xls)]"),
              ini.rfind("[Korvane Excel Workbook Driver (*.xls)]"));
    EXPECT_NE(ini.find("Driver=" + lib), std::string::npos) << ini;
    RunResult listed = Command(env + "odbcinst -q -d");
    EXPECT_EQ(listed.output, "[Korvane Excel Workbook Driver (*.xls)]\n");
    EXPECT_NE(Command(env + Quote(script) + " /nonexistent/lib.so").status, 0);
}

} // namespace
