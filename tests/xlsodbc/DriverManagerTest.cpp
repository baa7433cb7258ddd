// The built driver loaded by the real unixODBC manager: the spreadsheet
// class's statement sequence, transactions, durability and diagnostics.
#include "OdbcSession.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/resource.h>

using namespace xlsodbctest;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

std::string HeaderColumns() {
    std::string columns;
    for (int i = 1; i <= 20; ++i)
        columns += (i > 1 ? ", " : "") + std::string("[Data") + std::to_string(i) + "] char(255)";
    return columns;
}

std::string InsertRow(const std::string& table, int rangeEnd, const std::vector<std::string>& values) {
    std::string names, literals;
    for (std::size_t i = 0; i < values.size(); ++i) {
        names += (i ? ", " : "") + std::string("[Data") + std::to_string(i + 1) + "]";
        std::string quoted;
        for (char c : values[i])
            quoted += c == '\'' ? std::string("''") : std::string(1, c);
        literals += (i ? ", " : "") + std::string("'") + quoted + "'";
    }
    return "INSERT INTO [" + table + "$A1:IV" + std::to_string(rangeEnd) + "] (" + names + ") VALUES (" +
           literals + ")";
}

class DriverManager : public testing::Test {
protected:
    DriverRegistration registration;
    TempDir dir;
    std::string path = (dir / "2026-12-17 00-10-00.xls").string();

    // Writes `rows` data rows under a Data1..Data3 header through the driver.
    void MakeWorkbook(const std::string& sheet, int rows) {
        OdbcSession s;
        ASSERT_TRUE(s.Connect(OdbcSession::SheetFileString(path)).ok());
        ASSERT_TRUE(
            s.Exec("CREATE TABLE [" + sheet + "] ([Data1] char(255), [Data2] char(255), [Data3] char(255))")
                .ok());
        for (int r = 1; r <= rows; ++r)
            ASSERT_TRUE(s.Exec(InsertRow(sheet, r, {"r" + std::to_string(r), "x", "y"})).ok());
        ASSERT_TRUE(s.Disconnect().ok());
    }

    QueryResult SelectAll(const std::string& sheet) {
        OdbcSession s;
        EXPECT_TRUE(s.Connect(OdbcSession::SheetFileString(path)).ok());
        return s.Exec("SELECT * FROM [" + sheet + "$A1:IV65536]");
    }
};

