// The entry points called directly, without a driver manager in front: the
// checks a manager would otherwise hide (stale and foreign handles), the
// diagnostics' buffers, and connections on several threads at once.
#include "TempDir.h"
#include "workbook/Workbook.h"

#include <sql.h>
#include <sqlext.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_THREAD__)
// GLib (under libgsf, which writes the workbooks) is not instrumented and
// locks its slice allocator with futexes that ThreadSanitizer cannot see.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libglib-2.0.so\n";
}
#endif

namespace {

struct Handles {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;

    explicit Handles(const std::string& workbook) {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        const std::string text = "CREATE_DB=" + workbook;
        connected = SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0,
                                                   nullptr, SQL_DRIVER_NOPROMPT));
        if (connected)
            SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    }
    ~Handles() {
        if (stmt)
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        if (connected)
            SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    SQLRETURN Exec(const std::string& sql) { return SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS); }
    bool connected = false;
};

TEST(DirectCalls, StaleForeignAndWrongKindHandlesAreRefused) {
    testsupport::TempDir dir;
    Handles h((dir / "a.xls").string());
    ASSERT_TRUE(h.connected);
    SQLHSTMT extra = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, h.dbc, &extra), SQL_SUCCESS);
    ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, extra), SQL_SUCCESS);
    EXPECT_EQ(SQLExecDirect(extra, (SQLCHAR*)"SELECT * FROM [a]", SQL_NTS), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLExecDirect(h.dbc, (SQLCHAR*)"SELECT * FROM [a]", SQL_NTS), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLFetch(nullptr), SQL_INVALID_HANDLE);
    int notAHandle = 0;
    EXPECT_EQ(SQLDisconnect(&notAHandle), SQL_INVALID_HANDLE);
    // A connected connection and an environment with connections cannot go.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, h.dbc), SQL_ERROR);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, h.env), SQL_ERROR);
    // A statement that fails to parse leaves nothing behind to execute.
    EXPECT_EQ(h.Exec("CREATE TABLE [P] ([a] char(255))"), SQL_SUCCESS);
    EXPECT_EQ(h.Exec("CREATE TABLE [Q] [a] char(255))"), SQL_ERROR);
    EXPECT_EQ(SQLExecute(h.stmt), SQL_ERROR);
    // Disconnecting ends the connection's statements.
    ASSERT_EQ(SQLDisconnect(h.dbc), SQL_SUCCESS);
    h.connected = false;
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, h.stmt), SQL_INVALID_HANDLE);
    h.stmt = SQL_NULL_HSTMT;
}

TEST(DirectCalls, DiagnosticsReportFullLengthsWhenCut) {
    testsupport::TempDir dir;
    Handles h((dir / "a.xls").string());
    ASSERT_EQ(h.Exec("SELECT * FROM [Missing$A1:IV65536]"), SQL_ERROR);
    SQLCHAR state[6];
    SQLCHAR message[16];
    SQLINTEGER native = -1;
    SQLSMALLINT length = 0;
    EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, h.stmt, 1, state, &native, message, sizeof message, &length),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(reinterpret_cast<char*>(state), "42S02");
    const std::string full = "[Korvane][xls] Sheet 'Missing' not found in the workbook";
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(full.size()));
    EXPECT_EQ(reinterpret_cast<char*>(message), full.substr(0, 15));
    EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, h.stmt, 2, state, &native, message, sizeof message, &length),
              SQL_NO_DATA);
    SQLINTEGER count = 0;
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, h.stmt, 0, SQL_DIAG_NUMBER, &count, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(count, 1);
    SQLRETURN last = SQL_SUCCESS;
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, h.stmt, 0, SQL_DIAG_RETURNCODE, &last, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(last, SQL_ERROR);
    // The next call on the handle starts with a clean slate.
    ASSERT_EQ(h.Exec("CREATE TABLE [S] ([a] char(255))"), SQL_SUCCESS);
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, h.stmt, 0, SQL_DIAG_NUMBER, &count, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(count, 0);
    // Text that is no number is refused as one, not converted wrongly; a
    // number reads as one; a date type is refused.
    ASSERT_EQ(h.Exec("INSERT INTO [S] VALUES ('v')"), SQL_SUCCESS);
    ASSERT_EQ(h.Exec("INSERT INTO [S] VALUES (-42)"), SQL_SUCCESS);
    ASSERT_EQ(h.Exec("SELECT * FROM [S$]"), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(h.stmt), SQL_SUCCESS);
    SQLINTEGER number = 0;
    auto stateOf = [&](SQLRETURN rc) {
        EXPECT_EQ(rc, SQL_ERROR);
        SQLGetDiagRec(SQL_HANDLE_STMT, h.stmt, 1, state, &native, message, sizeof message, &length);
        return std::string(reinterpret_cast<char*>(state));
    };
    EXPECT_EQ(stateOf(SQLGetData(h.stmt, 1, SQL_C_SLONG, &number, 0, nullptr)), "22018");
    SQL_DATE_STRUCT date{};
    EXPECT_EQ(stateOf(SQLGetData(h.stmt, 1, SQL_C_TYPE_DATE, &date, sizeof date, nullptr)), "07006");
    ASSERT_EQ(SQLFetch(h.stmt), SQL_SUCCESS);
    SQLLEN indicator = 0;
    EXPECT_EQ(SQLGetData(h.stmt, 1, SQL_C_SLONG, &number, 0, &indicator), SQL_SUCCESS);
    EXPECT_EQ(number, -42);
    EXPECT_EQ(indicator, static_cast<SQLLEN>(sizeof number));
}

