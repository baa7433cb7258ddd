#include "BiffReader.h"

#include "Biff.h"
#include "NumberFormats.h"
#include "Unicode.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>
#include <utility>

namespace xls {

using namespace biff;

namespace {

std::string Hex(std::uint32_t v, int digits = 4) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%0*X", digits, static_cast<unsigned>(v));
    return buffer;
}

struct Rec {
    std::uint16_t id = 0;
    const std::uint8_t* body = nullptr;
    std::size_t size = 0;
    std::size_t offset = 0; // of the record header in the stream
};

// Walks the records of the stream, checking each length against what is left.
class Records {
public:
    Records(const std::uint8_t* data, std::size_t size, std::size_t pos)
        : m_data(data), m_size(size), m_pos(pos) {}

    bool Next(Rec& rec) {
        if (m_pos >= m_size)
            return false;
        if (m_size - m_pos < 4)
            throw WorkbookError("the record at offset " + std::to_string(m_pos) + " is cut short");
        const std::uint16_t id = Get16(m_data + m_pos);
        const std::size_t len = Get16(m_data + m_pos + 2);
        if (len > m_size - m_pos - 4)
            throw WorkbookError("record " + Hex(id) + " at offset " + std::to_string(m_pos) + " claims " +
                                std::to_string(len) + " bytes, but only " +
                                std::to_string(m_size - m_pos - 4) + " remain");
        rec = {id, m_data + m_pos + 4, len, m_pos};
        m_pos += 4 + len;
        return true;
    }
    std::size_t Position() const { return m_pos; }
    // The id of the next record, or 0 at the end.
    std::uint16_t PeekId() const { return m_size - m_pos >= 4 ? Get16(m_data + m_pos) : 0; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos;
};

// Data that runs on from a record into the CONTINUE records after it. Where
// a string's characters cross into the next part, that part starts with a
// fresh flags byte saying whether the rest is one or two bytes a character.
class Continued {
public:
    Continued(const std::uint8_t* body, std::size_t size, std::string what) : m_what(std::move(what)) {
        m_parts.emplace_back(body, size);
    }
    void Add(const Rec& rec) { m_parts.emplace_back(rec.body, rec.size); }
    // Takes in every CONTINUE that follows.
    void AddFollowing(Records& records) {
        Rec rec;
        while (records.PeekId() == kContinue && records.Next(rec))
            Add(rec);
    }

