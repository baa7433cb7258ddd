#include "BiffWriter.h"

#include "AsciiCase.h"
#include "Biff.h"
#include "NumberFormats.h"
#include "Unicode.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <string_view>

namespace xls {

using namespace biff;

namespace {

constexpr std::size_t kMaxCellText = 32767;
constexpr std::size_t kMaxSheetName = 31;
constexpr std::size_t kMaxFormatCode = 255;
constexpr std::uint16_t kFirstCellXf = 15;
constexpr std::size_t kMinStreamSize = 4096;
// Excel 97 reads at most about 4,000 XF records.
constexpr std::size_t kMaxFormatsUsed = 4000;

void Store16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Store32(std::uint8_t* p, std::uint32_t v) {
    Store16(p, static_cast<std::uint16_t>(v));
    Store16(p + 2, static_cast<std::uint16_t>(v >> 16));
}

// Bytes gather here; with a sink they go on in pieces of about 256 KB, so a
// large workbook is never held whole and the pieces add little to the model.
constexpr std::size_t kSpillSize = std::size_t{1} << 18;

class Stream {
public:
    Stream() = default;
    explicit Stream(const StreamSink* sink) : m_sink(sink) { m_data.reserve(2 * kSpillSize); }
    // Whole records only: what is gathered may go to the sink afterwards.
    void Append(const std::uint8_t* p, std::size_t n) {
        m_data.insert(m_data.end(), p, p + n);
        if (m_sink && m_data.size() >= kSpillSize)
            Spill();
    }
    void Spill() {
        if (!m_sink || m_data.empty())
            return;
        (*m_sink)(m_data.data(), m_data.size());
        m_spilled += m_data.size();
        m_data.clear();
    }
    void Record(std::uint16_t id, const Bytes& body) { Record(id, body.data().data(), body.size()); }
    void Record(std::uint16_t id, const std::uint8_t* body, std::size_t size) {
        Begin(id, size);
        m_data.insert(m_data.end(), body, body + size);
    }
    // A record header; the caller puts exactly `size` bytes of body after it.
    void Begin(std::uint16_t id, std::size_t size) {
        Put16(id);
        Put16(static_cast<std::uint16_t>(size));
    }
    void Put8(std::uint8_t v) { m_data.push_back(v); }
    void Put16(std::uint16_t v) {
        Put8(static_cast<std::uint8_t>(v));
        Put8(static_cast<std::uint8_t>(v >> 8));
    }
    void Put32(std::uint32_t v) {
        Put16(static_cast<std::uint16_t>(v));
        Put16(static_cast<std::uint16_t>(v >> 16));
    }
    std::size_t Position() const { return m_spilled + m_data.size(); }
    // Only bytes not yet handed on can change.
    void Patch32(std::size_t at, std::uint32_t v) {
        if (at < m_spilled)
            throw WorkbookError("internal error: a record to complete was already written");
        Store32(&m_data[at - m_spilled], v);
    }
    std::vector<std::uint8_t>& Data() { return m_data; }

private:
    const StreamSink* m_sink = nullptr;
    std::size_t m_spilled = 0; // bytes handed to the sink
    std::vector<std::uint8_t> m_data;
};

bool IsAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool FitsOneByte(std::u16string_view s) {
    return std::all_of(s.begin(), s.end(), [](char16_t u) { return u <= 0xFF; });
}

void PutChars(Bytes& b, std::u16string_view s, bool wide) {
    for (char16_t u : s) {
        if (wide)
            b.u16(u);
        else
            b.u8(static_cast<std::uint8_t>(u));
    }
}

// A string with a 16-bit length (FORMAT).
void PutString16(Bytes& b, std::u16string_view s) {
    const bool wide = !FitsOneByte(s);
    b.u16(static_cast<std::uint16_t>(s.size())).u8(wide ? 1 : 0);
    PutChars(b, s, wide);
}

// A string with an 8-bit length (FONT, BOUNDSHEET).
void PutString8(Bytes& b, std::u16string_view s) {
    const bool wide = !FitsOneByte(s);
    b.u8(static_cast<std::uint8_t>(s.size())).u8(wide ? 1 : 0);
    PutChars(b, s, wide);
}

void PutBof(Stream& out, std::uint16_t type) {
    out.Record(kBof, Bytes().u16(kBiff8).u16(type).u16(0x0DBB).u16(0x07CC).u32(0).u32(6));
}

// Encodes `v` as an RK value when that keeps it exactly.
bool EncodeRk(double v, std::uint32_t& rk) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    if ((bits & 0x3FFFFFFFFull) == 0) {
        rk = static_cast<std::uint32_t>(bits >> 32);
        return true;
    }
    if (v >= -536870912.0 && v <= 536870911.0 && v == std::floor(v)) {
        rk = (static_cast<std::uint32_t>(static_cast<std::int32_t>(v)) << 2) | 2;
        return true;
    }
    const double hundred = v * 100;
    if (hundred >= -536870912.0 && hundred <= 536870911.0 && hundred == std::floor(hundred) &&
        static_cast<double>(static_cast<std::int32_t>(hundred)) / 100 == v) {
        rk = (static_cast<std::uint32_t>(static_cast<std::int32_t>(hundred)) << 2) | 3;
        return true;
    }
    return false;
}

// The cell keeps the file's own style record.
bool OwnXf(const Workbook& workbook, const Cell& cell) {
    return cell.xf < workbook.xfCount && !workbook.styles.empty();
}

// Values, and empty cells that carry a style of the file's.
bool Written(const Workbook& workbook, const Cell& cell) {
    return cell.kind != Cell::Kind::Empty || OwnXf(workbook, cell);
}

// The bytes of the record PutSheet writes for a cell.
std::size_t CellRecordSize(const Cell& cell) {
    std::uint32_t rk;
    switch (cell.kind) {
    case Cell::Kind::Text:
        return 4 + 6 + 4; // LABELSST
    case Cell::Kind::Number:
        return EncodeRk(cell.number, rk) ? 4 + 6 + 4 : 4 + 6 + 8; // RK or NUMBER
    case Cell::Kind::Boolean:
    case Cell::Kind::Error:
        return 4 + 6 + 2; // BOOLERR
    case Cell::Kind::Empty:
        break;
    }
    return 4 + 6; // BLANK
}

// Calls f(row, column, cell) for every cell written, row by row.
template <typename F> void ForEachCell(const Workbook& workbook, const Sheet& sheet, F&& f) {
    for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
        const auto& row = sheet.rows[r];
        for (std::size_t c = 0; c < row.size(); ++c)
            if (Written(workbook, row[c]))
                f(static_cast<std::uint32_t>(r), c, row[c]);
    }
}

