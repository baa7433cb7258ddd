#include "FileCalls.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace fileio {

namespace {

// The errno values our callers look for, from the system's error codes.
int ErrnoOf(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
        return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_LOCK_VIOLATION:
        return EWOULDBLOCK;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    default:
        return EIO;
    }
}

int LastError() {
    return ErrnoOf(::GetLastError());
}

HANDLE HandleOf(int fd) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// A byte far past any data: locking it leaves reads and writes of the file
// free, as flock does (a Windows byte-range lock would block them).
constexpr DWORD kLockOffsetHigh = 0x7fffffff;

} // namespace

int OpenFile(const std::filesystem::path& path, unsigned how, unsigned mode) {
    const bool writing = how & (kWrite | kReadWrite);
    DWORD access = (how & kReadWrite) ? GENERIC_READ | GENERIC_WRITE : writing ? GENERIC_WRITE : GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    if ((how & kCreate) && (how & kExclusive))
        disposition = CREATE_NEW;
    else if ((how & kCreate) && (how & kTruncate))
        disposition = CREATE_ALWAYS;
    else if (how & kCreate)
        disposition = OPEN_ALWAYS;
    else if (how & kTruncate)
        disposition = TRUNCATE_EXISTING;
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    if (!(mode & 0222))
        flags = FILE_ATTRIBUTE_READONLY;
    if (how & kNoFollow)
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    // Sharing delete too: an open journal or log can be renamed over and
    // removed, as on Linux.
    const HANDLE handle =
        ::CreateFileW(path.wstring().c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, disposition, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = LastError();
        return -1;
    }
    const int crtFlags = _O_BINARY | _O_NOINHERIT |
                         ((how & kReadWrite) ? _O_RDWR
                          : writing          ? _O_WRONLY
                                             : _O_RDONLY);
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), crtFlags);
    if (fd < 0) {
        ::CloseHandle(handle);
        errno = EMFILE;
    }
    return fd;
}

bool IsRegularFile(int fd) {
    const HANDLE handle = HandleOf(fd);
    return handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) == FILE_TYPE_DISK;
}

void MakeBlocking(int) {}

int SyncData(int fd) {
    return ::FlushFileBuffers(HandleOf(fd)) ? 0 : LastError();
}

int SyncAll(int fd) {
    return SyncData(fd);
}

int SyncFolder(const std::filesystem::path&) {
    return 0; // RenameOver writes through
}

int RenameOver(const std::filesystem::path& from, const std::filesystem::path& target) {
    return ::MoveFileExW(from.wstring().c_str(), target.wstring().c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : LastError();
}

int RemoveFile(const std::filesystem::path& path) {
    return ::DeleteFileW(path.wstring().c_str()) ? 0 : LastError();
}

int TruncateAt(int fd, std::uint64_t size) {
    if (const int error = SeekTo(fd, size); error != 0)
        return error;
    return ::SetEndOfFile(HandleOf(fd)) ? 0 : LastError();
}

int SeekTo(int fd, std::uint64_t offset) {
    return ::_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0 ? errno : 0;
}

int LockExclusive(int fd) {
    OVERLAPPED where{};
    where.OffsetHigh = kLockOffsetHigh;
    if (::LockFileEx(HandleOf(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where))
        return 0;
    return LastError();
}

int CheckWritable(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.wstring().c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return LastError();
    return (attributes & FILE_ATTRIBUTE_READONLY) ? EACCES : 0;
}

void CopyPermissions(int, const std::filesystem::path&) {
    // A replaced file that could be written had no read-only attribute to keep.
}

int MakePrivateFolder(const std::filesystem::path& folder) {
    // Below %LOCALAPPDATA% a new folder inherits the user's own access list.
    return ::CreateDirectoryW(folder.wstring().c_str(), nullptr) ? 0 : LastError();
}

void MakeFolderPrivate(const std::filesystem::path&) {}

std::string ErrorText(int error) {
    char buffer[256] = {};
    if (::strerror_s(buffer, sizeof buffer, error) != 0)
        return "Unknown error";
    return buffer;
}

} // namespace fileio
