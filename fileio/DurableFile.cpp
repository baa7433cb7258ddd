#include "DurableFile.h"

#include "FileWrite.h"

#include <cerrno>
#include <cstdio>
#include <random>

namespace fileio {

std::filesystem::path TemporaryNameBeside(const std::filesystem::path& target) {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    thread_local std::mt19937 random{std::random_device{}()};
    std::string suffix(8, '0');
    for (char& c : suffix)
        c = kDigits[random() % (sizeof kDigits - 1)];
    return target.parent_path() / ("." + target.filename().string() + "." + suffix + ".tmp");
}

int RenameDurably(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0)
        return errno;
    return SyncFolder(to.parent_path()) ? 0 : errno;
}

} // namespace fileio