    bool AtEnd() {
        while (m_part < m_parts.size() && m_offset == m_parts[m_part].second)
            ++m_part, m_offset = 0;
        return m_part >= m_parts.size();
    }
    std::uint8_t U8() {
        if (AtEnd())
            throw WorkbookError(m_what + " is cut short");
        return m_parts[m_part].first[m_offset++];
    }
    std::uint16_t U16() { return static_cast<std::uint16_t>(U8() | (U8() << 8)); }
    std::uint32_t U32() { return U16() | (static_cast<std::uint32_t>(U16()) << 16); }
    void Skip(std::size_t n) {
        while (n > 0) {
            if (AtEnd())
                throw WorkbookError(m_what + " is cut short");
            const std::size_t take = std::min(n, m_parts[m_part].second - m_offset);
            m_offset += take;
            n -= take;
        }
    }
    // `count` characters appended to `out` as UTF-8. One-byte characters
    // (Latin-1) go straight in; two-byte ones gather in UTF-16 first, so that
    // a surrogate pair split between records stays one character.
    void AppendChars(std::string& out, std::size_t count, bool wide) {
        std::u16string pending;
        auto flush = [&] {
            if (!pending.empty())
                out += Utf16ToUtf8(pending);
            pending.clear();
        };
        std::size_t done = 0;
        while (done < count) {
            if (m_part < m_parts.size() && m_offset == m_parts[m_part].second) {
                if (m_part + 1 >= m_parts.size())
                    throw WorkbookError(m_what + " is cut short");
                ++m_part, m_offset = 0;
                wide = (U8() & 1) != 0;
                continue;
            }
            if (m_part >= m_parts.size())
                throw WorkbookError(m_what + " is cut short");
            const auto& [p, size] = m_parts[m_part];
            const std::size_t unit = wide ? 2 : 1;
            const std::size_t avail = (size - m_offset) / unit;
            if (avail == 0)
                throw WorkbookError(m_what + " splits a character between records");
            const std::size_t n = std::min(avail, count - done);
            const std::uint8_t* chars = p + m_offset;
            if (wide) {
                for (std::size_t i = 0; i < n; ++i)
                    pending += static_cast<char16_t>(Get16(chars + 2 * i));
            } else {
                flush();
                for (std::size_t i = 0; i < n;) {
                    std::size_t ascii = i;
                    while (ascii < n && chars[ascii] < 0x80)
                        ++ascii;
                    out.append(reinterpret_cast<const char*>(chars + i), ascii - i);
                    if (ascii < n)
                        AppendUtf8(out, chars[ascii++]);
                    i = ascii;
                }
            }
            m_offset += n * unit;
            done += n;
        }
        flush();
    }
    std::string Chars(std::size_t count, bool wide) {
        std::string out;
        out.reserve(std::min<std::size_t>(count, 1 << 16));
        AppendChars(out, count, wide);
        return out;
    }
    // A string with a 16-bit length, flags, and optional rich-text runs and
    // phonetic data, which are skipped; appended to `out`.
    void AppendRichString(std::string& out) {
        const std::uint16_t count = U16();
        const std::uint8_t flags = U8();
        const std::uint16_t runs = (flags & 0x08) ? U16() : 0;
        const std::uint32_t extra = (flags & 0x04) ? U32() : 0;
        AppendChars(out, count, (flags & 0x01) != 0);
        Skip(4 * std::size_t{runs});
        Skip(extra);
    }
    std::string RichString() {
        std::string out;
        AppendRichString(out);
        return out;
    }
    // A string with an 8-bit length and a flags byte.
    std::string ShortString() {
        const std::uint8_t count = U8();
        const std::uint8_t flags = U8();
        return Chars(count, (flags & 0x01) != 0);
    }

private:
    std::vector<std::pair<const std::uint8_t*, std::size_t>> m_parts;
    std::size_t m_part = 0;
    std::size_t m_offset = 0;
    std::string m_what;
};

double DecodeRk(std::uint32_t rk) {
    double v;
    if (rk & 2) {
        v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&v, &bits, sizeof v);
    }
    return (rk & 1) ? v / 100 : v;
}

double DecodeDouble(const std::uint8_t* p) {
    const std::uint64_t bits = Get64(p);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

struct SheetEntry {
    std::string name;
    std::uint32_t offset = 0;
    std::uint8_t type = 0;
};

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size, const ReleaseParsed& release)
        : m_data(data), m_size(size), m_release(release) {}

    Workbook Read() {
        // Each part of the stream is read once: a sheet may neither start
        // inside another part nor run into one, so that crafted offsets cannot
        // make the reader go over the same bytes again and again.
        m_claimed[0] = ReadGlobals();
        Release(0, m_claimed[0]);
        for (const SheetEntry& entry : m_entries) {
            switch (entry.type) {
            case 0: {
                auto next = m_claimed.upper_bound(entry.offset);
                if (next != m_claimed.begin() && std::prev(next)->second > entry.offset)
                    throw WorkbookError("sheet \"" + entry.name + "\" starts at offset " +
                                        std::to_string(entry.offset) + ", inside another part of the stream");
                const std::size_t limit = next == m_claimed.end() ? m_size : next->first;
                m_claimed[entry.offset] = ReadSheet(entry, limit);
                Release(m_releasedUpTo, m_claimed[entry.offset]);
                break;
            }
            case 1:
            case 6:
                NoteUnreproducible(m_book, "macros");
                break;
            case 2:
                NoteUnreproducible(m_book, "charts");
                break;
            default:
                break;
            }
        }
        return std::move(m_book);
    }

private:
    static void CheckLength(const Rec& rec, std::size_t need, const char* what) {
        if (rec.size < need)
            throw WorkbookError(std::string(what) + " record at offset " + std::to_string(rec.offset) +
                                " is too short (" + std::to_string(rec.size) + " bytes)");
    }

    // The cells of a MULRK or MULBLANK (row, first column, `each` bytes a
    // cell, last column), checked to hold at least one and to end by column 256.
    static std::size_t RunLength(const Rec& rec, std::size_t each, const char* what) {
        CheckLength(rec, 6 + each, what);
        if ((rec.size - 6) % each != 0)
            throw WorkbookError(std::string(what) + " record at offset " + std::to_string(rec.offset) +
                                " has a bad length");
        const std::size_t count = (rec.size - 6) / each;
        if (Get16(rec.body + 2) + count > kMaxColumns)
            throw WorkbookError(std::string(what) + " record at offset " + std::to_string(rec.offset) +
                                " runs past column 256");
        return count;
    }

