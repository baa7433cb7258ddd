// SheetFile's CSV form: reading, splitting rows, placing rows and saving.
#include "SheetFile.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

using sheetdb::SheetFile;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
using Fields = std::vector<std::string>;

namespace {

Fields Row(SheetFile& sheet, long row) {
    Fields fields;
    EXPECT_TRUE(sheet.GetRow(fields, row)) << sheet.LastError();
    return fields;
}

} // namespace

TEST(CsvSheet, MissingEmptyAndFifoFilesHoldNoRows) {
    TempDir dir;
    WriteFile(dir / "empty.csv", "");
    ASSERT_EQ(::mkfifo((dir / "fifo.csv").c_str(), 0600), 0);
    struct Case {
        const char* name;
        const char* error;
    } cases[] = {{"missing.csv", "Error in opening file\n"},
                 {"fifo.csv", "Error in opening file\n"},
                 {"empty.csv", ""}};
    for (const auto& c : cases) {
        SheetFile sheet((dir / c.name).string(), ",", true);
        EXPECT_EQ(sheet.LastError(), c.error) << c.name;
        EXPECT_EQ(sheet.RowCount(), 0) << c.name;
        EXPECT_FALSE(sheet.SheetExists()) << c.name;
        EXPECT_TRUE(sheet.HeaderFields().empty()) << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "empty.csv.bak"));
}

TEST(CsvSheet, ReadsLinesSplitsRowsAndTakesTheWidestRowsColumnCount) {
    TempDir dir;
    WriteFile(dir / "log.csv", "\"h1\",\"h2\"\r\na,b\n\"x,y\",z\r\nsingle\n\"only\"\n\n1,2,3,4");
    SheetFile sheet((dir / "log.csv").string(), ",", false);
    EXPECT_FALSE(sheet.ExcelMode());
    EXPECT_TRUE(sheet.SheetExists());
    EXPECT_EQ(sheet.RowCount(), 7);
    EXPECT_EQ(sheet.ColumnCount(), 4);
    EXPECT_EQ(sheet.ReadPos(), 1);
    EXPECT_EQ(sheet.HeaderFields(), (Fields{"h1", "h2"}));
    EXPECT_EQ(Row(sheet, 2), (Fields{"a", "b"}));
    // Quotes do not group: the comma inside cuts the field.
    EXPECT_EQ(Row(sheet, 3), (Fields{"\"x", "y\"", "z"}));
    EXPECT_EQ(Row(sheet, 4), (Fields{"single"}));
    EXPECT_EQ(Row(sheet, 5), (Fields{"only"}));
    EXPECT_EQ(Row(sheet, 6), (Fields{}));
    EXPECT_EQ(Row(sheet, 7), (Fields{"1", "2", "3", "4"}));
    EXPECT_EQ(sheet.ReadPos(), 8);

    Fields fields{"kept"};
    EXPECT_FALSE(sheet.GetRow(fields, 0)); // past the last row: no message
    EXPECT_EQ(sheet.LastError(), "");
    EXPECT_FALSE(sheet.GetRow(fields, 8));
    EXPECT_EQ(sheet.LastError(), "Desired row is greater than total number of rows in spreadsheet\n");
    EXPECT_FALSE(sheet.GetRow(fields, -1));
    EXPECT_EQ(sheet.LastError(), "Row number cannot be negative\n");
    EXPECT_EQ(fields, Fields{"kept"});
    EXPECT_EQ(sheet.ReadPos(), 8);
}

TEST(CsvSheet, BackupHoldsEveryLineWithCrLf) {
    TempDir dir;
    WriteFile(dir / "log.csv", "a,b\nc,d\n");
    SheetFile sheet((dir / "log.csv").string(), ",", true);
    EXPECT_TRUE(sheet.BackupRequested());
    EXPECT_EQ(ReadFile(dir / "log.csv.bak"), "a,b\r\nc,d\r\n");
    EXPECT_EQ(ReadFile(dir / "log.csv"), "a,b\nc,d\n");
}