TEST(DirectCalls, ParameterArraysReportEachRowAndStopAtTheFirstFailure) {
    testsupport::TempDir dir;
    Handles h((dir / "a.xls").string());
    ASSERT_TRUE(h.connected);
    ASSERT_EQ(h.Exec("CREATE TABLE [S] ([a] char(255), [b] char(255))"), SQL_SUCCESS);
    ASSERT_EQ(SQLPrepare(h.stmt, (SQLCHAR*)"INSERT INTO [S] VALUES (?, ?)", SQL_NTS), SQL_SUCCESS);
    SQLSMALLINT markers = 0;
    ASSERT_EQ(SQLNumParams(h.stmt, &markers), SQL_SUCCESS);
    EXPECT_EQ(markers, 2);
    EXPECT_EQ(SQLExecute(h.stmt), SQL_ERROR); // nothing bound yet

    // Column-wise: four rows; the second is skipped, the third is too long for a cell.
    constexpr std::size_t kWidth = 40000;
    std::vector<char> texts(4 * kWidth, '\0');
    const std::string values[] = {"one", "two", std::string(33000, 'x'), "four"};
    for (std::size_t r = 0; r < 4; ++r)
        values[r].copy(&texts[r * kWidth], kWidth);
    SQLLEN textLen[4] = {SQL_NTS, SQL_NTS, SQL_NTS, SQL_NTS};
    SQLINTEGER numbers[4] = {1, 2, 3, 4};
    SQLLEN numberLen[4] = {0, 0, 0, SQL_NULL_DATA};
    SQLUSMALLINT operation[4] = {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED, SQL_PARAM_PROCEED};
    SQLUSMALLINT status[4] = {};
    SQLULEN processed = 0;
    ASSERT_EQ(SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, texts.data(),
                               kWidth, textLen),
              SQL_SUCCESS);
    ASSERT_EQ(
        SQLBindParameter(h.stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, numbers, 0, numberLen),
        SQL_SUCCESS);
    SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(4), 0);
    SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAM_OPERATION_PTR, operation, 0);
    SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
    SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
    ASSERT_EQ(SQLExecute(h.stmt), SQL_ERROR);
    SQLCHAR state[6] = {};
    SQLCHAR message[256] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLGetDiagRec(SQL_HANDLE_STMT, h.stmt, 1, state, &native, message, sizeof message, &length);
    EXPECT_STREQ(reinterpret_cast<char*>(state), "22001");
    EXPECT_NE(std::string(reinterpret_cast<char*>(message)).find("Parameter row 3:"), std::string::npos);
    EXPECT_EQ(status[0], SQL_PARAM_SUCCESS);
    EXPECT_EQ(status[1], SQL_PARAM_IGNORE);
    EXPECT_EQ(status[2], SQL_PARAM_ERROR);
    EXPECT_EQ(status[3], SQL_PARAM_UNUSED);
    EXPECT_EQ(processed, 2u);
    {
        // An autocommit array is written as one unit, the rows before the failure included.
        Handles other((dir / "a.xls").string());
        ASSERT_EQ(other.Exec("SELECT * FROM [S]"), SQL_SUCCESS);
        EXPECT_EQ(SQLFetch(other.stmt), SQL_SUCCESS);
        char text[16] = {};
        SQLGetData(other.stmt, 1, SQL_C_CHAR, text, sizeof text, nullptr);
        EXPECT_STREQ(text, "one");
        EXPECT_EQ(SQLFetch(other.stmt), SQL_NO_DATA);
    }

    // Fixed, the same statement runs the remaining rows; NULL leaves a cell empty.
    textLen[2] = 5;
    operation[0] = SQL_PARAM_IGNORE;
    ASSERT_EQ(SQLExecute(h.stmt), SQL_SUCCESS);
    SQLLEN rows = 0;
    SQLRowCount(h.stmt, &rows);
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(processed, 2u);
    SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    ASSERT_EQ(h.Exec("SELECT * FROM [S]"), SQL_SUCCESS);
    std::vector<std::string> cells;
    while (SQLFetch(h.stmt) == SQL_SUCCESS)
        for (SQLUSMALLINT c = 1; c <= 2; ++c) {
            char text[64] = {};
            SQLGetData(h.stmt, c, SQL_C_CHAR, text, sizeof text, nullptr);
            cells.emplace_back(text);
        }
    EXPECT_EQ(cells, (std::vector<std::string>{"one", "1", "xxxxx", "3", "four", ""}));
}

