#pragma once
// Short ways to build cells, sheets and streams for the workbook tests.
#include "Biff.h"
#include "Workbook.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace xlstest {

// Names table rows after their `name` member.
struct ParamName {
    template <typename T> std::string operator()(const testing::TestParamInfo<T>& row) const {
        return row.param.name;
    }
};

inline xls::Cell Text(xls::Workbook& book, std::string_view text, std::uint16_t format = 0) {
    return book.TextCell(text, format);
}
inline xls::Cell Number(double value, std::uint16_t format = 0) {
    xls::Cell c;
    c.kind = xls::Cell::Kind::Number;
    c.number = value;
    c.format = format;
    return c;
}
inline xls::Cell Boolean(bool value) {
    xls::Cell c;
    c.kind = xls::Cell::Kind::Boolean;
    c.boolean = value;
    return c;
}
// An error cell; an unknown text gives a code no file holds.
inline xls::Cell Error(const std::string& text) {
    xls::Cell c;
    c.kind = xls::Cell::Kind::Error;
    const int code = xls::biff::ErrorCode(text);
    c.error = static_cast<std::uint8_t>(code < 0 ? 0xFF : code);
    return c;
}

// Every cell's text, row by row, cells separated by '|' and rows by '\n'.
std::string Dump(const xls::Workbook& book, const xls::Sheet& sheet);

// A record with its header, for building streams by hand.
std::vector<std::uint8_t> RecordBytes(std::uint16_t id, const std::vector<std::uint8_t>& body);

// Builds a Workbook stream from records: globals, then each sheet, with the
// BOUNDSHEET offsets filled in.
class StreamBuilder {
public:
    StreamBuilder& Global(std::uint16_t id, const std::vector<std::uint8_t>& body);
    StreamBuilder& Sheet(const std::string& name, std::vector<std::vector<std::uint8_t>> records);
    std::vector<std::uint8_t> Build() const;

private:
    std::vector<std::vector<std::uint8_t>> m_globals;
    std::vector<std::pair<std::string, std::vector<std::vector<std::uint8_t>>>> m_sheets;
};

std::vector<std::uint8_t> Bof(std::uint16_t type, std::uint16_t version = 0x0600);

// Runs a shell command; returns its standard output and sets `status`.
std::string RunCommand(const std::string& command, int& status);

} // namespace xlstest
