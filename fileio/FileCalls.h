#pragma once
// The system's file calls, one place for each platform (FileCallsPosix.cpp,
// FileCallsWin32.cpp): opening by a UTF-8 name, durable writes, replacing a
// file, locks and private folders. Descriptors are the C library's on both
// systems, so read, write, close and fstat work on them as they are.
// Every call answers 0 or an errno value, or -1 with errno set where it
// returns a descriptor.
#include <cstdint>
#include <filesystem>
#include <string>

namespace fileio {

// Names are UTF-8 inside the program on both systems; these convert at the
// boundary (a plain std::string would be read in Windows' ANSI code page).
inline std::filesystem::path PathFromUtf8(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string Utf8Of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

enum OpenHow : unsigned {
    kRead = 0,
    kWrite = 1,
    kReadWrite = 2,
    kCreate = 4,
    kExclusive = 8, // with kCreate: fails with EEXIST when the file is there
    kTruncate = 16,
    kNoFollow = 32, // a symbolic link in the file's place is not followed
};

// Opens `path` (UTF-8 inside, the system's own names at the boundary),
// closed on exec, without waiting on a fifo in the file's place, in binary
// mode. `mode` applies to a file it creates (less the umask on Linux).
// On Windows an open file can still be renamed over and removed, as on Linux.
int OpenFile(const std::filesystem::path& path, unsigned how, unsigned mode = 0666);
// The descriptor's file is a regular file.
bool IsRegularFile(int fd);
// After a non-blocking open: reads and writes wait again.
void MakeBlocking(int fd);

// Writes the file's data (and what is needed to read it back) to the disk.
int SyncData(int fd);
// Writes the file's data and its metadata to the disk.
int SyncAll(int fd);
// Makes a rename or a new name in `folder` survive a power loss. Nothing to
// do where the replace itself writes through.
int SyncFolder(const std::filesystem::path& folder);
// Replaces `target` with `from` in one step (a reader sees one or the other).
int RenameOver(const std::filesystem::path& from, const std::filesystem::path& target);
// RenameOver for a `target` that `targetFd` holds open. Linux replaces the
// open file and leaves the descriptor to the caller; Windows cannot replace
// an open file, so the descriptor is closed first (and set to -1). The caller
// must hold what keeps others from opening `target` in between (a journal's
// queue lock).
int RenameOverOpen(const std::filesystem::path& from, const std::filesystem::path& target, int& targetFd);
// Removes the file's name; ENOENT when there was none.
int RemoveFile(const std::filesystem::path& path);
// Cuts the file to `size` bytes and puts the position there.
int TruncateAt(int fd, std::uint64_t size);
// Puts the position at `offset`.
int SeekTo(int fd, std::uint64_t offset);
// One read or write at `offset`, as pread and pwrite: bytes moved, or -1 with errno.
std::int64_t ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset);
std::int64_t WriteAt(int fd, const void* bytes, std::size_t size, std::uint64_t offset);

// A whole-file exclusive lock held until the descriptor closes (or the
// process dies). EWOULDBLOCK when another descriptor holds it. It never
// blocks reads or writes, on any system.
int LockExclusive(int fd);
// LockExclusive that waits until the lock is free (for short holds).
int LockExclusiveWaiting(int fd);

// What tells a file apart from a replaced or changed one.
struct FileIdentity {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
};
FileIdentity IdentityOf(const std::filesystem::path& path);
FileIdentity IdentityOf(int fd);
// The same file (device and file number), whatever its size or time.
inline bool SameFile(const FileIdentity& a, const FileIdentity& b) {
    return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

// 0 when the existing file `path` can be written by us (it is not read-only).
int CheckWritable(const std::filesystem::path& path);
// Gives a new file the permission bits of the file it replaces.
void CopyPermissions(int fd, const std::filesystem::path& from);
// Creates `folder` readable by the user only; EEXIST when it is there.
int MakePrivateFolder(const std::filesystem::path& folder);
// Makes an existing folder the user's only.
void MakeFolderPrivate(const std::filesystem::path& folder);

// Empty when `path` may be followed; else why not. A symbolic link in a
// world-writable sticky folder (as /tmp) that neither the user nor the
// folder's owner made is refused: anyone could have planted it there to
// point our writes at a file of the user's. Windows has no such folders.
std::string UnsafeLink(const std::string& path);

// The system's text for an errno value (thread-safe, unlike strerror).
std::string ErrorText(int error);

} // namespace fileio
