// What generic ODBC clients ask of a driver, asked by a plain C client through
// the real manager: every SQLGetInfo type, the statement attributes, the core
// calls (SQLFetchScroll, descriptors, SQLNativeSql, cursor names), and the
// statement sequences their test suites run (drop then create, empty rows).
#include "OdbcSession.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace xlsodbctest;
using testsupport::TempDir;

namespace {

// A statement handle of a session, with its first diagnostic at hand.
class Stmt {
public:
    explicit Stmt(SQLHDBC dbc) { SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h); }
    ~Stmt() { SQLFreeHandle(SQL_HANDLE_STMT, h); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    SQLRETURN Exec(const std::string& sql) { return SQLExecDirect(h, (SQLCHAR*)sql.c_str(), SQL_NTS); }
    SQLRETURN Set(SQLINTEGER attribute, SQLULEN value) {
        return SQLSetStmtAttr(h, attribute, reinterpret_cast<SQLPOINTER>(value), 0);
    }
    SQLULEN Get(SQLINTEGER attribute) {
        SQLULEN value = 12345;
        EXPECT_EQ(SQLGetStmtAttr(h, attribute, &value, sizeof value, nullptr), SQL_SUCCESS) << attribute;
        return value;
    }
    std::string State() { return StateOf(SQL_HANDLE_STMT, h); }
    static std::string StateOf(SQLSMALLINT type, SQLHANDLE handle) {
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLCHAR message[512];
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length)))
            return "";
        return reinterpret_cast<char*>(state);
    }
    // Every row's first column, fetched with SQLFetch and SQLGetData.
    std::vector<std::string> Column1() {
        std::vector<std::string> out;
        char value[256];
        SQLLEN indicator = 0;
        while (SQL_SUCCEEDED(SQLFetch(h))) {
            SQLGetData(h, 1, SQL_C_CHAR, value, sizeof value, &indicator);
            out.emplace_back(value);
        }
        SQLCloseCursor(h);
        return out;
    }

    SQLHSTMT h = SQL_NULL_HSTMT;
};

class GenericClient : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(s.Connect(OdbcSession::SheetFileString(path)).ok());
        ASSERT_TRUE(s.Exec("CREATE TABLE [T] ([Name] char(255), [Qty] char(255))").ok());
        for (const char* row : {"('a', 1)", "('b', 2)", "('c', 3)", "('d', 4)"})
            ASSERT_TRUE(s.Exec(std::string("INSERT INTO [T] VALUES ") + row).ok());
    }

    DriverRegistration registration;
    TempDir dir;
    std::string path = (dir / "book.xls").string();
    OdbcSession s;
};

enum class Kind { Text, Small, Int, Handle };

struct InfoCase {
    SQLUSMALLINT type;
    const char* name;
    Kind kind;
};

#define INFO(type, kind)                                                                                     \
    InfoCase {                                                                                               \
        type, #type, Kind::kind                                                                              \
    }

