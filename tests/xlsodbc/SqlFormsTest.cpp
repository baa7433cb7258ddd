// The SQL that clients send, as one table of cases against a small workbook:
// each case may change it first, then a query's rows or the SQLSTATE of the
// refusal are what count. Every case runs in a transaction rolled back after it.
#include "OdbcSession.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace xlsodbctest;
using testsupport::TempDir;

namespace {

using Rows = std::vector<std::vector<std::string>>;

struct SqlCase {
    const char* change; // run first (may be empty); its SQLSTATE is `state` when it is refused
    const char* query;  // then this, whose rows are `rows` (empty: none)
    Rows rows;
    const char* state = ""; // the change's or the query's refusal; "" when both succeed
};

const SqlCase kCases[] = {
    // Column lists, WHERE, ORDER BY, the names clients use.
    {"",
     "SELECT Item, Qty FROM [Sales$] WHERE Region = 'N' ORDER BY Qty DESC",
     {{"plum", "7"}, {"apple", "3"}}},
    {"", "SELECT Item FROM \"Sales\" WHERE Price < 1", {{"plum"}}},
    {"", "SELECT Item FROM Sales WHERE Qty BETWEEN 2 AND 5 ORDER BY 1", {{"apple"}, {"pear"}}},
    {"", "SELECT * FROM [Sales$A1:B2]", {{"N", "apple"}}},
    {"", "SELECT Item FROM [Sales$A1:IV3] ORDER BY Item DESC", {{"pear"}, {"apple"}}},
    {"", "SELECT Qty * Price AS total FROM [sales] WHERE Item = 'pear'", {{"10"}}},
    {"", "SELECT 1, 'a'", {{"1", "a"}}},
    // GROUP BY and a join of two sheets.
    {"",
     "SELECT Region, COUNT(*), SUM(Qty) FROM Sales GROUP BY Region ORDER BY Region",
     {{"N", "2", "10"}, {"S", "2", "6"}}},
    {"",
     "SELECT s.Item, r.Manager FROM [Sales$] s JOIN [Regions$] r ON s.Region = r.Region WHERE s.Qty > 2 "
     "ORDER BY s.Item",
     {{"apple", "Ann"}, {"pear", "Bo"}, {"plum", "Ann"}}},
    {"",
     "SELECT Item FROM Sales, Regions WHERE Sales.Region = Regions.Region AND Manager = 'Bo' ORDER BY Item",
     {{"fig"}, {"pear"}}},
    // Escapes as today: literals become text, other escapes are refused.
    {"", "SELECT Item FROM Sales WHERE Region < {d '2026-12-17'}", {}},
    {"", "SELECT {fn UCASE(Item)} FROM Sales", {}, "42000"},
    // UPDATE, DELETE and INSERT go into the sheet.
    {"UPDATE [Sales$] SET Qty = Qty + 1, Item = 'figs' WHERE Item = 'fig'",
     "SELECT Item, Qty, Price FROM Sales WHERE Region = 'S' ORDER BY Qty",
     {{"figs", "2", "4"}, {"pear", "5", "2"}}},
    {"DELETE FROM Sales WHERE Region = 'S'",
     "SELECT * FROM Sales",
     {{"N", "apple", "3", "1.5"}, {"N", "plum", "7", "0.5"}}},
    {"DELETE FROM [Sales$A1:B5] WHERE Item = 'apple'",
     "SELECT * FROM Sales",
     {{"S", "pear", "3", "1.5"}, {"N", "plum", "5", "2"}, {"S", "fig", "7", "0.5"}, {"", "", "1", "4"}}},
    {"INSERT INTO Sales (Item, Qty) SELECT Manager, 9 FROM Regions",
     "SELECT Item, Qty FROM Sales WHERE Region IS NULL",
     {{"Ann", "9"}, {"Bo", "9"}}},
    {"INSERT INTO Sales VALUES ('E', 'kiwi', 2 * 3, 1)",
     "SELECT Region, Qty FROM Sales WHERE Item = 'kiwi'",
     {{"E", "6"}}},
    // Number literals keep every digit.
    {"INSERT INTO Sales (Item, Qty) VALUES (9007199254740993, -0.1234567890123456789)",
     "SELECT Item, Qty FROM Sales WHERE Region IS NULL",
     {{"9007199254740993", "-0.1234567890123456789"}}},
    // An empty row is not stored, and the client is told.
    {"INSERT INTO Sales (Item) VALUES (NULL)", "SELECT COUNT(*) FROM Sales", {{"4"}}, "01000"},
    // Refusals with their SQLSTATEs.
    {"", "SELECT Nope FROM Sales", {}, "42S22"},
    {"", "SELECT * FROM Missing", {}, "42S02"},
    {"", "SELECT * FROM Sales WHERE", {}, "42000"},
    {"INSERT INTO Sales VALUES (1, 2)", "", {}, "21S01"},
    {"UPDATE Sales SET Nope = 1", "", {}, "42S22"},
    {"", "SELECT 1; SELECT 2", {}, "42000"},
    // Nothing outside the sheets: no other databases, extensions, pragmas or schema.
    {"ATTACH DATABASE 'other.db' AS other", "", {}, "42000"},
    {"", "SELECT load_extension('libother')", {}, "42000"},
    {"PRAGMA writable_schema = 1", "", {}, "42000"},
    {"CREATE VIEW v AS SELECT 1", "", {}, "42000"},
};

void PrintTo(const SqlCase& c, std::ostream* os) {
    *os << "[" << c.change << "] then [" << c.query << "]";
}

class SqlForms : public testing::TestWithParam<SqlCase> {
protected:
    static void SetUpTestSuite() {
        registration = new DriverRegistration;
        dir = new TempDir;
        OdbcSession s;
        ASSERT_TRUE(s.Connect(OdbcSession::SheetFileString(Path())).ok());
        for (const char* sql :
             {"CREATE TABLE [Sales] (Region varchar(max) NOT NULL, Item varchar(20) PRIMARY KEY, Qty int, "
              "Price decimal(10,2))",
              "INSERT INTO [Sales] VALUES ('N', 'apple', 3, 1.5)",
              "INSERT INTO [Sales] VALUES ('S', 'pear', 5, 2)",
              "INSERT INTO [Sales] VALUES ('N', 'plum', 7, 0.5)",
              "INSERT INTO [Sales] VALUES ('S', 'fig', 1, 4)",
              "CREATE TABLE [Regions] (Region char(1), Manager double precision)",
              "INSERT INTO [Regions] VALUES ('N', 'Ann')", "INSERT INTO [Regions] VALUES ('S', 'Bo')"}) {
            const QueryResult r = s.Exec(sql);
            ASSERT_TRUE(r.ok()) << sql << ": " << r.message;
        }
    }
    static void TearDownTestSuite() {
        delete dir;
        delete registration;
    }
    static std::string Path() { return (*dir / "forms.xls").string(); }

