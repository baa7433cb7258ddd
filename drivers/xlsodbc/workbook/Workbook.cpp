#include "Workbook.h"

#include "Unicode.h"

namespace xls {

std::uint32_t Sheet::UsedRows() const {
    for (std::size_t r = rows.size(); r > 0; --r)
        for (const Cell& cell : rows[r - 1])
            if (cell.kind != Cell::Kind::Empty)
                return static_cast<std::uint32_t>(r);
    return 0;
}

Sheet* Workbook::Find(const std::string& name) {
    for (Sheet& sheet : sheets)
        if (EqualsAsciiNoCase(sheet.name, name))
            return &sheet;
    return nullptr;
}

const Sheet* Workbook::Find(const std::string& name) const {
    return const_cast<Workbook*>(this)->Find(name);
}

} // namespace xls
