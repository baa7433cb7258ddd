#include "DurableFile.h"

#include "FileCalls.h"

#include <random>
#include <string>

namespace fileio {

namespace {

int SyncFolderOf(const std::filesystem::path& file) {
    return SyncFolder(file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path());
}

} // namespace

std::filesystem::path TemporaryNameBeside(const std::filesystem::path& target) {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    thread_local std::mt19937 random{std::random_device{}()};
    std::string suffix(8, '0');
    for (char& c : suffix)
        c = kDigits[random() % (sizeof kDigits - 1)];
    return target.parent_path() / PathFromUtf8("." + Utf8Of(target.filename()) + "." + suffix + ".tmp");
}

int RenameDurably(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (const int error = RenameOver(from, to); error != 0)
        return error;
    return SyncFolderOf(to);
}

int RenameDurablyOverOpen(const std::filesystem::path& from, const std::filesystem::path& to, int& toFd) {
    if (const int error = RenameOverOpen(from, to, toFd); error != 0)
        return error;
    return SyncFolderOf(to);
}

} // namespace fileio