TEST_F(DriverManager, SheetFileExportSequenceAndBackup) {
    {
        // A new workbook: the read fails, nothing is written.
        OdbcSession s;
        ASSERT_TRUE(s.Connect(OdbcSession::SheetFileString(path)).ok());
        QueryResult r = s.Exec("SELECT * FROM [DataLogSheet$A1:IV65536]");
        EXPECT_EQ(r.state, "42S02");
        EXPECT_NE(r.message.find("DataLogSheet"), std::string::npos);
        ASSERT_TRUE(s.Disconnect().ok());
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    const std::vector<std::string> first(20, "old 'one'");
    {
        OdbcSession s;
        ASSERT_TRUE(s.Connect(OdbcSession::SheetFileString(path)).ok());
        ASSERT_TRUE(s.Exec("CREATE TABLE [DataLogSheet] (" + HeaderColumns() + ")").ok());
        ASSERT_TRUE(s.Exec(InsertRow("DataLogSheet", 1, first)).ok());
        QueryResult r = s.Exec(InsertRow("DataLogSheet", 2, {"두 번째", "b"}));
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(r.rowCount, 1);
        ASSERT_TRUE(s.Disconnect().ok());
    }
    {
        // Reopened: read it, back it up into a second sheet, rewrite with a new row.
        OdbcSession s;
        ASSERT_TRUE(s.Connect(OdbcSession::SheetFileString(path)).ok());
        QueryResult r = s.Exec("SELECT * FROM [DataLogSheet$A1:IV65536]");
        ASSERT_TRUE(r.ok()) << r.message;
        ASSERT_EQ(r.columns.size(), 20u);
        EXPECT_EQ(r.columns[19], "Data20");
        ASSERT_EQ(r.rows.size(), 2u);
        EXPECT_EQ(r.rows[0], first);
        EXPECT_EQ(r.rows[1][0], "두 번째");
        EXPECT_EQ(r.rows[1][2], "");

        ASSERT_TRUE(s.Exec("CREATE TABLE [SheetFileBackup] (" + HeaderColumns() + ")").ok());
        for (std::size_t i = 0; i < r.rows.size(); ++i)
            ASSERT_TRUE(s.Exec(InsertRow("SheetFileBackup", static_cast<int>(i + 1), r.rows[i])).ok());

        ASSERT_TRUE(s.Exec("DROP TABLE [DataLogSheet$A1:IV65536]").ok());
        ASSERT_TRUE(s.Exec("CREATE TABLE [DataLogSheet$A1:IV65536] (" + HeaderColumns() + ")").ok());
        for (std::size_t i = 0; i < r.rows.size(); ++i)
            ASSERT_TRUE(s.Exec(InsertRow("DataLogSheet", static_cast<int>(i + 1), r.rows[i])).ok());
        ASSERT_TRUE(s.Exec(InsertRow("DataLogSheet", 3, {"new"})).ok());
        ASSERT_TRUE(s.Disconnect().ok());
    }
    QueryResult main = SelectAll("DataLogSheet");
    ASSERT_EQ(main.rows.size(), 3u);
    EXPECT_EQ(main.rows[0], first);
    EXPECT_EQ(main.rows[2][0], "new");
    QueryResult backup = SelectAll("SheetFileBackup");
    ASSERT_EQ(backup.rows.size(), 2u);
    EXPECT_EQ(backup.rows[1][0], "두 번째");

    // A second backup finds the sheet taken.
    OdbcSession s;
    ASSERT_TRUE(s.Connect(OdbcSession::SheetFileString(path)).ok());
    QueryResult again = s.Exec("CREATE TABLE [SheetFileBackup] (" + HeaderColumns() + ")");
    EXPECT_EQ(again.state, "42S01");
    EXPECT_NE(again.message.find("SheetFileBackup"), std::string::npos);
}

TEST_F(DriverManager, ManualCommitReachesTheFileOnlyAtCommit) {
    MakeWorkbook("Log", 1);
    OdbcSession s;
    ASSERT_TRUE(s.Connect(OdbcSession::SheetFileString(path)).ok());
    ASSERT_TRUE(s.SetAutocommit(false).ok());
    ASSERT_TRUE(s.Exec(InsertRow("Log", 1, {"committed"})).ok());
    EXPECT_EQ(SelectAll("Log").rows.size(), 1u);
    ASSERT_TRUE(s.EndTran(true).ok());
    EXPECT_EQ(SelectAll("Log").rows.size(), 2u);

    ASSERT_TRUE(s.Exec(InsertRow("Log", 2, {"rolled back"})).ok());
    ASSERT_TRUE(s.Exec("CREATE TABLE [Extra] ([a] char(255))").ok());
    ASSERT_TRUE(s.EndTran(false).ok());
    QueryResult inside = s.Exec("SELECT * FROM [Log$A1:IV65536]");
    ASSERT_EQ(inside.rows.size(), 2u);
    EXPECT_EQ(s.Exec("SELECT * FROM [Extra$]").state, "42S02");

    ASSERT_TRUE(s.Exec(InsertRow("Log", 2, {"never committed"})).ok());
    ASSERT_TRUE(s.Disconnect().ok());
    QueryResult after = SelectAll("Log");
    ASSERT_EQ(after.rows.size(), 2u);
    EXPECT_EQ(after.rows[1][0], "committed");
}

TEST_F(DriverManager, AutocommittedChangesSurviveRollbacks) {
    MakeWorkbook("Log", 1);
    OdbcSession s;
    ASSERT_TRUE(s.Connect(OdbcSession::SheetFileString(path)).ok());
    ASSERT_TRUE(s.Exec(InsertRow("Log", 1, {"kept"})).ok());
    ASSERT_TRUE(s.EndTran(false).ok());
    // Leaving autocommit keeps what it committed, whatever the transaction does.
    ASSERT_TRUE(s.SetAutocommit(false).ok());
    EXPECT_EQ(SelectAll("Log").rows.size(), 2u);
    ASSERT_TRUE(s.Exec(InsertRow("Log", 2, {"rolled back"})).ok());
    ASSERT_TRUE(s.EndTran(false).ok());
    ASSERT_TRUE(s.Disconnect().ok());
    EXPECT_EQ(SelectAll("Log").rows.size(), 2u);
}

// Lowers this process's file size limit for the length of a scope: a full
// disk as far as writes are concerned, which root cannot bypass.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit small = m_old;
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &m_old); }