TEST(DirectCalls, ValuesSentInPiecesMayCutCharactersBetweenPieces) {
    testsupport::TempDir dir;
    Handles h((dir / "a.xls").string());
    ASSERT_TRUE(h.connected);
    ASSERT_EQ(h.Exec("CREATE TABLE [S] ([a] char(255), [b] char(255))"), SQL_SUCCESS);
    ASSERT_EQ(SQLPrepare(h.stmt, (SQLCHAR*)"INSERT INTO [S] VALUES (?, ?)", SQL_NTS), SQL_SUCCESS);
    char narrowToken = 0, wideToken = 0;
    SQLLEN atExec = SQL_DATA_AT_EXEC;
    SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 0, 0, &narrowToken, 0, &atExec);
    SQLBindParameter(h.stmt, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 0, 0, &wideToken, 0, &atExec);
    ASSERT_EQ(SQLExecute(h.stmt), SQL_NEED_DATA);
    SQLPOINTER token = nullptr;
    ASSERT_EQ(SQLParamData(h.stmt, &token), SQL_NEED_DATA);
    EXPECT_EQ(token, &narrowToken);
    const std::string korean = "한국"; // six bytes, cut inside the first character
    ASSERT_EQ(SQLPutData(h.stmt, const_cast<char*>(korean.data()), 2), SQL_SUCCESS);
    ASSERT_EQ(SQLPutData(h.stmt, const_cast<char*>(korean.data()) + 2, 4), SQL_SUCCESS);
    ASSERT_EQ(SQLParamData(h.stmt, &token), SQL_NEED_DATA);
    EXPECT_EQ(token, &wideToken);
    const std::u16string clef = u"𝄞"; // a surrogate pair, one unit a piece
    ASSERT_EQ(SQLPutData(h.stmt, const_cast<char16_t*>(clef.data()), 2), SQL_SUCCESS);
    ASSERT_EQ(SQLPutData(h.stmt, const_cast<char16_t*>(clef.data()) + 1, 2), SQL_SUCCESS);
    ASSERT_EQ(SQLParamData(h.stmt, &token), SQL_SUCCESS);
    EXPECT_EQ(SQLPutData(h.stmt, const_cast<char*>(korean.data()), 1), SQL_ERROR); // nothing waits any more

    ASSERT_EQ(h.Exec("SELECT * FROM [S]"), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(h.stmt), SQL_SUCCESS);
    char a[16] = {}, b[16] = {};
    SQLGetData(h.stmt, 1, SQL_C_CHAR, a, sizeof a, nullptr);
    SQLGetData(h.stmt, 2, SQL_C_CHAR, b, sizeof b, nullptr);
    EXPECT_EQ(std::string(a), korean);
    EXPECT_EQ(std::string(b), "𝄞");
}

