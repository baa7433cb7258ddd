#pragma once
// The system side of saving safely: error texts, what identifies a file,
// advisory locks, and the temporary files a save leaves when it is killed.
#include "WorkbookFile.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace xls {

// strerror's text for `error`, safe to call from any thread.
std::string ErrnoText(int error);

using Digest = std::array<std::uint8_t, 32>;
Digest DigestOf(const void* data, std::size_t size);
// The digest of the whole file behind `fd`, read from its start.
Digest DigestOfFile(int fd);

// The identity of a file as fstat saw it, without a digest.
FileIdentity IdentityOf(const struct stat& st);
// A file modified so recently that another change within the granularity of
// file times (up to two seconds on some filesystems) would leave them alike.
bool TimesMayHideAChange(const struct stat& st);

// Empty when the open file `fd` is still the file `expected` names, else
// what differs (for the message).
std::string HowItDiffers(const FileIdentity& expected, int fd);

// An exclusive lock (open file description lock) on the whole file behind
// `fd`, waiting up to `waitMs` for another holder to let go. False when it is
// still held then; true also where the filesystem has no locks.
bool LockWholeFile(int fd, int waitMs);

// Temporary files of a save: `.<name>.<unique>.xlsodbc-tmp` beside the target.
std::string TempFileName(const std::filesystem::path& target, unsigned serial);
bool IsTempFileName(const std::string& name);
// Removes the temporary files in `dir` that no live save holds (a writer that
// was killed left them), skipping any this process could not have made.
void RemoveAbandonedTempFiles(const std::filesystem::path& dir);

} // namespace xls