    // Returns where the globals end.
    std::size_t ReadGlobals() {
        Records records(m_data, m_size, 0);
        Rec rec;
        if (!records.Next(rec) || rec.id != kBof || rec.size < 4)
            throw WorkbookError("the Workbook stream does not start with a BOF record");
        const std::uint16_t version = Get16(rec.body);
        if (version != kBiff8)
            throw WorkbookError(version == kBiff5
                                    ? "it is an Excel 5.0/95 (BIFF5) workbook; only Excel 97 and "
                                      "later (BIFF8) workbooks can be read"
                                    : "it uses BIFF version " + Hex(version) +
                                          "; only BIFF8 workbooks (Excel 97 and later) can be read");
        if (Get16(rec.body + 2) != kBofGlobals)
            throw WorkbookError("the Workbook stream does not start with the workbook globals");
        bool keptLast = false; // a CONTINUE goes with the record it continues
        while (records.Next(rec)) {
            const bool keep = IsStyleRecord(rec.id) || (rec.id == kContinue && keptLast);
            keptLast = keep;
            if (keep)
                m_book.styles.push_back(RawRecord{rec.id, {rec.body, rec.body + rec.size}});
            if (rec.id == kEof) {
                ChooseDefaultXf();
                ReadNames();
                return records.Position();
            }
            ReadGlobalRecord(rec, records);
        }
        throw WorkbookError("the workbook globals end without an EOF record");
    }

    // ---- The records of the workbook globals, one function each ----------

    void ReadGlobalRecord(const Rec& rec, Records& records) {
        switch (rec.id) {
        case kFilePass:
            throw WorkbookError("the workbook is encrypted (protected by a password to open); encrypted "
                                "workbooks cannot be read");
        case kBof:
            throw WorkbookError("the workbook globals have no EOF record before offset " +
                                std::to_string(rec.offset));
        case kDateMode:
            return ReadDateMode(rec);
        case kFormat:
            return ReadFormat(rec);
        case kXf:
            return ReadXf(rec);
        case kBoundSheet:
            return ReadBoundSheet(rec);
        case kSst:
            return ReadSst(rec, records);
        case kProtect:
        case kPassword:
        case kWindowProtect:
            return NoteProtection(rec);
        case kFileSharing:
            return NoteFileSharing(rec);
        case kObProj:
            return NoteUnreproducible(m_book, "macros");
        case kSupBook:
            return ReadSupBook(rec);
        case kExternSheet:
            return ReadExternSheet(rec, records);
        case kName:
            return KeepName(rec, records);
        default:
            return;
        }
    }

    // Only the workbook's own sheets (the "internal" SUPBOOK) can be kept.
    void ReadSupBook(const Rec& rec) {
        m_internalBook.push_back(rec.size == 4 && Get16(rec.body + 2) == 0x0401);
    }

    void ReadExternSheet(const Rec& rec, Records& records) {
        Continued in(rec.body, rec.size, "EXTERNSHEET record at offset " + std::to_string(rec.offset));
        in.AddFollowing(records);
        const std::uint16_t count = in.U16();
        m_externSheets.clear();
        for (std::uint16_t i = 0; i < count; ++i) {
            const std::uint16_t book = in.U16(), first = in.U16(), last = in.U16();
            m_externSheets.push_back({book, first, last});
        }
    }

    // Read at the end of the globals, when the sheets are known.
    void KeepName(const Rec& rec, Records& records) {
        if (records.PeekId() == kContinue)
            NoteUnreproducible(m_book, "defined names"); // a formula too long for one record
        else
            m_nameRecords.emplace_back(rec.body, rec.body + rec.size);
    }

    void ReadDateMode(const Rec& rec) {
        CheckLength(rec, 2, "DATEMODE");
        m_book.dates1904 = Get16(rec.body) == 1;
    }

    void ReadFormat(const Rec& rec) {
        CheckLength(rec, 2, "FORMAT");
        Continued in(rec.body + 2, rec.size - 2, "FORMAT record at offset " + std::to_string(rec.offset));
        std::string code = in.RichString();
        m_formatCodes[Get16(rec.body)] = std::move(code);
    }

    void ReadXf(const Rec& rec) {
        CheckLength(rec, 6, "XF");
        if (m_xfFormats.size() >= kNoXf)
            throw WorkbookError("the workbook has more XF records than a file can refer to");
        m_xfFormats.push_back(Get16(rec.body + 2));
        m_cellXf.push_back((Get16(rec.body + 4) & 0x0004) == 0);
    }

