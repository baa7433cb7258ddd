// The .xlsx export, read back by programs nobody here wrote: python3-openpyxl,
// and Gnumeric's ssconvert (through an .xls copy that xlrd then reads, so that
// Gnumeric's idea of each cell's kind shows, not just its text).
#include "XlsxExport.h"
#include "EntryFields.h"
#include "Subprocess.h"
#include "TempDir.h"
#include "WorkbookExport.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

struct Cell {
    std::string kind;
    std::string value;
    bool operator==(const Cell&) const = default;
};
using Cells = std::map<std::pair<int, int>, Cell>;
using Sheets = std::map<std::string, Cells>;

std::ostream& operator<<(std::ostream& out, const Cell& cell) {
    return out << cell.kind << ":" << cell.value;
}

std::string Quote(const fs::path& path) {
    return "'" + path.string() + "'";
}

std::string Unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const char c = s[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

// The sheets a dump script (openpyxl_dump.py, xlrd_dump.py) prints.
Sheets ReadDump(const std::string& script, const fs::path& book, const TempDir& dir) {
    const auto run =
        testsupport::RunShell("/usr/bin/python3 " + Quote(script) + " " + Quote(book), dir.path());
    EXPECT_EQ(run.code, 0) << script << " could not read " << book << ": " << run.err;
    Sheets sheets;
    std::string sheet;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> parts;
        std::istringstream cut(line);
        for (std::string part; std::getline(cut, part, '\t');)
            parts.push_back(part);
        if (parts.size() == 4 && parts[0] == "S")
            sheets[sheet = Unescape(parts[1])];
        else if (parts.size() == 5 && parts[0] == "C")
            sheets[sheet][{std::stoi(parts[1]), std::stoi(parts[2])}] = Cell{parts[3], Unescape(parts[4])};
        else
            ADD_FAILURE() << "unexpected line: " << line;
    }
    return sheets;
}

Sheets ReadWithOpenpyxl(const fs::path& book, const TempDir& dir) {
    return ReadDump((testsupport::SourceDir() / "tests/upload/openpyxl_dump.py").string(), book, dir);
}

Sheets ReadWithGnumeric(const fs::path& book, const TempDir& dir) {
    const fs::path copy = dir / "gnumeric-copy.xls";
    const auto run = testsupport::RunShell("ssconvert " + Quote(book) + " " + Quote(copy), dir.path());
    EXPECT_EQ(run.code, 0) << "ssconvert could not read " << book << ": " << run.err;
    return ReadDump((testsupport::SourceDir() / "tests/xlsbook/xlrd_dump.py").string(), copy, dir);
}

// The sheet the export must give: the header, then each entry split in
// twenty, every field a text and an empty field no cell.
Cells Expected(const std::vector<std::string>& entries) {
    Cells cells;
    for (int c = 0; c < 20; ++c)
        cells[{0, c}] = Cell{"text", "Data" + std::to_string(c + 1)};
    int row = 1;
    for (const auto& entry : entries) {
        std::vector<std::string> fields;
        SplitEntryFields(entry, 20, &fields);
        for (int c = 0; c < 20; ++c)
            if (!fields[static_cast<std::size_t>(c)].empty())
                cells[{row, c}] = Cell{"text", upload::CellText(fields[static_cast<std::size_t>(c)])};
        ++row;
    }
    return cells;
}

// Entries whose fields a careless writer would turn into numbers, dates,
// formulas or broken XML.
const std::vector<std::string> kEntries = {
    "2026/12/17 04:30:01,Q6,1\t17 42,99",
    "007 1e5 0x1F 3.0 -0 TRUE FALSE 2026-12-17 12:30 50% $1",
    "=SUM(A1:A2) +1 -2 @x",
    "it's a 'quoted' \"double\" field <a>&amp;",
    "온도 센서,경보,정상",
    "a,,b,,c",
    "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22",
    "bad \xFF utf8 caf\xC3\xA9 cut\xE3\x81",
    "bell\x07 cr\rlf\nx del\x7F",
    "",
};

