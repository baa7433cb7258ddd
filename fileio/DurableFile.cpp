#include "DurableFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace fileio {

std::filesystem::path TemporaryNameBeside(const std::filesystem::path& target) {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    thread_local std::mt19937 random{std::random_device{}()};
    std::string suffix(8, '0');
    for (char& c : suffix)
        c = kDigits[random() % (sizeof kDigits - 1)];
    return target.parent_path() / ("." + target.filename().string() + "." + suffix + ".tmp");
}

int SyncFolderOf(const std::filesystem::path& path) {
    const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return errno;
    // A file system that cannot sync a folder (EINVAL) has nothing to lose by it.
    const int error = ::fsync(dir) == 0 || errno == EINVAL ? 0 : errno;
    ::close(dir);
    return error;
}

int RenameDurably(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0)
        return errno;
    return SyncFolderOf(to);
}

} // namespace fileio
