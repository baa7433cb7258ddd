#pragma once
// Turns the model into the bytes of a BIFF8 "Workbook" stream.
#include "Workbook.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace xls {

// Checks the workbook against the format's limits first; throws WorkbookError
// naming the sheet or cell that does not fit.
std::vector<std::uint8_t> BuildWorkbookStream(const Workbook& workbook);

using StreamSink = std::function<void(const std::uint8_t* data, std::size_t size)>;

// The same bytes handed to `sink` in pieces of about a megabyte, so that a
// large workbook is never held whole. Everything is checked before the first
// piece goes out; a sink that cannot take a piece throws.
void WriteWorkbookStream(const Workbook& workbook, const StreamSink& sink);

} // namespace xls
