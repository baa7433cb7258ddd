// SheetFile's workbook form through the real driver manager and our .xls
// driver: the statements it sends, what the workbook then holds, backups,
// refusals and a save that fails part way.
#include "OdbcDatabase.h"
#include "OdbcSession.h"
#include "SheetFile.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <fstream>

using sheetdb::SheetFile;
using testsupport::ReadFile;
using testsupport::TempDir;
using Fields = std::vector<std::string>;

namespace {

Fields Numbered(const char* prefix, int count) {
    Fields fields;
    for (int i = 1; i <= count; ++i)
        fields.push_back(prefix + std::to_string(i));
    return fields;
}

// Records every statement SheetFile sends while it lives.
class StatementLog {
public:
    StatementLog() {
        sheetdb::SetStatementObserver([this](const std::string& s) { statements.push_back(s); });
    }
    ~StatementLog() { sheetdb::SetStatementObserver({}); }
    Fields statements;
};

class ExcelSheet : public ::testing::Test {
protected:
    xlsodbctest::DriverRegistration registration;
    TempDir dir;
    std::string Book(const char* name = "book.xls") const { return (dir / name).string(); }

    // The workbook's sheet as another client sees it.
    xlsodbctest::QueryResult Select(const std::string& book, const std::string& sheet) {
        xlsodbctest::OdbcSession session;
        EXPECT_TRUE(session.Connect(xlsodbctest::OdbcSession::SheetFileString(book)).ok());
        auto result = session.Exec("SELECT * FROM [" + sheet + "$A1:IV65536]");
        session.Disconnect();
        return result;
    }

    // Adds rows that grow the workbook well past `bytes` and saves under a
    // file size limit of `bytes`, as on a disk that fills part way.
    static bool SaveGrownPast(SheetFile& sheet, std::size_t bytes) {
        sheet.DeferWrites();
        for (int i = 0; i < 3000; ++i)
            sheet.PutRow({"a value long enough to grow the workbook " + std::to_string(i), "x", "y"}, 0,
                         false);
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit old_limit{};
        ::getrlimit(RLIMIT_FSIZE, &old_limit);
        rlimit limit = old_limit;
        limit.rlim_cur = bytes;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return true; // the failure the caller expects cannot be made
        const bool saved = sheet.Save();
        ::setrlimit(RLIMIT_FSIZE, &old_limit);
        return saved;
    }

    // A workbook whose sheet "Data" holds header h1..h3 and `rows` rows.
    void MakeBook(const std::string& book, int rows) {
        SheetFile sheet(book, "Data", false);
        sheet.DeferWrites();
        ASSERT_TRUE(sheet.SetHeaderRow({"h1", "h2", "h3"}, false));
        for (int r = 1; r <= rows; ++r)
            sheet.PutRow(Numbered(("r" + std::to_string(r) + "c").c_str(), 3), 0, false);
        ASSERT_TRUE(sheet.Save()) << sheet.LastError();
    }
};

} // namespace

TEST_F(ExcelSheet, FormFollowsTheLastFourCharacters) {
    struct Case {
        const char* name;
        bool excel;
    } cases[] = {
        {"Book.XLS", true}, {"a.xls", true}, {"book.xlsx", false}, {"log.csv", false}, {"xls", false}};
    for (const auto& c : cases) {
        SheetFile sheet(Book(c.name), "Sheet", false);
        EXPECT_EQ(sheet.ExcelMode(), c.excel) << c.name;
        if (c.excel) {
            EXPECT_EQ(sheet.DriverName(), xlsodbctest::kDriverName);
        }
    }
}