    static DriverRegistration* registration;
    static TempDir* dir;
};

DriverRegistration* SqlForms::registration = nullptr;
TempDir* SqlForms::dir = nullptr;

TEST_P(SqlForms, GiveTheirRowsOrTheirSqlstate) {
    const SqlCase& c = GetParam();
    OdbcSession s;
    ASSERT_TRUE(s.Connect(OdbcSession::SheetFileString(Path())).ok());
    ASSERT_TRUE(s.SetAutocommit(false).ok());
    std::string state;
    if (*c.change) {
        const QueryResult r = s.Exec(c.change);
        state = r.rc == SQL_SUCCESS ? "" : r.state;
        if (!r.ok()) {
            EXPECT_EQ(state, c.state) << c.change << ": " << r.message;
        }
    }
    if (*c.query && (state.empty() || state.compare(0, 2, "01") == 0)) {
        const QueryResult r = s.Exec(c.query);
        if (!r.ok()) {
            EXPECT_EQ(r.state, c.state) << c.query << ": " << r.message;
            state = r.state;
        } else {
            EXPECT_EQ(r.rows, c.rows) << c.query;
        }
    }
    EXPECT_EQ(state, c.state) << c.change << " / " << c.query;
    ASSERT_TRUE(s.EndTran(false).ok());
}

INSTANTIATE_TEST_SUITE_P(Cases, SqlForms, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SqlCase>& param) {
                             return "Case" + std::to_string(param.index);
                         });

} // namespace
