#include "Biff.h"
#include "BiffReader.h"
#include "BiffWriter.h"
#include "Cells.h"
#include "TempDir.h"
#include "Workbook.h"
#include "WorkbookFile.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace xls;
using namespace xlstest;
using Bytes = xls::biff::Bytes;
using Records = std::vector<std::vector<std::uint8_t>>;

namespace {

std::vector<std::uint8_t> Eof() {
    return RecordBytes(0x000A, {});
}
std::vector<std::uint8_t> Rk(std::uint16_t row, std::uint16_t col, std::uint32_t rk) {
    return RecordBytes(0x027E, Bytes().u16(row).u16(col).u16(0).u32(rk).data());
}
std::vector<std::uint8_t> LabelSst(std::uint16_t row, std::uint16_t col, std::uint32_t index) {
    return RecordBytes(0x00FD, Bytes().u16(row).u16(col).u16(0).u32(index).data());
}
// An SST whose body holds `strings` one-byte strings.
std::vector<std::uint8_t> Sst(std::uint32_t claimed, const std::vector<std::string>& strings) {
    Bytes b;
    b.u32(claimed).u32(claimed);
    for (const auto& s : strings) {
        b.u16(static_cast<std::uint16_t>(s.size())).u8(0);
        b.raw(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    }
    return b.data();
}
std::vector<std::uint8_t> Formula(std::uint16_t row, std::uint16_t col, Bytes result) {
    Bytes b;
    b.u16(row).u16(col).u16(0);
    b.raw(result.data().data(), 8);
    b.u16(0).u32(0).u16(0);
    return RecordBytes(0x0006, b.data());
}

Workbook Parse(const std::vector<std::uint8_t>& stream) {
    return ParseWorkbookStream(stream.data(), stream.size(), "t.xls");
}

std::string ErrorOf(const std::vector<std::uint8_t>& stream) {
    try {
        Parse(stream);
    } catch (const WorkbookError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(WorkbookReader, ReadsEveryCellRecordKind) {
    const Bytes mulrk = Bytes().u16(1).u16(2).u16(0).u32((5u << 2) | 2).u16(0).u32((7u << 2) | 2).u16(3);
    Bytes label;
    label.u16(2).u16(0).u16(0).u16(3).u8(1).u16(u'한').u16(u'글').u16(u'!');
    Bytes number;
    number.u16(2).u16(1).u16(0).u64(0x3FF8000000000000ull); // 1.5
    const auto stream =
        StreamBuilder()
            .Global(0x00FC, Sst(2, {"zero", "one"}))
            .Sheet("Cells", {LabelSst(0, 0, 1), Rk(0, 1, 0x3FF00000), Rk(0, 2, (1234u << 2) | 3),
                             RecordBytes(0x00BD, mulrk.data()), RecordBytes(0x0204, label.data()),
                             RecordBytes(0x0203, number.data()),
                             RecordBytes(0x0205, Bytes().u16(3).u16(0).u16(0).u8(1).u8(0).data()),
                             RecordBytes(0x0205, Bytes().u16(3).u16(1).u16(0).u8(0x2A).u8(1).data()),
                             RecordBytes(0x0201, Bytes().u16(4).u16(0).u16(0).data()), Eof()})
            .Build();
    const Workbook book = Parse(stream);
    ASSERT_EQ(book.sheets.size(), 1u);
    EXPECT_EQ(Dump(book, book.sheets[0]), "one|1|12.34\n||5|7\n한글!|1.5\nTRUE|#N/A\n");
    EXPECT_EQ(book.sheets[0].UsedRows(), 4u);
    EXPECT_TRUE(book.unreproducible.empty());
}

TEST(WorkbookReader, ReadsFormulaResultsAndNotesFormulas) {
    Bytes text;
    text.u16(2).u8(0).u8('o').u8('k');
    const auto stream =
        StreamBuilder()
            .Sheet("F",
                   {Formula(0, 0, Bytes().u64(0x4059000000000000ull)),                    // 100
                    Formula(0, 1, Bytes().u8(0).u8(0).u8(0).u8(0).u16(0).u16(0xFFFF)),    // text
                    RecordBytes(0x04BC, {0, 0, 0, 0, 0, 0, 0, 0}),                        // shared formula
                    RecordBytes(0x0207, text.data()),                                     // its text
                    Formula(0, 2, Bytes().u8(1).u8(0).u8(1).u8(0).u16(0).u16(0xFFFF)),    // TRUE
                    Formula(0, 3, Bytes().u8(2).u8(0).u8(0x07).u8(0).u16(0).u16(0xFFFF)), // #DIV/0!
                    Formula(0, 4, Bytes().u8(3).u8(0).u8(0).u8(0).u16(0).u16(0xFFFF)),    // empty
                    Formula(0, 5, Bytes().u8(0).u8(0).u8(0).u8(0).u16(0).u16(0xFFFF)), Eof()}) // no STRING
            .Build();
    const Workbook book = Parse(stream);
    EXPECT_EQ(Dump(book, book.sheets[0]), "100|ok|TRUE|#DIV/0!||\n");
    EXPECT_EQ(book.unreproducible, std::vector<std::string>{"formulas"});
}

TEST(WorkbookReader, ReadsSharedStringsContinuedWithAChangeOfWidth) {
    // "abcdef": "abc" one byte a character in the SST, the rest two bytes a
    // character in a CONTINUE that starts with its own flags byte; then a
    // string whose header starts the next CONTINUE.
    Bytes sst;
    sst.u32(2).u32(2).u16(6).u8(0).u8('a').u8('b').u8('c');
    Bytes cont1;
    cont1.u8(1).u16('d').u16(u'é').u16(u'한');
    Bytes cont2;
    cont2.u16(2).u8(0).u8('x').u8('y');
    const auto stream = StreamBuilder()
                            .Global(0x00FC, sst.data())
                            .Global(0x003C, cont1.data())
                            .Global(0x003C, cont2.data())
                            .Sheet("S", {LabelSst(0, 0, 0), LabelSst(0, 1, 1), Eof()})
                            .Build();
    const Workbook book = Parse(stream);
    EXPECT_EQ(Dump(book, book.sheets[0]), "abcdé한|xy\n");
}

TEST(WorkbookReader, KeepsNumberFormatsAndTheDateSystem) {
    Bytes format;
    format.u16(164).u16(10).u8(0);
    for (char c : std::string("yyyy-mm-dd"))
        format.u8(static_cast<std::uint8_t>(c));
    auto xf = [](std::uint16_t fmt) {
        return Bytes().u16(0).u16(fmt).u16(1).u8(0).u8(0).u8(0).u8(0).u32(0).u32(0).u16(0).data();
    };
    auto rkXf = [](std::uint16_t col, std::uint16_t xfIndex) {
        return RecordBytes(0x027E, Bytes().u16(0).u16(col).u16(xfIndex).u32((45293u << 2) | 2).data());
    };
    const auto stream = StreamBuilder()
                            .Global(0x0022, {1, 0})
                            .Global(0x041E, format.data())
                            .Global(0x00E0, xf(0))
                            .Global(0x00E0, xf(164))
                            .Global(0x00E0, xf(14))
                            .Global(0x00E0, xf(20))
                            .Sheet("D", {rkXf(0, 0), rkXf(1, 1), rkXf(2, 2), rkXf(3, 3), rkXf(4, 99), Eof()})
                            .Build();
    const Workbook book = Parse(stream);
    EXPECT_TRUE(book.dates1904);
    EXPECT_EQ(Dump(book, book.sheets[0]), "45293|2028-01-03|2028-01-03|00:00:00|45293\n");
    EXPECT_EQ(book.numberFormats, (std::vector<std::string>{"General", "yyyy-mm-dd", "m/d/yy", "h:mm"}));
}

TEST(WorkbookReader, NotesWhatTheWriterCannotKeep) {
    auto obj = [](std::uint16_t type) {
        return RecordBytes(0x005D, Bytes().u16(0x15).u16(0x12).u16(type).data());
    };
    const auto stream = StreamBuilder()
                            .Global(0x0012, {1, 0}) // workbook protected
                            .Sheet("S", {RecordBytes(0x001C, std::vector<std::uint8_t>(12)),
                                         RecordBytes(0x00E5, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0}), obj(8), obj(5),
                                         RecordBytes(0x0809, Bof(0x0020)), Eof(), // embedded chart
                                         Rk(0, 0, 6), Eof()})
                            .Build();
    const Workbook book = Parse(stream);
    auto noted = book.unreproducible;
    std::sort(noted.begin(), noted.end());
    EXPECT_EQ(noted,
              (std::vector<std::string>{"charts", "comments", "merged cells", "pictures", "protection"}));
    EXPECT_EQ(book.sheets[0].UsedRows(), 1u);
}

TEST(WorkbookReader, PasswordToModifyIsProtection) {
    const auto stream =
        StreamBuilder().Global(0x005B, {0, 0, 0x34, 0x12, 0, 0, 0}).Sheet("S", {Eof()}).Build();
    EXPECT_EQ(Parse(stream).unreproducible, std::vector<std::string>{"protection"});
}

TEST(WorkbookReader, UnprotectedRecordsNoteNothing) {
    const auto stream = StreamBuilder()
                            .Global(0x0012, {0, 0})
                            .Global(0x0013, {0, 0})
                            .Sheet("S", {Rk(0, 0, 6), Eof()})
                            .Build();
    EXPECT_TRUE(Parse(stream).unreproducible.empty());
}

struct DamageCase {
    const char* name;
    std::vector<std::uint8_t> stream;
    const char* message;
};
void PrintTo(const DamageCase& row, std::ostream* os) {
    *os << row.name;
}

class DamagedStreamTest : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedStreamTest, IsRefusedNamingTheFault) {
    const std::string error = ErrorOf(GetParam().stream);
    EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
    EXPECT_EQ(error.rfind("t.xls: ", 0), 0u) << error;
}

std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> s, std::size_t drop) {
    s.erase(s.end() - static_cast<std::ptrdiff_t>(std::min(drop, s.size())), s.end());
    return s;
}

std::vector<std::uint8_t> Good() {
    return StreamBuilder().Global(0x00FC, Sst(1, {"a"})).Sheet("S", {LabelSst(0, 0, 0), Eof()}).Build();
}

std::vector<std::uint8_t> WithSheetOffset(std::uint32_t offset) {
    auto s = Good();
    // The BOUNDSHEET follows BOF (20 bytes) and the SST (4 + 12 bytes).
    s[36 + 4] = static_cast<std::uint8_t>(offset);
    s[36 + 5] = static_cast<std::uint8_t>(offset >> 8);
    s[36 + 6] = static_cast<std::uint8_t>(offset >> 16);
    s[36 + 7] = static_cast<std::uint8_t>(offset >> 24);
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DamagedStreamTest,
    testing::Values(
        DamageCase{"Empty", {}, "does not start with a BOF record"},
        DamageCase{"CutInsideAHeader", Cut(Good(), 2), "is cut short"},
        DamageCase{"CutInsideABody", Cut(Good(), 5), "claims"},
        DamageCase{"Biff5", RecordBytes(0x0809, Bof(0x0005, 0x0500)), "Excel 5.0/95 (BIFF5)"},
        DamageCase{"NotGlobals", RecordBytes(0x0809, Bof(0x0010)),
                   "does not start with the workbook globals"},
        DamageCase{"Encrypted", StreamBuilder().Global(0x002F, {0, 0, 1, 0}).Build(), "encrypted"},
        DamageCase{"NoGlobalsEof", RecordBytes(0x0809, Bof(0x0005)), "globals end without an EOF"},
        DamageCase{
            "SharedStringBeyondTable",
            StreamBuilder().Global(0x00FC, Sst(1, {"a"})).Sheet("S", {LabelSst(4, 1, 1), Eof()}).Build(),
            "cell B5 of sheet \"S\" refers to shared string 1, but the table has 1"},
        DamageCase{"SharedStringTableCutShort",
                   StreamBuilder().Global(0x00FC, Cut(Sst(1, {"abc"}), 1)).Build(),
                   "shared string table is cut short"},
        DamageCase{"ColumnBeyondTable", StreamBuilder().Sheet("S", {Rk(0, 256, 2), Eof()}).Build(),
                   "cell in column 257"},
        DamageCase{
            "MulRkPastLastColumn",
            StreamBuilder()
                .Sheet("S", {RecordBytes(0x00BD,
                                         Bytes().u16(0).u16(255).u16(0).u32(2).u16(0).u32(2).u16(256).data()),
                             Eof()})
                .Build(),
            "runs past column 256"},
        DamageCase{
            "MulRkBadLength",
            StreamBuilder().Sheet("S", {RecordBytes(0x00BD, std::vector<std::uint8_t>(13)), Eof()}).Build(),
            "MULRK record at offset"},
        DamageCase{"ShortNumber",
                   StreamBuilder().Sheet("S", {RecordBytes(0x0203, {0, 0, 0, 0}), Eof()}).Build(),
                   "NUMBER record at offset"},
        DamageCase{
            "LabelLongerThanItsRecord",
            StreamBuilder()
                .Sheet("S", {RecordBytes(0x0204, Bytes().u16(0).u16(0).u16(0).u16(50).u8(0).u8('x').data()),
                             Eof()})
                .Build(),
            "LABEL record at offset"},
        DamageCase{
            "UnknownErrorCode",
            StreamBuilder()
                .Sheet("S", {RecordBytes(0x0205, Bytes().u16(0).u16(0).u16(0).u8(0x99).u8(1).data()), Eof()})
                .Build(),
            "unknown error code 0x99"},
        DamageCase{"SheetWithoutEof", StreamBuilder().Sheet("S", {Rk(0, 0, 2)}).Build(),
                   "sheet \"S\" ends without"},
        DamageCase{"SheetOffsetPastEnd", WithSheetOffset(100000), "past the end of the stream"},
        DamageCase{"SheetOffsetNotAtBof", WithSheetOffset(73), "does not start with a BOF record"},
        DamageCase{"SheetOffsetInsideGlobals", WithSheetOffset(4), "inside another part of the stream"},
        DamageCase{"ChartWithoutEof", StreamBuilder().Sheet("S", {RecordBytes(0x0809, Bof(0x0020))}).Build(),
                   "embedded chart"}),
    ParamName());

// Two sheets' BOUNDSHEET offsets sit at 24 and 37 (after the 20-byte BOF and
// a 13-byte BOUNDSHEET); the globals end at 50.
std::string ErrorWithOffsets(std::vector<std::uint8_t> stream, std::uint32_t first, std::uint32_t second) {
    const auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            stream[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put(24, first);
    put(37, second);
    return ErrorOf(stream);
}

TEST(WorkbookReader, SheetsThatShareBytesAreRefused) {
    const auto whole = StreamBuilder().Sheet("A", {Eof()}).Sheet("B", {Eof()}).Build();
    EXPECT_EQ(ErrorWithOffsets(whole, 50, 74), "(no error)");
    EXPECT_NE(ErrorWithOffsets(whole, 50, 50).find("sheet \"B\" starts at offset 50, inside another part"),
              std::string::npos);
    EXPECT_NE(ErrorWithOffsets(whole, 0, 74).find("sheet \"A\" starts at offset 0, inside another part"),
              std::string::npos);
    // The second sheet read starts earlier and would run on into the first.
    const auto open = StreamBuilder().Sheet("A", {Rk(0, 0, 2)}).Sheet("B", {Eof()}).Build();
    EXPECT_NE(ErrorWithOffsets(open, 84, 50).find("sheet \"B\" ends without an EOF record"),
              std::string::npos)
        << ErrorWithOffsets(open, 84, 50);
}

struct FileCase {
    const char* name;
    std::string bytes;
    const char* message;
};
void PrintTo(const FileCase& row, std::ostream* os) {
    *os << row.name;
}

class NotAWorkbookTest : public testing::TestWithParam<FileCase> {};

TEST_P(NotAWorkbookTest, IsRefusedSayingWhatItIs) {
    const auto& c = GetParam();
    try {
        ReadWorkbookFromMemory(c.bytes.data(), c.bytes.size(), "f.xls");
        FAIL() << "no error";
    } catch (const WorkbookError& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, NotAWorkbookTest,
    testing::Values(FileCase{"Empty", "", "the file is empty"},
                    FileCase{"Zip", std::string("PK\x03\x04rest", 8), "zip file"},
                    FileCase{"Biff4", std::string("\x09\x04\x06\x00\x00\x00\x10\x00", 8), "old format"},
                    FileCase{"Text", "name,value\n", "no OLE2 compound file signature"},
                    FileCase{"SignatureOnly", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8),
                             "compound file is damaged"}),
    ParamName());

TEST(WorkbookReader, MissingFileIsAnError) {
    testsupport::TempDir dir;
    EXPECT_THROW(ReadWorkbook(dir / "missing.xls"), WorkbookError);
    EXPECT_THROW(ReadWorkbook(dir.path()), WorkbookError);
}

TEST(WorkbookReader, FileMemoryAndBytesReadAlike) {
    // Several megabytes over three sheets: parts of the stream are let go
    // while later ones are still being read.
    testsupport::TempDir dir;
    Workbook book;
    for (int s = 0; s < 3; ++s) {
        Sheet sheet{"S" + std::to_string(s), {}};
        for (int r = 0; r < 30000; ++r)
            sheet.rows.push_back({Text(book, "sheet " + std::to_string(s) + " row " + std::to_string(r)),
                                  Number(r * 0.5), Text(book, "shared")});
        book.sheets.push_back(std::move(sheet));
    }
    WriteWorkbook(book, dir / "b.xls");
    const std::string bytes = testsupport::ReadFile(dir / "b.xls");
    ASSERT_GT(bytes.size(), std::size_t{3} << 20);
    const Workbook fromFile = ReadWorkbook(dir / "b.xls");
    const Workbook fromMemory = ReadWorkbookFromMemory(bytes.data(), bytes.size(), "m.xls");
    const Workbook fromBytes =
        ReadWorkbookFromBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), "b.xls");
    for (const Workbook* read : {&fromFile, &fromMemory, &fromBytes}) {
        ASSERT_EQ(read->sheets.size(), 3u);
        for (std::size_t s = 0; s < 3; ++s)
            EXPECT_EQ(Dump(*read, read->sheets[s]), Dump(book, book.sheets[s])) << s;
        EXPECT_EQ(read->strings.size(), 90001u); // "shared" once
    }
}