    void ReadBoundSheet(const Rec& rec) {
        CheckLength(rec, 8, "BOUNDSHEET");
        Continued in(rec.body + 6, rec.size - 6, "BOUNDSHEET record at offset " + std::to_string(rec.offset));
        SheetEntry entry{in.ShortString(), Get32(rec.body), rec.body[5]};
        m_entries.push_back(std::move(entry));
    }

    // Read-only recommended, or a password to modify.
    void NoteFileSharing(const Rec& rec) {
        if (rec.size >= 4 && (Get16(rec.body) != 0 || Get16(rec.body + 2) != 0))
            NoteUnreproducible(m_book, "protection");
    }

    // The worksheet an EXTERNSHEET entry stands for, when it is one sheet of
    // this workbook.
    const SheetEntry* InternalSheet(std::uint16_t xti) const {
        if (xti >= m_externSheets.size())
            return nullptr;
        const auto& [book, first, last] = m_externSheets[xti];
        if (book >= m_internalBook.size() || !m_internalBook[book] || first != last ||
            first >= m_entries.size() || m_entries[first].type != 0)
            return nullptr;
        return &m_entries[first];
    }

    // The length of each token a kept formula may hold, with every sheet
    // reference noted; false for anything that cannot be kept (references to
    // other workbooks or names, arrays, tokens unknown here).
    bool ScanFormula(DefinedName& name) const {
        const auto& f = name.formula;
        std::size_t i = 0;
        auto need = [&](std::size_t n) { return f.size() - i >= n; };
        while (i < f.size()) {
            const std::uint8_t id = f[i++];
            std::size_t size = 0;
            if (id >= 0x03 && id <= 0x16) {
                size = 0;            // operators, parentheses, a missing argument
            } else if (id == 0x17) { // a text constant
                if (!need(2))
                    return false;
                size = 2 + std::size_t{f[i]} * ((f[i + 1] & 1) ? 2 : 1);
            } else if (id == 0x19) { // tAttr; CHOOSE carries a jump table
                if (!need(3))
                    return false;
                size = 3 + ((f[i] & 0x04) ? 2 * (std::size_t{Get16(&f[i + 1])} + 1) : 0);
            } else if (id == 0x1C || id == 0x1D) {
                size = 1;
            } else if (id == 0x1E) {
                size = 2;
            } else if (id == 0x1F) {
                size = 8;
            } else if (id >= 0x20 && id < 0x80) {
                switch (id & 0x1F) {
                case 0x01: // tFunc, tFuncVar: a function's number (and argument count)
                    size = 2;
                    break;
                case 0x02:
                    size = 3;
                    break;
                case 0x04: // tRef, tArea, the tMem* group and the relative and error forms
                case 0x0A:
                case 0x0C:
                    size = 4;
                    break;
                case 0x05:
                case 0x0B:
                case 0x0D:
                    size = 8;
                    break;
                case 0x07:
                case 0x08:
                    size = 6;
                    break;
                case 0x09:
                case 0x0E:
                case 0x0F:
                    size = 2;
                    break;
                case 0x1A: // tRef3d, tArea3d and their error forms: the sheet reference comes first
                case 0x1B:
                case 0x1C:
                case 0x1D: {
                    size = (id & 0x1F) == 0x1A || (id & 0x1F) == 0x1C ? 6 : 10;
                    if (!need(size))
                        return false;
                    const SheetEntry* sheet = InternalSheet(Get16(&f[i]));
                    if (!sheet)
                        return false;
                    name.sheets.push_back({i, sheet->name});
                    break;
                }
                default:
                    return false;
                }
            } else {
                return false;
            }
            if (!need(size))
                return false;
            i += size;
        }
        return true;
    }

    // The NAME records, read once the sheets and EXTERNSHEET are known.
    void ReadNames() {
        for (const auto& body : m_nameRecords) {
            DefinedName name;
            bool kept = body.size() >= 15;
            if (kept) {
                name.options = Get16(body.data());
                name.key = body[2];
                const std::size_t chars = body[3];
                const std::size_t formulaSize = Get16(body.data() + 4);
                const std::uint16_t itab = Get16(body.data() + 8);
                const bool wide = (body[14] & 1) != 0;
                const std::size_t start = 15 + chars * (wide ? 2 : 1);
                kept = chars > 0 && body.size() >= start + formulaSize &&
                       (itab == 0 || (itab <= m_entries.size() && m_entries[itab - 1u].type == 0));
                if (kept) {
                    Continued in(body.data() + 15, start - 15, "a NAME record");
                    name.name = in.Chars(chars, wide);
                    if (itab != 0)
                        name.scope = m_entries[itab - 1u].name;
                    name.formula.assign(body.begin() + static_cast<std::ptrdiff_t>(start),
                                        body.begin() + static_cast<std::ptrdiff_t>(start + formulaSize));
                    name.options &= static_cast<std::uint16_t>(~0x1000); // fBig, for data past the formula
                    kept = ScanFormula(name);
                }
            }
            if (kept)
                m_book.names.push_back(std::move(name));
            else
                NoteUnreproducible(m_book, "defined names");
        }
        m_nameRecords.clear();
    }