// The information types of ODBC 3.80, each with the size of its answer.
const InfoCase kInfoTypes[] = {
    INFO(SQL_ACCESSIBLE_PROCEDURES, Text),
    INFO(SQL_ACCESSIBLE_TABLES, Text),
    INFO(SQL_ACTIVE_ENVIRONMENTS, Small),
    INFO(SQL_AGGREGATE_FUNCTIONS, Int),
    INFO(SQL_ALTER_DOMAIN, Int),
    INFO(SQL_ALTER_TABLE, Int),
    INFO(SQL_ASYNC_DBC_FUNCTIONS, Int),
    INFO(SQL_ASYNC_MODE, Int),
    INFO(SQL_ASYNC_NOTIFICATION, Int),
    INFO(SQL_BATCH_ROW_COUNT, Int),
    INFO(SQL_BATCH_SUPPORT, Int),
    INFO(SQL_BOOKMARK_PERSISTENCE, Int),
    INFO(SQL_CATALOG_LOCATION, Small),
    INFO(SQL_CATALOG_NAME, Text),
    INFO(SQL_CATALOG_NAME_SEPARATOR, Text),
    INFO(SQL_CATALOG_TERM, Text),
    INFO(SQL_CATALOG_USAGE, Int),
    INFO(SQL_COLLATION_SEQ, Text),
    INFO(SQL_COLUMN_ALIAS, Text),
    INFO(SQL_CONCAT_NULL_BEHAVIOR, Small),
    INFO(SQL_CONVERT_BIGINT, Int),
    INFO(SQL_CONVERT_BINARY, Int),
    INFO(SQL_CONVERT_BIT, Int),
    INFO(SQL_CONVERT_CHAR, Int),
    INFO(SQL_CONVERT_DATE, Int),
    INFO(SQL_CONVERT_DECIMAL, Int),
    INFO(SQL_CONVERT_DOUBLE, Int),
    INFO(SQL_CONVERT_FLOAT, Int),
    INFO(SQL_CONVERT_GUID, Int),
    INFO(SQL_CONVERT_INTEGER, Int),
    INFO(SQL_CONVERT_INTERVAL_DAY_TIME, Int),
    INFO(SQL_CONVERT_INTERVAL_YEAR_MONTH, Int),
    INFO(SQL_CONVERT_LONGVARBINARY, Int),
    INFO(SQL_CONVERT_LONGVARCHAR, Int),
    INFO(SQL_CONVERT_NUMERIC, Int),
    INFO(SQL_CONVERT_REAL, Int),
    INFO(SQL_CONVERT_SMALLINT, Int),
    INFO(SQL_CONVERT_TIME, Int),
    INFO(SQL_CONVERT_TIMESTAMP, Int),
    INFO(SQL_CONVERT_TINYINT, Int),
    INFO(SQL_CONVERT_VARBINARY, Int),
    INFO(SQL_CONVERT_VARCHAR, Int),
    INFO(SQL_CONVERT_WCHAR, Int),
    INFO(SQL_CONVERT_WLONGVARCHAR, Int),
    INFO(SQL_CONVERT_WVARCHAR, Int),
    INFO(SQL_CONVERT_FUNCTIONS, Int),
    INFO(SQL_CORRELATION_NAME, Small),
    INFO(SQL_CREATE_ASSERTION, Int),
    INFO(SQL_CREATE_CHARACTER_SET, Int),
    INFO(SQL_CREATE_COLLATION, Int),
    INFO(SQL_CREATE_DOMAIN, Int),
    INFO(SQL_CREATE_SCHEMA, Int),
    INFO(SQL_CREATE_TABLE, Int),
    INFO(SQL_CREATE_TRANSLATION, Int),
    INFO(SQL_CREATE_VIEW, Int),
    INFO(SQL_CURSOR_COMMIT_BEHAVIOR, Small),
    INFO(SQL_CURSOR_ROLLBACK_BEHAVIOR, Small),
    INFO(SQL_CURSOR_SENSITIVITY, Int),
    INFO(SQL_DATA_SOURCE_NAME, Text),
    INFO(SQL_DATA_SOURCE_READ_ONLY, Text),
    INFO(SQL_DATABASE_NAME, Text),
    INFO(SQL_DATETIME_LITERALS, Int),
    INFO(SQL_DBMS_NAME, Text),
    INFO(SQL_DBMS_VER, Text),
    INFO(SQL_DDL_INDEX, Int),
    INFO(SQL_DEFAULT_TXN_ISOLATION, Int),
    INFO(SQL_DESCRIBE_PARAMETER, Text),
    INFO(SQL_DM_VER, Text),
    INFO(SQL_DRIVER_AWARE_POOLING_SUPPORTED, Int),
    INFO(SQL_DRIVER_HDBC, Handle),
    INFO(SQL_DRIVER_HENV, Handle),
    INFO(SQL_DRIVER_NAME, Text),
    INFO(SQL_DRIVER_ODBC_VER, Text),
    INFO(SQL_DRIVER_VER, Text),
    INFO(SQL_DROP_ASSERTION, Int),
    INFO(SQL_DROP_CHARACTER_SET, Int),
    INFO(SQL_DROP_COLLATION, Int),
    INFO(SQL_DROP_DOMAIN, Int),
    INFO(SQL_DROP_SCHEMA, Int),
    INFO(SQL_DROP_TABLE, Int),
    INFO(SQL_DROP_TRANSLATION, Int),
    INFO(SQL_DROP_VIEW, Int),
    INFO(SQL_DYNAMIC_CURSOR_ATTRIBUTES1, Int),
    INFO(SQL_DYNAMIC_CURSOR_ATTRIBUTES2, Int),
    INFO(SQL_EXPRESSIONS_IN_ORDERBY, Text),
    INFO(SQL_FILE_USAGE, Small),
    INFO(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, Int),
    INFO(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2, Int),
    INFO(SQL_GETDATA_EXTENSIONS, Int),
    INFO(SQL_GROUP_BY, Small),
    INFO(SQL_IDENTIFIER_CASE, Small),
    INFO(SQL_IDENTIFIER_QUOTE_CHAR, Text),
    INFO(SQL_INDEX_KEYWORDS, Int),
    INFO(SQL_INFO_SCHEMA_VIEWS, Int),
    INFO(SQL_INSERT_STATEMENT, Int),
    INFO(SQL_INTEGRITY, Text),
    INFO(SQL_KEYSET_CURSOR_ATTRIBUTES1, Int),
    INFO(SQL_KEYSET_CURSOR_ATTRIBUTES2, Int),
    INFO(SQL_KEYWORDS, Text),
    INFO(SQL_LIKE_ESCAPE_CLAUSE, Text),
    INFO(SQL_MAX_ASYNC_CONCURRENT_STATEMENTS, Int),
    INFO(SQL_MAX_BINARY_LITERAL_LEN, Int),
    INFO(SQL_MAX_CATALOG_NAME_LEN, Small),
    INFO(SQL_MAX_CHAR_LITERAL_LEN, Int),
    INFO(SQL_MAX_COLUMN_NAME_LEN, Small),
    INFO(SQL_MAX_COLUMNS_IN_GROUP_BY, Small),
    INFO(SQL_MAX_COLUMNS_IN_INDEX, Small),
    INFO(SQL_MAX_COLUMNS_IN_ORDER_BY, Small),
    INFO(SQL_MAX_COLUMNS_IN_SELECT, Small),
    INFO(SQL_MAX_COLUMNS_IN_TABLE, Small),
    INFO(SQL_MAX_CONCURRENT_ACTIVITIES, Small),
    INFO(SQL_MAX_CURSOR_NAME_LEN, Small),
    INFO(SQL_MAX_DRIVER_CONNECTIONS, Small),
    INFO(SQL_MAX_IDENTIFIER_LEN, Small),
    INFO(SQL_MAX_INDEX_SIZE, Int),
    INFO(SQL_MAX_PROCEDURE_NAME_LEN, Small),
    INFO(SQL_MAX_ROW_SIZE, Int),
    INFO(SQL_MAX_ROW_SIZE_INCLUDES_LONG, Text),
    INFO(SQL_MAX_SCHEMA_NAME_LEN, Small),
    INFO(SQL_MAX_STATEMENT_LEN, Int),
    INFO(SQL_MAX_TABLE_NAME_LEN, Small),
    INFO(SQL_MAX_TABLES_IN_SELECT, Small),
    INFO(SQL_MAX_USER_NAME_LEN, Small),
    INFO(SQL_MULT_RESULT_SETS, Text),
    INFO(SQL_MULTIPLE_ACTIVE_TXN, Text),
    INFO(SQL_NEED_LONG_DATA_LEN, Text),
    INFO(SQL_NON_NULLABLE_COLUMNS, Small),
    INFO(SQL_NULL_COLLATION, Small),
    INFO(SQL_NUMERIC_FUNCTIONS, Int),
    INFO(SQL_ODBC_INTERFACE_CONFORMANCE, Int),
    INFO(SQL_ODBC_VER, Text),
    INFO(SQL_OJ_CAPABILITIES, Int),
    INFO(SQL_ORDER_BY_COLUMNS_IN_SELECT, Text),
    INFO(SQL_PARAM_ARRAY_ROW_COUNTS, Int),
    INFO(SQL_PARAM_ARRAY_SELECTS, Int),
    INFO(SQL_PROCEDURE_TERM, Text),
    INFO(SQL_PROCEDURES, Text),
    INFO(SQL_POS_OPERATIONS, Int),
    INFO(SQL_QUOTED_IDENTIFIER_CASE, Small),
    INFO(SQL_ROW_UPDATES, Text),
    INFO(SQL_SCHEMA_TERM, Text),
    INFO(SQL_SCHEMA_USAGE, Int),
    INFO(SQL_SCROLL_OPTIONS, Int),
    INFO(SQL_SEARCH_PATTERN_ESCAPE, Text),
    INFO(SQL_SERVER_NAME, Text),
    INFO(SQL_SPECIAL_CHARACTERS, Text),
    INFO(SQL_SQL_CONFORMANCE, Int),
    INFO(SQL_SQL92_DATETIME_FUNCTIONS, Int),
    INFO(SQL_SQL92_FOREIGN_KEY_DELETE_RULE, Int),
    INFO(SQL_SQL92_FOREIGN_KEY_UPDATE_RULE, Int),
    INFO(SQL_SQL92_GRANT, Int),
    INFO(SQL_SQL92_NUMERIC_VALUE_FUNCTIONS, Int),
    INFO(SQL_SQL92_PREDICATES, Int),
    INFO(SQL_SQL92_RELATIONAL_JOIN_OPERATORS, Int),
    INFO(SQL_SQL92_REVOKE, Int),
    INFO(SQL_SQL92_ROW_VALUE_CONSTRUCTOR, Int),
    INFO(SQL_SQL92_STRING_FUNCTIONS, Int),
    INFO(SQL_SQL92_VALUE_EXPRESSIONS, Int),
    INFO(SQL_STANDARD_CLI_CONFORMANCE, Int),
    INFO(SQL_STATIC_CURSOR_ATTRIBUTES1, Int),
    INFO(SQL_STATIC_CURSOR_ATTRIBUTES2, Int),
    INFO(SQL_STRING_FUNCTIONS, Int),
    INFO(SQL_SUBQUERIES, Int),
    INFO(SQL_SYSTEM_FUNCTIONS, Int),
    INFO(SQL_TABLE_TERM, Text),
    INFO(SQL_TIMEDATE_ADD_INTERVALS, Int),
    INFO(SQL_TIMEDATE_DIFF_INTERVALS, Int),
    INFO(SQL_TIMEDATE_FUNCTIONS, Int),
    INFO(SQL_TXN_CAPABLE, Small),
    INFO(SQL_TXN_ISOLATION_OPTION, Int),
    INFO(SQL_UNION, Int),
    INFO(SQL_USER_NAME, Text),
    INFO(SQL_XOPEN_CLI_YEAR, Text),
    // ODBC 2 types that ODBC 3 managers still pass on.
    INFO(SQL_FETCH_DIRECTION, Int),
    INFO(SQL_LOCK_TYPES, Int),
    INFO(SQL_ODBC_API_CONFORMANCE, Small),
    INFO(SQL_ODBC_SQL_CONFORMANCE, Small),
    INFO(SQL_POSITIONED_STATEMENTS, Int),
    INFO(SQL_SCROLL_CONCURRENCY, Int),
    INFO(SQL_STATIC_SENSITIVITY, Int),
};

