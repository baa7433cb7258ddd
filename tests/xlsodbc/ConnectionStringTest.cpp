// Connection strings as the spreadsheet class and ODBC tools write them.
#include "ConnectionString.h"
#include "Diagnostics.h"

#include <gtest/gtest.h>

using namespace xlsodbc;

namespace {

TEST(ConnectionString, SheetFileStringWithSpacesAndQuotes) {
    const std::string text = "DRIVER={Korvane Excel Workbook Driver (*.xls)};DSN='';FIRSTROWHASNAMES=1;"
                             "READONLY=FALSE;CREATE_DB=\"/tmp/My Logs/2026-12-17 00-10-00.xls\";"
                             "DBQ=/tmp/My Logs/2026-12-17 00-10-00.xls";
    auto keys = ParseConnectionString(text);
    EXPECT_EQ(keys["DRIVER"], "Korvane Excel Workbook Driver (*.xls)");
    EXPECT_EQ(keys["DSN"], "");
    auto s = ResolveSettings(keys, nullptr);
    EXPECT_EQ(s.workbook, "/tmp/My Logs/2026-12-17 00-10-00.xls");
    EXPECT_TRUE(s.mayCreate);
    EXPECT_FALSE(s.readOnly);
    EXPECT_TRUE(s.firstRowHasNames);
}

TEST(ConnectionString, BracesDoubleClosingBraceAndFirstKeyWins) {
    auto keys = ParseConnectionString(" dbq = {a;b}}c} ; DBQ=other; readonly=Yes;;");
    EXPECT_EQ(keys["DBQ"], "a;b}c");
    auto s = ResolveSettings(keys, nullptr);
    EXPECT_TRUE(s.readOnly);
    EXPECT_FALSE(s.mayCreate);
}

std::string FakeDsn(const std::string& dsn, const std::string& key) {
    if (dsn != "logs")
        return {};
    if (key == "DBQ")
        return "/data/logs.xls";
    if (key == "READONLY")
        return "1";
    return {};
}

TEST(ConnectionString, DataSourceSuppliesKeysTheStringLeavesOut) {
    auto s = ResolveSettings(ParseConnectionString("DSN=logs"), &FakeDsn);
    EXPECT_EQ(s.workbook, "/data/logs.xls");
    EXPECT_TRUE(s.readOnly);
    s = ResolveSettings(ParseConnectionString("DSN=logs;READONLY=0"), &FakeDsn);
    EXPECT_FALSE(s.readOnly);
}

struct BadConnection {
    const char* name;
    const char* text;
    const char* words;
};

void PrintTo(const BadConnection& c, std::ostream* os) {
    *os << c.name;
}

class ConnectionRefusal : public testing::TestWithParam<BadConnection> {};

TEST_P(ConnectionRefusal, Fails08001WithReason) {
    try {
        ResolveSettings(ParseConnectionString(GetParam().text), nullptr);
        FAIL() << "accepted";
    } catch (const DriverError& e) {
        EXPECT_EQ(e.sqlState(), "08001");
        EXPECT_NE(std::string(e.what()).find(GetParam().words), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Strings, ConnectionRefusal,
    testing::Values(BadConnection{"NoWorkbook", "DRIVER={x};READONLY=0", "No workbook named"},
                    BadConnection{"UnclosedBrace", "DBQ={/tmp/a.xls", "position 5: no closing }"},
                    BadConnection{"UnclosedQuote", "CREATE_DB=\"/tmp/a.xls", "no closing \""},
                    BadConnection{"TextAfterQuote", "DBQ='a'b;", "position 8: text after"},
                    BadConnection{"KeyWithoutValue", "DBQ=/a.xls;oops", "position 12: a key without '='"},
                    BadConnection{"EmptyKey", "=x", "position 1: '=' without a key"},
                    BadConnection{"BadFlag", "DBQ=/a.xls;READONLY=maybe", "Invalid value for READONLY"},
                    BadConnection{"TwoWorkbooks", "DBQ=/a.xls;CREATE_DB=/b.xls", "different workbooks"}),
    [](const testing::TestParamInfo<BadConnection>& p) { return std::string(p.param.name); });

} // namespace