std::size_t RecordsSize(const std::vector<RawRecord>& records) {
    std::size_t bytes = 0;
    for (const RawRecord& record : records)
        bytes += 4 + record.body.size();
    return bytes;
}

std::string SheetLabel(const Sheet& sheet) {
    return "sheet \"" + sheet.name + "\"";
}

void CheckSheetName(const Workbook& workbook, std::size_t index) {
    const Sheet& sheet = workbook.sheets[index];
    const std::u16string name = Utf8ToUtf16(sheet.name);
    if (name.empty())
        throw WorkbookError("a sheet name cannot be empty");
    if (name.size() > kMaxSheetName)
        throw WorkbookError("the name of " + SheetLabel(sheet) + " is longer than 31 characters");
    if (name.find_first_of(u"[]:*?/\\") != std::u16string::npos || name.front() == u'\'' ||
        name.back() == u'\'')
        throw WorkbookError("the name of " + SheetLabel(sheet) +
                            " holds a character a sheet name cannot have ([ ] : * ? / \\ or a leading or "
                            "trailing apostrophe)");
    for (std::size_t i = 0; i < index; ++i)
        if (ascii::EqualsIgnoringCase(workbook.sheets[i].name, sheet.name))
            throw WorkbookError("two sheets are named \"" + sheet.name + "\"");
}

// What the writer needs to know of the cells before writing anything.
struct Plan {
    // The shared string table is the workbook's pool less the texts no cell
    // refers to. Where every text is in use (the common case) a pool index
    // is the shared string index and `sstOf` stays empty.
    std::vector<bool> used;              // per pool text
    std::vector<std::uint32_t> sstOf;    // pool index -> shared string index
    std::uint32_t sstCount = 0;          // distinct texts in the table
    std::vector<std::size_t> sheetBytes; // each sheet's part of the stream, BOF to EOF
    std::size_t cellCount = 0;
    std::uint32_t labelCount = 0;                      // cells that refer to a shared string
    std::vector<std::uint16_t> formatsUsed;            // model format indices with a cell XF of their own
    std::map<std::uint16_t, std::uint16_t> xfOfFormat; // model format index -> XF index
    bool keepStyles = false;                           // the file's style records are written back
    std::vector<bool> cellXf;                          // kept XFs: a cell format, not a style
    std::uint16_t firstNewXf = kFirstCellXf + 1;       // where the XFs for formatsUsed begin

