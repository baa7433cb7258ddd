// Feeds statements to the SQL parser and runs whatever parses against a
// small workbook in memory, once with its markers unbound and once bound to
// text, number and NULL values: refusals must be DriverErrors, never crashes.
#include "Diagnostics.h"
#include "SheetEngine.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
    const xls::Cell header = book.TextCell("Data1");
    xls::Cell value;
    value.kind = xls::Cell::Kind::Number;
    value.number = 2.5;
    sheet.rows = {{header, header}, {value}, {}, {xls::Cell{}, value}};
    book.sheets.push_back(sheet);
    std::vector<xlsodbc::SqlValue> values(xlsodbc::ParameterCount(statement));
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i].kind = static_cast<xlsodbc::SqlValue::Kind>(i % 3); // Text, Number, Null
        values[i].text = "it's ?";
        values[i].number = 1.5;
    }
    const xlsodbc::SqlStatement bound = xlsodbc::BindParameters(statement, values);
    const xlsodbc::SqlStatement* forms[] = {&statement, &bound};
    for (bool names : {true, false}) {
        for (const xlsodbc::SqlStatement* s : forms) {
            try {
                xlsodbc::Execute(book, *s, xlsodbc::EngineOptions{names, false});
            } catch (const xlsodbc::DriverError&) {
            }
        }
    }
    return 0;
}
