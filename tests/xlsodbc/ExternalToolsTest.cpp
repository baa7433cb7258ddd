// Programs nobody here wrote against the driver and its workbooks: isql,
// pyodbc and Perl's DBI through the manager, xlrd and Gnumeric's ssconvert on the files.
#include "OdbcSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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

    // isql keeps a history in HOME: the test's folder stands in for it.
    RunResult Isql(const std::string& options, const std::string& input) {
        return Command("HOME=" + Quote(dir.path().string()) + " isql " + options + " korvane_logs < " +
                       Quote((dir / input).string()));
    }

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
    RunResult run = Isql("-b -d'|'", "in.sql");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("first|it's\n두 번째|2\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("||Log|TABLE|\n"), std::string::npos) << run.output;

    WriteFile(dir / "bad.sql", "SELECT Data1 FROM [Log] WHERE WHERE\n");
    run = Isql("-b -v", "bad.sql");
    EXPECT_NE(run.output.find("Syntax error at position 31: near \"WHERE\""), std::string::npos)
        << run.output;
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

TEST_F(ExternalTools, PyodbcParametersAreDataInEveryExecuteForm) {
    RunResult run = Python(R"py(import pyodbc, sys, decimal, xlrd
path = sys.argv[1]
c = pyodbc.connect("DRIVER={Korvane Excel Workbook Driver (*.xls)};CREATE_DB=%s;DBQ=%s" % (path, path))
cur = c.cursor()
cur.execute("CREATE TABLE [Log] ([Data1] char(255), [Data2] char(255), [Data3] char(255))")
cur.execute("INSERT INTO [Log] VALUES (?, ?, ?)", "it's'); DROP TABLE [Log]; --", 5, None)
cur.executemany("INSERT INTO [Log] VALUES (?, ?, ?)",
                [("한국어", 2**60 + 1, decimal.Decimal("1.50")), ("b", 2.5, True)])
cur.fast_executemany = True
cur.executemany("INSERT INTO [Log] VALUES (?, ?, ?)", [("f%d" % i, i, "y" * 30000 if i == 1 else "z") for i in range(3)])
try:
    cur.execute("INSERT INTO [Log] ([Data1]) VALUES (?, ?)", "only", "two")
except pyodbc.Error as e:
    print("error", e.args[0])
c.commit()
for r in cur.execute("SELECT * FROM [Log]"):
    print([v if len(v) < 50 else "%s*%d" % (v[0], len(v)) for v in r])
c.close()
s = xlrd.open_workbook(path).sheet_by_name("Log")
print([[cell.ctype for cell in s.row(r)] for r in range(1, s.nrows)])
)py");
    ASSERT_EQ(run.status, 0) << run.output;
    // Numbers stay numbers (2) unless a double would round them; texts are text (1); NULL is empty (0).
    EXPECT_EQ(run.output, "error 21S01\n"
                          "[\"it's'); DROP TABLE [Log]; --\", '5', '']\n"
                          "['한국어', '1152921504606846977', '1.50']\n"
                          "['b', '2.5', '1']\n"
                          "['f0', '0', 'z']\n"
                          "['f1', '1', 'y*30000']\n"
                          "['f2', '2', 'z']\n"
                          "[[1, 2, 0], [1, 1, 1], [1, 2, 2], [1, 2, 1], [1, 2, 1], [1, 2, 1]]\n");
}

TEST_F(ExternalTools, CatalogCallsOfPyodbcAndIsqlAnswerWithStandardColumns) {
    registration.AddDataSource("korvane_logs", path);
    RunResult run = Python(R"py(import pyodbc, sys
path = sys.argv[1]
c = pyodbc.connect("DSN=korvane_logs")
cur = c.cursor()
cur.execute("CREATE TABLE [Log] ([Data1] char(255), [긴 이름] char(255))")
cur.execute("CREATE TABLE [Other] ([x] char(255))")
cur.execute("INSERT INTO [Log] VALUES (?, ?)", "a", "b" * 300)
c.commit()
print([(r.table_name, r.table_type, r.table_cat) for r in cur.tables()])
print([r.table_name for r in cur.tables(table="l_g")], list(cur.tables(tableType="VIEW")))
print([r.table_name for r in cur.tables(tableType="'VIEW', 'TABLE'")])
print([tuple(r) for r in cur.tables(catalog="", schema="", table="", tableType="%")])
print(list(cur.tables(catalog="%", schema="", table="")))
print([(r.column_name, r.data_type, r.type_name, r.column_size, r.ordinal_position, r.is_nullable)
       for r in cur.columns(table="Log")])
print([r.column_name for r in cur.columns(table="%", column="x")])
print([(r.type_name, r.data_type, r.column_size) for r in cur.getTypeInfo()], list(cur.getTypeInfo(pyodbc.SQL_INTEGER)))
print([(r.table_name, r.type, r.cardinality) for r in cur.statistics("log")], list(cur.statistics("Nope")))
print(list(cur.primaryKeys("Log")), list(cur.foreignKeys("Log")), list(cur.rowIdColumns("Log")),
      list(cur.rowVerColumns("Log")), list(cur.procedures()))
print([d[0] for d in cur.columns(table="Log").description][:6])
)py");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output,
              "[('Log', 'TABLE', None), ('Other', 'TABLE', None)]\n"
              "['Log'] []\n"
              "['Log', 'Other']\n"
              "[(None, None, None, 'TABLE', None)]\n"
              "[]\n"
              "[('Data1', -9, 'VARCHAR', 255, 1, 'NO'), ('긴 이름', -9, 'VARCHAR', 300, 2, 'NO')]\n"
              "['x']\n"
              "[('VARCHAR', -9, 32767), ('VARCHAR', 12, 32767)] []\n"
              "[('Log', 0, 1)] []\n"
              "[] [] [] [] []\n"
              "['table_cat', 'table_schem', 'table_name', 'column_name', 'data_type', 'type_name']\n")
        << run.output;

    WriteFile(dir / "help.sql", "help\nhelp Log\n");
    run = Isql("-b -d'|'", "help.sql");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "||Log|TABLE|\n||Other|TABLE|\n"
                          "||Log|Data1|12|VARCHAR|255|1020|||0|||12||1020|1|NO\n"
                          "||Log|긴 이름|12|VARCHAR|300|1200|||0|||12||1200|2|NO\n");
}

