// A file layer for the power-loss test, preloaded into korvane-cli: every
// change to a file below KORVANE_FSLOG_ROOT (opens, writes, truncations,
// renames, removals, folders made, syncs) is appended to KORVANE_FSLOG, in
// the order it happened, before or after the real call as its effect needs.
// The test replays the log to build what a power loss could have left.
//
// One line per call; paths are last on their line, data is hex:
//   O fd flags path      an open that succeeded (flags as given)
//   C fd                 a recorded descriptor closed
//   W fd offset hex      bytes written at offset
//   T fd length          ftruncate
//   R from<TAB>to        rename
//   U path               unlink
//   D path               mkdir
//   S fd monotonic-ns    fsync or fdatasync, noted when it is called
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace {

constexpr int kMaxFd = 4096;

pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
std::atomic<bool> g_tracked[kMaxFd];
std::atomic<bool> g_append[kMaxFd];
int g_log = -1;
std::string* g_root = nullptr; // without a trailing slash

template <typename F> F Real(F, const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
#define REAL(name) static auto real_##name = Real(&::name, #name)

void Emit(const std::string& line) {
    if (g_log < 0)
        return;
    static auto realWrite =
        reinterpret_cast<ssize_t (*)(int, const void*, size_t)>(dlsym(RTLD_NEXT, "write"));
    const char* at = line.data();
    size_t left = line.size();
    while (left > 0) {
        const ssize_t n = realWrite(g_log, at, left);
        if (n <= 0)
            return;
        at += n;
        left -= static_cast<size_t>(n);
    }
}

__attribute__((constructor)) void Start() {
    const char* log = getenv("KORVANE_FSLOG");
    const char* root = getenv("KORVANE_FSLOG_ROOT");
    if (!log || !root || !*root)
        return;
    auto realOpen = reinterpret_cast<int (*)(const char*, int, ...)>(dlsym(RTLD_NEXT, "open"));
    g_log = realOpen(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    g_root = new std::string(root);
    while (g_root->size() > 1 && g_root->back() == '/')
        g_root->pop_back();
}

std::string Absolute(int dirfd, const char* path) {
    if (!path)
        return {};
    if (path[0] == '/')
        return path;
    char base[4096] = {};
    if (dirfd == AT_FDCWD) {
        if (!getcwd(base, sizeof base))
            return {};
    } else {
        const std::string link = "/proc/self/fd/" + std::to_string(dirfd);
        const ssize_t n = readlink(link.c_str(), base, sizeof base - 1);
        if (n <= 0)
            return {};
        base[n] = 0;
    }
    return std::string(base) + "/" + path;
}

bool Below(const std::string& path) {
    return g_root && !path.empty() && path.compare(0, g_root->size(), *g_root) == 0 &&
           (path.size() == g_root->size() || path[g_root->size()] == '/');
}

bool Tracked(int fd) {
    return fd >= 0 && fd < kMaxFd && g_tracked[fd].load();
}

std::string Hex(const void* data, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 15]);
    }
    return out;
}

struct Locked {
    Locked() { pthread_mutex_lock(&g_mutex); }
    ~Locked() { pthread_mutex_unlock(&g_mutex); }
};

int Opened(int fd, int flags, const std::string& path) {
    if (fd >= 0 && fd < kMaxFd && Below(path)) {
        g_tracked[fd] = true;
        g_append[fd] = (flags & O_APPEND) != 0;
        Emit("O " + std::to_string(fd) + " " + std::to_string(flags) + " " + path + "\n");
    }
    return fd;
}

mode_t ModeOf(int flags, va_list args) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

off_t WriteOffset(int fd) {
    if (g_append[fd]) {
        struct stat info {};
        return fstat(fd, &info) == 0 ? info.st_size : 0;
    }
    return lseek(fd, 0, SEEK_CUR);
}

ssize_t Written(int fd, off_t offset, const void* data, ssize_t n) {
    if (n > 0)
        Emit("W " + std::to_string(fd) + " " + std::to_string(offset) + " " +
             Hex(data, static_cast<size_t>(n)) + "\n");
    return n;
}

int Synced(int fd) {
    if (Tracked(fd)) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        Locked lock;
        Emit("S " + std::to_string(fd) + " " +
             std::to_string(static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec) + "\n");
    }
    return 0;
}

