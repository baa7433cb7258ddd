#pragma once
// Turns the model into the bytes of a BIFF8 "Workbook" stream.
#include "Workbook.h"

#include <cstdint>
#include <vector>

namespace xls {

// Checks the workbook against the format's limits first; throws WorkbookError
// naming the sheet or cell that does not fit.
std::vector<std::uint8_t> BuildWorkbookStream(const Workbook& workbook);

} // namespace xls