private:
    rlimit m_old{};
};

void ExpectOnlyFile(const TempDir& dir, const std::string& path) {
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().string(), path) << "left behind";
}

TEST_F(DriverManager, FailedCommitLeavesTheWorkbookWholeAndTheTransactionOpen) {
    MakeWorkbook("Log", 3);
    const std::string before = ReadFile(path);
    OdbcSession s;
    ASSERT_TRUE(s.Connect(OdbcSession::SheetFileString(path)).ok());
    ASSERT_TRUE(s.SetAutocommit(false).ok());
    for (int r = 4; r < 400; ++r)
        ASSERT_TRUE(s.Exec(InsertRow("Log", r, {std::string(100, 'z')})).ok());
    QueryResult failed;
    {
        FileSizeLimit limit(before.size() + 1024);
        failed = s.EndTran(true);
    }
    EXPECT_EQ(failed.rc, SQL_ERROR);
    EXPECT_EQ(failed.state, "HY000");
    EXPECT_NE(failed.message.find("Cannot write the workbook"), std::string::npos) << failed.message;
    EXPECT_EQ(ReadFile(path), before);
    ExpectOnlyFile(dir, path);

    // The changes are still there: once the disk has room they are written.
    ASSERT_TRUE(s.EndTran(true).ok());
    EXPECT_EQ(SelectAll("Log").rows.size(), 399u);
}

// Autocommit: a statement that reports success has reached the file; one
// whose write fails reports that and is undone, and the file stays as it was.
class AutocommitWrite : public DriverManager {
protected:
    void SetUp() override {
        MakeWorkbook("Log", 2);
        ASSERT_TRUE(s.Connect(OdbcSession::SheetFileString(path)).ok());
        ASSERT_TRUE(s.Exec(InsertRow("Log", 2, {"third"})).ok());
        EXPECT_EQ(SelectAll("Log").rows.size(), 3u) << "written before the insert returned";
    }

    // The next insert fails naming `words`; file and connection keep 3 rows.
    void ExpectRefused(const std::string& words) {
        const std::string before = ReadFile(path);
        QueryResult r = s.Exec(InsertRow("Log", 3, {"refused", std::string(20000, 'x')}));
        EXPECT_EQ(r.rc, SQL_ERROR);
        EXPECT_EQ(r.state, "HY000");
        EXPECT_NE(r.message.find("Cannot write the workbook '" + path + "'"), std::string::npos) << r.message;
        EXPECT_NE(r.message.find(words), std::string::npos) << r.message;
        EXPECT_TRUE(ReadFile(path) == before) << "the file changed";
        EXPECT_EQ(s.Exec("SELECT * FROM [Log$A1:IV65536]").rows.size(), 3u) << "the refused row was undone";
        ExpectOnlyFile(dir, path);
    }

    OdbcSession s;
};

TEST_F(AutocommitWrite, FullDiskFailsTheInsertItself) {
    {
        FileSizeLimit limit(ReadFile(path).size() + 512);
        ExpectRefused("File too large");
    }
    ASSERT_TRUE(s.Exec(InsertRow("Log", 3, {"fourth"})).ok());
    EXPECT_EQ(SelectAll("Log").rows.back()[0], "fourth");
}

