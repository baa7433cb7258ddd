#pragma once
// The low-level pieces every reader and writer of ours shares: the whole of a
// buffer written to a descriptor, a small regular file read without blocking,
// and (from FileCalls.h) the system's text for an error number.
#include "FileCalls.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace fileio {

// Writes all of `bytes` to `fd`, going on after interruptions and short
// writes. 0 when everything was written, else the errno of the failure.
int WriteAll(int fd, std::string_view bytes);

enum class ReadResult { Read, Missing, NotARegularFile };

// Reads up to `limit` bytes of the file at `path` into `content`. The file is
// opened without blocking, so that a fifo in its place cannot hang the
// caller, and only a regular file is read at all.
ReadResult ReadRegularFile(const std::string& path, std::size_t limit, std::string* content);

} // namespace fileio