TEST_F(ExternalTools, DriverWorkbookReadByXlrdAndSsconvert) {
    {
        OdbcSession s;
        ASSERT_TRUE(s.Connect(OdbcSession::SheetFileString(path)).ok());
        ASSERT_TRUE(s.SetAutocommit(false).ok()); // a bulk load: one write at the commit
        ASSERT_TRUE(s.Exec("CREATE TABLE [한글] ([열 1] char(255), [Quote \"q\"] char(255))").ok());
        ASSERT_TRUE(s.Exec("INSERT INTO [한글$A1:IV1] VALUES (" + Literal("데이터 로그") + ", " +
                           Literal("it's \"quoted\", with comma") + ")")
                        .ok());
        ASSERT_TRUE(s.Exec("CREATE TABLE [Big] ([n] char(255), [text] char(255))").ok());
        for (int r = 1; r < 65536; ++r)
            ASSERT_TRUE(s.Exec("INSERT INTO [Big$A1:IV" + std::to_string(r) + "] VALUES ('" +
                               std::to_string(r) + "', 'row " + std::to_string(r) + "')")
                            .ok());
        QueryResult full = s.Exec("INSERT INTO [Big$A1:IV65536] VALUES ('one', 'too many')");
        EXPECT_NE(full.message.find("at most 65536 rows"), std::string::npos) << full.message;
        ASSERT_TRUE(s.Exec("CREATE TABLE [Third] ([only] char(255))").ok());
        ASSERT_TRUE(s.EndTran(true).ok());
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

// A failed write is the failing statement's error, so that clients which
// ignore the result of closing the connection still see it.
TEST_F(ExternalTools, IsqlAndPyodbcSeeTheInsertFailWhenTheWorkbookCannotBeWritten) {
    WriteFile(dir / "plain", "not a folder");
    {
        OdbcSession s; // a workbook to insert into, for the file size limit
        ASSERT_TRUE(s.Connect(OdbcSession::SheetFileString(path)).ok());
        ASSERT_TRUE(s.Exec("CREATE TABLE [Log] ([Data1] char(255))").ok());
    }
    const std::string before = ReadFile(path);
    struct Case {
        const char* name;
        std::string workbook;
        std::string prefix; // shell commands before the client starts
    };
    // isql is not killed by the size limit's signal when it starts ignoring it.
    const Case cases[] = {
        {"missing folder", (dir / "missing" / "book.xls").string(), ""},
        {"under a regular file", (dir / "plain" / "book.xls").string(), ""},
        {"file size limit", path,
         "trap '' XFSZ; ulimit -f " + std::to_string(before.size() / 1024 + 1) + "; "},
    };
    const std::string big(2500, 'x'); // isql reads lines of up to about 3000 bytes
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dsn = std::string("dsn_") + std::to_string(&c - cases);
        registration.AddDataSource(dsn, c.workbook);
        WriteFile(dir / "in.sql", (c.workbook == path ? "" : "CREATE TABLE [Log] ([Data1] char(255))\n") +
                                      std::string("INSERT INTO [Log] ([Data1]) VALUES ('") + big + "')\n");
        RunResult run = Command(c.prefix + "HOME=" + Quote(dir.path().string()) + " isql -b -v " + dsn +
                                " < " + Quote((dir / "in.sql").string()));
        EXPECT_NE(run.output.find("Cannot write the workbook '" + c.workbook + "'"), std::string::npos)
            << run.output;

        WriteFile(dir / "script.py", R"py(import pyodbc, sys
c = pyodbc.connect("DSN=" + sys.argv[1], autocommit=True)
try:
    c.execute("CREATE TABLE [Log] ([Data1] char(255))")
except pyodbc.Error as e:
    print("create", e.args[0])
try:
    c.execute("INSERT INTO [Log] ([Data1]) VALUES (?)".replace("?", "'" + "x" * 2500 + "'"))
    print("inserted")
except pyodbc.Error as e:
    print("insert", e.args[0], "Cannot write the workbook" in e.args[1])
c.close()
)py");
        run =
            Command(c.prefix + std::string(kPython) + " " + Quote((dir / "script.py").string()) + " " + dsn);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find(c.workbook == path ? "insert HY000 True" : "create HY000"),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("inserted"), std::string::npos) << run.output;
    }
    EXPECT_TRUE(ReadFile(path) == before);
    EXPECT_EQ(ReadFile(dir / "plain"), "not a folder");
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// Two processes inserting into one workbook at once, one in autocommit mode
// and one committing each row: every insert that reported success is in the
// file, and nothing else.
TEST_F(ExternalTools, TwoWritersAtOnceLoseNoConfirmedInsert) {
    {
        OdbcSession s;
        ASSERT_TRUE(s.Connect(OdbcSession::SheetFileString(path)).ok());
        ASSERT_TRUE(s.Exec("CREATE TABLE [Log] ([Data1] char(255))").ok());
    }
    WriteFile(dir / "writer.py", R"py(import pyodbc, sys
path, tag, autocommit = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
cs = "DRIVER={Korvane Excel Workbook Driver (*.xls)};DBQ=" + path
c = pyodbc.connect(cs, autocommit=autocommit)
for i in range(60):
    value = "%s-%d" % (tag, i)
    try:
        c.execute("INSERT INTO [Log] ([Data1]) VALUES ('%s')" % value)
        if not autocommit:
            c.commit()
        print(value)
    except pyodbc.Error:
        # Stale after the other's write: start again on the current file.
        c.close()
        c = pyodbc.connect(cs, autocommit=autocommit)
c.close()
)py");
    const std::string writer =
        std::string(kPython) + " " + Quote((dir / "writer.py").string()) + " " + Quote(path);
    RunResult run = Command("(" + writer + " a 1 > " + Quote((dir / "a.out").string()) + " & " + writer +
                            " b 0 > " + Quote((dir / "b.out").string()) + " & wait)");
    ASSERT_EQ(run.status, 0) << run.output;
    std::vector<std::string> confirmed;
    for (const char* out : {"a.out", "b.out"}) {
        std::istringstream lines(ReadFile(dir / out));
        for (std::string line; std::getline(lines, line);)
            confirmed.push_back(line);
    }
    EXPECT_GT(confirmed.size(), 60u);
    OdbcSession s;
    ASSERT_TRUE(s.Connect(OdbcSession::SheetFileString(path)).ok());
    QueryResult all = s.Exec("SELECT * FROM [Log$]");
    std::vector<std::string> stored;
    for (const auto& row : all.rows)
        stored.push_back(row.at(0));
    std::sort(confirmed.begin(), confirmed.end());
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, confirmed);
}

