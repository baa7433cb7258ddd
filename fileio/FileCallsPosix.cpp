#include "FileCalls.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fileio {

namespace {

// GNU and XSI strerror_r differ in their result; both are covered.
[[maybe_unused]] const char* PickText(const char* text, const char*) {
    return text;
}
[[maybe_unused]] const char* PickText(int result, const char* buffer) {
    return result == 0 ? buffer : "Unknown error";
}

int Result(int rc) {
    return rc == 0 ? 0 : errno;
}

} // namespace

int OpenFile(const std::filesystem::path& path, unsigned how, unsigned mode) {
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    flags |= (how & kReadWrite) ? O_RDWR : (how & kWrite) ? O_WRONLY : O_RDONLY;
    if (how & kCreate)
        flags |= O_CREAT;
    if (how & kExclusive)
        flags |= O_EXCL;
    if (how & kTruncate)
        flags |= O_TRUNC;
    if (how & kNoFollow)
        flags |= O_NOFOLLOW;
    const int fd = ::open(path.c_str(), flags, static_cast<mode_t>(mode));
    // Non-blocking only while opening: a fifo in the file's place cannot hang us.
    if (fd >= 0 && !(how & (kWrite | kReadWrite)))
        return fd;
    if (fd >= 0)
        MakeBlocking(fd);
    return fd;
}

bool IsRegularFile(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

void MakeBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
}

int SyncData(int fd) {
    return Result(::fdatasync(fd));
}

int SyncAll(int fd) {
    return Result(::fsync(fd));
}

int SyncFolder(const std::filesystem::path& folder) {
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return errno;
    const int error = Result(::fsync(dir));
    ::close(dir);
    // A file system that cannot sync a folder (EINVAL) has nothing to lose by it.
    return error == EINVAL ? 0 : error;
}

std::string UnsafeLink(const std::string& path) {
    struct stat link {};
    if (path.empty() || ::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
        return {};
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    struct stat folder {};
    if (::stat(parent.empty() ? "." : parent.c_str(), &folder) != 0)
        return {};
    const bool open = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    if (!open || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid)
        return {};
    return "a symbolic link that another user (uid " + std::to_string(link.st_uid) +
           ") made in a folder open to everyone; it is not followed";
}

int RenameOver(const std::filesystem::path& from, const std::filesystem::path& target) {
    return Result(::rename(from.c_str(), target.c_str()));
}

int RenameOverOpen(const std::filesystem::path& from, const std::filesystem::path& target, int&) {
    return RenameOver(from, target);
}

int RemoveFile(const std::filesystem::path& path) {
    return Result(::unlink(path.c_str()));
}

int TruncateAt(int fd, std::uint64_t size) {
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0)
        return errno;
    return SeekTo(fd, size);
}

int SeekTo(int fd, std::uint64_t offset) {
    return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? errno : 0;
}

std::int64_t ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
    return ::pread(fd, buffer, size, static_cast<off_t>(offset));
}

std::int64_t WriteAt(int fd, const void* bytes, std::size_t size, std::uint64_t offset) {
    return ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
}

int LockExclusive(int fd) {
    return Result(::flock(fd, LOCK_EX | LOCK_NB));
}

int LockExclusiveWaiting(int fd) {
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR)
            return errno;
    return 0;
}

namespace {

FileIdentity IdentityFrom(const struct stat& info) {
    FileIdentity identity;
    identity.exists = true;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.size = static_cast<std::uint64_t>(info.st_size);
    identity.modifiedNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return identity;
}

} // namespace

FileIdentity IdentityOf(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? IdentityFrom(info) : FileIdentity{};
}

FileIdentity IdentityOf(const std::filesystem::path& path) {
    FileIdentity identity;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        identity.exists = true;
        identity.device = info.st_dev;
        identity.inode = info.st_ino;
        identity.size = static_cast<std::uint64_t>(info.st_size);
        identity.modifiedNs =
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    }
    return identity;
}

int CheckWritable(const std::filesystem::path& path) {
    return Result(::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS));
}

void CopyPermissions(int fd, const std::filesystem::path& from) {
    struct stat existing {};
    if (::stat(from.c_str(), &existing) == 0)
        (void)::fchmod(fd, existing.st_mode & 07777);
}

int MakePrivateFolder(const std::filesystem::path& folder) {
    return Result(::mkdir(folder.c_str(), 0700));
}

void MakeFolderPrivate(const std::filesystem::path& folder) {
    ::chmod(folder.c_str(), 0700);
}

std::string ErrorText(int error) {
    char buffer[256] = {};
    return PickText(strerror_r(error, buffer, sizeof buffer), buffer);
}

} // namespace fileio
