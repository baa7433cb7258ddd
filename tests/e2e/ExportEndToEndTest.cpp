// An upload from the simulated PLC through the real driver library, exported
// to an .xls workbook through SheetFile, unixODBC and our driver, then read
// back by programs nobody here wrote: python3-xlrd and Gnumeric's ssconvert.
#include "EntryFields.h"
#include "OdbcSession.h"
#include "PlcLink.h"
#include "QueueUpload.h"
#include "TarvoDriver.h"
#include "TempDir.h"
#include "WorkbookExport.h"

#include "plcsim/Simulator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace {

using Fields = std::vector<std::string>;
using Cells = std::map<std::pair<int, int>, std::string>;

class TextsOnly final : public IUploadSink {
public:
    void OnUploadBegin(const QueueStatus&) override {}
    void OnUploadEnd(const LinkEvent&, int) override {}
    void OnUploadEntry(int, int, const std::string& text) override { texts.push_back(text); }
    int KeepRunning() override { return 1; }
    std::vector<std::string> texts;
};

std::string RunCommand(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, got);
        EXPECT_EQ(::pclose(pipe), 0) << command;
    }
    return out;
}

std::string Quote(const std::string& text) {
    return "'" + text + "'";
}

// Every non-empty text cell of each sheet, as xlrd reads it.
std::map<std::string, Cells> ReadWithXlrd(const std::string& book) {
    const std::string script = (testsupport::SourceDir() / "tests" / "xlsbook" / "xlrd_dump.py").string();
    std::istringstream lines(RunCommand("/usr/bin/python3 " + Quote(script) + " " + Quote(book)));
    std::map<std::string, Cells> sheets;
    std::string sheet;
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> parts;
        std::istringstream cut(line);
        for (std::string part; std::getline(cut, part, '\t');)
            parts.push_back(part);
        if (parts.size() >= 2 && parts[0] == "S")
            sheet = parts[1];
        else if (parts.size() >= 5 && parts[0] == "C" && !parts[4].empty())
            sheets[sheet][{std::stoi(parts[1]), std::stoi(parts[2])}] = parts[4];
    }
    return sheets;
}

// What the sheet must hold: the header row and each entry split in twenty.
Cells Expected(const std::vector<std::string>& entries, int copies) {
    Cells cells;
    for (int c = 0; c < 20; ++c)
        cells[{0, c}] = "Data" + std::to_string(c + 1);
    int row = 1;
    for (int copy = 0; copy < copies; ++copy) {
        for (const auto& entry : entries) {
            Fields fields;
            SplitEntryFields(entry, 20, &fields);
            for (int c = 0; c < 20; ++c)
                if (!fields[static_cast<size_t>(c)].empty())
                    cells[{row, c}] = fields[static_cast<size_t>(c)];
            ++row;
        }
    }
    return cells;
}

class ExportEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        static const TarvoLibrary library(DefaultTarvoCandidates());
        ASSERT_TRUE(library.Loaded()) << library.Error();
        m_previous = SetTarvoDriver(&library.Functions());
    }
    void TearDown() override {
        link.CloseConnection(1);
        if (sim)
            sim->stop();
        SetTarvoDriver(m_previous);
    }

    std::vector<std::string> Upload(const std::string& lines) {
        std::ofstream(dir / "lines.txt") << lines;
        plcsim::SimulatorOptions options;
        options.lineSources[6] = (dir / "lines.txt").string();
        sim = std::make_unique<plcsim::Simulator>(options);
        link.m_nPort = sim->start();
        link.m_nCommType = 1;
        link.m_dwIPAddress = 0x7F000001;
        link.m_nQueue = 6;
        EXPECT_EQ(link.OpenConnection(), 1);
        TextsOnly sink;
        int started = 0;
        EXPECT_EQ(intake::UploadQueueInMemory(link, &started, &sink), 0);
        link.CloseConnection(0);
        return sink.texts;
    }

    xlsodbctest::DriverRegistration registration;
    testsupport::TempDir dir;
    std::unique_ptr<plcsim::Simulator> sim;
    PlcLink link;

private:
    const TarvoFunctions* m_previous = nullptr;
};

} // namespace

TEST_F(ExportEndToEnd, UploadedEntriesReadBackCellForCellAndASecondExportAppendsWithABackup) {
    const std::vector<std::string> entries =
        Upload("2026/12/17 04:30:01,Q6,1\t17 42,99\n"
               "it's a 'quoted' \"double\" field\n"
               "온도 센서,경보,정상\n"
               "a,,b,,c\n"
               "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22\n"
               "=SUM(A1:A2) +1 -2 @x\n");
    ASSERT_EQ(entries.size(), 6u);
    const std::string book = (dir / "Upload.XLS").string();

    std::string error;
    ASSERT_EQ(upload::ExportWorkbookFile(entries, book, &error), upload::WorkbookExportResult::Saved)
        << error;
    auto sheets = ReadWithXlrd(book);
    EXPECT_EQ(sheets["DataLogSheet"], Expected(entries, 1));
    EXPECT_EQ(sheets.count("SheetFileBackup"), 0u);

    // Gnumeric reads the same cells (its CSV quotes only where it must).
    RunCommand("ssconvert --export-type=Gnumeric_stf:stf_csv " + Quote(book) + " " +
               Quote((dir / "out.csv").string()) + " 2>/dev/null");
    std::ifstream csv(dir / "out.csv");
    std::string header;
    std::getline(csv, header);
    EXPECT_EQ(header.substr(0, 12), "Data1,Data2,");
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ(line.substr(0, 30), "2026/12/17,04:30:01,Q6,1,17,42");

    ASSERT_EQ(upload::ExportWorkbookFile(entries, book, &error), upload::WorkbookExportResult::Saved)
        << error;
    sheets = ReadWithXlrd(book);
    EXPECT_EQ(sheets["DataLogSheet"], Expected(entries, 2));
    EXPECT_EQ(sheets["SheetFileBackup"], Expected(entries, 1));
}

TEST_F(ExportEndToEnd, NamesThatAreNotWorkbooksAndMissingDriversWriteNothing) {
    const std::vector<std::string> entries{"a b c"};
    std::string error;
    EXPECT_EQ(upload::ExportWorkbookFile(entries, (dir / "x.xlsm").string(), &error),
              upload::WorkbookExportResult::NotAWorkbookName);
    EXPECT_FALSE(std::filesystem::exists(dir / "x.xlsm"));

    registration.InstallOnly("");
    EXPECT_EQ(upload::ExportWorkbookFile(entries, (dir / "y.xls").string(), &error),
              upload::WorkbookExportResult::DatabaseError);
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "y.xls"));
}