std::vector<fs::path> FolderContents(const fs::path& folder) {
    std::vector<fs::path> names;
    for (const auto& item : fs::directory_iterator(folder))
        names.push_back(item.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(XlsxExport, OpenpyxlAndGnumericReadEveryCellAsTheTextItWas) {
    TempDir dir;
    const fs::path book = dir / "Upload.XLSX";
    std::string error;
    ASSERT_EQ(upload::ExportWorkbookFile(kEntries, book.string(), &error),
              upload::WorkbookExportResult::Saved)
        << error;

    const Sheets openpyxl = ReadWithOpenpyxl(book, dir);
    ASSERT_EQ(openpyxl.size(), 1u);
    EXPECT_EQ(openpyxl.begin()->first, "DataLogSheet");
    EXPECT_EQ(openpyxl.begin()->second, Expected(kEntries));

    const Sheets gnumeric = ReadWithGnumeric(book, dir);
    ASSERT_EQ(gnumeric.count("DataLogSheet"), 1u);
    EXPECT_EQ(gnumeric.at("DataLogSheet"), Expected(kEntries));
}

TEST(XlsxExport, AnExistingWorkbookIsReplacedNotAddedTo) {
    TempDir dir;
    const fs::path book = dir / "book.xlsx";
    std::string error;
    ASSERT_TRUE(upload::ExportXlsxFile(kEntries, book, &error)) << error;
    const std::vector<std::string> second = {"only this"};
    ASSERT_TRUE(upload::ExportXlsxFile(second, book, &error)) << error;
    EXPECT_EQ(ReadWithOpenpyxl(book, dir).at("DataLogSheet"), Expected(second));
    // Nothing but the workbook and what the readers left is in the folder.
    for (const auto& name : FolderContents(dir.path()))
        EXPECT_TRUE(name == "book.xlsx" || name == "stdout" || name == "stderr") << name;
}

TEST(XlsxExport, AFailedWriteKeepsTheOldFileLeavesNoTemporaryAndSaysWhy) {
    TempDir dir;
    testsupport::WriteFile(dir / "blocker", "a file where a folder should be");
    std::string error;
    EXPECT_FALSE(upload::ExportXlsxFile(kEntries, dir / "blocker" / "out.xlsx", &error));
    EXPECT_NE(error.find((dir / "blocker" / "out.xlsx").string()), std::string::npos) << error;
    EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;

    // A folder in the target's place is refused, and stays as it was.
    fs::create_directory(dir / "taken.xlsx");
    EXPECT_FALSE(upload::ExportXlsxFile(kEntries, dir / "taken.xlsx", &error));
    EXPECT_TRUE(fs::is_directory(dir / "taken.xlsx"));
    EXPECT_EQ(FolderContents(dir.path()), (std::vector<fs::path>{"blocker", "taken.xlsx"}));
}

TEST(XlsxExport, NamesGoToTheirWriter) {
    const struct {
        const char* path;
        bool xlsx;
        bool workbook;
    } cases[] = {
        {"/tmp/a.xlsx", true, true}, {"/tmp/a.XlSx", true, true},   {"/tmp/a.xls", false, true},
        {"/tmp/a.XLS", false, true}, {"/tmp/a.xlsm", false, false}, {"/tmp/a.xlsx.csv", false, false},
        {".xlsx", true, true},       {"xlsx", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(upload::IsXlsxName(c.path), c.xlsx) << c.path;
        EXPECT_EQ(upload::IsWorkbookName(c.path), c.workbook) << c.path;
    }
    TempDir dir;
    std::string error;
    EXPECT_EQ(upload::ExportWorkbookFile(kEntries, (dir / "x.xlsm").string(), &error),
              upload::WorkbookExportResult::NotAWorkbookName);
    EXPECT_EQ(upload::ExportWorkbookFile(kEntries, (dir / "none" / "x.xlsx").string(), &error),
              upload::WorkbookExportResult::SaveFailed);
    EXPECT_TRUE(FolderContents(dir.path()).empty());
}

TEST(XlsxExport, InvalidUtf8AndControlCharactersBecomeReplacementCharacters) {
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"ascii", "abc", "abc"},
        {"two, three and four bytes", "\xC3\xA9\xEC\x98\xA8\xF0\x9F\x98\x80",
         "\xC3\xA9\xEC\x98\xA8\xF0\x9F\x98\x80"},
        {"stray continuation", "a\x80z", "a" + r + "z"},
        {"overlong slash", "\xC0\xAF", r + r},
        {"overlong three bytes", "\xE0\x80\xAF", r + r + r},
        {"surrogate", "\xED\xA0\x80", r + r + r},
        {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"cut at the end", "x\xE3\x81", "x" + r + r},
        {"cut by ascii", "\xE3\x81z", r + r + "z"},
        {"0xFF", "\xFF", r},
        {"controls", std::string("a\x01\x07\x1F\r\x7F\0z", 8), "a" + r + r + r + r + r + r + "z"},
        {"tab and line feed stay", "a\tb\nc", "a\tb\nc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(upload::CellText(c.in), c.out) << c.name;
}
