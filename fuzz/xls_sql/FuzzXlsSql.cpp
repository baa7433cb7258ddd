// Feeds statements to the driver as a client would: CREATE TABLE, DROP TABLE
// and plain INSERTs to its own parser, the rest to SQLite's engine over a
// small workbook in memory, each once with its markers unbound and once bound
// to text, number and NULL values. Refusals must be DriverErrors, never crashes.
#include "Diagnostics.h"
#include "SheetEngine.h"
#include "SqlEngine.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

xls::Workbook Fixture() {
    xls::Workbook book;
    xls::Sheet sheet;
    sheet.name = "Log";
    const xls::Cell header = book.TextCell("Data1");
    xls::Cell value;
    value.kind = xls::Cell::Kind::Number;
    value.number = 2.5;
    sheet.rows = {{header, book.TextCell("Data2")}, {value}, {}, {xls::Cell{}, value}};
    book.sheets.push_back(sheet);
    xls::Sheet other;
    other.name = "Äpfel";
    other.rows = {{book.TextCell("a")}, {book.TextCell("x")}};
    book.sheets.push_back(other);
    return book;
}

std::vector<xlsodbc::SqlValue> Values(std::size_t count) {
    std::vector<xlsodbc::SqlValue> values(count);
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i].kind = static_cast<xlsodbc::SqlValue::Kind>(i % 3); // Text, Number, Null
        values[i].text = "it's ?";
        values[i].number = 1.5;
    }
    return values;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string sql(reinterpret_cast<const char*>(data), size);
    xls::Workbook book = Fixture();
    for (bool names : {true, false}) {
        const xlsodbc::EngineOptions options{names, false};
        if (xlsodbc::IsEngineStatement(sql)) {
            xlsodbc::SqlEngine engine;
            engine.SetStepLimit(200); // a recursive query ends
            try {
                auto query = engine.Prepare(book, sql, options);
                for (int run = 0; run < 2; ++run) {
                    try {
                        engine.Run(book, *query, Values(run ? xlsodbc::SqlEngine::ParameterCount(*query) : 0),
                                   options);
                    } catch (const xlsodbc::DriverError&) {
                    }
                }
            } catch (const xlsodbc::DriverError&) {
            }
        }
        xlsodbc::SqlStatement statement;
        try {
            statement = xlsodbc::ParseSql(sql);
        } catch (const xlsodbc::DriverError&) {
            continue;
        }
        const xlsodbc::SqlStatement bound =
            xlsodbc::BindParameters(statement, Values(xlsodbc::ParameterCount(statement)));
        const xlsodbc::SqlStatement* forms[] = {&statement, &bound};
        for (const xlsodbc::SqlStatement* s : forms) {
            try {
                xlsodbc::Execute(book, *s, options);
            } catch (const xlsodbc::DriverError&) {
            }
        }
    }
    return 0;
}