    static bool IsStyleRecord(std::uint16_t id) {
        switch (id) {
        case kFont:
        case kFormat:
        case kXf:
        case kXfCrc:
        case kXfExt:
        case kStyle:
        case kStyleExt:
        case kPalette:
            return true;
        default:
            return false;
        }
    }

    // New cells take XF 15, the default cell format of every common writer,
    // or else the first cell XF there is.
    void ChooseDefaultXf() {
        m_book.xfCount = static_cast<std::uint16_t>(m_xfFormats.size());
        m_book.defaultXf = kNoXf;
        if (m_cellXf.size() > 15 && m_cellXf[15])
            m_book.defaultXf = 15;
        else if (auto it = std::find(m_cellXf.begin(), m_cellXf.end(), true); it != m_cellXf.end())
            m_book.defaultXf = static_cast<std::uint16_t>(it - m_cellXf.begin());
    }

    void ReadSst(const Rec& rec, Records& records) {
        CheckLength(rec, 8, "SST");
        const std::uint32_t unique = Get32(rec.body + 4);
        Continued in(rec.body + 8, rec.size - 8, "the shared string table");
        in.AddFollowing(records);
        // Some writers get the count wrong; take the strings that are there.
        // They go into the pool as they are, so that a cell's shared string
        // index, offset by where the table begins, is its index in the pool.
        // Cells share their texts: one long text referred to by every cell
        // costs its bytes once.
        m_sstBase = m_book.strings.size();
        m_sstCount = 0;
        // Every string takes at least three bytes; never trust the count beyond that.
        m_book.strings.Reserve(std::min<std::size_t>(unique, m_size / 3));
        std::string text;
        while (m_sstCount < unique && !in.AtEnd()) {
            text.clear();
            in.AppendRichString(text);
            m_book.strings.Append(text);
            ++m_sstCount;
        }
    }

    void NoteProtection(const Rec& rec) {
        if (rec.size >= 2 && Get16(rec.body) != 0)
            NoteUnreproducible(m_book, "protection");
    }

    // Looked up once per XF: every cell asks.
    std::uint16_t ModelFormat(std::uint16_t xf) {
        if (xf >= m_xfFormats.size())
            return 0; // unknown styles read as General
        if (m_xfModel.empty())
            m_xfModel.assign(m_xfFormats.size(), -1);
        if (m_xfModel[xf] < 0)
            m_xfModel[xf] = FileFormatToModel(m_xfFormats[xf]);
        return static_cast<std::uint16_t>(m_xfModel[xf]);
    }

    std::uint16_t FileFormatToModel(std::uint16_t fileFormat) {
        if (auto it = m_modelFormat.find(fileFormat); it != m_modelFormat.end())
            return it->second;
        std::string code;
        if (auto it = m_formatCodes.find(fileFormat); it != m_formatCodes.end())
            code = it->second;
        else if (auto builtIn = BuiltInFormat(fileFormat))
            code = *builtIn;
        std::uint16_t index = 0;
        if (!code.empty() && code != "General") {
            auto& formats = m_book.numberFormats;
            const auto found = std::find(formats.begin(), formats.end(), code);
            index = static_cast<std::uint16_t>(found - formats.begin());
            if (found == formats.end()) {
                if (formats.size() >= 0xFFFF)
                    throw WorkbookError("the workbook uses more number formats than can be kept");
                formats.push_back(std::move(code));
            }
        }
        m_modelFormat[fileFormat] = index;
        return index;
    }

    Cell& Put(Sheet& sheet, std::uint16_t row, std::uint16_t column, std::uint16_t xf, Cell::Kind kind) {
        if (column >= kMaxColumns)
            throw WorkbookError("sheet \"" + sheet.name + "\" has a cell in column " +
                                std::to_string(column + 1) + ", beyond the 256 columns of a sheet");
        if (sheet.rows.size() <= row)
            sheet.rows.resize(row + std::size_t{1});
        auto& cells = sheet.rows[row];
        if (cells.size() <= column) {
            if (cells.empty())
                cells.reserve(std::max<std::size_t>(m_width, column + std::size_t{1}));
            cells.resize(column + std::size_t{1});
        }
        Cell& cell = cells[column];
        cell = Cell{};
        cell.kind = kind;
        cell.format = ModelFormat(xf);
        cell.xf = xf < m_xfFormats.size() ? xf : kNoXf;
        return cell;
    }

