// Inserts 65,535 rows of twenty ten-character fields through the unixODBC
// manager into a workbook with our driver in one transaction (its commit, the
// workbook's write, included) and the same rows with Debian's SQLite ODBC
// driver (its commit included), then runs the same SELECT with a WHERE over
// them through both, in alternating rounds so that a burst of load falls on
// both sides alike; figures are the rounds' medians. Also reads one row and
// all of them back with SELECT *. Each phase runs in a child process of its
// own, so that its peak memory is its own. Prints rows per second, peaks in
// MB, the SELECT ratio and, last, the insert ratio ours/SQLite.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kOurDriver = "Korvane Excel Workbook Driver (*.xls)";
constexpr const char* kSqliteLibrary = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
constexpr int kColumns = 20;

[[noreturn]] void Fail(const std::string& what, SQLSMALLINT type = 0, SQLHANDLE handle = nullptr) {
    std::string detail;
    if (handle) {
        SQLCHAR state[6] = {}, message[512] = {};
        SQLINTEGER native;
        SQLSMALLINT length;
        if (SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length)))
            detail =
                std::string(": ") + reinterpret_cast<char*>(state) + " " + reinterpret_cast<char*>(message);
    }
    std::fprintf(stderr, "bench_xls_odbc: could not measure: %s%s\n", what.c_str(), detail.c_str());
    std::exit(1);
}

void Check(SQLRETURN rc, const std::string& what, SQLSMALLINT type, SQLHANDLE handle) {
    if (!SQL_SUCCEEDED(rc))
        Fail(what, type, handle);
}

class Session {
public:
    explicit Session(const std::string& connection) {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_env);
        SQLSetEnvAttr(m_env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, m_env, &m_dbc);
        Check(SQLDriverConnect(m_dbc, nullptr, (SQLCHAR*)connection.c_str(), SQL_NTS, nullptr, 0, nullptr,
                               SQL_DRIVER_NOPROMPT),
              "connect " + connection, SQL_HANDLE_DBC, m_dbc);
        Check(SQLAllocHandle(SQL_HANDLE_STMT, m_dbc, &m_stmt), "statement", SQL_HANDLE_DBC, m_dbc);
    }
    ~Session() {
        if (m_stmt)
            SQLFreeHandle(SQL_HANDLE_STMT, m_stmt);
        if (m_open)
            SQLDisconnect(m_dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, m_dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, m_env);
    }
    void Exec(const std::string& sql) {
        Check(SQLExecDirect(m_stmt, (SQLCHAR*)sql.data(), static_cast<SQLINTEGER>(sql.size())),
              sql.substr(0, 60), SQL_HANDLE_STMT, m_stmt);
        SQLFreeStmt(m_stmt, SQL_CLOSE);
    }
    void Manual() {
        Check(SQLSetConnectAttr(m_dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                                0),
              "autocommit off", SQL_HANDLE_DBC, m_dbc);
    }
    void Commit() { Check(SQLEndTran(SQL_HANDLE_DBC, m_dbc, SQL_COMMIT), "commit", SQL_HANDLE_DBC, m_dbc); }
    void Close() {
        SQLFreeHandle(SQL_HANDLE_STMT, m_stmt);
        m_stmt = nullptr;
        Check(SQLDisconnect(m_dbc), "disconnect", SQL_HANDLE_DBC, m_dbc);
        m_open = false;
    }
    // Reads every value of the result; returns the number of rows.
    long ReadAll(const std::string& sql) {
        Check(SQLExecDirect(m_stmt, (SQLCHAR*)sql.c_str(), SQL_NTS), "select", SQL_HANDLE_STMT, m_stmt);
        SQLSMALLINT columns = 0;
        SQLNumResultCols(m_stmt, &columns);
        long rows = 0;
        char value[256];
        SQLLEN indicator;
        while (SQL_SUCCEEDED(SQLFetch(m_stmt))) {
            for (SQLUSMALLINT c = 1; c <= columns; ++c)
                Check(SQLGetData(m_stmt, c, SQL_C_CHAR, value, sizeof value, &indicator), "get data",
                      SQL_HANDLE_STMT, m_stmt);
            ++rows;
        }
        SQLFreeStmt(m_stmt, SQL_CLOSE);
        return rows;
    }

