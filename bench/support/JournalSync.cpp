#include "JournalSync.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string_view>

namespace {

std::atomic<bool> g_sync{true};
std::atomic<std::uint64_t> g_calls{0};

bool IsJournal(int fd) {
    char link[48];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t length = ::readlink(link, target, sizeof target);
    return length > 0 && std::string_view(target, static_cast<std::size_t>(length)).ends_with(".journal");
}

} // namespace

namespace bench {

void SetJournalSyncs(bool on) {
    g_sync = on;
}

std::uint64_t JournalSyncCalls() {
    return g_calls.load();
}

} // namespace bench

extern "C" int fdatasync(int fd) {
    if (IsJournal(fd)) {
        ++g_calls;
        if (!g_sync.load())
            return 0;
    }
    return static_cast<int>(::syscall(SYS_fdatasync, fd));
}