int OpenAt(int dirfd, const char* path, int flags, mode_t mode) {
    REAL(openat);
    Locked lock;
    const int fd = real_openat(dirfd, path, flags, mode);
    return Opened(fd, flags, Absolute(dirfd, path));
}

} // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return OpenAt(AT_FDCWD, path, flags, mode);
}
int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return OpenAt(AT_FDCWD, path, flags, mode);
}
int openat(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return OpenAt(dirfd, path, flags, mode);
}
int openat64(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return OpenAt(dirfd, path, flags, mode);
}
int __open_2(const char* path, int flags) {
    return OpenAt(AT_FDCWD, path, flags, 0);
}
int __open64_2(const char* path, int flags) {
    return OpenAt(AT_FDCWD, path, flags, 0);
}
int creat(const char* path, mode_t mode) {
    return OpenAt(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}
int creat64(const char* path, mode_t mode) {
    return OpenAt(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

int close(int fd) {
    REAL(close);
    if (!Tracked(fd))
        return real_close(fd);
    Locked lock;
    g_tracked[fd] = false;
    Emit("C " + std::to_string(fd) + "\n");
    return real_close(fd);
}

ssize_t write(int fd, const void* data, size_t size) {
    REAL(write);
    if (!Tracked(fd))
        return real_write(fd, data, size);
    Locked lock;
    const off_t offset = WriteOffset(fd);
    return Written(fd, offset, data, real_write(fd, data, size));
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
    REAL(pwrite);
    if (!Tracked(fd))
        return real_pwrite(fd, data, size, offset);
    Locked lock;
    return Written(fd, offset, data, real_pwrite(fd, data, size, offset));
}
ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) {
    return pwrite(fd, data, size, offset);
}

ssize_t writev(int fd, const struct iovec* parts, int count) {
    REAL(writev);
    if (!Tracked(fd))
        return real_writev(fd, parts, count);
    Locked lock;
    const off_t offset = WriteOffset(fd);
    const ssize_t n = real_writev(fd, parts, count);
    std::string joined;
    for (int i = 0; i < count && n > 0 && joined.size() < static_cast<size_t>(n); ++i)
        joined.append(static_cast<const char*>(parts[i].iov_base), parts[i].iov_len);
    return Written(fd, offset, joined.data(), n);
}

int ftruncate(int fd, off_t length) {
    REAL(ftruncate);
    if (!Tracked(fd))
        return real_ftruncate(fd, length);
    Locked lock;
    const int result = real_ftruncate(fd, length);
    if (result == 0)
        Emit("T " + std::to_string(fd) + " " + std::to_string(length) + "\n");
    return result;
}
int ftruncate64(int fd, off_t length) {
    return ftruncate(fd, length);
}

int fsync(int fd) {
    REAL(fsync);
    Synced(fd);
    return real_fsync(fd);
}
int fdatasync(int fd) {
    REAL(fdatasync);
    Synced(fd);
    return real_fdatasync(fd);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
    REAL(renameat2);
    Locked lock;
    const int result = real_renameat2(fromDir, from, toDir, to, flags);
    const std::string a = Absolute(fromDir, from), b = Absolute(toDir, to);
    if (result == 0 && (Below(a) || Below(b)))
        Emit("R " + a + "\t" + b + "\n");
    return result;
}
int renameat(int fromDir, const char* from, int toDir, const char* to) {
    return renameat2(fromDir, from, toDir, to, 0);
}
int rename(const char* from, const char* to) {
    return renameat2(AT_FDCWD, from, AT_FDCWD, to, 0);
}

int unlinkat(int dirfd, const char* path, int flags) {
    REAL(unlinkat);
    Locked lock;
    const int result = real_unlinkat(dirfd, path, flags);
    const std::string absolute = Absolute(dirfd, path);
    if (result == 0 && Below(absolute))
        Emit("U " + absolute + "\n");
    return result;
}
int unlink(const char* path) {
    return unlinkat(AT_FDCWD, path, 0);
}
int rmdir(const char* path) {
    return unlinkat(AT_FDCWD, path, AT_REMOVEDIR);
}

int mkdirat(int dirfd, const char* path, mode_t mode) {
    REAL(mkdirat);
    Locked lock;
    const int result = real_mkdirat(dirfd, path, mode);
    const std::string absolute = Absolute(dirfd, path);
    if (result == 0 && Below(absolute))
        Emit("D " + absolute + "\n");
    return result;
}
int mkdir(const char* path, mode_t mode) {
    return mkdirat(AT_FDCWD, path, mode);
}

} // extern "C"
