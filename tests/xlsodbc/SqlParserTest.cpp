// The SQL subset: every accepted shape, and refusals with their positions.
#include "SqlParser.h"
#include "Diagnostics.h"

#include <gtest/gtest.h>

using namespace xlsodbc;

namespace {

TEST(SqlParser, SheetFileSelectWithFullRange) {
    auto s = std::get<SelectStatement>(ParseSql("SELECT * FROM [DataLogSheet$A1:IV65536]"));
    EXPECT_EQ(s.table.sheet, "DataLogSheet");
    ASSERT_TRUE(s.table.range);
    EXPECT_EQ(*s.table.range, (CellRange{0, 65535, 0, 255}));
}

TEST(SqlParser, CreateWithEscapedBracketsAndTypes) {
    auto c = std::get<CreateStatement>(
        ParseSql("create table [My]]Sheet] ([a]]b] char(255), [Data 2] varchar(10), c TEXT);"));
    EXPECT_EQ(c.table.sheet, "My]Sheet");
    EXPECT_FALSE(c.table.range);
    EXPECT_EQ(c.columns, (std::vector<std::string>{"a]b", "Data 2", "c"}));
}

TEST(SqlParser, InsertKeepsQuotesAndKoreanText) {
    auto i = std::get<InsertStatement>(ParseSql(
        "INSERT INTO [한국$A1:IV3] ([c1], [c2], [c3], [c4]) VALUES ('it''s', '데이터', -1.5e3, NULL)"));
    EXPECT_EQ(i.table.sheet, "한국");
    EXPECT_EQ(*i.table.range, (CellRange{0, 2, 0, 255}));
    EXPECT_EQ(i.columns.size(), 4u);
    ASSERT_EQ(i.values.size(), 4u);
    EXPECT_EQ(i.values[0].text, "it's");
    EXPECT_EQ(i.values[1].text, "데이터");
    EXPECT_EQ(i.values[2].kind, SqlValue::Kind::Number);
    EXPECT_DOUBLE_EQ(i.values[2].number, -1500);
    EXPECT_EQ(i.values[3].kind, SqlValue::Kind::Null);
}

TEST(SqlParser, DropAndTableForms) {
    EXPECT_EQ(std::get<DropStatement>(ParseSql("DROP TABLE [S$B2:C3]")).table.range, (CellRange{1, 2, 1, 2}));
    auto whole = std::get<DropStatement>(ParseSql("drop table [S$]")).table;
    EXPECT_EQ(whole.sheet, "S");
    EXPECT_EQ(whole.range, CellRange{});
    // A '$' whose tail is no cell reference belongs to the name.
    EXPECT_EQ(std::get<DropStatement>(ParseSql("DROP TABLE [a$b c]")).table.sheet, "a$b c");
    EXPECT_EQ(std::get<SelectStatement>(ParseSql("SELECT * FROM \"Q\"\"s\"")).table.sheet, "Q\"s");
    EXPECT_EQ(std::get<InsertStatement>(ParseSql("INSERT INTO S VALUES ('x')")).columns.size(), 0u);
}

TEST(SqlParser, ParameterMarkersAreNumberedValues) {
    const SqlStatement statement = ParseSql("INSERT INTO [S] ([a], [b], [c]) VALUES (?, 'x?', ?)");
    const auto& i = std::get<InsertStatement>(statement);
    ASSERT_EQ(i.values.size(), 3u);
    EXPECT_EQ(i.values[0].kind, SqlValue::Kind::Parameter);
    EXPECT_EQ(i.values[0].parameter, 0u);
    EXPECT_EQ(i.values[1].kind, SqlValue::Kind::Text); // a '?' inside a literal is text
    EXPECT_EQ(i.values[2].parameter, 1u);
    EXPECT_EQ(ParameterCount(statement), 2u);
    EXPECT_EQ(ParameterCount(ParseSql("SELECT * FROM [S?]")), 0u);
}

struct Refusal {
    const char* name;
    const char* sql;
    std::size_t position; // 1-based
    const char* words;    // part of the message
};

void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.name;
}

class SqlRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(SqlRefusal, NamesPositionWith42000) {
    const Refusal& r = GetParam();
    try {
        ParseSql(r.sql);
        FAIL() << "accepted: " << r.sql;
    } catch (const DriverError& e) {
        EXPECT_EQ(e.sqlState(), "42000");
        const std::string message = e.what();
        EXPECT_NE(message.find("position " + std::to_string(r.position) + ":"), std::string::npos) << message;
        EXPECT_NE(message.find(r.words), std::string::npos) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Statements, SqlRefusal,
    testing::Values(Refusal{"Empty", "", 1, "expected SELECT"},
                    Refusal{"Update", "UPDATE [S] SET a = 1", 1, "'UPDATE'"},
                    Refusal{"ColumnList", "SELECT a FROM [S]", 8, "expected '*'"},
                    Refusal{"WhereClause", "SELECT * FROM [S] WHERE a = 1", 19, "'WHERE'"},
                    Refusal{"TwoStatements", "DROP TABLE [S]; DROP TABLE [T]", 17, "'DROP'"},
                    Refusal{"UnterminatedName", "SELECT * FROM [S", 15, "unterminated bracketed name"},
                    Refusal{"UnterminatedText", "INSERT INTO [S] VALUES ('abc)", 25,
                            "unterminated text literal"},
                    Refusal{"MissingType", "CREATE TABLE [S] ([a], [b])", 22, "column type"},
                    Refusal{"NoColumns", "CREATE TABLE [S] ()", 19, "a column name"},
                    Refusal{"MissingValues", "INSERT INTO [S] ([a])", 22, "expected VALUES"},
                    Refusal{"Expression", "INSERT INTO [S] VALUES (1 + 2)", 27, "expected ')', found '+'"},
                    Refusal{"RowZero", "SELECT * FROM [S$A0:B2]", 15, "row 0"},
                    Refusal{"PastLastRow", "SELECT * FROM [S$A1:IV65537]", 15, "row 65536"},
                    Refusal{"PastLastColumn", "DROP TABLE [S$A1:IW2]", 12, "column IV"},
                    Refusal{"Backwards", "DROP TABLE [S$C3:A1]", 12, "ends before"},
                    Refusal{"EmptyName", "DROP TABLE []", 12, "found an empty name"},
                    Refusal{"OnlyRange", "DROP TABLE [$A1:B2]", 12, "empty sheet name"},
                    Refusal{"BadNumber", "INSERT INTO [S] VALUES (1.2.3)", 25, "not a number"},
                    Refusal{"HugeNumber", "INSERT INTO [S] VALUES (1e999)", 25, "not a number"},
                    Refusal{"MarkerAsTable", "SELECT * FROM ?", 15, "expected a sheet name, found '?'"},
                    Refusal{"MarkerAsColumn", "INSERT INTO [S] (?) VALUES (1)", 18, "found '?'"}),
    [](const testing::TestParamInfo<Refusal>& p) { return std::string(p.param.name); });

TEST(SqlParser, ZeroByteInsideNameIsRefused) {
    // The second case has the zero byte past a doubled quote.
    const std::pair<std::string, const char*> cases[] = {
        {std::string("SELECT * FROM [a\0b]", 19), "position 17: a zero byte inside bracketed name"},
        {std::string("INSERT INTO [S] VALUES ('it''s\0')", 33),
         "position 31: a zero byte inside text literal"},
    };
    for (const auto& [sql, words] : cases) {
        try {
            ParseSql(sql);
            ADD_FAILURE() << "accepted";
        } catch (const DriverError& e) {
            EXPECT_NE(std::string(e.what()).find(words), std::string::npos) << e.what();
        }
    }
}

TEST(SqlRange, ColumnNamesRoundTrip) {
    EXPECT_EQ(ColumnName(0), "A");
    EXPECT_EQ(ColumnName(25), "Z");
    EXPECT_EQ(ColumnName(26), "AA");
    EXPECT_EQ(ColumnName(255), "IV");
    EXPECT_EQ(ParseRange("iv65536"), (CellRange{65535, 65535, 255, 255}));
    EXPECT_FALSE(ParseRange("Sheet"));
    EXPECT_FALSE(ParseRange("A1:"));
}

TEST(SqlEscapes, LiteralEscapesBecomeTextOthersAreRefused) {
    struct Case {
        const char* in;
        const char* out; // nullptr: refused with 42000
    };
    const Case cases[] = {
        {"VALUES ({d '2026-12-17'}, { ts  '2026-12-17 10:00:00' }, {T '13:45:00'})",
         "VALUES ('2026-12-17', '2026-12-17 10:00:00', '13:45:00')"},
        {"VALUES ({guid '12345678-1234-1234-1234-123456789012'})",
         "VALUES ('12345678-1234-1234-1234-123456789012')"},
        // Braces in texts, bracketed and quoted names are no escapes.
        {"INSERT INTO [a{d]]}] (\"{x\"\"}\") VALUES ('{d ''x''}')",
         "INSERT INTO [a{d]]}] (\"{x\"\"}\") VALUES ('{d ''x''}')"},
        {"VALUES ({fn UCASE('a')})", nullptr},
        {"{call p}", nullptr},
        {"VALUES ({d 2026})", nullptr},
        {"VALUES ({d '2026-12-17')", nullptr},
        {"VALUES ({d '2026", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        if (c.out) {
            EXPECT_EQ(TranslateEscapes(c.in), c.out);
            continue;
        }
        try {
            TranslateEscapes(c.in);
            ADD_FAILURE() << "accepted";
        } catch (const DriverError& e) {
            EXPECT_EQ(e.sqlState(), "42000");
        }
    }
}

} // namespace
