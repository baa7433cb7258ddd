#include "Cells.h"

#include <array>
#include <cstdio>
#include <sys/wait.h>

namespace xlstest {

std::string Dump(const xls::Workbook& book, const xls::Sheet& sheet) {
    std::string out;
    for (const auto& row : sheet.rows) {
        for (std::size_t c = 0; c < row.size(); ++c)
            out += (c ? "|" : "") + xls::CellText(book, row[c]);
        out += '\n';
    }
    return out;
}

std::vector<std::uint8_t> RecordBytes(std::uint16_t id, const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8),
                                  static_cast<std::uint8_t>(body.size()),
                                  static_cast<std::uint8_t>(body.size() >> 8)};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<std::uint8_t> Bof(std::uint16_t type, std::uint16_t version) {
    return xls::biff::Bytes().u16(version).u16(type).u16(0).u16(0).u32(0).u32(6).data();
}

StreamBuilder& StreamBuilder::Global(std::uint16_t id, const std::vector<std::uint8_t>& body) {
    m_globals.push_back(RecordBytes(id, body));
    return *this;
}

StreamBuilder& StreamBuilder::Sheet(const std::string& name, std::vector<std::vector<std::uint8_t>> records) {
    m_sheets.emplace_back(name, std::move(records));
    return *this;
}

std::vector<std::uint8_t> StreamBuilder::Build() const {
    using xls::biff::Bytes;
    auto boundSheet = [](std::uint32_t offset, const std::string& name) {
        Bytes b;
        b.u32(offset).u8(0).u8(0).u8(static_cast<std::uint8_t>(name.size())).u8(0);
        b.raw(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
        return RecordBytes(0x0085, b.data());
    };
    std::vector<std::uint8_t> globals = RecordBytes(0x0809, Bof(0x0005));
    for (const auto& r : m_globals)
        globals.insert(globals.end(), r.begin(), r.end());
    std::size_t size = globals.size() + 4; // + EOF
    for (const auto& [name, records] : m_sheets)
        size += boundSheet(0, name).size();
    std::vector<std::uint8_t> sheets;
    std::vector<std::uint8_t> bounds;
    for (const auto& [name, records] : m_sheets) {
        const auto b = boundSheet(static_cast<std::uint32_t>(size + sheets.size()), name);
        bounds.insert(bounds.end(), b.begin(), b.end());
        const auto bof = RecordBytes(0x0809, Bof(0x0010));
        sheets.insert(sheets.end(), bof.begin(), bof.end());
        for (const auto& r : records)
            sheets.insert(sheets.end(), r.begin(), r.end());
    }
    globals.insert(globals.end(), bounds.begin(), bounds.end());
    const auto eof = RecordBytes(0x000A, {});
    globals.insert(globals.end(), eof.begin(), eof.end());
    globals.insert(globals.end(), sheets.begin(), sheets.end());
    return globals;
}

std::string RunCommand(const std::string& command, int& status) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        status = -1;
        return out;
    }
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        out.append(buffer.data(), n);
    const int raw = ::pclose(pipe);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

} // namespace xlstest