    std::uint32_t SstIndex(const Cell& cell) const { return sstOf.empty() ? cell.text : sstOf[cell.text]; }

    // The XF a cell is written with.
    std::uint16_t XfOf(const Workbook& workbook, const Cell& cell) const {
        if (OwnXf(workbook, cell))
            return cell.xf;
        return cell.format || keepStyles ? xfOfFormat.at(cell.format) : kFirstCellXf;
    }
};

Plan MakePlan(const Workbook& workbook) {
    if (!workbook.unreproducible.empty()) {
        std::string what;
        for (std::size_t i = 0; i < workbook.unreproducible.size(); ++i)
            what += (i == 0                                    ? ""
                     : i + 1 == workbook.unreproducible.size() ? " and "
                                                               : ", ") +
                    workbook.unreproducible[i];
        throw WorkbookError("the workbook holds " + what + ", which would be lost if it were written");
    }
    if (workbook.sheets.empty())
        throw WorkbookError("a workbook needs at least one sheet");
    if (workbook.sheets.size() > 0xFFFF)
        throw WorkbookError("a workbook holds at most 65,535 sheets");
    Plan plan;
    const StringPool& strings = workbook.strings;
    plan.used.assign(strings.size(), false);
    if (!workbook.styles.empty()) {
        plan.keepStyles = true;
        plan.firstNewXf = workbook.xfCount;
        if (workbook.defaultXf < workbook.xfCount)
            plan.xfOfFormat[0] = workbook.defaultXf;
        for (const RawRecord& record : workbook.styles)
            if (record.id == kXf)
                plan.cellXf.push_back(record.body.size() >= 6 &&
                                      (Get16(record.body.data() + 4) & 0x0004) == 0);
    }
    for (std::size_t s = 0; s < workbook.sheets.size(); ++s) {
        CheckSheetName(workbook, s);
        const Sheet& sheet = workbook.sheets[s];
        const std::uint32_t used = sheet.UsedRows();
        if (used > kMaxRows)
            throw WorkbookError(SheetLabel(sheet) + " has " + std::to_string(used) +
                                " rows; an .xls sheet holds at most 65,536 rows");
        // BOF, DIMENSIONS, WINDOW2 and EOF, the layout and ROW records, then the cell records.
        std::size_t bytes = (4 + 16) + (4 + 14) + (4 + 18) + 4;
        if (plan.keepStyles) {
            for (const RawRecord& record : sheet.rowRecords)
                if (record.body.size() != 16)
                    throw WorkbookError(SheetLabel(sheet) + " has a ROW record that is not 16 bytes long");
            bytes += RecordsSize(sheet.layout) + RecordsSize(sheet.rowRecords);
        }
        const std::size_t rowCount = std::min<std::size_t>(sheet.rows.size(), kMaxRows);
        for (std::uint32_t r = 0; r < rowCount; ++r) {
            const auto& row = sheet.rows[r];
            for (std::size_t c = 0; c < row.size(); ++c) {
                const Cell& cell = row[c];
                if (!Written(workbook, cell))
                    continue;
                if (c >= kMaxColumns)
                    throw WorkbookError(SheetLabel(sheet) + " has a value in column " +
                                        std::to_string(c + 1) + " (row " + std::to_string(r + 1) +
                                        "); an .xls sheet holds at most 256 columns");
                auto where = [&] {
                    return "cell " + CellName(r, static_cast<std::uint32_t>(c)) + " of " + SheetLabel(sheet);
                };
                if (cell.format >= workbook.numberFormats.size())
                    throw WorkbookError(where() + " refers to number format " + std::to_string(cell.format) +
                                        ", which the workbook does not have");
                if ((cell.format != 0 || plan.keepStyles) && !OwnXf(workbook, cell) &&
                    !plan.xfOfFormat.count(cell.format)) {
                    if (plan.formatsUsed.size() >= kMaxFormatsUsed ||
                        plan.firstNewXf + plan.formatsUsed.size() >= kNoXf)
                        throw WorkbookError("the workbook uses more than 4,000 number formats");
                    plan.xfOfFormat[cell.format] =
                        static_cast<std::uint16_t>(plan.firstNewXf + plan.formatsUsed.size());
                    plan.formatsUsed.push_back(cell.format);
                }
                if (cell.kind == Cell::Kind::Error && !ErrorText(cell.error))
                    throw WorkbookError(where() + " holds the unknown error code " +
                                        std::to_string(cell.error));
                ++plan.cellCount;
                bytes += CellRecordSize(cell);
                if (cell.kind != Cell::Kind::Text)
                    continue;
                if (cell.text >= strings.size())
                    throw WorkbookError(where() + " refers to text " + std::to_string(cell.text) +
                                        ", which the workbook does not have");
                ++plan.labelCount;
                if (plan.used[cell.text])
                    continue;
                plan.used[cell.text] = true;
                ++plan.sstCount;
                // A text has no more UTF-16 units than UTF-8 bytes: only a long one needs counting.
                const std::string_view text = strings[cell.text];
                const std::size_t length = text.size() > kMaxCellText ? Utf16Length(text) : 0;
                if (length > kMaxCellText)
                    throw WorkbookError(where() + " holds " + std::to_string(length) +
                                        " characters; a cell holds at most 32,767");
            }
        }
        plan.sheetBytes.push_back(bytes);
    }
    if (plan.sstCount < strings.size()) {
        // Some texts are no cell's any more: number the others afresh.
        plan.sstOf.assign(strings.size(), 0);
        std::uint32_t next = 0;
        for (std::uint32_t i = 0; i < strings.size(); ++i)
            if (plan.used[i])
                plan.sstOf[i] = next++;
    }
    return plan;
}

