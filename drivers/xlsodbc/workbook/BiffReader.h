#pragma once
// Reads the model out of the bytes of a BIFF8 "Workbook" stream.
#include "Workbook.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace xls {

// `name` names the file in messages. Throws WorkbookError naming the fault
// for anything damaged, encrypted or of an older format.
Workbook ParseWorkbookStream(const std::uint8_t* data, std::size_t size, const std::string& name);

// Notes `what` in the workbook's `unreproducible` list, once.
void NoteUnreproducible(Workbook& workbook, const std::string& what);

} // namespace xls
