#pragma once
// Numbers in the fixed-size C types of ODBC: result texts written as them,
// parameter values read from them.
#include "SqlParser.h"

#include <cstddef>
#include <string>

namespace xlsodbc {

// Bytes one value of a numeric C type takes (SQL_C_LONG, SQL_C_DOUBLE,
// SQL_C_NUMERIC, ...); 0 for any other type.
std::size_t NumericCSize(short cType);

// Writes `text`, a number as the driver shows it, as a value of `cType`.
// Throws 22018 when the text is no number and 22003 when it does not fit.
// Returns true when a fraction was dropped (01S07).
bool WriteNumeric(short cType, const std::string& text, void* target);

// Reads a parameter value of a numeric C type. A value that a cell's number
// (a double) would round comes back as text of its exact digits instead.
SqlValue ReadNumeric(short cType, const void* data);

} // namespace xlsodbc