TEST_F(AutocommitWrite, ReadOnlyFileIsRefusedEvenForRoot) {
    std::filesystem::permissions(path,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    ExpectRefused("read-only (mode 0440)");
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    EXPECT_TRUE(s.Exec(InsertRow("Log", 3, {"fourth"})).ok());
}

TEST_F(AutocommitWrite, FileReplacedSinceReadingIsNotOverwritten) {
    MakeWorkbook("Other", 1); // a new workbook in the folder...
    const std::string replacement = (dir / "replacement.xls").string();
    std::filesystem::rename(path, replacement);
    std::filesystem::copy_file(replacement, path); // ...and a copy of it put in place
    std::filesystem::remove(replacement);
    ExpectRefused("changed after this connection read it (another file has taken its place)");
    EXPECT_TRUE(SelectAll("Other").ok());
}

TEST_F(AutocommitWrite, ChangeInPlaceWithItsTimesSetBackIsCaughtButATouchIsNot) {
    // The same bytes with new times: nothing to protect.
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path));
    ASSERT_TRUE(s.Exec(InsertRow("Log", 3, {"fourth"})).ok());

    // One byte changed in place, size and modification time as they were.
    const auto modified = std::filesystem::last_write_time(path);
    std::string bytes = ReadFile(path);
    const std::size_t at = bytes.find("fourth");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 'F';
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::filesystem::last_write_time(path, modified);
    const std::string before = ReadFile(path);
    QueryResult r = s.Exec(InsertRow("Log", 4, {"fifth"}));
    EXPECT_EQ(r.rc, SQL_ERROR);
    EXPECT_NE(r.message.find("its content changed"), std::string::npos) << r.message;
    EXPECT_TRUE(ReadFile(path) == before) << "the file changed";
}

TEST_F(DriverManager, NextSuccessfulWriteRemovesTemporaryFilesOfAKilledWriter) {
    MakeWorkbook("Log", 1);
    const std::string abandoned =
        "." + std::filesystem::path(path).filename().string() + ".4242-0-1.xlsodbc-tmp";
    const std::string live = ".other.xls.4243-0-2.xlsodbc-tmp";
    const std::string fresh = ".other.xls.4244-0-3.xlsodbc-tmp"; // empty: perhaps about to be locked
    testsupport::WriteFile(dir / abandoned, "half a workbook");
    testsupport::WriteFile(dir / live, "being written");
    testsupport::WriteFile(dir / fresh, "");
    for (const char* own : {".notes.tmp", "plain.xlsodbc-tmp"})
        testsupport::WriteFile(dir / own, "the user's own");
    // A save still running holds a lock on its temporary file.
    const int fd = ::open((dir / live).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);

    OdbcSession s;
    ASSERT_TRUE(s.Connect(OdbcSession::SheetFileString(path)).ok());
    ASSERT_TRUE(s.Exec(InsertRow("Log", 1, {"written"})).ok());
    ::close(fd);
    EXPECT_FALSE(std::filesystem::exists(dir / abandoned));
    for (const std::string& kept : {live, fresh, std::string(".notes.tmp"), std::string("plain.xlsodbc-tmp")})
        EXPECT_TRUE(std::filesystem::exists(dir / kept)) << kept;
}