TEST_F(GenericClient, EveryInformationTypeIsAnsweredWithItsSize) {
    for (const InfoCase& c : kInfoTypes) {
        SCOPED_TRACE(c.name);
        char value[512];
        std::memset(value, 0x5A, sizeof value);
        SQLSMALLINT length = -1;
        const SQLRETURN rc = SQLGetInfo(s.dbc(), c.type, value, sizeof value, &length);
        ASSERT_EQ(rc, SQL_SUCCESS) << Stmt::StateOf(SQL_HANDLE_DBC, s.dbc());
        switch (c.kind) {
        case Kind::Text:
            EXPECT_EQ(static_cast<std::size_t>(length), std::strlen(value));
            break;
        case Kind::Small:
            EXPECT_EQ(length, 2);
            break;
        case Kind::Int:
            EXPECT_EQ(length, 4);
            break;
        case Kind::Handle:
            EXPECT_NE(*reinterpret_cast<SQLULEN*>(value), 0u);
            break;
        }
    }
    // A few answers that clients act on.
    char text[64];
    SQLGetInfo(s.dbc(), SQL_CATALOG_NAME, text, sizeof text, nullptr);
    EXPECT_STREQ(text, "N");
    SQLUINTEGER mask = 0;
    SQLGetInfo(s.dbc(), SQL_INSERT_STATEMENT, &mask, sizeof mask, nullptr);
    EXPECT_EQ(mask, static_cast<SQLUINTEGER>(SQL_IS_INSERT_LITERALS));
    SQLUSMALLINT small = 0;
    SQLGetInfo(s.dbc(), SQL_MAX_IDENTIFIER_LEN, &small, sizeof small, nullptr);
    EXPECT_EQ(small, 255);
    // An unknown type is still refused.
    EXPECT_EQ(SQLGetInfo(s.dbc(), 9999, text, sizeof text, nullptr), SQL_ERROR);
    EXPECT_EQ(Stmt::StateOf(SQL_HANDLE_DBC, s.dbc()), "HY096");
}