TEST_F(ExternalTools, DamagedWorkbookLeavesTheClientsStderrClean) {
    {
        OdbcSession s;
        ASSERT_TRUE(s.Connect(OdbcSession::SheetFileString(path)).ok());
        ASSERT_TRUE(s.Exec("CREATE TABLE [Log] ([Data1] char(255))").ok());
    }
    // The Workbook stream's directory entry points past the end of the file.
    std::string bytes = ReadFile(path);
    const std::size_t entry = bytes.find(std::string("W\0o\0r\0k\0b\0o\0o\0k\0", 16));
    ASSERT_NE(entry, std::string::npos);
    bytes.replace(entry + 116, 4, std::string("\xF0\xFF\xFF\x00", 4));
    WriteFile(path, bytes);
    WriteFile(dir / "script.py", R"py(import pyodbc, sys
try:
    pyodbc.connect("DRIVER={Korvane Excel Workbook Driver (*.xls)};DBQ=" + sys.argv[1])
except pyodbc.Error as e:
    print(e.args[0], "Cannot open the workbook" in e.args[1])
)py");
    const std::string err = (dir / "stderr").string();
    RunResult run = Command(std::string(kPython) + " " + Quote((dir / "script.py").string()) + " " +
                            Quote(path) + " 2> " + Quote(err));
    EXPECT_EQ(run.output, "08001 True\n");
    EXPECT_EQ(ReadFile(err), "");
}