private:
    SQLHENV m_env = SQL_NULL_HENV;
    SQLHDBC m_dbc = SQL_NULL_HDBC;
    SQLHSTMT m_stmt = SQL_NULL_HSTMT;
    bool m_open = true;
};

// "'r000001c01', 'r000001c02', ...": ten characters a field. Made by hand,
// not with printf: the statements are made inside the timed loops.
std::string Values(int row) {
    char field[] = "'r000000c00'";
    for (int i = 7, v = row; i >= 2; --i, v /= 10)
        field[i] = static_cast<char>('0' + v % 10);
    std::string values;
    values.reserve(kColumns * 14);
    for (int c = 1; c <= kColumns; ++c) {
        field[9] = static_cast<char>('0' + c / 10);
        field[10] = static_cast<char>('0' + c % 10);
        if (c > 1)
            values += ", ";
        values += field;
    }
    return values;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Phase {
    double seconds = 0; // what the phase itself timed
    double peakMb = 0;  // the child's peak resident size
};

// Runs `work` in a child process; it returns the seconds it measured.
template <typename F> Phase RunPhase(const char* name, F&& work) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        Fail("pipe");
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        Fail("fork");
    if (pid == 0) {
        ::close(pipeFds[0]);
        const double seconds = work();
        if (::write(pipeFds[1], &seconds, sizeof seconds) != sizeof seconds)
            std::_Exit(1);
        std::fflush(nullptr);
        std::_Exit(0);
    }
    ::close(pipeFds[1]);
    Phase phase;
    const bool got = ::read(pipeFds[0], &phase.seconds, sizeof phase.seconds) == sizeof phase.seconds;
    ::close(pipeFds[0]);
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !got)
        Fail(std::string("the phase \"") + name + "\" failed");
    phase.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
    return phase;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int rows = quick ? 5000 : 65535;

    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        Fail("cannot find the build folder");
    self[n] = '\0';
    const fs::path library = fs::path(self).parent_path().parent_path() / "lib" / "libkorvane_xlsodbc.so";
    if (!fs::exists(library))
        Fail("driver library missing: " + library.string());
    if (!fs::exists(kSqliteLibrary))
        Fail(std::string("SQLite ODBC driver missing: ") + kSqliteLibrary +
             " (Debian package libsqliteodbc)");

    char pattern[] = "/tmp/bench-xls-odbc-XXXXXX";
    if (!::mkdtemp(pattern))
        Fail("mkdtemp");
    const fs::path dir = pattern;
    std::ofstream(dir / "odbcinst.ini") << "[" << kOurDriver << "]\nDriver=" << library.string()
                                        << "\n[SQLite3]\nDriver=" << kSqliteLibrary << "\n";
    std::ofstream(dir / "odbc.ini") << "";
    ::setenv("ODBCSYSINI", dir.c_str(), 1);
    ::setenv("ODBCINI", (dir / "odbc.ini").c_str(), 1);

    std::string header, names, sqliteColumns;
    for (int c = 1; c <= kColumns; ++c) {
        header += (c > 1 ? ", " : "") + std::string("[Data") + std::to_string(c) + "] char(255)";
        names += (c > 1 ? ", " : "") + std::string("[Data") + std::to_string(c) + "]";
        sqliteColumns += (c > 1 ? ", " : "") + std::string("c") + std::to_string(c) + " varchar(255)";
    }
    // Statements are made as they go: a table of them all would count in
    // every child's peak.
    auto ourInsert = [&](int r) {
        return "INSERT INTO [Bench$A1:IV" + std::to_string(r) + "] (" + names + ") VALUES (" + Values(r) +
               ")";
    };
    auto theirInsert = [](int r) { return "INSERT INTO bench VALUES (" + Values(r) + ")"; };

    const std::string workbook = (dir / "bench.xls").string();
    const std::string database = (dir / "bench.db").string();
    const std::string ourConnection = std::string("DRIVER={") + kOurDriver +
                                      "};DSN='';FIRSTROWHASNAMES=1;READONLY=FALSE;CREATE_DB=\"" + workbook +
                                      "\";DBQ=" + workbook;
    const std::string theirConnection = "DRIVER={SQLite3};Database=" + database;
    // About one row in five matches; both sides fetch every value of those.
    const std::string ourWhere = "SELECT * FROM [Bench$A1:IV65536] WHERE Data3 >= 'r" +
                                 std::string(rows >= 50000 ? "052428" : "004000") + "c03' ORDER BY Data1";
    const std::string theirWhere = "SELECT * FROM bench WHERE c3 >= 'r" +
                                   std::string(rows >= 50000 ? "052428" : "004000") + "c03' ORDER BY c1";

    auto ourInsertPhase = [&](double& write) {
        int writePipe[2];
        if (::pipe(writePipe) != 0)
            Fail("pipe");
        std::error_code ec;
        fs::remove(workbook, ec);
        const Phase phase = RunPhase("insert", [&] {
            Session s(ourConnection);
            s.Exec("CREATE TABLE [Bench] (" + header + ")");
            s.Manual(); // a bulk load, as SheetFile's save: one write at the commit
            const auto start = std::chrono::steady_clock::now();
            for (int r = 1; r <= rows; ++r)
                s.Exec(ourInsert(r));
            const auto writeStart = std::chrono::steady_clock::now();
            s.Commit(); // the workbook is written here
            s.Close();
            const double seconds = Seconds(writeStart);
            if (::write(writePipe[1], &seconds, sizeof seconds) != sizeof seconds)
                std::_Exit(1);
            return Seconds(start);
        });
        ::close(writePipe[1]);
        if (::read(writePipe[0], &write, sizeof write) != sizeof write)
            Fail("the write time");
        ::close(writePipe[0]);
        return phase;
    };
    auto theirInsertPhase = [&] {
        std::error_code ec;
        fs::remove(database, ec);
        return RunPhase("sqlite insert", [&] {
            Session s(theirConnection);
            s.Exec("CREATE TABLE bench (" + sqliteColumns + ")");
            s.Manual();
            const auto start = std::chrono::steady_clock::now();
            for (int r = 1; r <= rows; ++r)
                s.Exec(theirInsert(r));
            s.Commit();
            s.Close();
            return Seconds(start);
        });
    };
    // The query alone, on a connection already open; both must find the same rows.
    long ourFound = -1, theirFound = -2;
    auto wherePhase = [&](const std::string& connection, const std::string& sql, long& found) {
        int foundPipe[2];
        if (::pipe(foundPipe) != 0)
            Fail("pipe");
        const Phase phase = RunPhase("select where", [&] {
            Session s(connection);
            const auto start = std::chrono::steady_clock::now();
            const long got = s.ReadAll(sql);
            const double seconds = Seconds(start);
            if (::write(foundPipe[1], &got, sizeof got) != sizeof got)
                std::_Exit(1);
            return seconds;
        });
        ::close(foundPipe[1]);
        if (::read(foundPipe[0], &found, sizeof found) != sizeof found)
            Fail("the rows found");
        ::close(foundPipe[0]);
        return phase;
    };

    const int rounds = quick ? 3 : 5;
    std::vector<double> ourInserts, ourWrites, theirInserts, ourWheres, theirWheres, insertPeaks;
    for (int round = 0; round < rounds; ++round) {
        // Each side goes first in every other round.
        double write = 0;
        Phase ours, theirs;
        if (round % 2 == 0) {
            ours = ourInsertPhase(write);
            theirs = theirInsertPhase();
        } else {
            theirs = theirInsertPhase();
            ours = ourInsertPhase(write);
        }
        ourInserts.push_back(ours.seconds);
        ourWrites.push_back(write);
        insertPeaks.push_back(ours.peakMb);
        theirInserts.push_back(theirs.seconds);
        if (round % 2 == 0) {
            ourWheres.push_back(wherePhase(ourConnection, ourWhere, ourFound).seconds);
            theirWheres.push_back(wherePhase(theirConnection, theirWhere, theirFound).seconds);
        } else {
            theirWheres.push_back(wherePhase(theirConnection, theirWhere, theirFound).seconds);
            ourWheres.push_back(wherePhase(ourConnection, ourWhere, ourFound).seconds);
        }
        if (ourFound != theirFound || ourFound <= 0)
            Fail("the SELECT with WHERE found " + std::to_string(ourFound) + " rows through our driver and " +
                 std::to_string(theirFound) + " through SQLite's");
    }

    auto oneRowSelect = [&] {
        const auto start = std::chrono::steady_clock::now();
        Session s(ourConnection);
        if (s.ReadAll("SELECT * FROM [Bench$A1:IV2]") != 1)
            Fail("the one-row select did not return one row");
        return Seconds(start);
    };
    // A workbook changed within the last two seconds is read from a copy of
    // the whole file, whose digest vouches for it where the file times
    // cannot; an older one through the open file.
    const Phase oneRowFresh = RunPhase("one-row select", oneRowSelect);
    ::usleep(2'100'000);
    const Phase oneRow = RunPhase("one-row select", oneRowSelect);
    const Phase select = RunPhase("select", [&] {
        const auto start = std::chrono::steady_clock::now();
        Session s(ourConnection);
        const long got = s.ReadAll("SELECT * FROM [Bench$A1:IV65536]");
        if (got != rows)
            Fail("read back " + std::to_string(got) + " rows of " + std::to_string(rows));
        return Seconds(start);
    });
    std::error_code ec;
    const auto bytes = fs::file_size(workbook, ec);
    fs::remove_all(dir, ec);

    const double ourInsertSeconds = Median(ourInserts), ourWrite = Median(ourWrites);
    const double ourRate = rows / ourInsertSeconds;
    const double sqliteRate = rows / Median(theirInserts);
    const double ourWhereSeconds = Median(ourWheres), theirWhereSeconds = Median(theirWheres);
    std::printf("rows: %d of %d ten-character fields; %d alternating rounds, medians\n", rows, kColumns,
                rounds);
    std::printf("workbook bytes: %llu\n", static_cast<unsigned long long>(bytes));
    std::printf("xls driver insert+write rows/s: %.0f\n", ourRate);
    std::printf("xls driver insert rows/s, in memory: %.0f\n", rows / (ourInsertSeconds - ourWrite));
    std::printf("xls driver workbook write seconds: %.3f\n", ourWrite);
    std::printf("xls driver insert+write peak MB: %.1f\n", Median(insertPeaks));
    std::printf("xls driver one-row select seconds: %.3f\n", oneRow.seconds);
    std::printf("xls driver one-row select peak MB: %.1f\n", oneRow.peakMb);
    std::printf("xls driver one-row select, workbook written just before, seconds: %.3f\n",
                oneRowFresh.seconds);
    std::printf("xls driver one-row select, workbook written just before, peak MB: %.1f\n",
                oneRowFresh.peakMb);
    std::printf("xls driver select rows/s: %.0f\n", rows / select.seconds);
    std::printf("xls driver select peak MB (goal < 60): %.1f\n", select.peakMb);
    std::printf("select with where, %ld of %d rows: xls driver %.3f s, sqlite odbc %.3f s\n", ourFound, rows,
                ourWhereSeconds, theirWhereSeconds);
    std::printf("select with where ratio, sqlite time / ours (goal >= 0.5): %.2f\n",
                theirWhereSeconds / ourWhereSeconds);
    std::printf("sqlite odbc insert+commit rows/s: %.0f\n", sqliteRate);
    std::printf("ratio: %.2f\n", ourRate / sqliteRate);
    return 0;
}