// The shared string table, continued over CONTINUE records: a string's
// header is never split and every continued part of its characters starts
// with a fresh flags byte.
// Without `out`, only counts: the result is the bytes the records take.
std::size_t PutSst(Stream* out, const Workbook& workbook, const Plan& plan) {
    // Each record is put together here and appended whole.
    std::uint8_t record[4 + kMaxRecordBody];
    std::uint8_t* const body = record + 4;
    std::size_t size = 0; // body bytes so far
    std::uint16_t id = kSst;
    std::size_t total = 0;
    auto flush = [&] {
        if (out) {
            Store16(record, id);
            Store16(record + 2, static_cast<std::uint16_t>(size));
            out->Append(record, 4 + size);
        }
        total += 4 + size;
        size = 0;
        id = kContinue;
    };
    Store32(body, plan.labelCount);
    Store32(body + 4, plan.sstCount);
    size = 8;
    std::u16string s;
    for (std::uint32_t index = 0; index < workbook.strings.size(); ++index) {
        if (!plan.used[index])
            continue;
        const std::string_view text = workbook.strings[index];
        if (IsAscii(text)) {
            // ASCII is its own one-byte form: the bytes go in as they are.
            if (size + 3 + (text.empty() ? 0 : 1) > kMaxRecordBody)
                flush();
            Store16(body + size, static_cast<std::uint16_t>(text.size()));
            body[size + 2] = 0;
            size += 3;
            std::size_t i = 0;
            while (i < text.size()) {
                const std::size_t room = kMaxRecordBody - size;
                if (room == 0) {
                    flush();
                    body[size++] = 0;
                    continue;
                }
                const std::size_t n = std::min(room, text.size() - i);
                if (out)
                    std::memcpy(body + size, text.data() + i, n);
                size += n;
                i += n;
            }
            continue;
        }
        s.clear();
        AppendUtf16(s, text);
        const bool wide = !FitsOneByte(s);
        const std::size_t unit = wide ? 2 : 1;
        if (size + 3 + (s.empty() ? 0 : unit) > kMaxRecordBody)
            flush();
        Store16(body + size, static_cast<std::uint16_t>(s.size()));
        body[size + 2] = wide ? 1 : 0;
        size += 3;
        std::size_t i = 0;
        while (i < s.size()) {
            const std::size_t room = (kMaxRecordBody - size) / unit;
            if (room == 0) {
                flush();
                body[size++] = wide ? 1 : 0;
                continue;
            }
            const std::size_t n = std::min(room, s.size() - i);
            for (std::size_t k = i; k < i + n; ++k) {
                body[size++] = static_cast<std::uint8_t>(s[k]);
                if (wide)
                    body[size++] = static_cast<std::uint8_t>(s[k] >> 8);
            }
            i += n;
        }
    }
    flush();
    return total;
}

Bytes StyleXf(std::uint16_t font) {
    Bytes b;
    b.u16(font).u16(0).u16(0xFFF5).u8(0x20).u8(0).u8(0).u8(0xF4).u32(0).u32(0).u16(0x20C0);
    return b;
}

Bytes CellXf(std::uint16_t format) {
    Bytes b;
    // Only the number format differs from the parent style.
    b.u16(0).u16(format).u16(0x0001).u8(0x20).u8(0).u8(0).u8(format ? 0x04 : 0).u32(0).u32(0).u16(0x20C0);
    return b;
}

