#include "FileCalls.h"

#include <windows.h>

#include <sddl.h>

#include <algorithm>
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
    // A folder opens for reading too, as on Linux, so that a reader can tell
    // "not a regular file" from "missing".
    if (!writing)
        flags |= FILE_FLAG_BACKUP_SEMANTICS;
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
    BY_HANDLE_FILE_INFORMATION info{};
    return handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) == FILE_TYPE_DISK &&
           ::GetFileInformationByHandle(handle, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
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

std::string UnsafeLink(const std::string&) {
    return {}; // no sticky folders open to everyone
}

int RenameOver(const std::filesystem::path& from, const std::filesystem::path& target) {
    return ::MoveFileExW(from.wstring().c_str(), target.wstring().c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : LastError();
}

int RenameOverOpen(const std::filesystem::path& from, const std::filesystem::path& target, int& targetFd) {
    if (targetFd >= 0) {
        ::_close(targetFd);
        targetFd = -1;
    }
    return RenameOver(from, target);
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

std::int64_t ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (::ReadFile(HandleOf(fd), buffer, static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30)), &got,
                   &at))
        return got;
    if (::GetLastError() == ERROR_HANDLE_EOF)
        return 0;
    errno = LastError();
    return -1;
}

std::int64_t WriteAt(int fd, const void* bytes, std::size_t size, std::uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD put = 0;
    if (::WriteFile(HandleOf(fd), bytes, static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30)), &put,
                    &at))
        return put;
    errno = LastError();
    return -1;
}

namespace {

int LockFileAt(int fd, DWORD flags) {
    OVERLAPPED where{};
    where.OffsetHigh = kLockOffsetHigh;
    if (::LockFileEx(HandleOf(fd), flags, 0, 1, 0, &where))
        return 0;
    return LastError();
}

} // namespace

int LockExclusive(int fd) {
    return LockFileAt(fd, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY);
}

int LockExclusiveWaiting(int fd) {
    return LockFileAt(fd, LOCKFILE_EXCLUSIVE_LOCK);
}

namespace {

FileIdentity IdentityFrom(HANDLE handle) {
    FileIdentity identity;
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(handle, &info)) {
        identity.exists = true;
        identity.device = info.dwVolumeSerialNumber;
        identity.inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
        identity.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
        // 100 ns ticks: as fine as the file system keeps them.
        const std::uint64_t ticks =
            (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) | info.ftLastWriteTime.dwLowDateTime;
        identity.modifiedNs = static_cast<std::int64_t>(ticks) * 100;
    }
    return identity;
}

} // namespace

FileIdentity IdentityOf(int fd) {
    return IdentityFrom(HandleOf(fd));
}

FileIdentity IdentityOf(const std::filesystem::path& path) {
    const HANDLE handle = ::CreateFileW(path.wstring().c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return {};
    const FileIdentity identity = IdentityFrom(handle);
    ::CloseHandle(handle);
    return identity;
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

// An access list of the user alone, inherited by what the folder holds
// (nothing inherited from above): the SDDL "D:P(A;OICI;FA;;;<user>)".
int MakePrivateFolder(const std::filesystem::path& folder) {
    std::wstring sddl;
    HANDLE token = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        alignas(TOKEN_USER) unsigned char buffer[512];
        DWORD size = 0;
        if (::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
            wchar_t* sid = nullptr;
            if (::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
                sddl = std::wstring(L"D:P(A;OICI;FA;;;") + sid + L")";
                ::LocalFree(sid);
            }
        }
        ::CloseHandle(token);
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
    if (sddl.empty() || !::ConvertStringSecurityDescriptorToSecurityDescriptorW(
                            sddl.c_str(), SDDL_REVISION_1, &attributes.lpSecurityDescriptor, nullptr))
        return EACCES; // a folder open to others is not made
    const bool made = ::CreateDirectoryW(folder.wstring().c_str(), &attributes);
    const int error = made ? 0 : LastError();
    ::LocalFree(attributes.lpSecurityDescriptor);
    return error;
}

void MakeFolderPrivate(const std::filesystem::path&) {}

std::string ErrorText(int error) {
    char buffer[256] = {};
    if (::strerror_s(buffer, sizeof buffer, error) != 0)
        return "Unknown error";
    return buffer;
}

} // namespace fileio