TEST_F(ExcelSheet, NewWorkbookIsCreatedWithOneCreateAndAnInsertPerRow) {
    StatementLog log;
    SheetFile sheet(Book(), "DataLogSheet", true);
    EXPECT_EQ(sheet.RowCount(), 0);
    EXPECT_FALSE(sheet.SheetExists());
    EXPECT_EQ(sheet.LastError(), "");
    sheet.DeferWrites();
    ASSERT_TRUE(sheet.SetHeaderRow({"Data1", "Data2", "Data3"}, false));
    ASSERT_TRUE(sheet.PutRow({"a", "b", "c"}, 0, false));
    ASSERT_TRUE(sheet.PutRow({"it's", "x]y"}, 0, false));
    ASSERT_TRUE(sheet.Save()) << sheet.LastError();
    EXPECT_TRUE(sheet.SheetExists());
    EXPECT_EQ(log.statements,
              (Fields{"SELECT * FROM [DataLogSheet$A1:IV65536]",
                      "CREATE TABLE [DataLogSheet] ([Data1] char(255), [Data2] char(255), [Data3] char(255))",
                      "INSERT INTO [DataLogSheet$A1:IV1] ([Data1], [Data2], [Data3]) VALUES ('a', 'b', 'c')",
                      "INSERT INTO [DataLogSheet$A1:IV2] ([Data1], [Data2]) VALUES ('it''s', 'x]y')"}));
    const auto read = Select(Book(), "DataLogSheet");
    EXPECT_EQ(read.columns, (Fields{"Data1", "Data2", "Data3"}));
    EXPECT_EQ(read.rows, (std::vector<Fields>{{"a", "b", "c"}, {"it's", "x]y", ""}}));
}

TEST_F(ExcelSheet, ExistingSheetIsReadAndBackedUpOnceWithTheFirstSave) {
    MakeBook(Book(), 3);
    SheetFile sheet(Book(), "Data", true);
    sheet.DeferWrites();
    EXPECT_TRUE(sheet.SheetExists());
    EXPECT_EQ(sheet.RowCount(), 4);
    EXPECT_EQ(sheet.ReadPos(), 1);
    EXPECT_TRUE(sheet.BackupRequested());
    Fields fields;
    ASSERT_TRUE(sheet.GetRow(fields, 0));
    EXPECT_EQ(fields, (Fields{"h1", "h2", "h3"}));
    EXPECT_EQ(sheet.ReadPos(), 2);
    ASSERT_TRUE(sheet.GetRow(fields, 4));
    EXPECT_EQ(fields, (Fields{"r3c1", "r3c2", "r3c3"}));
    EXPECT_FALSE(Select(Book(), "SheetFileBackup").ok()); // nothing changed yet, nothing backed up
    ASSERT_TRUE(sheet.PutRow({"new"}, 0, false));
    ASSERT_TRUE(sheet.Save()) << sheet.LastError();
    EXPECT_EQ(Select(Book(), "Data").rows.size(), 4u);
    const auto backup = Select(Book(), "SheetFileBackup");
    EXPECT_EQ(backup.columns, (Fields{"h1", "h2", "h3"}));
    EXPECT_EQ(backup.rows.size(), 3u);

    // A second opening finds the backup sheet there: it stays as it is.
    SheetFile again(Book(), "Data", true);
    EXPECT_EQ(again.RowCount(), 5);
    EXPECT_FALSE(again.BackupRequested());
}

TEST_F(ExcelSheet, HeaderAndRowChecksRefuseWithTheirMessages) {
    MakeBook(Book(), 1);
    SheetFile sheet(Book(), "Data", false);
    sheet.DeferWrites();
    auto refused = [&](bool ok, const std::string& error, const char* what) {
        EXPECT_FALSE(ok) << what;
        EXPECT_EQ(sheet.LastError(), error) << what;
    };
    refused(sheet.SetHeaderRow({"h2"}, false), "Duplicate header row field:h2\n",
            "extend with an existing name");
    refused(sheet.PutRow({"a", "b", "a", "c"}, 1, true), "Duplicate header row field:a\n", "header a, b, a");
    refused(sheet.PutRow({"a", "b"}, 1, true),
            "Number of columns in new header row cannot be less than the number of columns in previous "
            "header row",
            "narrower header");
    refused(sheet.PutRow(Numbered("v", 4), 0, false),
            "Number of columns to be added cannot be greater than the number of fields\n",
            "row wider than header");
    EXPECT_EQ(sheet.RowCount(), 2);
    EXPECT_TRUE(sheet.PutRow({"only", "two"}, 0, false)); // fewer fields than columns
    EXPECT_EQ(sheet.HeaderFields(), (Fields{"h1", "h2", "h3"}));

    SheetFile fresh(Book("fresh.xls"), "S", false);
    EXPECT_FALSE(fresh.PutRow({"x"}, 2, false));
    EXPECT_EQ(fresh.LastError(), "No header row. Add header row first\n");
}

