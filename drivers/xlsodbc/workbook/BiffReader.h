#pragma once
// Reads the model out of the bytes of a BIFF8 "Workbook" stream.
#include "Workbook.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace xls {

// Told of each part of the stream [begin, end) once it has been read and is
// not needed again.
using ReleaseParsed = std::function<void(std::size_t begin, std::size_t end)>;

// `name` names the file in messages. Throws WorkbookError naming the fault
// for anything damaged, encrypted or of an older format.
Workbook ParseWorkbookStream(const std::uint8_t* data, std::size_t size, const std::string& name,
                             const ReleaseParsed& release = {});

// Notes `what` in the workbook's `unreproducible` list, once.
void NoteUnreproducible(Workbook& workbook, const std::string& what);

} // namespace xls