// FORMAT records for the formats in use that lack an XF; returns the file's
// format index of each. Formats without a built-in index get their own from
// `firstCustom` on; with `builtIns` false every format gets one, as a kept
// file may give the built-in indices other codes.
std::vector<std::uint16_t> PutFormats(Stream& out, const Workbook& workbook, const Plan& plan,
                                      std::uint16_t firstCustom, bool builtIns) {
    std::vector<std::uint16_t> fileFormat;
    std::map<std::string, std::uint16_t> custom;
    for (std::uint16_t index : plan.formatsUsed) {
        const std::string& code = workbook.numberFormats[index];
        const auto builtIn = BuiltInIndex(code);
        if (builtIn && (builtIns || *builtIn == 0)) {
            fileFormat.push_back(*builtIn);
            continue;
        }
        auto [it, added] = custom.emplace(code, static_cast<std::uint16_t>(firstCustom + custom.size()));
        fileFormat.push_back(it->second);
        if (!added)
            continue;
        const std::u16string text = Utf8ToUtf16(code);
        if (text.empty() || text.size() > kMaxFormatCode)
            throw WorkbookError("number format \"" + code + "\" must have 1 to 255 characters");
        Bytes format;
        format.u16(it->second);
        PutString16(format, text);
        out.Record(kFormat, format);
    }
    return fileFormat;
}

void PutOwnStyles(Stream& out, const Workbook& workbook, const Plan& plan) {
    for (int i = 0; i < 5; ++i) {
        Bytes font;
        font.u16(200).u16(0).u16(0x7FFF).u16(400).u16(0).u8(0).u8(0).u8(0).u8(0);
        PutString8(font, u"Arial");
        out.Record(kFont, font);
    }
    const std::vector<std::uint16_t> fileFormat = PutFormats(out, workbook, plan, kFirstCustomFormat, true);
    for (int i = 0; i < 15; ++i)
        out.Record(kXf, StyleXf(i == 0 ? 0 : (i <= 2 ? 1 : (i <= 4 ? 2 : 0))));
    out.Record(kXf, CellXf(0));
    for (std::uint16_t f : fileFormat)
        out.Record(kXf, CellXf(f));
    out.Record(kStyle, Bytes().u16(0x8000).u8(0).u8(0xFF));
}

// The file's own style records as they were; formats and XFs for new cells
// go after its last FORMAT and XF records.
void PutKeptStyles(Stream& out, const Workbook& workbook, const Plan& plan) {
    const auto& styles = workbook.styles;
    std::uint16_t firstCustom = kFirstCustomFormat;
    std::size_t formatsEnd = 0, xfsEnd = 0; // one past the last FORMAT (or FONT), XF
    for (std::size_t i = 0; i < styles.size(); ++i) {
        if (styles[i].id == kFormat && styles[i].body.size() >= 2)
            firstCustom = std::max<std::uint16_t>(
                firstCustom, static_cast<std::uint16_t>(Get16(styles[i].body.data()) + 1));
        if (styles[i].id == kFormat || (styles[i].id == kFont && xfsEnd == 0))
            formatsEnd = i + 1;
        if (styles[i].id == kXf)
            xfsEnd = i + 1;
    }
    std::vector<std::uint16_t> fileFormat;
    auto put = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            out.Record(styles[i].id, styles[i].body.data(), styles[i].body.size());
    };
    put(0, formatsEnd);
    fileFormat = PutFormats(out, workbook, plan, firstCustom, false);
    put(formatsEnd, std::max(formatsEnd, xfsEnd));
    for (std::uint16_t f : fileFormat)
        out.Record(kXf, CellXf(f));
    put(std::max(formatsEnd, xfsEnd), styles.size());
}

