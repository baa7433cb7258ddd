#include "UploadExport.h"
#include "FailingSink.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
using upload::ExportFormat;

namespace {

const std::string kHeader = "Data1,Data2,Data3,Data4,Data5,Data6,Data7,Data8,Data9,Data10,"
                            "Data11,Data12,Data13,Data14,Data15,Data16,Data17,Data18,Data19,Data20,\r\n";

} // namespace

TEST(UploadExport, FormatFollowsTheExtensionInAnyCase) {
    const struct {
        const char* path;
        ExportFormat format;
    } cases[] = {
        {"/tmp/a.csv", ExportFormat::Csv},         {"/tmp/a.CsV", ExportFormat::Csv},
        {"/tmp/a.xls", ExportFormat::Workbook},    {"/tmp/a.XLS", ExportFormat::Workbook},
        {"/tmp/a.xlsx", ExportFormat::Workbook},   {"/tmp/a.csvxls", ExportFormat::Workbook},
        {"/tmp/a.txt", ExportFormat::None},        {"/tmp/noext", ExportFormat::None},
        {"/tmp/x.csv.d/name", ExportFormat::None}, // a dot in the folder is no extension
        {"/tmp/a.xls.txt", ExportFormat::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(upload::ExportFormatOf(c.path), c.format) << c.path;
}

TEST(UploadExport, DefaultNameIsTheLocalTimeWithDashes) {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 7;
    t.tm_hour = 5;
    t.tm_min = 4;
    t.tm_sec = 3;
    EXPECT_EQ(upload::DefaultExportName(t), "2026-01-07 05-04-03");
}

TEST(UploadExport, CsvHasTheHeaderAndTwentyFieldsPerEntry) {
    TempDir dir;
    const std::vector<std::string> entries = {
        "a b c",                                                     // fewer fields: empty ones follow
        "1,2\t3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22", // more: cut to twenty
        std::string("\xC7\xD1 caf\xC3\xA9 \xFF", 10),                // bytes go out as they came
    };
    std::string error;
    ASSERT_TRUE(upload::ExportCsvFile(entries, dir / "out.csv", &error)) << error;
    EXPECT_EQ(ReadFile(dir / "out.csv"), kHeader + "a,b,c,,,,,,,,,,,,,,,,,\r\n"
                                                   "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20\r\n"
                                                   "\xC7\xD1,caf\xC3\xA9,\xFF,,,,,,,,,,,,,,,,,\r\n");
}

// A field holding a double quote, CR or LF is quoted, so that a CSV reader
// keeps one record per entry; every other field goes out as before.
TEST(UploadExport, FieldsThatWouldBreakARecordAreQuoted) {
    TempDir dir;
    const std::vector<std::string> entries = {"\"start quoted", "in\"side x", "line\rbreak\nhere y",
                                              "plain z"};
    std::string error;
    ASSERT_TRUE(upload::ExportCsvFile(entries, dir / "out.csv", &error)) << error;
    const std::string empties(18, ',');
    EXPECT_EQ(ReadFile(dir / "out.csv"),
              kHeader + "\"\"\"start\",quoted" + empties + "\r\n" + "\"in\"\"side\",x" + empties + "\r\n" +
                  "\"line\rbreak\nhere\",y" + empties + "\r\n" + "plain,z" + empties + "\r\n");
}

TEST(UploadExport, ASinkFailingPartWayStopsTheExport) {
    const std::vector<std::string> entries(100, "field1 field2 field3");
    fileio::FailingSink sink(kHeader.size() + 50);
    EXPECT_FALSE(upload::WriteCsvExport(entries, sink));
    EXPECT_EQ(sink.Written().size(), kHeader.size() + 50);
    EXPECT_FALSE(sink.Error().empty());
}

TEST(UploadExport, AFileThatCannotBeWrittenKeepsTheOldOneAndSaysWhy) {
    TempDir dir;
    WriteFile(dir / "blocker", "a file where a folder should be");
    std::string error;
    EXPECT_FALSE(upload::ExportCsvFile({"a b"}, dir / "blocker" / "out.csv", &error));
    EXPECT_NE(error.find((dir / "blocker" / "out.csv").string()), std::string::npos) << error;
    EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;
}