TEST_F(ExcelSheet, RowsAppendedToAnExistingSheetFollowTheOldOnes) {
    MakeBook(Book(), 2);
    StatementLog log;
    SheetFile sheet(Book(), "Data", false);
    sheet.DeferWrites();
    EXPECT_FALSE(sheet.SetHeaderRow({"h1", "h2", "h3"}, false));
    EXPECT_EQ(sheet.LastError(), "Duplicate header row field:h1\n");
    ASSERT_TRUE(sheet.PutRow({"n1", "n2", "n3"}, 0, false));
    ASSERT_TRUE(sheet.Save()) << sheet.LastError();
    ASSERT_GE(log.statements.size(), 3u);
    EXPECT_EQ(log.statements[1], "DROP TABLE [Data$A1:IV65536]");
    EXPECT_EQ(log.statements[2],
              "CREATE TABLE [Data$A1:IV65536] ([h1] char(255), [h2] char(255), [h3] char(255))");
    const auto read = Select(Book(), "Data");
    ASSERT_EQ(read.rows.size(), 3u);
    EXPECT_EQ(read.rows[2], (Fields{"n1", "n2", "n3"}));

    // Without deferring, every change rewrites the sheet.
    log.statements.clear();
    ASSERT_TRUE(sheet.PutRow({"m1"}, 0, false));
    ASSERT_TRUE(sheet.PutRow({"k1"}, 0, false));
    EXPECT_EQ(std::count(log.statements.begin(), log.statements.end(), "DROP TABLE [Data$A1:IV65536]"), 2);
    EXPECT_EQ(Select(Book(), "Data").rows.size(), 5u);
}

TEST_F(ExcelSheet, FailedSaveLeavesTheWorkbookByteForByte) {
    MakeBook(Book(), 2);
    const std::string before = ReadFile(Book());
    SheetFile sheet(Book(), "Data", false);
    EXPECT_FALSE(SaveGrownPast(sheet, before.size() + 1024));
    EXPECT_FALSE(sheet.LastError().empty());
    EXPECT_EQ(ReadFile(Book()), before);
    EXPECT_EQ(Select(Book(), "Data").rows.size(), 2u);
}

// The backup sheet belongs to the save: when the save fails (here the disk
// is full part way; a sheet already holding 65,536 rows fails the same way)
// the workbook stays as it was, without a backup of a sheet that did not change.
TEST_F(ExcelSheet, FailedSaveAddsNoBackupSheet) {
    MakeBook(Book(), 2);
    const std::string before = ReadFile(Book());
    SheetFile sheet(Book(), "Data", true);
    EXPECT_FALSE(SaveGrownPast(sheet, before.size() + 1024));
    EXPECT_EQ(ReadFile(Book()), before);
    EXPECT_FALSE(Select(Book(), "SheetFileBackup").ok());

    // The backup still goes out with the save that succeeds.
    SheetFile smaller(Book(), "Data", true);
    smaller.DeferWrites();
    ASSERT_TRUE(smaller.PutRow({"one more"}, 0, false));
    ASSERT_TRUE(smaller.Save()) << smaller.LastError();
    EXPECT_EQ(Select(Book(), "SheetFileBackup").rows.size(), 2u);
    EXPECT_EQ(Select(Book(), "Data").rows.size(), 3u);
}