// The defined names, after the sheets they refer to: one SUPBOOK for this
// workbook's own sheets, an EXTERNSHEET entry for each sheet referred to, and
// the NAME records with their sheet references numbered again.
void PutNames(Stream& out, const Workbook& workbook) {
    if (workbook.names.empty())
        return;
    auto indexOf = [&](const std::string& sheet) {
        const Sheet* found = workbook.Find(sheet);
        if (!found)
            throw WorkbookError("defined name refers to sheet \"" + sheet + "\", which the workbook lacks");
        return static_cast<std::uint16_t>(found - workbook.sheets.data());
    };
    std::vector<std::uint16_t> referred; // EXTERNSHEET entry -> sheet index
    auto entryOf = [&](const std::string& sheet) {
        const std::uint16_t index = indexOf(sheet);
        auto it = std::find(referred.begin(), referred.end(), index);
        if (it == referred.end())
            it = referred.insert(referred.end(), index);
        return static_cast<std::uint16_t>(it - referred.begin());
    };
    std::vector<Bytes> records;
    for (const DefinedName& name : workbook.names) {
        const std::u16string text = Utf8ToUtf16(name.name);
        if (text.empty() || text.size() > 255 || name.formula.size() > 0xFFFF)
            throw WorkbookError("defined name \"" + name.name + "\" is too long or empty");
        std::vector<std::uint8_t> formula = name.formula;
        for (const DefinedName::SheetRef& ref : name.sheets) {
            if (ref.at + 2 > formula.size())
                throw WorkbookError("defined name \"" + name.name + "\" has a damaged formula");
            Store16(formula.data() + ref.at, entryOf(ref.sheet));
        }
        const bool wide = !FitsOneByte(text);
        Bytes record;
        record.u16(name.options)
            .u8(name.key)
            .u8(static_cast<std::uint8_t>(text.size()))
            .u16(static_cast<std::uint16_t>(formula.size()))
            .u16(0)
            .u16(name.scope.empty() ? 0 : static_cast<std::uint16_t>(indexOf(name.scope) + 1))
            .u32(0)
            .u8(wide ? 1 : 0);
        PutChars(record, text, wide);
        record.raw(formula.data(), formula.size());
        if (record.size() > kMaxRecordBody)
            throw WorkbookError("defined name \"" + name.name + "\" is too long for one record");
        records.push_back(std::move(record));
    }
    if (referred.size() > (kMaxRecordBody - 2) / 6)
        throw WorkbookError("the defined names refer to too many sheets");
    out.Record(kSupBook, Bytes().u16(static_cast<std::uint16_t>(workbook.sheets.size())).u16(0x0401));
    Bytes externs;
    externs.u16(static_cast<std::uint16_t>(referred.size()));
    for (std::uint16_t index : referred)
        externs.u16(0).u16(index).u16(index);
    out.Record(kExternSheet, externs);
    for (const Bytes& record : records)
        out.Record(kName, record);
}

// Each BOUNDSHEET holds the absolute position of its sheet's BOF: they are
// known before the sheets are written, from the sizes the plan counted.
void PutGlobals(Stream& out, const Workbook& workbook, const Plan& plan) {
    std::vector<std::size_t> sheetOffsetAt;
    PutBof(out, kBofGlobals);
    out.Record(kCodePage, Bytes().u16(1200));
    out.Record(kDateMode, Bytes().u16(workbook.dates1904 ? 1 : 0));
    out.Record(kWindow1,
               Bytes().u16(0).u16(0).u16(0x4000).u16(0x2000).u16(0x0038).u16(0).u16(0).u16(1).u16(600));
    if (plan.keepStyles)
        PutKeptStyles(out, workbook, plan);
    else
        PutOwnStyles(out, workbook, plan);
    for (const Sheet& sheet : workbook.sheets) {
        Bytes bound;
        bound.u32(0).u8(0).u8(0);
        PutString8(bound, Utf8ToUtf16(sheet.name));
        sheetOffsetAt.push_back(out.Position() + 4);
        out.Record(kBoundSheet, bound);
    }
    PutNames(out, workbook);
    std::size_t at = out.Position() + PutSst(nullptr, workbook, plan) + 4; // past the globals' EOF
    for (std::size_t s = 0; s < workbook.sheets.size(); ++s) {
        if (at > 0xFFFFFFFFu)
            throw WorkbookError("the workbook is too large for an .xls file");
        out.Patch32(sheetOffsetAt[s], static_cast<std::uint32_t>(at));
        at += plan.sheetBytes[s];
    }
    PutSst(&out, workbook, plan);
    out.Record(kEof, nullptr, 0);
}

// The file's ROW records (height, options, row format) with their column
// span set from the cells the row now holds.
void PutRows(Stream& out, const Workbook& workbook, const Sheet& sheet) {
    for (const RawRecord& record : sheet.rowRecords) {
        std::uint8_t body[16];
        std::memcpy(body, record.body.data(), sizeof body);
        const std::uint16_t r = Get16(body);
        std::uint16_t firstCol = 0, endCol = 0;
        if (r < sheet.rows.size()) {
            const auto& row = sheet.rows[r];
            for (std::size_t c = 0; c < row.size() && c < kMaxColumns; ++c)
                if (Written(workbook, row[c])) {
                    if (endCol == 0)
                        firstCol = static_cast<std::uint16_t>(c);
                    endCol = static_cast<std::uint16_t>(c + 1);
                }
        }
        Store16(body + 2, firstCol);
        Store16(body + 4, endCol);
        out.Record(kRow, body, sizeof body);
    }
}