    // A formatted empty cell; one without a known style is nothing to keep.
    void PutBlank(Sheet& sheet, std::uint16_t row, std::uint16_t column, std::uint16_t xf) {
        if (xf < m_xfFormats.size())
            Put(sheet, row, column, xf, Cell::Kind::Empty);
    }

    void PutText(Sheet& sheet, std::uint16_t row, std::uint16_t column, std::uint16_t xf,
                 const std::string& text) {
        PutText(sheet, row, column, xf, m_book.strings.Append(text));
    }

    void PutText(Sheet& sheet, std::uint16_t row, std::uint16_t column, std::uint16_t xf,
                 std::uint32_t text) {
        Put(sheet, row, column, xf, Cell::Kind::Text).text = text;
    }

    // Reads a sheet that must end before `limit`; returns where it ends.
    std::size_t ReadSheet(const SheetEntry& entry, std::size_t limit) {
        if (entry.offset >= m_size)
            throw WorkbookError("sheet \"" + entry.name + "\" starts at offset " +
                                std::to_string(entry.offset) + ", past the end of the stream");
        Records records(m_data, limit, entry.offset);
        Rec rec;
        if (!records.Next(rec) || rec.id != kBof || rec.size < 4)
            throw WorkbookError("sheet \"" + entry.name + "\" does not start with a BOF record");
        const std::uint16_t type = Get16(rec.body + 2);
        if (type == kBofChart) {
            NoteUnreproducible(m_book, "charts");
            return records.Position();
        }
        if (type == kBofMacroSheet) {
            NoteUnreproducible(m_book, "macros");
            return records.Position();
        }
        m_book.sheets.push_back(Sheet{entry.name, {}, {}, {}});
        m_width = 0;
        const std::size_t index = m_book.sheets.size() - 1;
        const std::string label = "sheet \"" + entry.name + "\"";
        m_releasedUpTo = entry.offset;
        while (records.Next(rec)) {
            // What lies before this record is read: hand it back in large pieces.
            if (rec.offset - m_releasedUpTo >= kReleaseStep)
                Release(m_releasedUpTo, rec.offset);
            if (rec.id == kEof)
                return records.Position();
            ReadSheetRecord(m_book.sheets[index], rec, records, label);
        }
        throw WorkbookError(label + " ends without an EOF record");
    }

    // ---- The records of a worksheet, one function each --------------------

    void ReadSheetRecord(Sheet& sheet, const Rec& rec, Records& records, const std::string& label) {
        switch (rec.id) {
        case kDefaultRowHeight:
        case kWsBool:
        case kGuts:
        case kDefColWidth:
        case kColInfo:
            return sheet.layout.push_back(RawRecord{rec.id, {rec.body, rec.body + rec.size}});
        case kRow:
            return KeepRow(sheet, rec);
        case kBlank:
            return ReadBlank(sheet, rec);
        case kMulBlank:
            return ReadMulBlank(sheet, rec);
        case kDimensions:
            return ReadDimensions(sheet, rec);
        case kBof:
            // An embedded chart: its own substream up to its EOF.
            NoteUnreproducible(m_book, "charts");
            return SkipSubstream(records, label);
        case kLabelSst:
            return ReadLabelSst(sheet, rec, label);
        case kLabel:
        case kRString:
            return ReadLabel(sheet, rec, records);
        case kNumber:
            return ReadNumber(sheet, rec);
        case kRk:
            return ReadRk(sheet, rec);
        case kMulRk:
            return ReadMulRk(sheet, rec);
        case kBoolErr:
            CheckLength(rec, 8, "BOOLERR");
            return PutBoolErr(sheet, rec, rec.body[6], rec.body[7] != 0, label);
        case kFormula:
            CheckLength(rec, 20, "FORMULA");
            NoteUnreproducible(m_book, "formulas");
            return ReadFormula(sheet, rec, records, label);
        case kNote:
            return NoteUnreproducible(m_book, "comments");
        case kMergedCells:
            if (rec.size >= 2 && Get16(rec.body) != 0)
                NoteUnreproducible(m_book, "merged cells");
            return;
        case kObj:
            return NoteObject(rec);
        case kProtect:
        case kPassword:
        case kScenProtect:
        case kObjProtect:
            return NoteProtection(rec);
        default:
            return;
        }
    }

