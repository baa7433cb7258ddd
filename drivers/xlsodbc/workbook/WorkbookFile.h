#pragma once
// Reading and saving a workbook file that others may change meanwhile: what
// was read is remembered, and a save refuses to replace a file that is no
// longer that file.
#include "Workbook.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace xls {

// Enough to tell later whether the file at a path is still the one read.
struct FileIdentity {
    bool exists = false; // false: there was no file (a workbook still to be created)
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0; // the inode's change time: also moves when the times are set back
    // SHA-256 of the content, taken when the file changed so recently that a
    // change within the clock's granularity would leave the times as they are.
    std::optional<std::array<std::uint8_t, 32>> digest;
};

// The file is no longer the one read (replaced, changed, removed or created
// by someone else): nothing was written.
class WorkbookChanged : public WorkbookError {
public:
    using WorkbookError::WorkbookError;
};

// Reads a whole workbook as ReadWorkbook(path) does, and what identifies the
// file read. Anything but a regular file is refused without waiting on it.
Workbook ReadWorkbook(const std::string& path, FileIdentity& identity);

// Writes the workbook through a temporary file renamed over `path`, holding
// an advisory lock on the file for the length of the write, and only while
// the file there is still `expected` (or, when `expected` says there was no
// file, while there is none). A file without write permission is refused.
// Returns the identity of the file written. Throws WorkbookChanged or
// WorkbookError; the old file is then as it was.
FileIdentity SaveWorkbook(const Workbook& workbook, const std::string& path, const FileIdentity& expected);

} // namespace xls
