// Preloaded into korvane-cli for the benchmark's comparison run: the entry
// journal is written but never synced, as before entries were kept durably.
// Other files are synced as usual.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

bool IsJournal(int fd) {
    char link[48];
    char target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 8)
        return false;
    target[length] = '\0';
    return std::strcmp(target + length - 8, ".journal") == 0;
}

} // namespace

extern "C" int fdatasync(int fd) {
    if (IsJournal(fd))
        return 0;
    auto next = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fdatasync"));
    return next ? next(fd) : -1;
}