TEST(CsvSheet, PutRowPlacesReplacesInsertsAndFillsGapsWithBlankRows) {
    TempDir dir;
    WriteFile(dir / "s.csv", "\"h1\",\"h2\",\"h3\"\r\n\"a\",\"b\",\"c\"\r\n");
    SheetFile sheet((dir / "s.csv").string(), ",", false);
    sheet.DeferWrites();
    ASSERT_TRUE(sheet.PutRow({"x", "y", "z"}, 5, false));
    EXPECT_EQ(sheet.RowCount(), 5);
    EXPECT_EQ(sheet.ReadPos(), 5);
    ASSERT_TRUE(sheet.PutRow({"ins"}, 2, false));
    ASSERT_TRUE(sheet.PutRow({"rep", "rep"}, 3, true));
    ASSERT_TRUE(sheet.PutRow({"n1", "n2", "n3", "n4"}, 1, true));
    EXPECT_EQ(sheet.HeaderFields(), (Fields{"n1", "n2", "n3", "n4"}));
    EXPECT_EQ(sheet.ColumnCount(), 4);
    ASSERT_TRUE(sheet.PutRow({"last"}, 0, false));
    EXPECT_EQ(ReadFile(dir / "s.csv"), "\"h1\",\"h2\",\"h3\"\r\n\"a\",\"b\",\"c\"\r\n"); // deferred
    ASSERT_TRUE(sheet.Save()) << sheet.LastError();
    EXPECT_EQ(ReadFile(dir / "s.csv"), "\"n1\",\"n2\",\"n3\",\"n4\"\r\n"
                                       "\"ins\"\r\n"
                                       "\"rep\",\"rep\"\r\n"
                                       "\"\",\"\",\"\"\r\n"
                                       "\"\",\"\",\"\"\r\n"
                                       "\"x\",\"y\",\"z\"\r\n"
                                       "\"last\"\r\n");
    EXPECT_FALSE(sheet.PutRow({"x"}, -2, false));
}

TEST(CsvSheet, ChangesAreSavedAtOnceUnlessDeferred) {
    TempDir dir;
    const auto path = dir / "new.csv";
    SheetFile fresh(path.string(), ";", false);
    ASSERT_TRUE(fresh.SetHeaderRow({"A", "B"}, false));
    EXPECT_EQ(ReadFile(path), "\"A\";\"B\"\r\n");
    ASSERT_TRUE(fresh.PutRow({"it's", "x;y"}, 0, false));
    EXPECT_EQ(ReadFile(path), "\"A\";\"B\"\r\n\"it's\";\"x;y\"\r\n");

    SheetFile existing(path.string(), ";", false);
    ASSERT_TRUE(existing.SetHeaderRow({"C"}, false)); // extends the stored header
    EXPECT_EQ(existing.ColumnCount(), 3);
    EXPECT_EQ(ReadFile(path), "\"A\";\"B\";\"C\"\r\n\"it's\";\"x;y\"\r\n");
}

TEST(CsvSheet, FailedSaveLeavesTheOldFileWhole) {
    TempDir dir;
    const auto path = dir / "keep.csv";
    const std::string old = "\"old\",\"row\"\r\n";
    WriteFile(path, old);
    SheetFile sheet(path.string(), ",", false);
    sheet.DeferWrites();
    for (int i = 0; i < 1000; ++i)
        sheet.PutRow({"a long enough field to pass the limit", std::to_string(i)}, 0, false);

    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit limit = old_limit;
    limit.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const bool saved = sheet.Save();
    ::setrlimit(RLIMIT_FSIZE, &old_limit);

    EXPECT_FALSE(saved);
    EXPECT_EQ(sheet.LastError().rfind("Error writing file\n", 0), 0u) << sheet.LastError();
    EXPECT_NE(sheet.LastError().find("keep.csv"), std::string::npos) << sheet.LastError();
    EXPECT_EQ(ReadFile(path), old);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename(), "keep.csv") << "left behind: " << entry.path();
}