TEST_F(ExternalTools, SpecialFilesAsTheWorkbookAreRefusedAtOnce) {
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (dir / "socket").string();
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    for (const std::string& special :
         {(dir / "fifo").string(), (dir / "folder").string(), socketPath, std::string("/dev/null")}) {
        SCOPED_TRACE(special);
        // Through isql, which would hang for good on a fifo opened for reading.
        registration.AddDataSource("special", special);
        RunResult run =
            Command("echo | HOME=" + Quote(dir.path().string()) + " timeout 20 isql -b -v special");
        EXPECT_NE(run.output.find("not a regular file"), std::string::npos) << run.output;
        WriteFile(registration.folder() / "odbc.ini", "");
    }
    ::close(listener);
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

// The checks of generic client test suites (pyodbc's own are not at hand
// here) that a spreadsheet can pass: information, skipping rows, NOSCAN,
// procedure columns, empty rows and dropping then creating the one sheet.
TEST_F(ExternalTools, PyodbcGenericClientChecks) {
    RunResult run = Python(R"py(import pyodbc, sys
path = sys.argv[1]
c = pyodbc.connect("DRIVER={Korvane Excel Workbook Driver (*.xls)};CREATE_DB=%s;DBQ=%s" % (path, path),
                   autocommit=True)
print(c.getinfo(pyodbc.SQL_CATALOG_NAME), c.getinfo(pyodbc.SQL_MAX_IDENTIFIER_LEN),
      c.getinfo(pyodbc.SQL_CONVERT_VARCHAR), c.getinfo(pyodbc.SQL_SQL92_PREDICATES),
      c.getinfo(pyodbc.SQL_OJ_CAPABILITIES), c.getinfo(pyodbc.SQL_CATALOG_LOCATION))
cur = c.cursor()
cur.execute("CREATE TABLE t (n char(10), v char(10))")
for i in range(5):
    cur.execute("INSERT INTO t VALUES (?, ?)", "r%d" % i, i)
print(cur.execute("INSERT INTO t VALUES (NULL, NULL)").rowcount, cur.execute("INSERT INTO t VALUES ('', NULL)").rowcount)
cur.execute("SELECT * FROM t")
cur.skip(2)
print(cur.fetchone(), cur.fetchmany(2), cur.fetchall())
cur.execute("INSERT INTO t VALUES ({d '2026-12-17'}, {t '10:00:00'})")
cur.noscan = True
try:
    cur.execute("INSERT INTO t VALUES ({d '2026-12-17'}, 1)")
except pyodbc.Error as e:
    print("noscan", e.args[0])
cur.noscan = False
print([tuple(r) for r in cur.execute("SELECT * FROM t").fetchall()][-1])
print(list(cur.procedureColumns()), len(cur.procedureColumns().description))
cur.execute("DROP TABLE t")
cur.execute("CREATE TABLE t (a char(10))")
cur.execute("INSERT INTO t VALUES ('again')")
print([d[0] for d in cur.execute("SELECT * FROM t").description], cur.fetchall())
)py");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "False 255 0 0 0 0\n"
                          "0 0\n"
                          "('r2', '2') [('r3', '3'), ('r4', '4')] []\n"
                          "noscan 42000\n"
                          "('2026-12-17', '10:00:00')\n"
                          "[] 19\n"
                          "['a'] [('again', )]\n")
        << run.output;
}