TEST(WorkbookReader, OldFileIsReadThroughTheOpenFileAndRecentOneWhole) {
    // A file of the source tree is older than file times' granularity: read
    // through the open file, without a digest. A copy made now is read whole.
    const auto old = testsupport::SourceDir() / "fuzz/xls_biff/corpus/writer-mixed.xls";
    const std::string bytes = testsupport::ReadFile(old);
    const Workbook expected = ReadWorkbookFromMemory(bytes.data(), bytes.size(), "m.xls");
    FileIdentity identity;
    const Workbook fromOld = ReadWorkbook(old, identity);
    EXPECT_FALSE(identity.digest.has_value());
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "copy.xls", bytes);
    FileIdentity recent;
    const Workbook fromCopy = ReadWorkbook(dir / "copy.xls", recent);
    EXPECT_TRUE(recent.digest.has_value());
    ASSERT_FALSE(expected.sheets.empty());
    for (const Workbook* read : {&fromOld, &fromCopy}) {
        ASSERT_EQ(read->sheets.size(), expected.sheets.size());
        for (std::size_t s = 0; s < expected.sheets.size(); ++s)
            EXPECT_EQ(Dump(*read, read->sheets[s]), Dump(expected, expected.sheets[s]));
    }
}

TEST(WorkbookReader, EveryTruncationOfAFileIsRefusedCleanly) {
    testsupport::TempDir dir;
    Workbook book;
    Sheet sheet{"S", {}};
    for (int r = 0; r < 400; ++r)
        sheet.rows.push_back({Text(book, "row " + std::to_string(r)), Number(r * 1.25)});
    book.sheets.push_back(sheet);
    WriteWorkbook(book, dir / "b.xls");
    const std::string bytes = testsupport::ReadFile(dir / "b.xls");
    for (std::size_t size = 0; size < bytes.size(); size += 97) {
        try {
            ReadWorkbookFromMemory(bytes.data(), size, "cut.xls");
            ADD_FAILURE() << "a file cut to " << size << " bytes was read";
        } catch (const WorkbookError&) {
        }
    }
    // Every truncation of the stream itself fails too, and never reads past it.
    const auto stream = BuildWorkbookStream(book);
    for (std::size_t size = 0; size < stream.size(); size += 13) {
        const std::vector<std::uint8_t> cut(stream.begin(),
                                            stream.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_THROW(Parse(cut), WorkbookError) << size;
    }
}

} // namespace
