#pragma once
// The low-level pieces every reader and writer of ours shares: the whole of a
// buffer written to a descriptor, a small regular file read without blocking,
// and the system's text for an error number.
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

// The system's text for an errno value (thread-safe, unlike strerror).
std::string ErrorText(int error);

// Syncs a folder's entries: a file created, renamed or removed in it survives
// a power loss only once its folder is synced. False when it could not be.
bool SyncFolder(const std::filesystem::path& folder);

// Empty when `path` may be followed; else why not. A symbolic link in a
// world-writable sticky folder (as /tmp) that neither the user nor the
// folder's owner made is refused: anyone could have planted it there to
// point our writes at a file of the user's.
std::string UnsafeLink(const std::string& path);

} // namespace fileio