    static void KeepRow(Sheet& sheet, const Rec& rec) {
        if (rec.size == 16)
            sheet.rowRecords.push_back(RawRecord{rec.id, {rec.body, rec.body + rec.size}});
    }

    void ReadBlank(Sheet& sheet, const Rec& rec) {
        CheckLength(rec, 6, "BLANK");
        PutBlank(sheet, Get16(rec.body), Get16(rec.body + 2), Get16(rec.body + 4));
    }

    void ReadMulBlank(Sheet& sheet, const Rec& rec) {
        const std::size_t count = RunLength(rec, 2, "MULBLANK");
        const std::uint16_t row = Get16(rec.body), first = Get16(rec.body + 2);
        for (std::size_t i = 0; i < count; ++i)
            PutBlank(sheet, row, static_cast<std::uint16_t>(first + i), Get16(rec.body + 4 + 2 * i));
    }

    // Only a hint for reserving: the cells themselves decide.
    void ReadDimensions(Sheet& sheet, const Rec& rec) {
        if (rec.size >= 12) {
            m_width = std::min<std::size_t>(Get16(rec.body + 10), kMaxColumns);
            sheet.rows.reserve(std::min<std::size_t>(Get32(rec.body + 4), kMaxRows));
        }
    }

    void ReadLabelSst(Sheet& sheet, const Rec& rec, const std::string& label) {
        CheckLength(rec, 10, "LABELSST");
        const std::uint32_t isst = Get32(rec.body + 6);
        if (isst >= m_sstCount)
            throw WorkbookError("cell " + CellName(Get16(rec.body), Get16(rec.body + 2)) + " of " + label +
                                " refers to shared string " + std::to_string(isst) + ", but the table has " +
                                std::to_string(m_sstCount));
        PutText(sheet, Get16(rec.body), Get16(rec.body + 2), Get16(rec.body + 4), m_sstBase + isst);
    }

    void ReadLabel(Sheet& sheet, const Rec& rec, Records& records) {
        CheckLength(rec, 8, "LABEL");
        Continued in(rec.body + 6, rec.size - 6, "LABEL record at offset " + std::to_string(rec.offset));
        in.AddFollowing(records);
        const std::uint16_t count = in.U16();
        const std::uint8_t flags = in.U8();
        PutText(sheet, Get16(rec.body), Get16(rec.body + 2), Get16(rec.body + 4),
                in.Chars(count, (flags & 1) != 0));
    }

    void ReadNumber(Sheet& sheet, const Rec& rec) {
        CheckLength(rec, 14, "NUMBER");
        Put(sheet, Get16(rec.body), Get16(rec.body + 2), Get16(rec.body + 4), Cell::Kind::Number).number =
            DecodeDouble(rec.body + 6);
    }

    void ReadRk(Sheet& sheet, const Rec& rec) {
        CheckLength(rec, 10, "RK");
        Put(sheet, Get16(rec.body), Get16(rec.body + 2), Get16(rec.body + 4), Cell::Kind::Number).number =
            DecodeRk(Get32(rec.body + 6));
    }