TEST(DirectCalls, TablesListsTheSheetsMatchingAPattern) {
    testsupport::TempDir dir;
    Handles h((dir / "a.xls").string());
    for (const char* sheet : {"Log", "Log_2", "Other"})
        ASSERT_EQ(h.Exec(std::string("CREATE TABLE [") + sheet + "] ([a] char(255))"), SQL_SUCCESS);
    auto list = [&](const char* pattern) {
        std::string names;
        EXPECT_EQ(SQLTables(h.stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)pattern, SQL_NTS, nullptr, 0),
                  SQL_SUCCESS);
        char name[64];
        SQLLEN indicator;
        while (SQLFetch(h.stmt) == SQL_SUCCESS) {
            EXPECT_EQ(SQLGetData(h.stmt, 3, SQL_C_CHAR, name, sizeof name, &indicator), SQL_SUCCESS);
            names += std::string(name) + ";";
        }
        return names;
    };
    EXPECT_EQ(list("%"), "Log;Log_2;Other;");
    EXPECT_EQ(list("l%"), "Log;Log_2;");
    EXPECT_EQ(list("Log_"), "");
    EXPECT_EQ(list("_th%r"), "Other;");
    EXPECT_EQ(list("%g%%2"), "Log_2;");
    EXPECT_EQ(list("%_"), "Log;Log_2;Other;");

    // Column patterns run against names of any length: many % must not
    // make the matching explode.
    const std::string longName(5000, 'a');
    ASSERT_EQ(h.Exec("CREATE TABLE [Wide] ([" + longName + "] char(255))"), SQL_SUCCESS);
    auto columns = [&](const char* pattern) {
        EXPECT_EQ(
            SQLColumns(h.stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"Wide", SQL_NTS, (SQLCHAR*)pattern, SQL_NTS),
            SQL_SUCCESS);
        int rows = 0;
        while (SQLFetch(h.stmt) == SQL_SUCCESS)
            ++rows;
        return rows;
    };
    EXPECT_EQ(columns("%a%a%a%a%a%a%a%a%a%a%a%a%a%a%b"), 0);
    EXPECT_EQ(columns("a%a%a%a%a%a%a%a%a%a%a%a%a%a%"), 1);
}

TEST(DirectCalls, ConnectionsOnSeveralThreadsKeepTheirOwnWorkbooks) {
    // GLib's types are registered before the threads start (see also the
    // suppression above).
    testsupport::TempDir dir;
    {
        Handles warmUp((dir / "warm-up.xls").string());
        ASSERT_EQ(warmUp.Exec("CREATE TABLE [W] ([n] char(255))"), SQL_SUCCESS);
        ASSERT_EQ(SQLDisconnect(warmUp.dbc), SQL_SUCCESS);
        warmUp.connected = false;
        (void)xls::ReadWorkbook((dir / "warm-up.xls").string());
    }
    constexpr int kThreads = 4;
    constexpr int kRows = 150;
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            Handles h((dir / ("t" + std::to_string(t) + ".xls")).string());
            failures[t] += !h.connected;
            failures[t] += h.Exec("CREATE TABLE [T] ([n] char(255))") != SQL_SUCCESS;
            for (int r = 0; r < kRows; ++r)
                failures[t] +=
                    h.Exec("INSERT INTO [T] VALUES ('" + std::to_string(t * 1000 + r) + "')") != SQL_SUCCESS;
            failures[t] += SQLDisconnect(h.dbc) != SQL_SUCCESS;
            h.connected = false;
        });
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], 0) << "thread " << t;
        const xls::Workbook book = xls::ReadWorkbook((dir / ("t" + std::to_string(t) + ".xls")).string());
        ASSERT_EQ(book.sheets.size(), 1u);
        ASSERT_EQ(book.sheets[0].UsedRows(), kRows + 1u);
        EXPECT_EQ(book.Text(book.sheets[0].rows[kRows][0]), std::to_string(t * 1000 + kRows - 1));
    }
}

TEST(DirectCalls, ConnectionsOnSeveralThreadsWritingOneWorkbookLoseNoConfirmedInsert) {
    testsupport::TempDir dir;
    const std::string path = (dir / "shared.xls").string();
    {
        Handles first(path);
        ASSERT_EQ(first.Exec("CREATE TABLE [T] ([n] char(255))"), SQL_SUCCESS);
    }
    constexpr int kThreads = 3;
    constexpr int kTries = 40;
    std::vector<std::thread> threads;
    std::vector<std::vector<std::string>> confirmed(kThreads);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kTries; ++i) {
                // A connection that finds the file changed by another is refused
                // and starts again on the current file.
                Handles h(path);
                const std::string value = std::to_string(t) + "-" + std::to_string(i);
                if (h.connected && SQL_SUCCEEDED(h.Exec("INSERT INTO [T] VALUES ('" + value + "')")))
                    confirmed[t].push_back(value);
            }
        });
    for (auto& thread : threads)
        thread.join();
    std::vector<std::string> expected;
    for (const auto& values : confirmed)
        expected.insert(expected.end(), values.begin(), values.end());
    const xls::Workbook book = xls::ReadWorkbook(path);
    std::vector<std::string> stored;
    for (std::size_t r = 1; r < book.sheets.at(0).rows.size(); ++r)
        stored.emplace_back(book.Text(book.sheets[0].rows[r].at(0)));
    std::sort(expected.begin(), expected.end());
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, expected);
    EXPECT_GE(expected.size(), static_cast<std::size_t>(kTries));
}

} // namespace