void PutDimensions(Stream& out, const Workbook& workbook, const Sheet& sheet) {
    std::uint32_t firstRow = kMaxRows, lastRow = 0;
    std::size_t firstCol = kMaxColumns, lastCol = 0;
    ForEachCell(workbook, sheet, [&](std::uint32_t r, std::size_t c, const Cell&) {
        firstRow = std::min(firstRow, r);
        lastRow = r;
        firstCol = std::min(firstCol, c);
        lastCol = std::max(lastCol, c);
    });
    Bytes dims;
    if (firstRow == kMaxRows)
        dims.u32(0).u32(0).u16(0).u16(0).u16(0); // no cells
    else
        dims.u32(firstRow)
            .u32(lastRow + 1)
            .u16(static_cast<std::uint16_t>(firstCol))
            .u16(static_cast<std::uint16_t>(lastCol + 1))
            .u16(0);
    out.Record(kDimensions, dims);
}

// A new cell takes its row's format, else its column's, as when typed into a
// spreadsheet program.
class InheritedXf {
public:
    InheritedXf(const Workbook& workbook, const Sheet& sheet, const Plan& plan)
        : m_workbook(workbook), m_plan(plan) {
        m_columnXf.fill(kNoXf);
        if (!plan.keepStyles)
            return;
        for (const RawRecord& record : sheet.layout) {
            if (record.id != kColInfo || record.body.size() < 8)
                continue;
            const std::uint8_t* b = record.body.data();
            const std::uint16_t xf = Get16(b + 6);
            if (xf >= plan.cellXf.size() || !plan.cellXf[xf])
                continue; // a column can only lend a cell format
            for (std::uint32_t c = Get16(b); c <= Get16(b + 2) && c < kMaxColumns; ++c)
                m_columnXf[c] = xf;
        }
        for (const RawRecord& record : sheet.rowRecords) {
            const std::uint8_t* b = record.body.data();
            const std::uint16_t xf = Get16(b + 14) & 0x0FFF;
            if ((Get16(b + 12) & 0x0080) && xf < plan.cellXf.size() && plan.cellXf[xf])
                m_rowXf[Get16(b)] = xf;
        }
    }

    std::uint16_t Of(std::uint32_t r, std::size_t c, const Cell& cell) const {
        if (m_plan.keepStyles && cell.format == 0 && !OwnXf(m_workbook, cell)) {
            if (auto it = m_rowXf.find(r); it != m_rowXf.end())
                return it->second;
            if (m_columnXf[c] != kNoXf)
                return m_columnXf[c];
        }
        return m_plan.XfOf(m_workbook, cell);
    }

private:
    const Workbook& m_workbook;
    const Plan& m_plan;
    std::array<std::uint16_t, kMaxColumns> m_columnXf;
    std::map<std::uint32_t, std::uint16_t> m_rowXf;
};

// ---- Cell records, one function each ---------------------------------------
// Each stores its record at `record` and returns the bytes it took.

struct CellPlace {
    std::uint32_t row;
    std::size_t column;
    std::uint16_t xf;
};

constexpr std::size_t kLongestCellRecord = 4 + 6 + 8;

std::size_t StoreCellRecord(std::uint8_t* record, std::uint16_t id, std::size_t size, const CellPlace& at) {
    Store16(record, id);
    Store16(record + 2, static_cast<std::uint16_t>(6 + size));
    Store16(record + 4, static_cast<std::uint16_t>(at.row));
    Store16(record + 6, static_cast<std::uint16_t>(at.column));
    Store16(record + 8, at.xf);
    return 10 + size;
}

std::size_t StoreLabelSst(std::uint8_t* record, const CellPlace& at, std::uint32_t sstIndex) {
    Store32(record + 10, sstIndex);
    return StoreCellRecord(record, kLabelSst, 4, at);
}

// An RK where the number fits one, else a NUMBER.
std::size_t StoreNumber(std::uint8_t* record, const CellPlace& at, double number) {
    std::uint32_t rk = 0;
    if (EncodeRk(number, rk)) {
        Store32(record + 10, rk);
        return StoreCellRecord(record, kRk, 4, at);
    }
    std::uint64_t bits;
    std::memcpy(&bits, &number, sizeof bits);
    Store32(record + 10, static_cast<std::uint32_t>(bits));
    Store32(record + 14, static_cast<std::uint32_t>(bits >> 32));
    return StoreCellRecord(record, kNumber, 8, at);
}

