// The entry points called directly, without a driver manager in front: the
// checks a manager would otherwise hide (stale and foreign handles), the
// diagnostics' buffers, and connections on several threads at once.
#include "TempDir.h"
#include "workbook/Workbook.h"

#include <sql.h>
#include <sqlext.h>

#include <gtest/gtest.h>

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
    // Results are text: other C types are refused, not converted wrongly.
    ASSERT_EQ(h.Exec("INSERT INTO [S] VALUES ('v')"), SQL_SUCCESS);
    ASSERT_EQ(h.Exec("SELECT * FROM [S$]"), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(h.stmt), SQL_SUCCESS);
    SQLINTEGER number = 0;
    EXPECT_EQ(SQLGetData(h.stmt, 1, SQL_C_SLONG, &number, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, h.stmt, 1, state, &native, message, sizeof message, &length),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(reinterpret_cast<char*>(state), "07006");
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

} // namespace