// The same with Perl's DBI over its ODBC driver, whose connect, table_info and
// column_info stop at the first error a driver records.
TEST_F(ExternalTools, PerlDbiGenericClientChecks) {
    WriteFile(dir / "client.pl", R"pl(use strict; use warnings; use DBI;
my $path = shift;
my $dbh = DBI->connect("dbi:ODBC:DRIVER={Korvane Excel Workbook Driver (*.xls)};CREATE_DB=$path;DBQ=$path",
                       '', '', {RaiseError => 1, PrintError => 0, AutoCommit => 1});
print "connect error: ", (defined $dbh->err ? $dbh->err : 'none'), "\n";
print "info: ", join(' ', map { $dbh->get_info($_) // 'undef' } (17, 10003, 10005, 115)), "\n";
$dbh->do("CREATE TABLE t (id char(10), name char(20))");
my $sth = $dbh->prepare("INSERT INTO t VALUES (?, ?)");
$sth->execute($_, "n$_") for 1..3;
print "tables: ", join(',', $dbh->tables(undef, undef, '%', 'TABLE')), "\n";
my $ti = $dbh->table_info(undef, undef, 't', undef)->fetchall_arrayref({});
print "table_info: ", join(',', map { "$_->{TABLE_NAME}/$_->{TABLE_TYPE}" } @$ti), "\n";
my $ci = $dbh->column_info(undef, undef, 't', '%')->fetchall_arrayref({});
print "column_info: ", join(',', map { "$_->{COLUMN_NAME}:$_->{TYPE_NAME}" } @$ci), "\n";
$sth = $dbh->prepare("SELECT * FROM t");
$sth->execute;
print "NAME: @{$sth->{NAME}}; ", join(' ', map { "@$_" } @{$sth->fetchall_arrayref}), "\n";
$dbh->do("DROP TABLE t");
$dbh->do("CREATE TABLE t (x char(5))");
$dbh->do("INSERT INTO t VALUES ('y')");
print "recreated: @{$dbh->selectcol_arrayref('SELECT * FROM t')}\n";
$dbh->disconnect;
)pl");
    const RunResult run = Command("perl " + Quote((dir / "client.pl").string()) + " " + Quote(path));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "connect error: none\n"
                          "info: EXCEL N 255 0\n"
                          "tables: \"t\"\n"
                          "table_info: t/TABLE\n"
                          "column_info: id:VARCHAR,name:VARCHAR\n"
                          "NAME: id name; 1 n1 2 n2 3 n3\n"
                          "recreated: y\n");
}

// Clients' SQL with parameters in each form, and the four faults clients met:
// sheet names that differ in non-ASCII case, an empty catalog pattern, a row
// of nothing, and number literals too long for a double.
TEST_F(ExternalTools, PyodbcQueriesUpdatesAndDeletesTakeParameters) {
    RunResult run = Python(R"py(import pyodbc, sys
path = sys.argv[1]
c = pyodbc.connect("DRIVER={Korvane Excel Workbook Driver (*.xls)};CREATE_DB=%s;DBQ=%s" % (path, path),
                   autocommit=False)
cur = c.cursor()
cur.execute("CREATE TABLE [Sales] (Region varchar(max) NOT NULL, Item varchar(20) PRIMARY KEY, Qty decimal(10,2))")
cur.execute("CREATE TABLE [Regions] (Region char(1), Manager double precision)")
cur.executemany("INSERT INTO [Sales$] VALUES (?, ?, ?)", [("N", "apple", 3), ("S", "pear", 5), ("N", "plum", 7)])
cur.executemany("INSERT INTO Regions (Manager, Region) VALUES (?, ?)", [("Ann", "N"), ("Bo", "S")])
c.commit()
print(cur.execute("SELECT Item, Qty FROM [Sales$] WHERE Region = ? ORDER BY Qty DESC", "N").fetchall())
print(cur.execute("SELECT Region, COUNT(*), SUM(Qty) FROM Sales WHERE Qty > ? GROUP BY Region ORDER BY Region", 1).fetchall())
print(cur.execute("SELECT s.Item, r.Manager FROM [Sales$A1:IV65536] s JOIN \"Regions\" r ON s.Region = r.Region "
                  "WHERE r.Manager = ? ORDER BY s.Item", "Ann").fetchall())
print([d[0] for d in cur.description], cur.description[0][1] is str)
print(cur.execute("UPDATE Sales SET Qty = Qty + ? WHERE Item = ?", 10, "pear").rowcount)
print(cur.execute("DELETE FROM Sales WHERE Qty < ?", 5).rowcount)
c.commit()
print(cur.execute("SELECT * FROM Sales").fetchall())
c.rollback()
cur.execute("CREATE TABLE [Äpfel] (a char(5))")
try:
    cur.execute("CREATE TABLE [äpfel] (b char(5))")
except pyodbc.Error as e:
    print("duplicate", e.args[0])
print([t.table_name for t in cur.tables(table="")], len(cur.tables().fetchall()), cur.columns(table="Sales", column="").fetchall())
cur.execute("INSERT INTO Sales (Item) VALUES (NULL)")
print(cur.rowcount, [m[0][:7] for m in cur.messages])
cur.execute("INSERT INTO Sales (Item, Qty) VALUES (9007199254740993, 0.1234567890123456789)")
print(cur.execute("SELECT Item, Qty FROM Sales WHERE Region IS NULL").fetchall())
c.commit()
)py");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "[('plum', '7'), ('apple', '3')]\n"
                          "[('N', 2, 10), ('S', 1, 5)]\n"
                          "[('apple', 'Ann'), ('plum', 'Ann')]\n"
                          "['Item', 'Manager'] True\n"
                          "1\n"
                          "1\n"
                          "[('S', 'pear', '15'), ('N', 'plum', '7')]\n"
                          "duplicate 42S01\n"
                          "[] 3 []\n"
                          "0 ['[01000]']\n"
                          "[('9007199254740993', '0.1234567890123456789')]\n")
        << run.output;
}

