#include "Workbook.h"

#include "AsciiCase.h"
#include "Unicode.h"

#include <cstring>
#include <functional>

namespace xls {

namespace {
// A length below 255 takes one byte; a longer one 0xFF and four bytes.
constexpr std::size_t kLongLength = 255;
std::size_t LengthBytes(std::size_t length) {
    return length < kLongLength ? 1 : 5;
}
} // namespace

std::uint32_t StringPool::Store(std::string_view text) {
    if (m_entries.size() >= kLarge - 1)
        throw WorkbookError("the workbook holds more texts than can be kept");
    const std::size_t need = LengthBytes(text.size()) + text.size();
    std::uint32_t entry;
    if (need > kBlockSize) {
        entry = kLarge | static_cast<std::uint32_t>(m_large.size());
        m_large.emplace_back(text);
    } else {
        if (m_blocks.empty() || m_blocks.back().size() + need > kBlockSize) {
            if (m_blocks.size() >= kLarge / kBlockSize)
                throw WorkbookError("the workbook holds more text than can be kept");
            m_blocks.emplace_back().reserve(kBlockSize);
        }
        std::string& block = m_blocks.back();
        entry = static_cast<std::uint32_t>((m_blocks.size() - 1) * kBlockSize + block.size());
        if (text.size() < kLongLength) {
            block += static_cast<char>(text.size());
        } else {
            const auto n = static_cast<std::uint32_t>(text.size());
            block += static_cast<char>(kLongLength);
            char length[4];
            std::memcpy(length, &n, sizeof length);
            block.append(length, sizeof length);
        }
        block.append(text);
    }
    m_entries.push_back(entry);
    m_bytes += text.size();
    return static_cast<std::uint32_t>(m_entries.size() - 1);
}

std::string_view StringPool::operator[](std::uint32_t index) const {
    const std::uint32_t entry = m_entries.at(index);
    if (entry & kLarge)
        return m_large[entry & ~kLarge];
    const std::string& block = m_blocks[entry / kBlockSize];
    const char* p = block.data() + entry % kBlockSize;
    std::uint32_t length = static_cast<unsigned char>(*p++);
    if (length == kLongLength) {
        std::memcpy(&length, p, sizeof length);
        p += sizeof length;
    }
    return {p, length};
}

std::uint32_t StringPool::Append(std::string_view text) {
    const std::uint32_t index = Store(text);
    if (!m_slots.empty())
        Insert(index, Hash(text));
    return index;
}

std::uint32_t StringPool::Add(std::string_view text, std::size_t hash) {
    if (m_entries.size() >= kIndexMask)
        return Append(text); // more texts than the table indexes: kept, not shared
    if (m_slots.empty())
        Rehash(64);
    const std::size_t i = Find(text, hash);
    if (m_slots[i] != 0)
        return (m_slots[i] & kIndexMask) - 1;
    const std::uint32_t index = Store(text);
    if (4 * m_entries.size() > 3 * m_slots.size())
        Rehash(2 * m_slots.size()); // takes in `index` as well
    else
        m_slots[i] = Slot(hash, index);
    return index;
}

// A slot holds the index + 1 and, above it, the top bits of the text's hash,
// so that most probes of other texts need not look at them.
std::uint32_t StringPool::Slot(std::size_t hash, std::uint32_t index) {
    return static_cast<std::uint32_t>(hash >> (8 * sizeof(std::size_t) - kTagBits)) << (32 - kTagBits) |
           (index + 1);
}

// At most three slots in four used, so that probes stay short.
void StringPool::Insert(std::uint32_t index, std::size_t hash) {
    if (m_entries.size() >= kIndexMask) {
        m_slots = {}; // no sharing past what the table can index
        return;
    }
    if (4 * m_entries.size() > 3 * m_slots.size()) {
        Rehash(2 * m_slots.size());
        return;
    }
    std::size_t i = hash & (m_slots.size() - 1);
    while (m_slots[i] != 0)
        i = (i + 1) & (m_slots.size() - 1);
    m_slots[i] = Slot(hash, index);
}

std::size_t StringPool::Find(std::string_view text, std::size_t hash) const {
    const std::size_t mask = m_slots.size() - 1;
    const std::uint32_t tag = Slot(hash, 0) & ~kIndexMask;
    std::size_t i = hash & mask;
    while (m_slots[i] != 0 &&
           ((m_slots[i] & ~kIndexMask) != tag || (*this)[(m_slots[i] & kIndexMask) - 1] != text))
        i = (i + 1) & mask;
    return i;
}

void StringPool::Rehash(std::size_t slots) {
    while (4 * m_entries.size() > 3 * slots)
        slots *= 2;
    m_slots.assign(slots, 0);
    const std::size_t mask = slots - 1;
    for (std::uint32_t k = 0; k < m_entries.size(); ++k) {
        const std::size_t hash = Hash((*this)[k]);
        std::size_t i = hash & mask;
        while (m_slots[i] != 0)
            i = (i + 1) & mask;
        m_slots[i] = Slot(hash, k);
    }
}

Cell Workbook::TextCell(std::string_view text, std::uint16_t format) {
    Cell cell;
    cell.kind = Cell::Kind::Text;
    cell.text = strings.Add(text);
    cell.format = format;
    return cell;
}

std::uint32_t Sheet::UsedRows() const {
    for (std::size_t r = rows.size(); r > 0; --r)
        for (const Cell& cell : rows[r - 1])
            if (cell.kind != Cell::Kind::Empty)
                return static_cast<std::uint32_t>(r);
    return 0;
}

Sheet* Workbook::Find(const std::string& name) {
    for (Sheet& sheet : sheets)
        if (ascii::EqualsIgnoringCase(sheet.name, name))
            return &sheet;
    return nullptr;
}

const Sheet* Workbook::Find(const std::string& name) const {
    return const_cast<Workbook*>(this)->Find(name);
}

DefinedName* Workbook::FindName(const std::string& name) {
    for (DefinedName& defined : names)
        if (defined.scope.empty() && !defined.builtIn() && ascii::EqualsIgnoringCase(defined.name, name))
            return &defined;
    return nullptr;
}

const DefinedName* Workbook::FindName(const std::string& name) const {
    return const_cast<Workbook*>(this)->FindName(name);
}

bool DefinedName::RefersTo(const std::string& sheet) const {
    if (ascii::EqualsIgnoringCase(scope, sheet))
        return true;
    for (const SheetRef& ref : sheets)
        if (ascii::EqualsIgnoringCase(ref.sheet, sheet))
            return true;
    return false;
}

void Workbook::RemoveSheet(std::size_t index) {
    const std::string name = sheets.at(index).name;
    sheets.erase(sheets.begin() + static_cast<std::ptrdiff_t>(index));
    // A reference to a sheet that is gone would be #REF!: such names go with it.
    std::erase_if(names, [&](const DefinedName& defined) { return defined.RefersTo(name); });
}

namespace {
// The tokens of a name that is one reference: tRef3d and tArea3d, in any of
// their operand classes.
constexpr std::size_t kRef3dSize = 7, kArea3dSize = 11;
bool IsToken(std::uint8_t id, std::uint8_t base) {
    return id == base || id == base + 0x20 || id == base + 0x40;
}
std::uint16_t At16(const std::vector<std::uint8_t>& f, std::size_t i) {
    return static_cast<std::uint16_t>(f[i] | (f[i + 1] << 8));
}
} // namespace

std::optional<NameArea> AreaOf(const DefinedName& name) {
    const auto& f = name.formula;
    if (name.sheets.size() != 1 || name.sheets[0].at != 1 || f.empty())
        return std::nullopt;
    NameArea area;
    area.sheet = name.sheets[0].sheet;
    if (f.size() == kRef3dSize && IsToken(f[0], 0x3A)) {
        area.firstRow = area.lastRow = At16(f, 3);
        area.firstColumn = area.lastColumn = At16(f, 5) & 0x00FF;
    } else if (f.size() == kArea3dSize && IsToken(f[0], 0x3B)) {
        area.firstRow = At16(f, 3);
        area.lastRow = At16(f, 5);
        area.firstColumn = At16(f, 7) & 0x00FF;
        area.lastColumn = At16(f, 9) & 0x00FF;
    } else {
        return std::nullopt;
    }
    if (area.firstRow > area.lastRow || area.firstColumn > area.lastColumn)
        return std::nullopt;
    return area;
}

void SetAreaLastRow(DefinedName& name, std::uint32_t lastRow) {
    auto& f = name.formula;
    if (f.size() == kRef3dSize) {
        // One cell becomes a range: the row and column are written twice.
        const std::vector<std::uint8_t> ref = f;
        f = {static_cast<std::uint8_t>(ref[0] + 1),
             ref[1],
             ref[2],
             ref[3],
             ref[4],
             ref[3],
             ref[4],
             ref[5],
             ref[6],
             ref[5],
             ref[6]};
    }
    f[5] = static_cast<std::uint8_t>(lastRow);
    f[6] = static_cast<std::uint8_t>(lastRow >> 8);
}

} // namespace xls
