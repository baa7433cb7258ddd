#include "Workbook.h"

#include "AsciiCase.h"
#include "Unicode.h"

#include <cstring>
#include <functional>

namespace xls {

namespace {
// A length below 254 takes one byte; a longer one 0xFF and four bytes. 0xFE
// and four bytes stand for a text kept outside the blocks, by its index.
constexpr unsigned char kLongLength = 0xFF;
constexpr unsigned char kOutside = 0xFE;
constexpr std::size_t kShortLimit = kOutside;
std::size_t LengthBytes(std::size_t length) {
    return length < kShortLimit ? 1 : 5;
}
std::uint32_t Load32(const char* p) {
    std::uint32_t n;
    std::memcpy(&n, p, sizeof n);
    return n;
}
} // namespace

std::uint32_t StringPool::Store(std::string_view text) {
    if (m_count >= kMaxTexts)
        throw WorkbookError("the workbook holds more texts than can be kept");
    const bool outside = LengthBytes(text.size()) + text.size() > kBlockSize;
    const std::size_t need = outside ? 5 : LengthBytes(text.size()) + text.size();
    if (m_blocks.empty() || m_blocks.back().size() + need > kBlockSize) {
        if (m_blocks.size() >= (std::size_t{1} << 32) / kBlockSize)
            throw WorkbookError("the workbook holds more text than can be kept");
        m_blocks.emplace_back().reserve(kBlockSize);
    }
    std::string& block = m_blocks.back();
    if (m_count % kGroup == 0)
        m_groups.push_back(static_cast<std::uint32_t>((m_blocks.size() - 1) * kBlockSize + block.size()));
    char number[4];
    if (outside) {
        const auto n = static_cast<std::uint32_t>(m_large.size());
        m_large.emplace_back(text);
        std::memcpy(number, &n, sizeof number);
        block += static_cast<char>(kOutside);
        block.append(number, sizeof number);
    } else {
        if (text.size() < kShortLimit) {
            block += static_cast<char>(text.size());
        } else {
            const auto n = static_cast<std::uint32_t>(text.size());
            std::memcpy(number, &n, sizeof number);
            block += static_cast<char>(kLongLength);
            block.append(number, sizeof number);
        }
        block.append(text);
    }
    m_bytes += text.size();
    return m_count++;
}

// A text that did not fit at the end of a block starts the next one.
std::size_t StringPool::Next(std::size_t at) const {
    const std::string& block = m_blocks[at / kBlockSize];
    const char* p = block.data() + at % kBlockSize;
    const auto lead = static_cast<unsigned char>(*p);
    const std::size_t size = lead < kShortLimit ? 1 + lead : lead == kOutside ? 5 : 5 + Load32(p + 1);
    at += size;
    if (at % kBlockSize == block.size())
        at = (at / kBlockSize + 1) * kBlockSize;
    return at;
}

std::string_view StringPool::At(std::size_t at) const {
    const char* p = m_blocks[at / kBlockSize].data() + at % kBlockSize;
    const auto lead = static_cast<unsigned char>(*p);
    if (lead < kShortLimit)
        return {p + 1, lead};
    if (lead == kOutside)
        return m_large[Load32(p + 1)];
    return {p + 5, Load32(p + 1)};
}

std::string_view StringPool::operator[](std::uint32_t index) const {
    if (index >= m_count)
        throw std::out_of_range("no text " + std::to_string(index) + " in the workbook");
    std::size_t at = m_groups[index / kGroup];
    for (std::uint32_t k = index % kGroup; k > 0; --k)
        at = Next(at);
    return At(at);
}

std::uint32_t StringPool::Append(std::string_view text) {
    const std::uint32_t index = Store(text);
    if (!m_slots.empty())
        Insert(index, Hash(text));
    return index;
}

std::uint32_t StringPool::Add(std::string_view text, std::size_t hash) {
    if (m_count >= kIndexMask)
        return Append(text); // more texts than the table indexes: kept, not shared
    if (m_slots.empty())
        Rehash(64);
    const std::size_t i = Find(text, hash);
    if (m_slots[i] != 0)
        return (m_slots[i] & kIndexMask) - 1;
    const std::uint32_t index = Store(text);
    if (4 * std::size_t{m_count} > 3 * m_slots.size())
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
    if (m_count >= kIndexMask) {
        m_slots = {}; // no sharing past what the table can index
        return;
    }
    if (4 * std::size_t{m_count} > 3 * m_slots.size()) {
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
    while (4 * std::size_t{m_count} > 3 * slots)
        slots *= 2;
    m_slots.assign(slots, 0);
    const std::size_t mask = slots - 1;
    std::size_t at = 0;
    for (std::uint32_t k = 0; k < m_count; ++k, at = k < m_count ? Next(at) : at) {
        const std::size_t hash = Hash(At(at));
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