TEST_F(ExternalTools, PerlDbiQueriesUpdatesAndDeletesTakeParameters) {
    WriteFile(dir / "forms.pl", R"pl(use strict; use warnings; use utf8; use DBI;
binmode STDOUT, ':utf8';
my $path = shift;
my $dbh = DBI->connect("dbi:ODBC:DRIVER={Korvane Excel Workbook Driver (*.xls)};CREATE_DB=$path;DBQ=$path",
                       '', '', {RaiseError => 1, PrintError => 0, AutoCommit => 1});
$dbh->do("CREATE TABLE Sales (Region char(1), Item char(10), Qty int)");
$dbh->do("CREATE TABLE Regions (Region char(1), Manager char(10))");
my $ins = $dbh->prepare("INSERT INTO Sales (Region, Item, Qty) VALUES (?, ?, ?)");
$ins->execute(@$_) for (["N", "apple", 3], ["S", "pear", 5], ["N", "plum", 7]);
$dbh->do("INSERT INTO Regions VALUES (?, ?)", undef, @$_) for (["N", "Ann"], ["S", "Bo"]);
sub rows { my $r = $dbh->selectall_arrayref(@_); join(' ', map { join('/', map { $_ // 'NULL' } @$_) } @$r) }
print "where: ", rows("SELECT Item, Qty FROM Sales WHERE Region = ? ORDER BY Item DESC", undef, "N"), "\n";
print "group: ", rows("SELECT Region, SUM(Qty) FROM Sales WHERE Qty >= ? GROUP BY Region ORDER BY 1", undef, 3), "\n";
print "join: ", rows("SELECT Item, Manager FROM Sales JOIN Regions USING (Region) WHERE Qty > ? ORDER BY Item", undef, 4), "\n";
print "update: ", $dbh->do("UPDATE Sales SET Item = ? WHERE Qty = ?", undef, "fig", 5), "\n";
print "delete: ", $dbh->do("DELETE FROM [Sales\$] WHERE Item = ?", undef, "apple"), "\n";
print "after: ", rows("SELECT * FROM Sales"), "\n";
$dbh->do("CREATE TABLE [Äpfel] (a char(5))");
print "duplicate: ", (eval { $dbh->do("CREATE TABLE [äpfel] (b char(5))"); 1 } ? 'accepted' : $dbh->state), "\n";
print "empty pattern: ", scalar(@{$dbh->table_info(undef, undef, '', undef)->fetchall_arrayref}), "\n";
print "empty row: ", $dbh->do("INSERT INTO Sales (Item) VALUES (?)", undef, undef), " ", $dbh->state, "\n";
$dbh->do("INSERT INTO Sales (Item, Qty) VALUES (9007199254740993, 0.1234567890123456789)");
print "digits: ", rows("SELECT Item, Qty FROM Sales WHERE Region IS NULL"), "\n";
$dbh->disconnect;
)pl");
    const RunResult run = Command("perl " + Quote((dir / "forms.pl").string()) + " " + Quote(path));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "where: plum/7 apple/3\n"
                          "group: N/10 S/5\n"
                          "join: pear/Bo plum/Ann\n"
                          "update: 1\n"
                          "delete: 1\n"
                          "after: S/fig/5 N/plum/7\n"
                          "duplicate: 42S01\n"
                          "empty pattern: 0\n"
                          "empty row: 0E0 01000\n"
                          "digits: 9007199254740993/0.1234567890123456789\n")
        << run.output;
}

// Defined names over ranges, in a workbook Gnumeric makes from a file the test writes.
class NamedRanges : public ExternalTools {
protected:
    void SetUp() override {
        WriteFile(dir / "names.gnumeric", R"(<?xml version="1.0" encoding="UTF-8"?>
<gnm:Workbook xmlns:gnm="http://www.gnumeric.org/v10.dtd">
  <gnm:SheetNameIndex><gnm:SheetName>Data</gnm:SheetName><gnm:SheetName>Other</gnm:SheetName></gnm:SheetNameIndex>
  <gnm:Names>
    <gnm:Name><gnm:name>Table1</gnm:name><gnm:value>Data!$B$2:$C$4</gnm:value><gnm:position>A1</gnm:position></gnm:Name>
    <gnm:Name><gnm:name>Single</gnm:name><gnm:value>Other!$A$1</gnm:value><gnm:position>A1</gnm:position></gnm:Name>
  </gnm:Names>
  <gnm:Sheets>
    <gnm:Sheet>
      <gnm:Name>Data</gnm:Name><gnm:MaxCol>4</gnm:MaxCol><gnm:MaxRow>4</gnm:MaxRow>
      <gnm:Cells>
        <gnm:Cell Row="0" Col="0" ValueType="60">title</gnm:Cell>
        <gnm:Cell Row="1" Col="1" ValueType="60">Name</gnm:Cell>
        <gnm:Cell Row="1" Col="2" ValueType="60">Qty</gnm:Cell>
        <gnm:Cell Row="2" Col="1" ValueType="60">apple</gnm:Cell>
        <gnm:Cell Row="2" Col="2" ValueType="40">3</gnm:Cell>
        <gnm:Cell Row="2" Col="3" ValueType="60">beside</gnm:Cell>
        <gnm:Cell Row="3" Col="1" ValueType="60">pear</gnm:Cell>
        <gnm:Cell Row="3" Col="2" ValueType="40">5</gnm:Cell>
      </gnm:Cells>
    </gnm:Sheet>
    <gnm:Sheet>
      <gnm:Name>Other</gnm:Name><gnm:MaxCol>1</gnm:MaxCol><gnm:MaxRow>1</gnm:MaxRow>
      <gnm:Names>
        <gnm:Name><gnm:name>Local</gnm:name><gnm:value>Other!$A$1:$A$2</gnm:value><gnm:position>A1</gnm:position></gnm:Name>
      </gnm:Names>
      <gnm:Cells><gnm:Cell Row="0" Col="0" ValueType="60">h</gnm:Cell></gnm:Cells>
    </gnm:Sheet>
  </gnm:Sheets>
</gnm:Workbook>
)");
        const RunResult run = Command("ssconvert -T Gnumeric_Excel:excel_biff8 " +
                                      Quote((dir / "names.gnumeric").string()) + " " + Quote(path));
        ASSERT_EQ(run.status, 0) << run.output;
    }

    // The names as xlrd reads them: name, scope (-1 the workbook's), what they stand for.
    std::string XlrdNames() {
        return Python(R"py(import xlrd, sys
b = xlrd.open_workbook(sys.argv[1])
for n in b.name_obj_list:
    print(n.name, n.scope, n.result.text if n.result else None)
)py")
            .output;
    }
};

TEST_F(NamedRanges, ReadAsTablesListedGrownByInsertAndKeptOnWrite) {
    const std::string before = XlrdNames();
    EXPECT_NE(before.find("Table1 -1 Data!$B$2:$C$4\n"), std::string::npos) << before;
    RunResult run = Python(R"py(import pyodbc, sys
c = pyodbc.connect("DRIVER={Korvane Excel Workbook Driver (*.xls)};DBQ=" + sys.argv[1], autocommit=True)
cur = c.cursor()
print([r.table_name for r in cur.tables()], [r.table_name for r in cur.tables(table="tab%")])
print([r.column_name for r in cur.columns(table="Table1")])
cur.execute("SELECT * FROM Table1")
print([d[0] for d in cur.description], [tuple(r) for r in cur.fetchall()])
print(cur.execute("INSERT INTO [Table1] VALUES ('plum', 7)").rowcount)
print([tuple(r) for r in cur.execute("SELECT * FROM table1").fetchall()])
print([tuple(r) for r in cur.execute("SELECT * FROM [Data$]").fetchall()][-1])
)py");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "['Data', 'Other', 'Single', 'Table1'] ['Table1']\n"
                          "['Name', 'Qty']\n"
                          "['Name', 'Qty'] [('apple', '3'), ('pear', '5')]\n"
                          "1\n"
                          "[('apple', '3'), ('pear', '5'), ('plum', '7')]\n"
                          "('', 'plum', '7', '')\n")
        << run.output;
    // Every name survives the rewrite, the table's own grown by the row.
    std::string expected = before;
    expected.replace(expected.find("$C$4"), 4, "$C$5");
    EXPECT_EQ(XlrdNames(), expected);

    // Dropping a sheet takes its names along; the others stay.
    run = Python(R"py(import pyodbc, sys
c = pyodbc.connect("DRIVER={Korvane Excel Workbook Driver (*.xls)};DBQ=" + sys.argv[1], autocommit=True)
c.cursor().execute("DROP TABLE [Other]")
print([r.table_name for r in c.cursor().tables()])
)py");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "['Data', 'Table1']\n");
    const std::string after = XlrdNames();
    EXPECT_EQ(after.find("Single"), std::string::npos) << after;
    EXPECT_EQ(after.find("Local"), std::string::npos) << after;
    EXPECT_NE(after.find("Table1 -1 Data!$B$2:$C$5\n"), std::string::npos) << after;

    // Gnumeric reads the rewritten workbook and its name.
    const RunResult csv = Command("ssconvert -O 'sheet=Data' --export-type=Gnumeric_stf:stf_assistant " +
                                  Quote(path) + " " + Quote((dir / "out.csv").string()));
    ASSERT_EQ(csv.status, 0) << csv.output;
    EXPECT_NE(ReadFile(dir / "out.csv").find("plum,7"), std::string::npos);
}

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
