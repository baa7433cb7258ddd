// Feeds statements to the SQL parser and runs whatever parses against a
// small workbook in memory: refusals must be DriverErrors, never crashes.
#include "Diagnostics.h"
#include "SheetEngine.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string sql(reinterpret_cast<const char*>(data), size);
    xlsodbc::SqlStatement statement;
    try {
        statement = xlsodbc::ParseSql(sql);
    } catch (const xlsodbc::DriverError&) {
        return 0;
    }
    xls::Workbook book;
    xls::Sheet sheet;
    sheet.name = "Log";
    xls::Cell header;
    header.kind = xls::Cell::Kind::Text;
    header.text = "Data1";
    xls::Cell value;
    value.kind = xls::Cell::Kind::Number;
    value.number = 2.5;
    sheet.rows = {{header, header}, {value}, {}, {xls::Cell{}, value}};
    book.sheets.push_back(sheet);
    for (bool names : {true, false}) {
        try {
            xlsodbc::Execute(book, statement, xlsodbc::EngineOptions{names, false});
        } catch (const xlsodbc::DriverError&) {
        }
    }
    return 0;
}