    void ReadMulRk(Sheet& sheet, const Rec& rec) {
        const std::size_t count = RunLength(rec, 6, "MULRK");
        const std::uint16_t row = Get16(rec.body), first = Get16(rec.body + 2);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* p = rec.body + 4 + 6 * i;
            Put(sheet, row, static_cast<std::uint16_t>(first + i), Get16(p), Cell::Kind::Number).number =
                DecodeRk(Get32(p + 2));
        }
    }

    void PutBoolErr(Sheet& sheet, const Rec& rec, std::uint8_t value, bool isError,
                    const std::string& label) {
        const std::uint16_t row = Get16(rec.body), column = Get16(rec.body + 2), xf = Get16(rec.body + 4);
        if (!isError) {
            Put(sheet, row, column, xf, Cell::Kind::Boolean).boolean = value != 0;
            return;
        }
        const char* text = ErrorText(value);
        if (!text)
            throw WorkbookError("cell " + CellName(row, column) + " of " + label +
                                " holds the unknown error code " + Hex(value, 2));
        Put(sheet, row, column, xf, Cell::Kind::Error).error = value;
    }

    void ReadFormula(Sheet& sheet, const Rec& rec, Records& records, const std::string& label) {
        const std::uint16_t row = Get16(rec.body), column = Get16(rec.body + 2), xf = Get16(rec.body + 4);
        const std::uint8_t* result = rec.body + 6;
        if (Get16(result + 6) != 0xFFFF) {
            Put(sheet, row, column, xf, Cell::Kind::Number).number = DecodeDouble(result);
            return;
        }
        switch (result[0]) {
        case 0: { // text, in the STRING record that follows (after any shared or array formula)
            Rec next;
            while (records.PeekId() == 0x04BC || records.PeekId() == 0x0221 || records.PeekId() == 0x0236)
                records.Next(next);
            if (records.PeekId() != kString || !records.Next(next)) {
                Put(sheet, row, column, xf, Cell::Kind::Empty);
                return;
            }
            Continued in(next.body, next.size, "STRING record at offset " + std::to_string(next.offset));
            in.AddFollowing(records);
            const std::uint16_t count = in.U16();
            const std::uint8_t flags = in.U8();
            PutText(sheet, row, column, xf, in.Chars(count, (flags & 1) != 0));
            return;
        }
        case 1:
            Put(sheet, row, column, xf, Cell::Kind::Boolean).boolean = result[2] != 0;
            return;
        case 2:
            PutBoolErr(sheet, rec, result[2], true, label);
            return;
        case 3:
            Put(sheet, row, column, xf, Cell::Kind::Empty);
            return;
        default:
            throw WorkbookError("cell " + CellName(row, column) + " of " + label +
                                " has a formula result of unknown type " + Hex(result[0], 2));
        }
    }

    void NoteObject(const Rec& rec) {
        // The first subrecord (ftCmo) names the kind of object.
        if (rec.size < 6 || Get16(rec.body) != 0x15)
            return NoteUnreproducible(m_book, "drawings");
        switch (Get16(rec.body + 4)) {
        case 0x05:
            return NoteUnreproducible(m_book, "charts");
        case 0x08:
            return NoteUnreproducible(m_book, "pictures");
        case 0x19:
            return NoteUnreproducible(m_book, "comments");
        default:
            return NoteUnreproducible(m_book, "drawings");
        }
    }

    static void SkipSubstream(Records& records, const std::string& label) {
        Rec rec;
        int depth = 1;
        while (depth > 0) {
            if (!records.Next(rec))
                throw WorkbookError("an embedded chart in " + label + " ends without an EOF record");
            if (rec.id == kBof)
                ++depth;
            else if (rec.id == kEof)
                --depth;
        }
    }

    void Release(std::size_t begin, std::size_t end) {
        if (m_release && end > begin)
            m_release(begin, end);
        m_releasedUpTo = end;
    }

    static constexpr std::size_t kReleaseStep = std::size_t{1} << 20;

    const std::uint8_t* m_data;
    std::size_t m_size;
    const ReleaseParsed& m_release;
    std::size_t m_releasedUpTo = 0; // within the sheet being read
    Workbook m_book;
    std::vector<SheetEntry> m_entries;
    std::vector<bool> m_internalBook; // per SUPBOOK: the workbook's own sheets
    std::vector<std::array<std::uint16_t, 3>>
        m_externSheets; // per EXTERNSHEET entry: SUPBOOK, first and last sheet
    std::vector<std::vector<std::uint8_t>> m_nameRecords;
    std::uint32_t m_sstBase = 0;  // the pool index of the first shared string
    std::uint32_t m_sstCount = 0; // shared strings read
    std::vector<std::uint16_t> m_xfFormats;
    std::vector<bool> m_cellXf;          // per XF: a cell format rather than a style
    std::vector<std::int32_t> m_xfModel; // per XF: its model format index, -1 not yet known
    std::map<std::uint16_t, std::string> m_formatCodes;
    std::map<std::uint16_t, std::uint16_t> m_modelFormat;
    std::size_t m_width = 0;                      // the current sheet's width as its DIMENSIONS gives it
    std::map<std::size_t, std::size_t> m_claimed; // parts of the stream read: start -> end
};

} // namespace

void NoteUnreproducible(Workbook& workbook, const std::string& what) {
    auto& list = workbook.unreproducible;
    if (std::find(list.begin(), list.end(), what) == list.end())
        list.push_back(what);
}

Workbook ParseWorkbookStream(const std::uint8_t* data, std::size_t size, const std::string& name,
                             const ReleaseParsed& release) {
    try {
        return Reader(data, size, release).Read();
    } catch (const WorkbookError& e) {
        throw WorkbookError(name + ": " + e.what());
    }
}

} // namespace xls