std::size_t StoreBoolErr(std::uint8_t* record, const CellPlace& at, const Cell& cell) {
    const bool isError = cell.kind == Cell::Kind::Error;
    record[10] = isError ? cell.error : static_cast<std::uint8_t>(cell.boolean ? 1 : 0);
    record[11] = isError ? 1 : 0;
    return StoreCellRecord(record, kBoolErr, 2, at);
}

std::size_t StoreBlank(std::uint8_t* record, const CellPlace& at) {
    return StoreCellRecord(record, kBlank, 0, at);
}

std::size_t StoreCell(std::uint8_t* record, const CellPlace& at, const Cell& cell, const Plan& plan) {
    switch (cell.kind) {
    case Cell::Kind::Text:
        return StoreLabelSst(record, at, plan.SstIndex(cell));
    case Cell::Kind::Number:
        return StoreNumber(record, at, cell.number);
    case Cell::Kind::Boolean:
    case Cell::Kind::Error:
        return StoreBoolErr(record, at, cell);
    case Cell::Kind::Empty:
        break;
    }
    return StoreBlank(record, at);
}

void PutCells(Stream& out, const Workbook& workbook, const Sheet& sheet, const Plan& plan) {
    const InheritedXf inherited(workbook, sheet, plan);
    // Cell records gather in a chunk that goes into the stream whole: a
    // million small appends would each cost a call.
    std::uint8_t chunk[16384];
    std::size_t used = 0;
    ForEachCell(workbook, sheet, [&](std::uint32_t r, std::size_t c, const Cell& cell) {
        if (used + kLongestCellRecord > sizeof chunk) {
            out.Append(chunk, used);
            used = 0;
        }
        used += StoreCell(chunk + used, CellPlace{r, c, inherited.Of(r, c, cell)}, cell, plan);
    });
    out.Append(chunk, used);
}

void PutSheet(Stream& out, const Workbook& workbook, const Sheet& sheet, bool first, const Plan& plan) {
    PutBof(out, kBofWorksheet);
    if (plan.keepStyles)
        for (const RawRecord& record : sheet.layout)
            out.Record(record.id, record.body.data(), record.body.size());
    PutDimensions(out, workbook, sheet);
    if (plan.keepStyles)
        PutRows(out, workbook, sheet);
    PutCells(out, workbook, sheet, plan);
    const std::uint16_t options = first ? 0x06B6 : 0x02B6; // the first sheet is the selected one
    out.Record(kWindow2, Bytes().u16(options).u16(0).u16(0).u16(0x40).u16(0).u16(0).u16(0).u32(0));
    out.Record(kEof, nullptr, 0);
}

} // namespace

namespace {

void PutStream(Stream& out, const Workbook& workbook, const Plan& plan) {
    PutGlobals(out, workbook, plan);
    for (std::size_t s = 0; s < workbook.sheets.size(); ++s) {
        const std::size_t start = out.Position();
        PutSheet(out, workbook, workbook.sheets[s], s == 0, plan);
        if (out.Position() - start != plan.sheetBytes[s])
            throw WorkbookError("internal error: a sheet took other than the bytes counted for it");
    }
    // Excel pads its streams to at least 4,096 bytes, past the last EOF where
    // readers stop; the stream then lives in ordinary sectors of the compound
    // file rather than its mini-stream, as in the files Excel writes itself.
    if (out.Position() < kMinStreamSize)
        out.Data().resize(kMinStreamSize, 0); // nothing has gone to a sink yet
}

} // namespace

std::vector<std::uint8_t> BuildWorkbookStream(const Workbook& workbook) {
    const Plan plan = MakePlan(workbook);
    Stream out;
    // Roughly what the strings and the cell records take, to grow the buffer once.
    std::size_t estimate = 4096 + plan.cellCount * 18 + workbook.sheets.size() * 256;
    estimate += 3 * std::size_t{plan.sstCount} + 2 * workbook.strings.bytes();
    out.Data().reserve(estimate);
    PutStream(out, workbook, plan);
    return std::move(out.Data());
}

void WriteWorkbookStream(const Workbook& workbook, const StreamSink& sink) {
    const Plan plan = MakePlan(workbook);
    Stream out(&sink);
    PutStream(out, workbook, plan);
    out.Spill();
}

} // namespace xls