// Rows handed over by a callback follow the rows held, with the backup, in
// one transaction: a failure part way leaves the workbook as it was, a
// success leaves an object that takes nothing more.
TEST_F(ExcelSheet, RowsHandedOverAtTheSaveFollowTheOldOnesAllOrNothing) {
    MakeBook(Book(), 2);
    const std::string before = ReadFile(Book());
    int given = 0;
    const auto rows = [&](int count) {
        return [&given, count](Fields& fields) {
            if (given == count)
                return false;
            ++given;
            fields = {"a value long enough to grow the workbook " + std::to_string(given), "x"};
            return true;
        };
    };
    {
        SheetFile sheet(Book(), "Data", true);
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit old_limit{};
        ::getrlimit(RLIMIT_FSIZE, &old_limit);
        rlimit limit = old_limit;
        limit.rlim_cur = before.size() + 1024;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        const bool saved = sheet.SaveAppending(rows(3000));
        ::setrlimit(RLIMIT_FSIZE, &old_limit);
        EXPECT_FALSE(saved);
        EXPECT_FALSE(sheet.LastError().empty());
        EXPECT_EQ(given, 3000);
        EXPECT_EQ(ReadFile(Book()), before);
    }

    given = 0;
    SheetFile sheet(Book(), "Data", true);
    ASSERT_TRUE(sheet.SaveAppending(rows(3))) << sheet.LastError();
    const auto read = Select(Book(), "Data");
    ASSERT_EQ(read.rows.size(), 5u);
    EXPECT_EQ(read.rows[1], (Fields{"r2c1", "r2c2", "r2c3"}));
    EXPECT_EQ(read.rows[4], (Fields{"a value long enough to grow the workbook 3", "x", ""}));
    EXPECT_EQ(Select(Book(), "SheetFileBackup").rows.size(), 2u);

    // Rows wider than the header are refused, and nothing is saved.
    SheetFile narrow(Book(), "Data", false);
    const std::string saved = ReadFile(Book());
    EXPECT_FALSE(narrow.SaveAppending([](Fields& fields) {
        fields = Numbered("w", 4);
        return true;
    }));
    EXPECT_EQ(ReadFile(Book()), saved);

    Fields fields;
    for (const bool ok : {sheet.GetRow(fields, 1), sheet.PutRow({"more"}, 0, false), sheet.Save()}) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(sheet.LastError(), "The sheet was saved with rows it does not hold; open it again\n");
    }
}

// Characters that end or open a value of a connection string, in the
// workbook's file name: the name goes to the driver whole.
struct AwkwardName {
    const char* name;
    const char* file;
};
void PrintTo(const AwkwardName& c, std::ostream* os) {
    *os << c.name;
}

class AwkwardWorkbookName : public ExcelSheet, public ::testing::WithParamInterface<AwkwardName> {};

TEST_P(AwkwardWorkbookName, IsCreatedAndReadBackUnderExactlyThatName) {
    const std::string book = Book(GetParam().file);
    {
        SheetFile sheet(book, "DataLogSheet", false);
        sheet.DeferWrites();
        ASSERT_TRUE(sheet.SetHeaderRow({"Data1", "Data2"}, false));
        ASSERT_TRUE(sheet.PutRow({"a", "b"}, 0, false));
        ASSERT_TRUE(sheet.Save()) << sheet.LastError();
    }
    ASSERT_TRUE(std::filesystem::is_regular_file(book)) << book;
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
        1);
    SheetFile again(book, "DataLogSheet", false);
    Fields fields;
    ASSERT_TRUE(again.GetRow(fields, 2)) << again.LastError();
    EXPECT_EQ(fields, (Fields{"a", "b"}));
}

INSTANTIATE_TEST_SUITE_P(Characters, AwkwardWorkbookName,
                         ::testing::Values(AwkwardName{"Semicolon", "semi;colon.xls"},
                                           AwkwardName{"DoubleQuote", "double\"quote.xls"},
                                           AwkwardName{"SingleQuote", "single'quote.xls"},
                                           AwkwardName{"OpeningBrace", "open{brace.xls"},
                                           AwkwardName{"ClosingBrace", "close}brace.xls"},
                                           AwkwardName{"BothBraces", "{both}.xls"},
                                           AwkwardName{"EqualsSign", "equals=sign.xls"},
                                           AwkwardName{"LeadingBlank", " leading.xls"},
                                           AwkwardName{"SemicolonAndQuote", "a;\"b.xls"}),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(ExcelSheet, NoExcelDriverMeansNoDriverNameAndAConnectError) {
    // Registrations whose drivers do not describe themselves as "Excel", and none at all.
    for (const char* ini : {"[Some Other Driver]\nDriver=/nonexistent/libother.so\n", ""}) {
        registration.InstallOnly(ini);
        try {
            SheetFile sheet(Book(), "Data", false);
            ADD_FAILURE() << "a workbook opened without a driver";
        } catch (const sheetdb::OdbcError& error) {
            EXPECT_EQ(error.SqlState(), "IM002");
            EXPECT_NE(std::string(error.what()).find("Excel"), std::string::npos);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(Book()));
}
