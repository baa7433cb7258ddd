#include "FileSafety.h"

#include <nettle/sha2.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace xls {

namespace {

// glibc offers the GNU strerror_r (returns the text) or the XSI one (fills
// the buffer and returns 0), depending on feature macros.
[[maybe_unused]] const char* PickText(const char* text, const char*) {
    return text;
}
[[maybe_unused]] const char* PickText(int result, const char* buffer) {
    return result == 0 ? buffer : nullptr;
}

std::int64_t Nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

constexpr const char* kTempSuffix = ".xlsodbc-tmp";

} // namespace

std::string ErrnoText(int error) {
    char buffer[256] = {};
    const char* text = PickText(strerror_r(error, buffer, sizeof buffer), buffer);
    return text && *text ? std::string(text) : "error " + std::to_string(error);
}

Digest DigestOf(const void* data, std::size_t size) {
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, size, static_cast<const std::uint8_t*>(data));
    Digest digest;
    sha256_digest(&context, digest.size(), digest.data());
    return digest;
}

Digest DigestOfFile(int fd) {
    sha256_ctx context;
    sha256_init(&context);
    std::vector<std::uint8_t> buffer(1 << 20);
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw WorkbookError("cannot read the file (" + ErrnoText(errno) + ")");
        if (n == 0)
            break;
        sha256_update(&context, static_cast<std::size_t>(n), buffer.data());
        offset += n;
    }
    Digest digest;
    sha256_digest(&context, digest.size(), digest.data());
    return digest;
}

FileIdentity IdentityOf(const struct stat& st) {
    FileIdentity id;
    id.exists = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.modifiedNs = Nanoseconds(st.st_mtim);
    id.changedNs = Nanoseconds(st.st_ctim);
    return id;
}

bool TimesMayHideAChange(const struct stat& st) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    constexpr std::int64_t kGranularity = 2'000'000'000; // FAT's, the coarsest in use
    const std::int64_t limit = Nanoseconds(now) - kGranularity;
    return Nanoseconds(st.st_mtim) >= limit || Nanoseconds(st.st_ctim) >= limit;
}

std::string HowItDiffers(const FileIdentity& expected, int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return "it cannot be examined (" + ErrnoText(errno) + ")";
    const FileIdentity now = IdentityOf(st);
    if (now.device != expected.device || now.inode != expected.inode)
        return "another file has taken its place";
    if (now.size != expected.size)
        return "its size changed from " + std::to_string(expected.size) + " to " + std::to_string(now.size) +
               " bytes";
    const bool sameTimes = now.modifiedNs == expected.modifiedNs && now.changedNs == expected.changedNs;
    if (sameTimes && !expected.digest)
        return {};
    // Times that moved without a recorded digest cannot vouch for the content.
    if (!expected.digest)
        return "it was modified";
    return DigestOfFile(fd) == *expected.digest ? std::string() : std::string("its content changed");
}

bool LockWholeFile(int fd, int waitMs) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET; // l_start = l_len = 0: the whole file, however it grows
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &lock) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EACCES)
            return true; // no locks on this filesystem: the identity check still guards the file
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

std::string TempFileName(const std::filesystem::path& target, unsigned serial) {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // Stay within the file name length limit whatever the target's name.
    return "." + target.filename().string().substr(0, 200) + "." + std::to_string(::getpid()) + "-" +
           std::to_string(serial) + "-" + std::to_string(stamp % 100000) + kTempSuffix;
}

bool IsTempFileName(const std::string& name) {
    const std::size_t suffix = std::strlen(kTempSuffix);
    return name.size() > suffix + 1 && name[0] == '.' &&
           name.compare(name.size() - suffix, suffix, kTempSuffix) == 0;
}

void RemoveAbandonedTempFiles(const std::filesystem::path& dir) {
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return;
    std::vector<std::string> names;
    if (DIR* listing = ::fdopendir(::dup(dirFd))) {
        while (const dirent* entry = ::readdir(listing))
            if (IsTempFileName(entry->d_name))
                names.emplace_back(entry->d_name);
        ::closedir(listing);
    }
    const auto now = std::chrono::system_clock::now();
    for (const auto& name : names) {
        const int fd = ::openat(dirFd, name.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        // A live save holds the lock on its file from right after creating it
        // until the rename; an empty, new file may be one about to be locked.
        const bool ours =
            ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_uid == ::geteuid() || ::geteuid() == 0);
        if (ours && ::fcntl(fd, F_OFD_SETLK, &lock) == 0) {
            const auto modified = std::chrono::system_clock::time_point(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::nanoseconds(Nanoseconds(st.st_mtim))));
            struct stat named {};
            const bool sameFile = ::fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                                  named.st_dev == st.st_dev && named.st_ino == st.st_ino;
            if (sameFile && (st.st_size > 0 || now - modified > std::chrono::minutes(1)))
                ::unlinkat(dirFd, name.c_str(), 0);
        }
        ::close(fd);
    }
    ::close(dirFd);
}

} // namespace xls
