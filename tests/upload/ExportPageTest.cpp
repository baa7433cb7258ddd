// The export button: what the user sees and what lands on disk.
#include "PageFixture.h"
#include "SheetFile.h"

#include "Strings.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>

// Last: the ODBC headers define macros (BOOL) that the window headers use as names.
#include "OdbcSession.h"

namespace uploadtest {
namespace {

using fw::LoadString;
using testsupport::ReadFile;
namespace fs = std::filesystem;

const std::vector<std::string> kThree = {"a b c", "1,2,3", "x\ty z"};

const std::string kThreeCsv = "Data1,Data2,Data3,Data4,Data5,Data6,Data7,Data8,Data9,Data10,"
                              "Data11,Data12,Data13,Data14,Data15,Data16,Data17,Data18,Data19,Data20,\r\n"
                              "a,b,c,,,,,,,,,,,,,,,,,\r\n"
                              "1,2,3,,,,,,,,,,,,,,,,,\r\n"
                              "x,y,z,,,,,,,,,,,,,,,,,\r\n";

enum class Written { Nothing, Csv, Workbook, Xlsx };

struct ExportCase {
    const char* name;
    std::optional<std::string> file; // the name chosen in the dialog; none: Cancel
    Written written;
    std::vector<unsigned> statuses;
    std::optional<unsigned> box;
};

void PrintTo(const ExportCase& c, std::ostream* out) {
    *out << c.name;
}

// Our .xls driver, registered for the test only, serves the workbook names.
class ExportTest : public PageTest, public testing::WithParamInterface<ExportCase> {
protected:
    xlsodbctest::DriverRegistration registration;
};

TEST_P(ExportTest, WritesWhatTheNameAsksFor) {
    const ExportCase& c = GetParam();
    Open();
    FillAsUploaded(kThree);
    if (c.file)
        presenter.saveAnswer = (dir / *c.file).string();
    Click(1008);

    ASSERT_EQ(presenter.requests.size(), 1u);
    EXPECT_EQ(presenter.requests[0].defaultExtension, "csv");
    EXPECT_EQ(presenter.requests[0].filter, LoadString(2010) + LoadString(2036));
    EXPECT_TRUE(presenter.requests[0].promptOverwrite);
    EXPECT_EQ(presenter.requests[0].initialName.size(), std::string("2026-12-17 05-06-07").size());
    std::vector<std::string> statuses;
    for (unsigned id : c.statuses)
        statuses.push_back(LoadString(id));
    EXPECT_EQ(dlg->statuses, statuses);
    if (c.box) {
        ASSERT_EQ(presenter.boxes.size(), 1u);
        EXPECT_EQ(presenter.boxes[0].text, LoadString(*c.box));
    } else {
        EXPECT_TRUE(presenter.boxes.empty());
    }
    if (c.written == Written::Csv) {
        EXPECT_EQ(ReadFile(dir / *c.file), kThreeCsv);
    }
    if (c.written == Written::Workbook) {
        sheetdb::SheetFile sheet((dir / *c.file).string(), "DataLogSheet", false);
        std::vector<std::string> fields;
        EXPECT_EQ(sheet.RowCount(), 4);
        ASSERT_TRUE(sheet.GetRow(fields, 3));
        EXPECT_EQ(fields, (std::vector<std::string>{"1", "2", "3", "", "", "", "", "", "", "",
                                                    "",  "",  "",  "", "", "", "", "", "", ""}));
    }
    if (c.written == Written::Xlsx) {
        // A zip archive; its cells are checked with openpyxl and Gnumeric in XlsxExportTest.
        EXPECT_EQ(ReadFile(dir / *c.file).substr(0, 4), std::string("PK\x03\x04", 4));
    }
    // Nothing else, and no temporary file, is left in the folder.
    const auto files = std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator());
    EXPECT_EQ(files, c.written == Written::Nothing ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ExportTest,
    testing::Values(ExportCase{"Csv", "out.csv", Written::Csv, {2030, 2031}, {}},
                    ExportCase{"CsvInCapitals", "OUT.CSV", Written::Csv, {2030, 2031}, {}},
                    ExportCase{"TextWritesNothing", "out.txt", Written::Nothing, {2030, 2031}, {}},
                    ExportCase{"Workbook", "out.xls", Written::Workbook, {2030, 2031}, {}},
                    ExportCase{"WorkbookInCapitals", "OUT.XLS", Written::Workbook, {2030, 2031}, {}},
                    ExportCase{"Xlsx", "out.xlsx", Written::Xlsx, {2030, 2031}, {}},
                    ExportCase{"XlsxInCapitals", "OUT.XLSX", Written::Xlsx, {2030, 2031}, {}},
                    ExportCase{"XlsmIsNoWorkbookName", "out.xlsm", Written::Nothing, {2030}, 2043},
                    ExportCase{"Cancel", std::nullopt, Written::Nothing, {}, {}}),
    [](const testing::TestParamInfo<ExportCase>& tc) { return std::string(tc.param.name); });

TEST_F(PageTest, NothingUploadedHasNothingToExport) {
    Open();
    Click(1008);
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_EQ(presenter.boxes[0].text, LoadString(2009));
    EXPECT_TRUE(presenter.requests.empty());
    EXPECT_TRUE(dlg->statuses.empty());
}

TEST_F(PageTest, AFailedWriteKeepsTheOldFileAndSaysWhichAndWhy) {
    Open();
    std::vector<std::string> many(500, std::string(200, 'x'));
    FillAsUploaded(many);
    const auto target = dir / "old.csv";
    const std::string old = "the user's earlier export\r\n";
    testsupport::WriteFile(target, old);
    presenter.saveAnswer = target.string();
    {
        // A full disk, which root cannot write past: beyond 4 KiB writes fail.
        const auto handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limit = saved;
        limit.rlim_cur = 4096;
        setrlimit(RLIMIT_FSIZE, &limit);
        Click(1008);
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, handler);
    }
    EXPECT_EQ(ReadFile(target), old);
    EXPECT_EQ(dlg->statuses, (std::vector<std::string>{LoadString(2030)})) << "no 2031 after a failure";
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_NE(presenter.boxes[0].text.find("\"" + target.string() + "\""), std::string::npos)
        << presenter.boxes[0].text;
    EXPECT_NE(presenter.boxes[0].text.find("File too large"), std::string::npos);
    EXPECT_EQ(presenter.boxes[0].caption, LoadString(2014));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST_F(PageTest, AnXlsxThatCannotBeWrittenSaysWhichAndWhy) {
    Open();
    FillAsUploaded(kThree);
    testsupport::WriteFile(dir / "blocker", "a file where a folder should be");
    const auto target = dir / "blocker" / "out.xlsx";
    presenter.saveAnswer = target.string();
    Click(1008);
    EXPECT_EQ(dlg->statuses, (std::vector<std::string>{LoadString(2030)})) << "no 2031 after a failure";
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_NE(presenter.boxes[0].text.find(target.string()), std::string::npos) << presenter.boxes[0].text;
    EXPECT_NE(presenter.boxes[0].text.find("Not a directory"), std::string::npos) << presenter.boxes[0].text;
}

TEST_F(PageTest, WithoutAnExcelDriverTheWorkbookIsNotWrittenAndTheBoxSaysWhy) {
    Open();
    FillAsUploaded(kThree);
    xlsodbctest::DriverRegistration registration;
    registration.InstallOnly("");
    presenter.saveAnswer = (dir / "out.xls").string();
    Click(1008);
    EXPECT_EQ(dlg->statuses, (std::vector<std::string>{LoadString(2030)})) << "no 2031 after a failure";
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_NE(presenter.boxes[0].text.find("No ODBC driver for Excel workbooks"), std::string::npos)
        << presenter.boxes[0].text;
    EXPECT_FALSE(fs::exists(dir / "out.xls"));
}

} // namespace
} // namespace uploadtest