TEST_F(DriverManager, NewWorkbookThatCannotBeWrittenFailsTheStatement) {
    // A folder that is missing, and one that is really a regular file: no
    // write can succeed, even as root.
    testsupport::WriteFile(dir / "plain", "not a folder");
    for (const auto& blocked : {dir / "plain" / "book.xls", dir / "missing" / "book.xls"}) {
        SCOPED_TRACE(blocked.string());
        OdbcSession s;
        ASSERT_TRUE(s.Connect(OdbcSession::SheetFileString(blocked.string())).ok());
        QueryResult failed = s.Exec("CREATE TABLE [Log] ([Data1] char(255))");
        EXPECT_EQ(failed.rc, SQL_ERROR);
        EXPECT_NE(failed.message.find("Cannot write the workbook '" + blocked.string()), std::string::npos)
            << failed.message;
        EXPECT_EQ(s.Exec("SELECT * FROM [Log$]").state, "42S02") << "the sheet was undone";
        EXPECT_TRUE(s.Disconnect().ok());
    }
    EXPECT_EQ(ReadFile(dir / "plain"), "not a folder");
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST_F(DriverManager, StaleConnectionCannotOverwriteAnotherWrite) {
    MakeWorkbook("Log", 1);
    OdbcSession a, b;
    ASSERT_TRUE(a.Connect(OdbcSession::SheetFileString(path)).ok());
    ASSERT_TRUE(b.Connect(OdbcSession::SheetFileString(path)).ok());
    ASSERT_TRUE(a.Exec(InsertRow("Log", 1, {"from a"})).ok());
    QueryResult refused = b.Exec(InsertRow("Log", 1, {"from b"}));
    EXPECT_EQ(refused.rc, SQL_ERROR);
    EXPECT_NE(refused.message.find("connect again"), std::string::npos) << refused.message;
    ASSERT_TRUE(b.SetAutocommit(false).ok());
    ASSERT_TRUE(b.Exec("CREATE TABLE [B] ([x] char(255))").ok());
    EXPECT_EQ(b.EndTran(true).rc, SQL_ERROR);
    ASSERT_TRUE(b.EndTran(false).ok());
    ASSERT_TRUE(b.Disconnect().ok());
    QueryResult r = SelectAll("Log");
    ASSERT_EQ(r.rows.size(), 2u);
    EXPECT_EQ(r.rows[1][0], "from a");
    EXPECT_EQ(SelectAll("B").state, "42S02");

    // Two connections creating the same new workbook: the second is refused.
    const std::string fresh = (dir / "fresh.xls").string();
    OdbcSession c, d;
    ASSERT_TRUE(c.Connect(OdbcSession::SheetFileString(fresh)).ok());
    ASSERT_TRUE(d.Connect(OdbcSession::SheetFileString(fresh)).ok());
    ASSERT_TRUE(c.Exec("CREATE TABLE [C] ([x] char(255))").ok());
    QueryResult second = d.Exec("CREATE TABLE [D] ([x] char(255))");
    EXPECT_NE(second.message.find("created the file"), std::string::npos) << second.message;
}

struct ConnectFailure {
    const char* name;
    const char* keys; // after DBQ=<path>
    const char* file; // contents of the workbook file; null for none
    const char* state;
    const char* words;
};

void PrintTo(const ConnectFailure& c, std::ostream* os) {
    *os << c.name;
}

class DriverManagerConnect : public DriverManager, public testing::WithParamInterface<ConnectFailure> {};

TEST_P(DriverManagerConnect, RefusesWithReasonAndLeavesFileAlone) {
    const ConnectFailure& c = GetParam();
    if (c.file)
        testsupport::WriteFile(path, c.file);
    OdbcSession s;
    QueryResult r =
        s.Connect(std::string("DRIVER={") + kDriverName + "};DBQ=" + path + (c.keys[0] ? ";" : "") + c.keys);
    EXPECT_EQ(r.rc, SQL_ERROR);
    EXPECT_EQ(r.state, c.state);
    EXPECT_NE(r.message.find(c.words), std::string::npos) << r.message;
    if (c.file)
        EXPECT_EQ(ReadFile(path), c.file);
    else
        EXPECT_FALSE(std::filesystem::exists(path));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriverManagerConnect,
    testing::Values(ConnectFailure{"MissingWithoutCreate", "", nullptr, "08001", "does not exist"},
                    ConnectFailure{"NotAWorkbook", "", "plain text, not a workbook", "08001", "Cannot open"},
                    ConnectFailure{"BadFlag", "READONLY=perhaps", nullptr, "08001", "READONLY"}),
    [](const testing::TestParamInfo<ConnectFailure>& p) { return std::string(p.param.name); });

TEST_F(DriverManager, ReadOnlyConnectionReadsButRefusesWrites) {
    MakeWorkbook("Log", 2);
    const std::string before = ReadFile(path);
    OdbcSession s;
    ASSERT_TRUE(s.Connect(std::string("DRIVER={") + kDriverName + "};DBQ=" + path + ";READONLY=TRUE").ok());
    EXPECT_EQ(s.Exec("SELECT * FROM [Log$A1:IV65536]").rows.size(), 2u);
    QueryResult r = s.Exec(InsertRow("Log", 2, {"x"}));
    EXPECT_EQ(r.state, "HY000");
    EXPECT_NE(r.message.find("read-only"), std::string::npos);
    ASSERT_TRUE(s.Disconnect().ok());
    EXPECT_EQ(ReadFile(path), before);
}

TEST_F(DriverManager, SyntaxErrorCarriesPositionAndStatementIsUnchanged) {
    MakeWorkbook("Log", 1);
    OdbcSession s;
    ASSERT_TRUE(s.Connect(OdbcSession::SheetFileString(path)).ok());
    QueryResult r = s.Exec("INSERT INTO [Log$A1:IV1] ([Data1]) VALUE ('x')");
    EXPECT_EQ(r.state, "42000");
    EXPECT_NE(r.message.find("[Korvane][xls] Syntax error at position 36: near \"VALUE\""), std::string::npos)
        << r.message;
    EXPECT_EQ(s.Exec("SELECT * FROM [Log$A1:IV65536]").rows.size(), 1u);
}

TEST_F(DriverManager, WideConnectWithoutOutputBufferSucceedsCleanly) {
    // ASCII only, and without DSN='': unixODBC 2.3.11's wide connect leaks a little on that key.
    const std::string text = std::string("DRIVER={") + kDriverName + "};CREATE_DB=" + path;
    const std::vector<SQLWCHAR> wide(text.begin(), text.end());
    for (const bool withLength : {false, true}) {
        SQLHENV env;
        SQLHDBC dbc;
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        SQLSMALLINT outLen = -1;
        EXPECT_EQ(SQLDriverConnectW(dbc, nullptr, const_cast<SQLWCHAR*>(wide.data()),
                                    static_cast<SQLSMALLINT>(wide.size()), nullptr, 0,
                                    withLength ? &outLen : nullptr, SQL_DRIVER_NOPROMPT),
                  SQL_SUCCESS);
        EXPECT_TRUE(!withLength || outLen > 0);
        EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
}

TEST_F(DriverManager, WideCallsCarryKoreanTextAndLongValuesComeInPieces) {
    MakeWorkbook("Log", 0);
    OdbcSession s;
    ASSERT_TRUE(s.Connect(OdbcSession::SheetFileString(path)).ok());
    const std::u16string sql =
        u"INSERT INTO [Log$A1:IV1] ([Data1], [Data2]) VALUES ('한국어 텍스트', '𝄞 clef')";
    std::vector<SQLWCHAR> wide(sql.begin(), sql.end());
    SQLHSTMT stmt;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, s.dbc(), &stmt)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirectW(stmt, wide.data(), static_cast<SQLINTEGER>(wide.size()))));
    const std::string query = "SELECT * FROM [Log$A1:IV65536]";
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)query.c_str(), SQL_NTS)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt)));
    for (SQLUSMALLINT column : {1, 2}) {
        // Three UTF-16 units and the terminator per call: the pair of the
        // clef sign is never split.
        std::u16string value;
        SQLWCHAR piece[4];
        SQLLEN indicator = 0;
        SQLRETURN rc;
        while (SQL_SUCCEEDED(rc = SQLGetData(stmt, column, SQL_C_WCHAR, piece, sizeof piece, &indicator))) {
            for (SQLWCHAR* p = piece; *p; ++p)
                value += static_cast<char16_t>(*p);
            if (rc == SQL_SUCCESS)
                break;
        }
        EXPECT_EQ(value, column == 1 ? u"한국어 텍스트" : u"𝄞 clef");
        EXPECT_EQ(SQLGetData(stmt, column, SQL_C_WCHAR, piece, sizeof piece, &indicator), SQL_NO_DATA);
    }
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

} // namespace