TEST_F(GenericClient, DropThenCreateReusesTheLastSheet) {
    // T is the workbook's only sheet: DROP empties it, CREATE takes it again.
    ASSERT_TRUE(s.Exec("DROP TABLE [T]").ok());
    QueryResult create = s.Exec("CREATE TABLE [t] ([x] char(10), [y] char(10))");
    ASSERT_TRUE(create.ok()) << create.message;
    ASSERT_TRUE(s.Exec("INSERT INTO [T] VALUES ('1', '2')").ok());
    ASSERT_TRUE(s.Disconnect().ok());
    OdbcSession again;
    ASSERT_TRUE(again.Connect(OdbcSession::SheetFileString(path)).ok());
    QueryResult r = again.Exec("SELECT * FROM [T]");
    EXPECT_EQ(r.columns, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(r.rows, (std::vector<std::vector<std::string>>{{"1", "2"}}));
    // A sheet that holds values is still no new table.
    EXPECT_EQ(again.Exec("CREATE TABLE [T] ([z] char(10))").state, "42S01");
}

TEST_F(GenericClient, RowsOfOnlyNullAndEmptyTextStoreNothingCountZeroAndSaySo) {
    for (const char* values : {"(NULL, NULL)", "('', NULL)", "('', '')"}) {
        QueryResult r = s.Exec(std::string("INSERT INTO [T] VALUES ") + values);
        ASSERT_EQ(r.rc, SQL_SUCCESS_WITH_INFO) << r.message;
        EXPECT_EQ(r.state, "01000") << values; // the row was not stored, and the client is told
        EXPECT_NE(r.message.find("not stored"), std::string::npos) << r.message;
        EXPECT_EQ(r.rowCount, 0) << values;
    }
    ASSERT_TRUE(s.Exec("INSERT INTO [T] ([Qty]) VALUES (5)").ok());
    QueryResult r = s.Exec("SELECT * FROM [T]");
    ASSERT_EQ(r.rows.size(), 5u);
    EXPECT_EQ(r.rows[4], (std::vector<std::string>{"", "5"}));
}

TEST_F(GenericClient, StatementAttributesAreHonouredOrAnsweredAndReadBack) {
    Stmt st(s.dbc());
    // Honoured, and read back as set.
    ASSERT_EQ(st.Set(SQL_ATTR_MAX_ROWS, 2), SQL_SUCCESS);
    EXPECT_EQ(st.Get(SQL_ATTR_MAX_ROWS), 2u);
    ASSERT_EQ(st.Exec("SELECT * FROM [T]"), SQL_SUCCESS);
    EXPECT_EQ(st.Column1(), (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(st.Set(SQL_ATTR_MAX_ROWS, 0), SQL_SUCCESS);

    ASSERT_EQ(st.Set(SQL_ATTR_MAX_LENGTH, 2), SQL_SUCCESS);
    EXPECT_EQ(st.Get(SQL_ATTR_MAX_LENGTH), 2u);
    ASSERT_EQ(st.Exec("INSERT INTO [T] VALUES ('long text', 1)"), SQL_SUCCESS);
    ASSERT_EQ(st.Exec("SELECT * FROM [T]"), SQL_SUCCESS);
    char value[32];
    SQLLEN indicator = 0;
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(SQLFetch(st.h), SQL_SUCCESS);
    // Cut without a warning, and the length is that of what is returned.
    EXPECT_EQ(SQLGetData(st.h, 1, SQL_C_CHAR, value, sizeof value, &indicator), SQL_SUCCESS);
    EXPECT_STREQ(value, "lo");
    EXPECT_EQ(indicator, 2);
    SQLCloseCursor(st.h);
    ASSERT_EQ(st.Set(SQL_ATTR_MAX_LENGTH, 0), SQL_SUCCESS);

    // Escape sequences are translated unless NOSCAN is on.
    ASSERT_EQ(st.Exec("INSERT INTO [T] VALUES ({d '2026-12-17'}, {ts '2026-12-17 10:00:00'})"), SQL_SUCCESS);
    ASSERT_EQ(st.Set(SQL_ATTR_NOSCAN, SQL_NOSCAN_ON), SQL_SUCCESS);
    EXPECT_EQ(st.Get(SQL_ATTR_NOSCAN), static_cast<SQLULEN>(SQL_NOSCAN_ON));
    EXPECT_EQ(st.Exec("INSERT INTO [T] VALUES ({d '2026-12-17'}, 1)"), SQL_ERROR);
    EXPECT_EQ(st.State(), "42000");
    ASSERT_EQ(st.Set(SQL_ATTR_NOSCAN, SQL_NOSCAN_OFF), SQL_SUCCESS);

    // RETRIEVE_DATA off: SQLFetch moves without filling the bound column.
    char bound[32] = "untouched";
    SQLLEN boundLength = 0;
    ASSERT_EQ(SQLBindCol(st.h, 1, SQL_C_CHAR, bound, sizeof bound, &boundLength), SQL_SUCCESS);
    ASSERT_EQ(st.Set(SQL_ATTR_RETRIEVE_DATA, SQL_RD_OFF), SQL_SUCCESS);
    EXPECT_EQ(st.Get(SQL_ATTR_RETRIEVE_DATA), static_cast<SQLULEN>(SQL_RD_OFF));
    ASSERT_EQ(st.Exec("SELECT * FROM [T]"), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(st.h), SQL_SUCCESS);
    EXPECT_STREQ(bound, "untouched");
    ASSERT_EQ(st.Set(SQL_ATTR_RETRIEVE_DATA, SQL_RD_ON), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(st.h), SQL_SUCCESS);
    EXPECT_STREQ(bound, "b");
    SQLCloseCursor(st.h);
    SQLFreeStmt(st.h, SQL_UNBIND);

    // Values the driver cannot keep: 01S02 and the value it has; features it lacks: HYC00.
    struct Case {
        SQLINTEGER attribute;
        SQLULEN value;
        SQLRETURN rc;
        const char* state;
        SQLULEN readBack;
    };
    const Case cases[] = {
        {SQL_ATTR_QUERY_TIMEOUT, 30, SQL_SUCCESS_WITH_INFO, "01S02", 0},
        {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC, SQL_SUCCESS_WITH_INFO, "01S02", SQL_CURSOR_FORWARD_ONLY},
        {SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK, SQL_SUCCESS_WITH_INFO, "01S02", SQL_CONCUR_READ_ONLY},
        {SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE, SQL_ERROR, "HYC00", SQL_NONSCROLLABLE},
        {SQL_ATTR_CURSOR_SENSITIVITY, SQL_SENSITIVE, SQL_ERROR, "HYC00", SQL_UNSPECIFIED},
        {SQL_ATTR_CURSOR_SENSITIVITY, SQL_INSENSITIVE, SQL_SUCCESS, "", SQL_INSENSITIVE},
        {SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE, SQL_ERROR, "HYC00", SQL_UB_OFF},
        {SQL_ATTR_NOSCAN, 7, SQL_ERROR, "HY024", SQL_NOSCAN_OFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attribute);
        EXPECT_EQ(st.Set(c.attribute, c.value), c.rc);
        EXPECT_EQ(st.State(), c.state);
        EXPECT_EQ(st.Get(c.attribute), c.readBack);
    }
}

TEST_F(GenericClient, FetchScrollGoesForwardOnly) {
    Stmt st(s.dbc());
    SQLULEN fetched = 9;
    SQLUSMALLINT status = 9;
    ASSERT_EQ(SQLSetStmtAttr(st.h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(st.h, SQL_ATTR_ROW_STATUS_PTR, &status, 0), SQL_SUCCESS);
    ASSERT_EQ(st.Exec("SELECT * FROM [T]"), SQL_SUCCESS);
    ASSERT_EQ(SQLFetchScroll(st.h, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(status, SQL_ROW_SUCCESS);
    EXPECT_EQ(st.Get(SQL_ATTR_ROW_NUMBER), 1u);
    EXPECT_EQ(SQLFetchScroll(st.h, SQL_FETCH_PRIOR, 0), SQL_ERROR);
    EXPECT_EQ(st.State(), "HY106");
    EXPECT_EQ(SQLFetchScroll(st.h, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
    EXPECT_EQ(st.Column1(), (std::vector<std::string>{"c", "d"}));
    ASSERT_EQ(st.Exec("SELECT * FROM [T]"), SQL_SUCCESS);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(SQLFetchScroll(st.h, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
    EXPECT_EQ(SQLFetchScroll(st.h, SQL_FETCH_NEXT, 0), SQL_NO_DATA);
    EXPECT_EQ(fetched, 0u);
}

TEST_F(GenericClient, DescriptorsShowAndChangeTheStatementsBindings) {
    Stmt st(s.dbc());
    SQLHDESC ard = nullptr, ird = nullptr, apd = nullptr, ipd = nullptr;
    ASSERT_EQ(SQLGetStmtAttr(st.h, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLGetStmtAttr(st.h, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLGetStmtAttr(st.h, SQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLGetStmtAttr(st.h, SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr), SQL_SUCCESS);

    // The result's columns in the IRD.
    ASSERT_EQ(st.Exec("SELECT * FROM [T]"), SQL_SUCCESS);
    SQLSMALLINT count = 0;
    ASSERT_EQ(SQLGetDescField(ird, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(count, 2);
    char name[32];
    SQLSMALLINT nameLen = 0, type = 0, subType = 0, precision = 0, scale = 0, nullable = 0;
    SQLLEN length = 0;
    ASSERT_EQ(SQLGetDescRec(ird, 2, (SQLCHAR*)name, sizeof name, &nameLen, &type, &subType, &length,
                            &precision, &scale, &nullable),
              SQL_SUCCESS);
    EXPECT_STREQ(name, "Qty");
    EXPECT_EQ(type, SQL_VARCHAR);
    EXPECT_EQ(SQLGetDescRec(ird, 3, (SQLCHAR*)name, sizeof name, &nameLen, &type, &subType, &length,
                            &precision, &scale, &nullable),
              SQL_NO_DATA);
    EXPECT_EQ(SQLSetDescField(ird, 1, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_CHAR), 0), SQL_ERROR);
    EXPECT_EQ(Stmt::StateOf(SQL_HANDLE_DESC, ird), "HY016");

    // Binding through the ARD is binding the column.
    char qty[16] = {};
    SQLLEN qtyLength = 0;
    ASSERT_EQ(SQLSetDescField(ard, 2, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_CHAR), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescField(ard, 2, SQL_DESC_OCTET_LENGTH, reinterpret_cast<SQLPOINTER>(sizeof qty), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescField(ard, 2, SQL_DESC_OCTET_LENGTH_PTR, &qtyLength, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescField(ard, 2, SQL_DESC_DATA_PTR, qty, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(st.h), SQL_SUCCESS);
    EXPECT_STREQ(qty, "1");
    EXPECT_EQ(qtyLength, 1);
    SQLPOINTER data = nullptr;
    ASSERT_EQ(SQLGetDescField(ard, 2, SQL_DESC_DATA_PTR, &data, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(data, qty);
    SQLCloseCursor(st.h);

    // Copied to another statement's ARD, the binding works there too.
    Stmt other(s.dbc());
    SQLHDESC otherArd = nullptr;
    ASSERT_EQ(SQLGetStmtAttr(other.h, SQL_ATTR_APP_ROW_DESC, &otherArd, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLCopyDesc(ard, otherArd), SQL_SUCCESS);
    ASSERT_EQ(other.Exec("SELECT * FROM [T]"), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(other.h), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(other.h), SQL_SUCCESS);
    EXPECT_STREQ(qty, "2");
    SQLCloseCursor(other.h);
    EXPECT_EQ(SQLCopyDesc(ard, ird), SQL_ERROR);

    // A parameter bound through the APD and IPD.
    ASSERT_EQ(SQLPrepare(st.h, (SQLCHAR*)"INSERT INTO [T] ([Name]) VALUES (?)", SQL_NTS), SQL_SUCCESS);
    char param[] = "from the APD";
    SQLLEN paramLength = SQL_NTS;
    ASSERT_EQ(SQLSetDescRec(apd, 1, SQL_C_CHAR, 0, sizeof param, 0, 0, param, &paramLength, &paramLength),
              SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescField(ipd, 1, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(SQL_VARCHAR), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLExecute(st.h), SQL_SUCCESS) << st.State();
    SQLSMALLINT apdCount = 0;
    SQLGetDescField(apd, 0, SQL_DESC_COUNT, &apdCount, 0, nullptr);
    EXPECT_EQ(apdCount, 1);
    EXPECT_EQ(s.Exec("SELECT * FROM [T]").rows.back()[0], "from the APD");
    // Descriptors end with their statement, not on their own.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, ard), SQL_ERROR);
}

TEST_F(GenericClient, NativeSqlCursorNamesAndProcedureColumns) {
    char out[128];
    SQLINTEGER outLen = 0;
    ASSERT_EQ(SQLNativeSql(s.dbc(), (SQLCHAR*)"INSERT INTO [T{x}] VALUES ({d '2026-12-17'}, '{t}')", SQL_NTS,
                           (SQLCHAR*)out, sizeof out, &outLen),
              SQL_SUCCESS);
    EXPECT_STREQ(out, "INSERT INTO [T{x}] VALUES ('2026-12-17', '{t}')");
    EXPECT_EQ(outLen, static_cast<SQLINTEGER>(std::strlen(out)));
    EXPECT_EQ(
        SQLNativeSql(s.dbc(), (SQLCHAR*)"SELECT {fn NOW()}", SQL_NTS, (SQLCHAR*)out, sizeof out, &outLen),
        SQL_ERROR);
    EXPECT_EQ(Stmt::StateOf(SQL_HANDLE_DBC, s.dbc()), "42000");

    Stmt a(s.dbc()), b(s.dbc());
    char name[64];
    SQLSMALLINT nameLen = 0;
    ASSERT_EQ(SQLGetCursorName(a.h, (SQLCHAR*)name, sizeof name, &nameLen), SQL_SUCCESS);
    EXPECT_EQ(std::string(name).rfind("SQL_CUR", 0), 0u) << name;
    ASSERT_EQ(SQLSetCursorName(a.h, (SQLCHAR*)"mine", SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLGetCursorName(a.h, (SQLCHAR*)name, sizeof name, &nameLen), SQL_SUCCESS);
    EXPECT_STREQ(name, "mine");
    EXPECT_EQ(SQLSetCursorName(b.h, (SQLCHAR*)"mine", SQL_NTS), SQL_ERROR);
    EXPECT_EQ(b.State(), "3C000");
    EXPECT_EQ(SQLSetCursorName(b.h, (SQLCHAR*)"SQLCUR1", SQL_NTS), SQL_ERROR);
    EXPECT_EQ(b.State(), "34000");

    ASSERT_EQ(
        SQLProcedureColumns(a.h, nullptr, 0, nullptr, 0, (SQLCHAR*)"%", SQL_NTS, (SQLCHAR*)"%", SQL_NTS),
        SQL_SUCCESS);
    SQLSMALLINT columns = 0;
    SQLNumResultCols(a.h, &columns);
    EXPECT_EQ(columns, 19);
    EXPECT_EQ(SQLFetch(a.h), SQL_NO_DATA);
}

} // namespace
